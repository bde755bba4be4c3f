#include "vesk/host/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "vesk/host/http_client.hpp"
#include "vesk/host/paths.hpp"
#include "vesk/host/sha256.hpp"

namespace vesk::host {
namespace fs = std::filesystem;
namespace {

// One HTTP exchange's worth of state, shared with curl's callbacks.
struct Attempt {
  int fd = -1;
  std::uint64_t offset = 0;    // bytes on disk when the request was sent
  std::uint64_t written = 0;   // bytes written by this attempt
  std::optional<std::uint64_t> content_length;
  std::optional<std::uint64_t> range_total;   // from Content-Range
  long status = 0;             // of the last response (after redirects)
  std::optional<std::uint64_t> range_start;
  bool body_started = false;
  int write_errno = 0;
  std::string error_body;
  Sha256* hasher = nullptr;
  std::uint64_t* hashed = nullptr;
  ProgressReporter* reporter = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* curl = nullptr;

  // Size of the whole file, when the server said.
  std::optional<std::uint64_t> total() const {
    if (status == 206 || status == 416) return range_total;
    return content_length;
  }
};

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (iequals_prefix(line, "HTTP/")) {  // a new response (after a redirect)
    a->content_length.reset();
    a->range_total.reset();
    a->range_start.reset();
  } else if (iequals_prefix(line, "content-range:")) {
    // "bytes 100-999/1000" or "bytes */1000"
    std::string_view v = trim(line.substr(14));
    if (iequals_prefix(v, "bytes")) v = trim(v.substr(5));
    const std::size_t slash = v.find('/');
    if (slash != std::string_view::npos) {
      a->range_total = parse_u64(trim(v.substr(slash + 1)));
      const std::size_t dash = v.find('-');
      if (dash != std::string_view::npos && dash < slash) a->range_start = parse_u64(trim(v.substr(0, dash)));
    }
  } else if (iequals_prefix(line, "content-length:")) {
    a->content_length = parse_u64(trim(line.substr(15)));
  }
  return n;
}

bool write_all(int fd, const char* p, std::size_t n, int& err) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      err = errno;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t n = size * count;
  if (!a->body_started) {
    a->body_started = true;
    curl_easy_getinfo(a->curl, CURLINFO_RESPONSE_CODE, &a->status);
    if (a->status == 200 && a->offset > 0) {
      // The server sent the whole file instead of the rest: start over.
      if (::ftruncate(a->fd, 0) != 0 || ::lseek(a->fd, 0, SEEK_SET) < 0) {
        a->write_errno = errno;
        return 0;
      }
      a->offset = 0;
      a->hasher->reset();
      *a->hashed = 0;
    }
    if (a->status == 206 && a->range_start && *a->range_start != a->offset) {
      a->write_errno = EPROTO;  // a range we did not ask for
      return 0;
    }
  }
  if (a->status != 200 && a->status != 206) {
    if (a->error_body.size() < 512) a->error_body.append(data, std::min<std::size_t>(n, 512));
    return n;
  }
  if (!write_all(a->fd, data, n, a->write_errno)) return 0;
  a->hasher->update(data, n);
  *a->hashed += n;
  a->written += n;
  return n;
}

int on_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* a = static_cast<Attempt*>(user);
  if (a->cancel != nullptr && a->cancel->load()) return 1;
  if (a->body_started && (a->status == 200 || a->status == 206)) {
    a->reporter->update(a->offset + a->written, a->total());
  }
  return 0;
}

std::uint64_t file_size_or_zero(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool retryable_status(long status) { return status == 408 || status == 429 || status >= 500; }

}  // namespace

