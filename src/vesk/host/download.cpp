// Downloads with resume, retries, checksums and a kind check; only a whole file is installed.
#include "vesk/host/download.hpp"

#include "vesk/host/curl_loader.hpp"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "vesk/host/http_client.hpp"
#include "vesk/host/paths.hpp"
#include "vesk/host/sha256.hpp"

namespace vesk::host {
namespace fs = std::filesystem;

FileSignature gguf_model_signature() { return {"a GGUF model file", {"GGUF"}}; }

FileSignature executable_signature() {
  return {"an executable program",
          {
              "\xCF\xFA\xED\xFE",  // Mach-O 64-bit, little-endian (arm64, x86_64)
              "\xCE\xFA\xED\xFE",  // Mach-O 32-bit, little-endian
              "\xFE\xED\xFA\xCF",  // Mach-O 64-bit, big-endian
              "\xFE\xED\xFA\xCE",  // Mach-O 32-bit, big-endian
              "\xCA\xFE\xBA\xBE",  // Mach-O universal
              "\x7F"
              "ELF",
              "#!",
          }};
}

namespace {

// Bytes that arrived over the last `window` seconds, in tenth-of-a-second
// buckets: a stall after a fast burst is seen `window` seconds after the
// last byte, not once a long average has sunk below the limit.
class StallWatch {
 public:
  StallWatch(double window, std::uint64_t min_bytes, double start)
      : window_(window), min_bytes_(min_bytes), start_(start) {}

  void add(double now, std::uint64_t bytes) {
    if (bytes == 0) return;
    const long b = bucket(now);
    if (buckets_.empty() || buckets_.back().first != b) {
      buckets_.emplace_back(b, bytes);
    } else {
      buckets_.back().second += bytes;
    }
    sum_ += bytes;
  }

  bool stalled(double now) {
    if (window_ <= 0 || now - start_ < window_) return false;
    const long first = bucket(now - window_) + 1;  // buckets wholly inside the window
    while (!buckets_.empty() && buckets_.front().first < first) {
      sum_ -= buckets_.front().second;
      buckets_.pop_front();
    }
    return sum_ < min_bytes_;
  }

 private:
  static long bucket(double t) { return static_cast<long>(std::floor(t * 10)); }

  double window_;
  std::uint64_t min_bytes_;
  double start_;
  std::deque<std::pair<long, std::uint64_t>> buckets_;
  std::uint64_t sum_ = 0;
};

// A response header larger than this is not a file server's answer.
constexpr std::uint64_t kMaxHeaderBytes = 64 * 1024;
// How often (in bytes written) a body of unknown length checks the disk.
constexpr std::uint64_t kSpaceCheckBytes = 1 << 20;

// One HTTP exchange's worth of state, shared with curl's callbacks.
struct Attempt {
  int fd = -1;
  std::uint64_t offset = 0;    // bytes of the file before this response's body
  std::uint64_t written = 0;   // bytes written by this attempt
  bool ranged = false;         // a Range request was sent
  // Response headers (of the last response, after redirects).
  std::optional<std::uint64_t> content_length;
  std::optional<std::uint64_t> range_total;   // from Content-Range
  std::optional<std::uint64_t> range_start;
  bool has_content_range = false;
  bool chunked = false;
  std::string content_type;
  long status = 0;
  // Body handling.
  bool body_started = false;
  bool restart = false;        // the body is the whole file: replace the partial once checked
  bool head_checked = false;   // the file's first bytes are known to be right
  std::string head;            // first bytes of a body that starts the file, held until checked
  std::string refused;         // why the body is not the file (nothing of it was written)
  bool unexpected_range = false;
  bool changed_total = false;
  std::optional<std::uint64_t> known_total;  // the file's size as an earlier response said
  int write_errno = 0;
  std::string error_body;
  std::uint64_t received = 0;  // body bytes of any kind, for stall detection
  std::uint64_t header_bytes = 0;  // of the current response
  bool header_too_large = false;
  std::string location;        // where the last redirect pointed
  std::string no_space;        // why the disk cannot take the body (nothing more was written)
  std::uint64_t space_checked_at = 0;  // `written` at the last free-space check (unknown length)
  bool space_checked = false;
  const DownloadOptions* options = nullptr;
  fs::path folder;             // where the file is written, for free-space queries
  std::string name;            // the file's name, for messages
  // Shared with the download.
  const FileSignature* expect = nullptr;
  Sha256* hasher = nullptr;
  std::uint64_t* hashed = nullptr;
  ProgressReporter* reporter = nullptr;
  CURL* curl = nullptr;

