// edit_file: one exact replacement in a file (or every occurrence), written atomically, reported as a diff.
#include <sys/stat.h>

#include "app/agent/tools/file_edits.hpp"
#include "app/agent/tools/tool_support.hpp"
#include "app/agent/workspace.hpp"

namespace app::agent::tools {
namespace {

// Flow: `run` validates the arguments, reads the existing file, applies the replacement in memory,
// and hands the old and new text to `write_with_diff`.
class EditFile final : public Tool {
 public:
  std::string name() const override { return "edit_file"; }
  std::string description() const override {
    return "Replace text in a file: old_string must occur exactly once (include enough surrounding lines to make "
           "it unique) unless replace_all is true. Copy old_string exactly from the file, indentation included. "
           "Returns the diff.";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "The file, relative to the working directory or absolute"}}},
              {"old_string", {{"type", "string"}, {"description", "The exact text to replace"}}},
              {"new_string", {{"type", "string"}, {"description", "The text to put in its place"}}},
              {"replace_all", {{"type", "boolean"}, {"description", "Replace every occurrence (default false)"}}}}},
            {"required", {"path", "old_string", "new_string"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return preview_field(args, "path"); }
  bool needs_approval(const nlohmann::json&, const Workspace&) const override { return true; }

  // Argument errors come first, then cancellation, and only then is the filesystem touched.
  ToolOutcome run(const nlohmann::json& args, const Workspace& ws, CancelToken& cancel) override {
    Args a(args);
    const std::string given = a.required_string("path");
    const std::string old_string = a.required_string("old_string");
    const std::string new_string = a.required_string("new_string");
    // When `replace_all` is absent it is false, so an old_string that occurs more than once is
    // refused.
    const bool replace_all = a.optional_bool("replace_all", false);
    if (!a.ok()) return failure(a.error());
    if (cancel.is_cancelled()) return failure("cancelled");
    const auto path = resolve_path(ws, given);
    const std::string shown = display_path(ws, path);
    struct stat st {};
    // Any `stat` failure is reported as a missing file. This tool never creates a file.
    if (::stat(path.c_str(), &st) != 0) return failure(shown + " does not exist; to create it use write_file");
    std::string text, error;
    if (!read_whole_file(path, text, error)) return failure(error);
    // A copy of the original is kept because `replace_in` rewrites `text` in place, and the diff
    // needs both versions.
    const std::string old_text = text;
    // Every `replace_in` refusal (empty, identical, absent or ambiguous old_string) returns before
    // anything is written.
    if (error = replace_in(text, old_string, new_string, replace_all, shown); !error.empty()) return failure(error);
    // Passing true for "existed" diffs against the original. An edit that leaves the content
    // unchanged is reported there, without a write.
    return write_with_diff(path, shown, old_text, true, text);
  }
};

}  // namespace

std::unique_ptr<Tool> make_edit_file() { return std::make_unique<EditFile>(); }

}  // namespace app::agent::tools
