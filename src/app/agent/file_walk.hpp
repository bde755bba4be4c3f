// Walking a folder the way a project sees it: `.git` folders and what the
// .gitignore files ignore are left out (every .gitignore from the
// workspace root down applies to its own folder and below; last matching
// rule wins, `!` re-includes), symlinks are listed but never followed, and
// a raised CancelToken stops the walk at the next entry.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/path_pattern.hpp"
#include "app/agent/tool.hpp"

namespace app::agent {

// The rules of one .gitignore file.
class IgnoreFile {
 public:
  // `dir`: the absolute folder holding the file, `text`: its content.
  IgnoreFile(std::string dir, std::string_view text);
  // Whether a rule here decides about `abs` (below `dir`): +1 ignored,
  // -1 re-included, 0 no rule matches.
  int decide(std::string_view abs, bool is_dir) const;
  const std::string& dir() const { return dir_; }

 private:
  struct Rule {
    PathPattern pattern;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the path below `dir`, else the name alone
  };
  std::string dir_;
  std::vector<Rule> rules_;
};

// Whether `abs` is ignored by the rules in `stack` (outermost first).
bool is_ignored(const std::vector<const IgnoreFile*>& stack, std::string_view abs, bool is_dir);

struct WalkEntry {
  const std::string& abs;   // absolute path
  std::string_view rel;     // below the folder the walk started in
  bool is_link;
  int dir_fd;               // the open folder holding it, for *at() calls on `name`
  const char* name;
};

// Calls `visit` for every file (and symlink) under `start`, in no
// particular order, from `workers` threads at once (the caller's among
// them), each passing its number (0 .. workers - 1) so results can be kept
// apart without a lock. `root` is the workspace root, whose .gitignore
// files between it and `start` apply too. False when cancelled.
bool walk_files(const std::filesystem::path& root, const std::filesystem::path& start, const CancelToken& cancel,
                unsigned workers, const std::function<void(const WalkEntry&, unsigned)>& visit);

}  // namespace app::agent