  bool body_is_file() const { return status == 200 || status == 206; }

  // Size of the whole file, when the server said.
  std::optional<std::uint64_t> total() const {
    if (status == 206 || status == 416) return range_total;
    return content_length;
  }
};

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && lower(line.substr(0, prefix.size())) == lower(prefix);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (iequals_prefix(line, "HTTP/")) a->header_bytes = 0;
  a->header_bytes += n;
  if (a->header_bytes > kMaxHeaderBytes) {
    a->header_too_large = true;
    return 0;
  }
  if (iequals_prefix(line, "HTTP/")) {  // a new response (after a redirect)
    a->content_length.reset();
    a->range_total.reset();
    a->range_start.reset();
    a->has_content_range = false;
    a->chunked = false;
    a->content_type.clear();
  } else if (iequals_prefix(line, "content-range:")) {
    // "bytes 100-999/1000", "bytes 100-999/*" or "bytes */1000"
    a->has_content_range = true;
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
  } else if (iequals_prefix(line, "content-type:")) {
    std::string_view v = trim(line.substr(13));
    v = trim(v.substr(0, v.find(';')));
    a->content_type = lower(v);
  } else if (iequals_prefix(line, "location:")) {
    a->location = std::string(trim(line.substr(9)));
  } else if (iequals_prefix(line, "transfer-encoding:")) {
    a->chunked = lower(trim(line.substr(18))).find("chunked") != std::string::npos;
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

std::size_t max_magic(const FileSignature* s) {
  std::size_t n = 0;
  if (s != nullptr) {
    for (const auto& m : s->magic) n = std::max(n, m.size());
  }
  return n;
}

bool starts_right(const FileSignature& s, std::string_view head) {
  return std::any_of(s.magic.begin(), s.magic.end(),
                     [&](const std::string& m) { return head.substr(0, m.size()) == m; });
}

// "3C 21 44 4F" for a message about unexpected first bytes.
std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes.substr(0, 8)) {
    const auto c = static_cast<unsigned char>(ch);
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out.empty() ? "nothing" : out;
}

std::optional<std::uint64_t> free_bytes(const Attempt* a) {
  if (a->options == nullptr || !a->options->free_space) return std::nullopt;
  try {
    return a->options->free_space(a->folder);
  } catch (...) {
    return std::nullopt;
  }
}

// A body whose size nobody stated may be larger than the disk: stop while
// the margin is still free, rather than once the disk is full.
bool room_for_unknown_length(Attempt* a, std::size_t n) {
  if (a->total() || (a->space_checked && a->written + n < a->space_checked_at + kSpaceCheckBytes)) return true;
  a->space_checked = true;
  a->space_checked_at = a->written;
  const auto free = free_bytes(a);
  const std::uint64_t keep = a->options != nullptr ? a->options->keep_free : 0;
  if (!free || *free >= keep + n) return true;
  a->no_space = "not enough disk space for " + a->name + ": stopped after " + format_size(a->offset + a->written) +
                " with " + format_size(*free) + " free in " + a->folder.string() + " (the server did not say how large " +
                "the file is, and " + format_size(keep) + " are kept free)";
  return false;
}

bool append_to_file(Attempt* a, const char* data, std::size_t n) {
  if (!room_for_unknown_length(a, n)) return false;
  if (!write_all(a->fd, data, n, a->write_errno)) return false;
  a->hasher->update(data, n);
  *a->hashed += n;
  a->written += n;
  return true;
}

// The first bytes of a body that starts the file are checked before any
// of it reaches the disk; only then may it replace a partial file.
bool release_head(Attempt* a, bool body_ended) {
  if (a->expect != nullptr && !starts_right(*a->expect, a->head)) {
    if (!body_ended && a->head.size() < max_magic(a->expect)) return true;  // wait for more
    a->refused = "the server sent something that is not " + a->expect->description + " (it starts with " +
                 hex_of(a->head) + ")";
    return false;
  }
  a->head_checked = true;
  if (a->restart) {
    if (::ftruncate(a->fd, 0) != 0 || ::lseek(a->fd, 0, SEEK_SET) < 0) {
      a->write_errno = errno;
      return false;
    }
    a->offset = 0;
    a->hasher->reset();
    *a->hashed = 0;
  }
  const std::string head = std::move(a->head);
  a->head.clear();
  return append_to_file(a, head.data(), head.size());
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const std::size_t n = size * count;
  a->received += n;
  if (!a->body_started) {
    a->body_started = true;
    curl_easy_getinfo(a->curl, CURLINFO_RESPONSE_CODE, &a->status);
    if (a->body_is_file()) {
      if (a->content_type == "text/html" || a->content_type == "application/xhtml+xml") {
        a->refused = "the server answered with a web page (" + a->content_type +
                     ") instead of the file; a network sign-in page or a proxy may be in the way";
        return 0;
      }
      std::uint64_t start = 0;
      if (a->status == 206) {
        if (!a->has_content_range || !a->range_start || (a->ranged && *a->range_start != a->offset) ||
            (!a->ranged && *a->range_start != 0)) {
          a->unexpected_range = true;  // not the bytes we asked for
          return 0;
        }
        start = *a->range_start;
        if (a->known_total && a->range_total && *a->range_total != *a->known_total) {
          a->changed_total = true;  // another file than the one the partial began
          return 0;
        }
      }
      // A stated size larger than the free space is refused before a byte
      // is written. A body from the first byte replaces the partial file,
      // whose bytes are then free again: either way the rest is needed.
      if (const auto total = a->total()) {
        const std::uint64_t needed = *total > a->offset ? *total - a->offset : 0;
        const auto free = free_bytes(a);
        if (free && needed > *free) {
          a->no_space = "not enough disk space for " + a->name + ": it needs " + format_size(needed) + " more, and " +
                        format_size(*free) + " are free in " + a->folder.string();
          return 0;
        }
      }
      if (start == 0) {
        // The body is the file from its first byte: a fresh start, or a
        // server that ignored our Range request.
        a->restart = a->offset > 0;
        a->head_checked = false;
      } else {
        a->head_checked = true;  // the partial's own first bytes were checked
      }
    }
  }
  if (!a->body_is_file()) {
    if (a->error_body.size() < 512) a->error_body.append(data, std::min<std::size_t>(n, 512));
    return n;
  }
  if (!a->head_checked) {
    a->head.append(data, n);
    return release_head(a, false) ? n : 0;
  }
  return append_to_file(a, data, n) ? n : 0;
}

int on_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* a = static_cast<Attempt*>(user);
  if (a->body_started && a->body_is_file() && a->head_checked) {
    a->reporter->update(a->offset + a->written, a->total());
  }
  return 0;
}

enum class Ended { done, cancelled, stalled };

// Runs the transfer in small steps so that cancellation and stalls are
// noticed within a tenth of a second rather than at curl's own pace.
Ended run_transfer(CURL* c, Attempt& a, const DownloadOptions& opt, CURLcode& rc) {
  std::unique_ptr<CURLM, void (*)(CURLM*)> multi(curl_multi_init(), [](CURLM* m) { curl_multi_cleanup(m); });
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) {
    rc = CURLE_FAILED_INIT;
    return Ended::done;
  }
  StallWatch watch(static_cast<double>(opt.stall_seconds),
                   static_cast<std::uint64_t>(std::max(0L, opt.stall_bytes_per_second)) *
                       static_cast<std::uint64_t>(std::max(0L, opt.stall_seconds)),
                   opt.now());
  std::uint64_t seen = 0;
  Ended ended = Ended::done;
  rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      rc = CURLE_RECV_ERROR;
      while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == c) rc = m->data.result;
      }
      break;
    }
    if (opt.cancel != nullptr && opt.cancel->load()) {
      ended = Ended::cancelled;
      break;
    }
    const double now = opt.now();
    watch.add(now, a.received - seen);
    seen = a.received;
    if (watch.stalled(now)) {
      ended = Ended::stalled;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi.get(), c);
  return ended;
}

