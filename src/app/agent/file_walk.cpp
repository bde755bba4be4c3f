// The project walk behind glob and grep: .git and .gitignore'd paths left out, links not followed.
#include "app/agent/file_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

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

// The .gitignore files that apply in a folder, outermost first. Shared,
// never changed: a folder with its own file makes a longer copy.
struct Rules {
  std::vector<const IgnoreFile*> files;
  std::vector<std::shared_ptr<const IgnoreFile>> owned;
};

// Folders waiting to be read, shared by the walk's workers. `pending`
// counts those queued and those being read: the walk is over at zero.
class Walk {
 public:
  Walk(const CancelToken& cancel, const std::function<void(const WalkEntry&, unsigned)>& visit, std::size_t start_len)
      : cancel_(cancel), visit_(visit), start_len_(start_len) {}

  void push(std::string dir, std::shared_ptr<const Rules> rules) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abandoned_) return;
    queue_.push_back({std::move(dir), std::move(rules)});
    ++pending_;
    ready_.notify_one();
  }

  // Ends the walk early: queued folders are dropped and every worker
  // returns once the folder it reads is done.
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    queue_.clear();
    ready_.notify_all();
  }

  void work(unsigned worker) {
    for (;;) {
      Folder folder;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || pending_ == 0 || abandoned_; });
        if (queue_.empty() || abandoned_) return;
        folder = std::move(queue_.front());
        queue_.pop_front();
      }
      read(folder, worker);
      std::lock_guard<std::mutex> lock(mutex_);
      if (abandoned_) return;
      if (cancel_.is_cancelled()) {
        pending_ -= queue_.size();
        queue_.clear();
      }
      if (--pending_ == 0) ready_.notify_all();
    }
  }

 private:
  struct Folder {
    std::string dir;
    std::shared_ptr<const Rules> rules;
  };

  // Folders are opened without following a link at the last step, and
  // every earlier step was seen to be a real folder when it was queued.
  void read(const Folder& folder, unsigned worker) {
    const std::string& dir = folder.dir;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // unreadable folders are passed over
    // Closed on every way out, also when a visitor throws.
    const std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(fd), &::closedir);
    if (!handle) {
      ::close(fd);
      return;
    }
    DIR* d = handle.get();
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
    std::shared_ptr<const Rules> rules = folder.rules;
    if (has_ignore) {
      if (std::shared_ptr<const IgnoreFile> f = load_ignore_file(dir)) {
        auto more = std::make_shared<Rules>(*rules);
        more->files.push_back(f.get());
        more->owned.push_back(std::move(f));
        rules = std::move(more);
      }
    }
    const int dfd = ::dirfd(d);
    std::string path;
    for (const Item& item : items) {
      if (cancel_.is_cancelled()) break;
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
      if (is_ignored(rules->files, path, is_dir)) continue;
      if (is_dir) {
        push(path, rules);
      } else if (type == DT_REG || type == DT_LNK) {
        visit_(WalkEntry{path, std::string_view(path).substr(std::min(start_len_, path.size())), type == DT_LNK, dfd,
                         item.name.c_str()},
               worker);
      }
    }
  }

  const CancelToken& cancel_;
  const std::function<void(const WalkEntry&, unsigned)>& visit_;
  const std::size_t start_len_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Folder> queue_;
  std::size_t pending_ = 0;
  bool abandoned_ = false;
};

}  // namespace

bool walk_files(const fs::path& root, const fs::path& start, const CancelToken& cancel, unsigned workers,
                const std::function<void(const WalkEntry&, unsigned)>& visit) {
  const std::string s = start.string();
  auto rules = std::make_shared<Rules>();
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
      if (std::shared_ptr<const IgnoreFile> file = load_ignore_file(f)) {
        rules->files.push_back(file.get());
        rules->owned.push_back(std::move(file));
      }
    }
  }
  Walk walk(cancel, visit, s == "/" ? 1 : s.size() + 1);
  walk.push(s, std::move(rules));
  // A helper's exception (from `visit`) is raised again here, on the
  // caller's thread, once every helper has ended.
  std::vector<std::exception_ptr> failed(std::max(workers, 1U));
  auto work = [&](unsigned i) {
    try {
      walk.work(i);
    } catch (...) {
      failed[i] = std::current_exception();
      walk.abandon();
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < failed.size(); ++i) helpers.emplace_back(work, i);
  work(0);
  for (auto& t : helpers) t.join();
  for (const auto& e : failed) {
    if (e) std::rethrow_exception(e);
  }
  return !cancel.is_cancelled();
}

}  // namespace app::agent
