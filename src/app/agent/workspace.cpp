// Path resolution, the inside check and whole-file writes for the agent's tools.
#include "app/agent/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#include "vesk/host/atomic_file.hpp"
#include "vesk/host/paths.hpp"

namespace app::agent {
namespace fs = std::filesystem;

namespace {

// Splits at '/', dropping empty pieces.
void push_components(std::deque<std::string>& into, std::string_view path, bool front) {
  // The pieces are collected first so that a front insert keeps their order: inserting "a/b" at
  // the front of ["c"] gives ["a","b","c"]. This lets a link's target be walked before the rest of
  // the path.
  std::deque<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t j = path.find('/', i);
    const std::size_t end = j == std::string_view::npos ? path.size() : j;
    if (end > i) parts.emplace_back(path.substr(i, end - i));
    // This moves past the slash. At the end of the path `i` becomes size + 1, which ends the loop.
    i = end + 1;
  }
  if (front) {
    into.insert(into.begin(), parts.begin(), parts.end());
  } else {
    into.insert(into.end(), parts.begin(), parts.end());
  }
}

// Takes the parent of an absolute path string: "/a/b" gives "/a", "/a" gives "/", and "/" stays
// "/". So a `..` never climbs above the filesystem root.
std::string parent_of(const std::string& p) {
  const std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

fs::path resolve_path(const Workspace& workspace, std::string_view given) {
  std::deque<std::string> todo;
  std::string current = "/";
  // A relative or empty path gets the root's components in front, so the walk always starts from
  // "/". An empty `given` resolves to the root itself.
  if (given.empty() || given.front() != '/') {
    push_components(todo, workspace.root.string(), false);
  }
  push_components(todo, given, false);
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      current = parent_of(current);
      continue;
    }
    // Joins without doubling the slash at the top: "/" plus "etc" gives "/etc", not "//etc".
    std::string next = current == "/" ? "/" + part : current + "/" + part;
    struct stat st {};
    // Asked even below a missing folder: a later `..` can climb back to
    // one that exists and holds a link.
    if (::lstat(next.c_str(), &st) == 0) {
      // `hops` counts links followed over the whole resolution. After 40 links, a further link is
      // kept as a plain component by the assignment at the end of the loop.
      if (S_ISLNK(st.st_mode) && hops < 40) {
        ++hops;
        // The buffer is one byte larger than the size lstat reports, and 4096 is used when that
        // size is 0. `readlink` adds no terminator, so the string is cut to the returned length.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n > 0) {
          target.resize(static_cast<std::size_t>(n));
          // An absolute target restarts from "/". A relative one is read from the link's folder,
          // which is still `current`, because `next` was never kept.
          if (target.front() == '/') current = "/";
          // With root "/w", given "l/x" and l -> "../data", the queue becomes ["..","data","x"]
          // from "/w". That yields "/data/x".
          push_components(todo, target, true);
          continue;
        }
      }
      // A loop of links: stop resolving, keep the link's own place.
    }
    // Reached for an existing entry that is not a link, a missing entry, a failed readlink, or the
    // hop limit.
    current = std::move(next);
  }
  return fs::path(current);
}

bool is_inside(const Workspace& workspace, const fs::path& resolved) {
  const std::string root = workspace.root.string();
  const std::string p = resolved.string();
  // A root of "/" contains every absolute path.
  if (root == "/") return true;
  if (p.size() < root.size() || p.compare(0, root.size(), root) != 0) return false;
  // The character after the prefix must be a slash, so "/work2" is not inside "/work".
  return p.size() == root.size() || p[root.size()] == '/';
}

std::string display_path(const Workspace& workspace, const fs::path& resolved) {
  if (!is_inside(workspace, resolved)) return resolved.string();
  const std::string root = workspace.root.string();
  const std::string p = resolved.string();
  if (p.size() == root.size()) return ".";
  // For root "/" only the leading slash is cut: "/etc/x" shows as "etc/x".
  return p.substr(root == "/" ? 1 : root.size() + 1);
}

bool path_inside(const Workspace& workspace, std::string_view given) {
  return is_inside(workspace, resolve_path(workspace, given));
}

std::string write_whole_file(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return "cannot create the folder " + parent.string() + ": " + ec.message();
  }
  vesk::host::ReplaceOptions options;
  struct stat st {};
  // `stat` follows symlinks, so the mode and owner copied are those of the file a link points to.
  // A folder or device at the target is refused before anything is written.
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return target.string() + " is not a regular file";
    // Keeps the setuid, setgid and sticky bits along with the permissions.
    options.mode = st.st_mode & 07777;
    options.owner = std::make_pair(st.st_uid, st.st_gid);
  }
  return vesk::host::replace_file(target, bytes, options);
}

bool read_whole_file(const fs::path& path, std::string& out, std::string& error) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The fstat below then rejects
  // anything that is not a regular file, and the flag is cleared before reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot read " + path.string() + ": " + vesk::host::errno_text(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path.string() + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.clear();
  // The reserve is only a hint: the loop reads until end of file, so a file that grows or shrinks
  // meanwhile is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path.string() + ": " + vesk::host::errno_text(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace app::agent
