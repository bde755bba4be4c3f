// The project walk behind glob and grep: .git and .gitignore'd paths left out, links not followed.
#include "app/agent/file_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/agent/workspace.hpp"

namespace app::agent {
namespace fs = std::filesystem;

namespace {

std::string_view trim_trailing_spaces(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    // A space quoted with a backslash stays.
    if (line.size() >= 2 && line[line.size() - 2] == '\\' && line.back() == ' ') break;
    line.remove_suffix(1);
  }
  return line;
}

std::unique_ptr<IgnoreFile> load_ignore_file(const std::string& dir) {
  std::ifstream in(dir + "/.gitignore", std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_unique<IgnoreFile>(dir, text.str());
}

}  // namespace

IgnoreFile::IgnoreFile(std::string dir, std::string_view text) : dir_(std::move(dir)) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_trailing_spaces(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    Rule rule;
    if (line.front() == '!') {
      rule.negate = true;
      line.remove_prefix(1);
    } else if (line.size() >= 2 && line[0] == '\\' && (line[1] == '#' || line[1] == '!')) {
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    // A slash at the start or in the middle anchors the rule to this folder.
    rule.anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line.front() == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    rule.pattern = PathPattern(line);
    if (!rule.pattern.ok()) continue;
    rules_.push_back(std::move(rule));
  }
}

int IgnoreFile::decide(std::string_view abs, bool is_dir) const {
  const std::size_t skip = dir_ == "/" ? 1 : dir_.size() + 1;
  if (abs.size() <= skip || abs.compare(0, dir_.size(), dir_) != 0 || abs[skip - 1] != '/') return 0;
  const std::string_view below = abs.substr(skip);
  const std::size_t slash = below.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? below : below.substr(slash + 1);
  for (auto r = rules_.rbegin(); r != rules_.rend(); ++r) {
    if (r->dir_only && !is_dir) continue;
    if (r->pattern.matches(r->anchored ? below : name)) return r->negate ? -1 : 1;
  }
  return 0;
}

bool is_ignored(const std::vector<const IgnoreFile*>& stack, std::string_view abs, bool is_dir) {
  for (auto f = stack.rbegin(); f != stack.rend(); ++f) {
    const int d = (*f)->decide(abs, is_dir);
    if (d != 0) return d > 0;
  }
  return false;
}

namespace {

struct Walker {
  const CancelToken& cancel;
  const std::function<void(const WalkEntry&)>& visit;
  std::size_t start_len;
  std::vector<const IgnoreFile*> stack;
  std::vector<std::unique_ptr<IgnoreFile>> owned;

  // `fd`: the folder `dir`, opened; taken over (closed here). Folders are
  // opened relative to their parent and never through a link.
  bool walk(const std::string& dir, int fd) {
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      return true;  // unreadable folders are passed over
    }
    struct Item {
      std::string name;
      unsigned char type;
    };
    std::vector<Item> items;
    bool has_ignore = false;
    while (const dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      if (std::strcmp(n, ".git") == 0) continue;
      if (std::strcmp(n, ".gitignore") == 0) has_ignore = true;
      items.push_back({n, e->d_type});
    }
    std::size_t pushed = 0;
    if (has_ignore) {
      if (auto f = load_ignore_file(dir)) {
        stack.push_back(f.get());
        owned.push_back(std::move(f));
        pushed = 1;
      }
    }
    const int dfd = ::dirfd(d);
    std::string path;
    bool go_on = true;
    for (const Item& item : items) {
      if (cancel.is_cancelled()) {
        go_on = false;
        break;
      }
      path.assign(dir);
      if (path.back() != '/') path += '/';
      path += item.name;
      unsigned char type = item.type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dfd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      const bool is_dir = type == DT_DIR;
      if (is_ignored(stack, path, is_dir)) continue;
      if (is_dir) {
        const int sub = ::openat(dfd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0 && !walk(path, sub)) {
          go_on = false;
          break;
        }
      } else if (type == DT_REG || type == DT_LNK) {
        visit(WalkEntry{path, std::string_view(path).substr(std::min(start_len, path.size())), type == DT_LNK, dfd,
                        item.name.c_str()});
      }
    }
    ::closedir(d);
    if (pushed) stack.pop_back();
    return go_on;
  }
};

}  // namespace

bool walk_files(const fs::path& root, const fs::path& start, const CancelToken& cancel,
                const std::function<void(const WalkEntry&)>& visit) {
  const std::string s = start.string();
  Walker w{cancel, visit, s == "/" ? 1 : s.size() + 1, {}, {}};
  // The .gitignore files of the folders from the root down to `start`.
  const Workspace ws{root};
  if (is_inside(ws, start) && display_path(ws, start) != ".") {
    std::string dir = root.string();
    const std::string rel = display_path(ws, start);
    std::vector<std::string> folders{dir};
    for (std::size_t at = 0;;) {
      const std::size_t slash = rel.find('/', at);
      if (slash == std::string::npos) break;
      folders.push_back(dir + "/" + rel.substr(0, slash));
      at = slash + 1;
    }
    for (const std::string& f : folders) {
      if (auto file = load_ignore_file(f)) {
        w.stack.push_back(file.get());
        w.owned.push_back(std::move(file));
      }
    }
  }
  const int fd = ::open(s.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  return w.walk(s, fd);
}

}  // namespace app::agent