std::uint64_t file_size_or_zero(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string read_head(int fd, std::size_t n) {
  std::string out(n, '\0');
  const ssize_t got = ::pread(fd, out.data(), n, 0);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool retryable_status(long status) { return status == 408 || status == 429 || status >= 500; }


bool not_retried_code(CURLcode rc) {
  // CURLE_TOO_LARGE (100) in newer libcurl; older ones say out of memory.
  return rc == CURLE_OUT_OF_MEMORY || static_cast<int>(rc) == 100;
}

Result fetch(const DownloadRequest& req, const ProgressFn& on_progress, const DownloadOptions& opt) {
  const std::string name = req.dest.filename().string();
  try {
    make_dirs(req.dest.parent_path(), 0755);
  } catch (const std::exception& e) {
    return Result::failure(e.what());
  }
  const fs::path part = req.dest.string() + ".part";
  const FileSignature* expect = req.expect ? &*req.expect : nullptr;
  ProgressReporter reporter(req.what, on_progress, opt.now, opt.progress_interval);
  Sha256 hasher;
  std::uint64_t hashed = 0;
  std::string last_error;
  double backoff = opt.backoff;
  bool started = false;
  int attempts = 0;
  int fruitless = 0;                          // attempts in a row that brought no new bytes
  std::uint64_t best = 0;                     // most bytes the partial file has held
  // Only a real amount of progress renews the retry budget: what the stall
  // limit asks for over its window. A server that drips a few bytes per
  // connection would otherwise renew it forever.
  const std::uint64_t real_progress =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::max(0L, opt.stall_bytes_per_second)) *
                                     static_cast<std::uint64_t>(std::max(0L, opt.stall_seconds)));
  std::optional<std::uint64_t> renewed_at;    // bytes held when the budget was last renewed
  double floor_since = opt.now();             // start of the current rate-floor window
  std::uint64_t floor_bytes = 0;              // bytes held then
  bool ask_whole = false;                     // the next request asks for the whole file
  std::optional<std::uint64_t> known_total;   // the file's size as the server last said
  // A refused body: nothing of it was written. Say so, and what to do.
  auto refuse = [&](const std::string& why) {
    struct stat st {};
    const bool partial = ::stat(part.c_str(), &st) == 0 && st.st_size > 0;
    if (!partial) ::unlink(part.c_str());
    return Result::failure(name + ": " + why + " (" + req.url + "). " +
                           (partial ? "The partial download is kept; retry" : "Retry") +
                           " once that address serves the file.");
  };

  while (true) {
    if (opt.cancel != nullptr && opt.cancel->load()) return Result::failure("download cancelled");
    if (attempts > 0 && backoff > 0) {
      // Sleep in small steps so that a cancel is honoured promptly.
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(backoff);
      while (std::chrono::steady_clock::now() < until) {
        if (opt.cancel != nullptr && opt.cancel->load()) return Result::failure("download cancelled");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    ++attempts;
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Result::failure("cannot write " + part.string() + ": " + errno_text(errno));
    std::unique_ptr<int, void (*)(int*)> fd_guard(new int(fd), [](int* f) {
      ::close(*f);
      delete f;
    });
    Attempt a;
    a.fd = fd;
    a.offset = file_size_or_zero(fd);
    // A partial file that does not start like the file kind is not ours
    // to resume (a leftover of something else): start over.
    if (a.offset > 0 && expect != nullptr && !starts_right(*expect, read_head(fd, max_magic(expect)))) {
      if (::ftruncate(fd, 0) != 0) return Result::failure("cannot write " + part.string() + ": " + errno_text(errno));
      a.offset = 0;
    }
    ::lseek(fd, static_cast<off_t>(a.offset), SEEK_SET);
    best = std::max(best, a.offset);
    if (!renewed_at) {
      renewed_at = a.offset;
      floor_bytes = a.offset;
    }
    if (hashed != a.offset) {
      // Bytes left by an earlier run: hash them before appending.
      hasher.reset();
      hashed = 0;
      if (!req.sha256.empty()) {
        if (!hasher.update_from_file(part, a.offset)) return Result::failure("cannot read " + part.string());
      }
      hashed = a.offset;
    }
    a.expect = expect;
    a.options = &opt;
    a.folder = req.dest.parent_path();
    a.name = name;
    a.known_total = known_total;
    a.hasher = &hasher;
    a.hashed = &hashed;
    a.reporter = &reporter;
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
    curl_api::allow_only_http(c);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout * 1000));
    // A plain Range header rather than curl's resume option: a server that
    // ignores ranges answers 200, and the body then replaces the partial
    // file once it has been checked.
    const std::string range = std::to_string(a.offset) + "-";
    a.ranged = a.offset > 0 && !ask_whole;
    if (a.ranged) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    ask_whole = false;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &a);

    CURLcode rc = CURLE_OK;
    const Ended ended = run_transfer(c, a, opt, rc);
    if (ended == Ended::cancelled) return Result::failure("download cancelled");
    if (!a.no_space.empty()) return Result::failure(a.no_space);
    // Answers that another attempt would only repeat: said as what they are.
    if (a.header_too_large || (not_retried_code(rc) && !a.body_started)) {
      return Result::failure(name + ": the server's response header is too large (over " +
                             format_size(kMaxHeaderBytes) + ") from " + req.url + "; not a file server's answer");
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      return Result::failure(name + ": " +
                             (a.location.empty() ? "the address " + req.url
                                                 : req.url + " redirected to " + a.location + ",") +
                             " which is neither http nor https; downloads use only those");
    }
    if (a.status == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    // A body shorter than the longest magic number ended while held back.
    if (ended == Ended::done && rc == CURLE_OK && a.body_is_file() && !a.head_checked && a.refused.empty() &&
        !a.unexpected_range && a.write_errno == 0) {
      release_head(&a, true);
      if (!a.no_space.empty()) return Result::failure(a.no_space);
    }
    const std::uint64_t have = a.offset + a.written;
    const std::optional<std::uint64_t> total = a.total();

    // Decides whether this attempt counts against the retry budget, then
    // whether another is allowed.
    best = std::max(best, have);
    const bool progressed = best >= *renewed_at + real_progress;
    auto retry = [&](std::string why) {
      last_error = std::move(why);
      if (progressed) {
        // Renewals must keep pace: over each window of the stall limit,
        // across attempts, at least the stall rate.
        const double now = opt.now();
        const double span = now - floor_since;
        if (opt.stall_seconds > 0 && span >= static_cast<double>(opt.stall_seconds)) {
          const double rate = static_cast<double>(best - std::min(best, floor_bytes)) / span;
          if (rate < static_cast<double>(opt.stall_bytes_per_second)) {
            last_error = "download too slow: " + format_size(best - std::min(best, floor_bytes)) + " in " +
                         std::to_string(static_cast<long>(span)) + "s across attempts, less than " +
                         std::to_string(opt.stall_bytes_per_second) + " bytes/s (last: " + last_error + ")";
            return false;
          }
          floor_since = now;
          floor_bytes = best;
        }
        renewed_at = best;
        fruitless = 0;
        backoff = opt.backoff;
      } else {
        ++fruitless;
        if (fruitless > 1) backoff *= 2;
      }
      return fruitless <= opt.retries;
    };
    auto give_up = [&] {
      return Result::failure("download of " + name + " failed after " + std::to_string(attempts) +
                             " attempts: " + last_error);
    };

    if (!a.refused.empty()) return refuse(a.refused);
    if (a.write_errno != 0) {
      return Result::failure("cannot write " + part.string() + ": " + errno_text(a.write_errno));
    }
    if (ended == Ended::stalled) {
      if (!retry("download stalled: less than " + std::to_string(opt.stall_bytes_per_second) + " bytes/s for " +
                 std::to_string(opt.stall_seconds) + "s")) {
        return give_up();
      }
      continue;
    }
    if (a.unexpected_range) {
      ask_whole = true;
      if (!retry("the server sent a range that was not asked for")) return give_up();
      continue;
    }
    // A total that changed between attempts: the file on the server is not
    // the one the partial file began; fetch it whole (checked first).
    if (a.changed_total) {
      known_total = total;
      ask_whole = true;
      if (!retry("the file on the server changed during the download")) return give_up();
      continue;
    }
    if (total && a.body_is_file()) known_total = total;

    bool whole_already = false;
    if (a.status == 416) {
      // Only a total equal to what we hold says the partial file is whole.
      // Without one (or with another size) ask for the whole file, which
      // replaces the partial only once it has been checked.
      if (a.ranged && a.has_content_range && total && *total == a.offset) {
        whole_already = true;
      } else {
        ask_whole = true;
        if (!retry(total && *total < a.offset ? "the partial file was larger than the file on the server"
                                              : "the server would not resume the download (HTTP 416)")) {
          return give_up();
        }
        continue;
      }
    }
    if (!whole_already) {
      if (rc != CURLE_OK) {
        if (!retry(curl_error[0] != '\0' ? curl_error : curl_easy_strerror(rc))) return give_up();
        continue;
      }
      if (!a.body_is_file()) {
        last_error = "HTTP " + std::to_string(a.status) + " from " + req.url;
        if (retryable_status(a.status) && retry(last_error)) continue;
        return retryable_status(a.status) ? give_up() : Result::failure(last_error);
      }
      if (!total) {
        // A body that simply stopped: nothing says whether it was all.
        if (!a.chunked) {
          if (!retry("the server did not say how large the file is, so the " + std::to_string(have) +
                     " bytes received cannot be known to be all of it")) {
            return give_up();
          }
          continue;
        }
      } else if (have != *total) {
        if (!retry("connection closed after " + std::to_string(have) + " of " + std::to_string(*total) +
                   " bytes")) {
          return give_up();
        }
        continue;
      }
    }

    // Whole: verify, then move into place.
    if (expect != nullptr && !starts_right(*expect, read_head(fd, max_magic(expect)))) {
      return refuse("the server sent something that is not " + expect->description);
    }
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
}

}  // namespace

Result download_file(const DownloadRequest& req, const ProgressFn& on_progress, const DownloadOptions& opt) {
  ensure_curl_initialised();
  Result r = fetch(req, on_progress, opt);
  if (!r.ok) {
    // An attempt opens the partial file before any answer: one that never
    // received a byte is not left behind.
    const fs::path part = req.dest.string() + ".part";
    struct stat st {};
    if (::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(part.c_str());
  }
  return r;
}

}  // namespace vesk::host
