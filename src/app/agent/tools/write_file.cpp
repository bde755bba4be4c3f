// write_file: a whole file's new content, written atomically, reported as a diff.
#include <sys/stat.h>

#include <cerrno>

#include "app/agent/tools/file_edits.hpp"
#include "app/agent/tools/tool_support.hpp"
#include "app/agent/workspace.hpp"

namespace app::agent::tools {
namespace {

class WriteFile final : public Tool {
 public:
  std::string name() const override { return "write_file"; }
  std::string description() const override {
    return "Write a whole file: creates it (and its folders) or replaces its content, keeping its permissions. "
           "For changes to part of an existing file prefer edit_file. Returns the diff.";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "The file, relative to the working directory or absolute"}}},
              {"content", {{"type", "string"}, {"description", "The file's complete new content"}}}}},
            {"required", {"path", "content"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return preview_field(args, "path"); }
  bool needs_approval(const nlohmann::json&, const Workspace&) const override { return true; }

  // Both arguments are read before `ok()`, so the error names the first one missing or mistyped.
  ToolOutcome run(const nlohmann::json& args, const Workspace& ws, CancelToken& cancel) override {
    Args a(args);
    const std::string given = a.required_string("path");
    const std::string content = a.required_string("content");
    if (!a.ok()) return failure(a.error());
    if (given.empty()) return failure("`path` is empty");
    // Cancellation is checked once, before any file system access, and not again after this point.
    if (cancel.is_cancelled()) return failure("cancelled");
    const auto path = resolve_path(ws, given);
    const std::string shown = display_path(ws, path);
    std::string old_content, error;
    struct stat st {};
    // A stat failure of any kind is treated as a new file. The old content stays empty and the
    // diff is made against /dev/null. stat follows symbolic links, so a link to a folder is
    // refused as a folder.
    const bool existed = ::stat(path.c_str(), &st) == 0;
    if (existed) {
      if (S_ISDIR(st.st_mode)) return failure(shown + " is a folder; give a file path");
      if (!read_whole_file(path, old_content, error)) return failure(error);
    }
    // The old content and whether the file existed are passed on so the diff can compare against
    // them.
    return write_with_diff(path, shown, old_content, existed, content);
  }
};

}  // namespace

std::unique_ptr<Tool> make_write_file() { return std::make_unique<WriteFile>(); }

}  // namespace app::agent::tools
