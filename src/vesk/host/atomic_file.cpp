// Whole-file replacement through a synced temporary file and a rename.
#include "vesk/host/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "vesk/host/paths.hpp"

namespace vesk::host {
namespace fs = std::filesystem;

namespace {

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." + std::to_string(salt);
}

std::string failure(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + errno_text(err);
}

// A temporary file's descriptor, closed and unlinked unless committed.
struct Temporary {
  int fd = -1;
  fs::path path;
  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // some file systems do not open folders; the rename stands
  ::fsync(fd);
  ::close(fd);
}

std::string replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  Temporary tmp;
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp.";
  name += unique_suffix();
  tmp.path = dir / name;
  tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (tmp.fd < 0) {
    const int err = errno;
    tmp.path.clear();  // not ours to unlink
    return failure("cannot write", target, err);
  }
  if (::fchmod(tmp.fd, options.mode) != 0) return failure("cannot set permissions of", tmp.path, errno);
  if (options.owner && ::fchown(tmp.fd, options.owner->first, options.owner->second) != 0) {
    // Only the owner's own process can keep the owner; leave it as created.
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(tmp.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot write", tmp.path, errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(tmp.fd) != 0) return failure("cannot sync", tmp.path, errno);
  if (options.before_rename) options.before_rename();
  const int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return failure("cannot write", tmp.path, errno);
  if (::rename(tmp.path.c_str(), target.c_str()) != 0) return failure("cannot replace", target, errno);
  tmp.path.clear();
  sync_folder(dir);
  return {};
}

}  // namespace vesk::host
