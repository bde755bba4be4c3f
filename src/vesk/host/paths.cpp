// Where the host keeps its files, all derived from $HOME, and commands looked up on $PATH.
#include "vesk/host/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace vesk::host {

// An empty HOME counts as unset; "/" is the result when neither source gives a folder.
std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::filesystem::path data_dir() { return home_dir() / ".local" / "share" / "quillmere"; }

namespace {
bool is_executable_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

// Splits PATH on ':' with `start <= size`, so a trailing colon yields one last empty entry.
// Example: "/a::/b:" tries "/a", ".", "/b", ".". A missing PATH falls back to "/usr/bin:/bin". A
// match found through "." is returned as "./name", which is relative.
std::string find_on_path(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is never searched for on PATH.
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string{};
  const char* env = std::getenv("PATH");
  std::string path = env != nullptr ? env : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";  // an empty PATH entry means the current folder
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

std::optional<std::uint64_t> free_space_bytes(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts blocks available to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

void make_dirs(const std::filesystem::path& dir, unsigned mode) {
  std::vector<std::filesystem::path> missing;
  // Walks up from `dir`, collecting missing folders until an existing ancestor is found. An
  // existing non-folder stops the walk with ENOTDIR. The root test ends the walk at "/", and the
  // empty test ends it for relative paths.
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(), "cannot create folder " + dir.string());
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Creates folders outermost first. EEXIST is accepted, so a folder made by someone else in the
  // meantime is not an error.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      const int err = errno;
      throw std::system_error(err, std::generic_category(), "cannot create folder " + it->string());
    }
  }
}

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace vesk::host
