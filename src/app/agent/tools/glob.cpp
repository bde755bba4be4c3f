// glob: files matching a pattern under a folder, newest first, .git and ignored paths left out.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <vector>

#include "app/agent/file_walk.hpp"
#include "app/agent/path_pattern.hpp"
#include "app/agent/tools/tool_support.hpp"
#include "app/agent/workspace.hpp"

namespace app::agent::tools {
namespace {

// This caps the listed paths, not the search. Every match is still found and counted.
constexpr std::size_t kMaxListed = 1000;

// Whether the pattern climbs out of its folder ("../x") or names an absolute path.
bool escapes(std::string_view pattern) {
  // A leading '/' makes the pattern absolute.
  if (!pattern.empty() && pattern.front() == '/') return true;
  std::size_t at = 0;
  // The pattern is split on '/' and each segment is compared with "..". The `<=` ensures the final
  // segment is checked too: "a/../b" and "x/.." escape, while "a..b" does not.
  while (at <= pattern.size()) {
    std::size_t end = pattern.find('/', at);
    if (end == std::string_view::npos) end = pattern.size();
    if (pattern.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

class Glob final : public Tool {
 public:
  std::string name() const override { return "glob"; }
  std::string description() const override {
    return "Find files by name pattern, newest first. `*` and `?` match within one folder, `**` across folders "
           "(\"**/*.py\" is every Python file, \"src/*.ts\" those directly in src). .git and paths that .gitignore "
           "files ignore are left out. At most 1000 paths are listed.";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"pattern", {{"type", "string"}, {"description", "The glob pattern, relative to the folder"}}},
              {"path", {{"type", "string"}, {"description", "The folder to search (default: the working directory)"}}}}},
            {"required", {"pattern"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return pattern_in_folder_preview(args); }
  // Approval is asked only when the folder being searched lies outside the workspace.
  bool needs_approval(const nlohmann::json& args, const Workspace& ws) const override {
    return search_folder_outside(args, ws);
  }

  ToolOutcome run(const nlohmann::json& args, const Workspace& ws, CancelToken& cancel) override {
    Args a(args);
    const std::string pattern_text = a.required_string("pattern");
    const auto folder = a.optional_string("path");
    if (!a.ok()) return failure(a.error());
    if (pattern_text.empty()) return failure("`pattern` is empty; \"**/*\" lists every file");
    // The escape check runs on the raw text before the pattern is compiled.
    if (escapes(pattern_text)) {
      return failure("the pattern \"" + one_line(pattern_text) +
                     "\" leaves its folder; give the other folder as `path` and a pattern relative to it");
    }
    PathPattern pattern(pattern_text);
    if (!pattern.ok()) return failure("invalid pattern \"" + one_line(pattern_text) + "\": " + pattern.error());
    const auto start = resolve_path(ws, folder.value_or("."));
    const std::string shown_start = display_path(ws, start);
    struct stat st {};
    if (::stat(start.c_str(), &st) != 0) return failure(shown_start + " does not exist");
    if (!S_ISDIR(st.st_mode)) return failure(shown_start + " is not a folder");

    // Leading folders without wildcards: walk from there.
    std::string walk_from = start.string();
    // The prefix's last character is dropped before it is joined, so a prefix "src/" starts the
    // walk at <start>/src.
    const std::string& prefix = pattern.literal_prefix();
    if (!prefix.empty()) {
      walk_from += '/';
      walk_from.append(prefix, 0, prefix.size() - 1);
      // If resolving the joined path changes it, the prefix passes through a link. In that case
      // the full walk from `start` is used instead.
      if (resolve_path(ws, walk_from).string() != walk_from) {
        walk_from = start.string();  // through a link, which walks never follow
      } else if (::stat(walk_from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // When the prefix folder is absent, nothing is walked and the result is "no files".
        walk_from.clear();
      }
    }
    struct Found {
      std::string path;
      std::int64_t mtime_ns;
    };
    // Two workers: one stat per match (for its time) is most of the cost
    // of a large listing.
    constexpr unsigned kWorkers = 2;
    std::vector<Found> per_worker[kWorkers];
    // This offset skips `start` and its separator, so patterns match relative paths. With start
    // "/w", the path "/w/src/a.ts" is matched as "src/a.ts". A root start of "/" skips only 1
    // byte.
    const std::size_t rel_from = start.string() == "/" ? 1 : start.string().size() + 1;
    if (!walk_from.empty()) {
      // The callback runs on the walk's workers. Each one appends only to the vector for its own
      // worker number, so no lock is taken.
      const bool finished = walk_files(ws.root, walk_from, cancel, kWorkers, [&](const WalkEntry& e, unsigned worker) {
        if (!pattern.matches(std::string_view(e.abs).substr(rel_from))) return;
        struct stat fst {};
        // AT_SYMLINK_NOFOLLOW gives a link's own time. An entry that vanished before the stat is
        // skipped.
        if (::fstatat(e.dir_fd, e.name, &fst, AT_SYMLINK_NOFOLLOW) != 0) return;
#if defined(__APPLE__)
        const std::int64_t ns = std::int64_t{fst.st_mtimespec.tv_sec} * 1000000000 + fst.st_mtimespec.tv_nsec;
#else
        const std::int64_t ns = std::int64_t{fst.st_mtim.tv_sec} * 1000000000 + fst.st_mtim.tv_nsec;
#endif
        per_worker[worker].push_back({e.abs, ns});
      });
      // A cancelled walk returns no partial listing.
      if (!finished) return failure("cancelled");
    }
    std::vector<Found> found = std::move(per_worker[0]);
    for (unsigned w = 1; w < kWorkers; ++w) {
      found.insert(found.end(), std::make_move_iterator(per_worker[w].begin()),
                   std::make_move_iterator(per_worker[w].end()));
    }

    ToolOutcome o;
    if (found.empty()) {
      o.summary = "no files";
      o.result = "no files match \"" + one_line(pattern_text) + "\" in " + shown_start;
      return o;
    }
    const std::size_t listed = std::min(found.size(), kMaxListed);
    // Newest first, with ties ordered by path, so equal times still list in a stable order.
    auto newer = [](const Found& x, const Found& y) {
      return x.mtime_ns != y.mtime_ns ? x.mtime_ns > y.mtime_ns : x.path < y.path;
    };
    // Only the first `listed` entries are put in order; the rest stay unsorted.
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(listed), found.end(), newer);
    std::string out;
    for (std::size_t i = 0; i < listed; ++i) {
      out += display_path(ws, found[i].path);
      out += '\n';
    }
    if (found.size() > listed) {
      out += "… and " + with_commas(found.size() - listed) + " more; narrow the pattern or the folder\n";
    }
    o.result = valid_utf8(out);
    // The summary counts every match, including those beyond the 1000 listed.
    o.summary = count_of(found.size(), "file", "files");
    return o;
  }
};

}  // namespace

std::unique_ptr<Tool> make_glob() { return std::make_unique<Glob>(); }

}  // namespace app::agent::tools