Result download_file(const DownloadRequest& req, const ProgressFn& on_progress, const DownloadOptions& opt) {
  ensure_curl_initialised();
  const std::string name = req.dest.filename().string();
  try {
    make_dirs(req.dest.parent_path(), 0755);
  } catch (const std::exception& e) {
    return Result::failure(e.what());
  }
  const fs::path part = req.dest.string() + ".part";
  ProgressReporter reporter(req.what, on_progress, opt.now, opt.progress_interval);
  Sha256 hasher;
  std::uint64_t hashed = 0;
  std::string last_error;
  double backoff = opt.backoff;
  bool started = false;

  for (int attempt = 0; attempt <= opt.retries; ++attempt) {
    if (opt.cancel != nullptr && opt.cancel->load()) return Result::failure("download cancelled");
    if (attempt > 0 && backoff > 0) {
      // Sleep in small steps so that a cancel is honoured promptly.
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(backoff);
      while (std::chrono::steady_clock::now() < until) {
        if (opt.cancel != nullptr && opt.cancel->load()) return Result::failure("download cancelled");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      backoff *= 2;
    }
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Result::failure("cannot write " + part.string() + ": " + errno_text(errno));
    std::unique_ptr<int, void (*)(int*)> fd_guard(new int(fd), [](int* f) {
      ::close(*f);
      delete f;
    });
    Attempt a;
    a.fd = fd;
    a.offset = file_size_or_zero(part);
    ::lseek(fd, static_cast<off_t>(a.offset), SEEK_SET);
    if (hashed != a.offset) {
      // Bytes left by an earlier run: hash them before appending.
      hasher.reset();
      hashed = 0;
      if (!req.sha256.empty()) {
        if (!hasher.update_from_file(part, a.offset)) return Result::failure("cannot read " + part.string());
      }
      hashed = a.offset;
    }
    a.hasher = &hasher;
    a.hashed = &hashed;
    a.reporter = &reporter;
    a.cancel = opt.cancel;
    if (!started) {
      reporter.start(a.offset, std::nullopt);
      started = true;
    }

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return Result::failure("cannot create an HTTP request");
    CURL* c = curl.get();
    a.curl = c;
    char curl_error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout * 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, opt.stall_bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, opt.stall_seconds);
    // A plain Range header rather than curl's resume option: a server that
    // ignores ranges answers 200 and the body then simply replaces the part.
    const std::string range = std::to_string(a.offset) + "-";
    if (a.offset > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &a);

    const CURLcode rc = curl_easy_perform(c);
    if (a.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    const std::uint64_t have = a.offset + a.written;

    if (rc == CURLE_ABORTED_BY_CALLBACK) return Result::failure("download cancelled");
    if (a.write_errno == EPROTO) {
      // The server answered a different range: discard and start over.
      ::ftruncate(fd, 0);
      hasher.reset();
      hashed = 0;
      last_error = "the server sent an unexpected range";
      continue;
    }
    if (a.write_errno != 0) {
      return Result::failure("cannot write " + part.string() + ": " + errno_text(a.write_errno));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      last_error = "download stalled: less than " + std::to_string(opt.stall_bytes_per_second) + " bytes/s for " +
                   std::to_string(opt.stall_seconds) + "s";
      continue;
    }
    // A resumed request for a file we already have whole: nothing to send.
    const bool whole_already =
        a.status == 416 && a.offset > 0 && (!a.total() || *a.total() == a.offset);
    if (a.status == 416 && !whole_already) {
      ::ftruncate(fd, 0);
      hasher.reset();
      hashed = 0;
      last_error = "the partial file was larger than the file on the server";
      continue;
    }
    if (rc != CURLE_OK && !whole_already) {
      last_error = curl_error[0] != '\0' ? curl_error : curl_easy_strerror(rc);
      continue;
    }
    if (!whole_already && a.status != 200 && a.status != 206) {
      last_error = "HTTP " + std::to_string(a.status) + " from " + req.url;
      if (retryable_status(a.status)) continue;
      return Result::failure(last_error);
    }
    if (!whole_already && a.total() && have != *a.total()) {
      last_error = "connection closed after " + std::to_string(have) + " of " + std::to_string(*a.total()) + " bytes";
      continue;
    }

    // Whole: verify, then move into place.
    if (!req.sha256.empty()) {
      reporter.message("Verifying " + req.what + "\u2026");
      const std::string got = hasher.hex_digest();
      hasher.reset();
      hashed = 0;
      if (got != req.sha256) {
        fd_guard.reset();
        ::unlink(part.c_str());
        return Result::failure("checksum mismatch for " + name + ": expected " + req.sha256 + ", got " + got);
      }
    }
    if (::fsync(fd) != 0) return Result::failure("cannot write " + part.string() + ": " + errno_text(errno));
    if (::fchmod(fd, req.executable ? 0755 : 0644) != 0) {
      return Result::failure("cannot set permissions of " + part.string() + ": " + errno_text(errno));
    }
    fd_guard.reset();
    if (::rename(part.c_str(), req.dest.c_str()) != 0) {
      return Result::failure("cannot install " + req.dest.string() + ": " + errno_text(errno));
    }
    sync_folder(req.dest.parent_path());
    reporter.finish(have);
    return Result::success(req.dest.string());
  }
  return Result::failure("download of " + name + " failed after " + std::to_string(opt.retries + 1) +
                         " attempts: " + last_error);
}

}  // namespace vesk::host
