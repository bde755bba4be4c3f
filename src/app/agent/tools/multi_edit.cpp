// multi_edit: several replacements in one file, applied in order, all or nothing.
#include <sys/stat.h>

#include "app/agent/tools/file_edits.hpp"
#include "app/agent/tools/tool_support.hpp"
#include "app/agent/workspace.hpp"

namespace app::agent::tools {
namespace {

// Reads the file once, applies every edit to an in-memory copy, and writes only after all of them
// succeed.
class MultiEdit final : public Tool {
 public:
  std::string name() const override { return "multi_edit"; }
  std::string description() const override {
    return "Make several replacements in one file, in order, each on the result of the ones before; each works like "
           "edit_file. If any edit fails, none is applied and the file is left as it was. Returns the diff.";
  }
  nlohmann::json parameters() const override {
    const nlohmann::json edit = {
        {"type", "object"},
        {"properties",
         {{"old_string", {{"type", "string"}, {"description", "The exact text to replace"}}},
          {"new_string", {{"type", "string"}, {"description", "The text to put in its place"}}},
          {"replace_all", {{"type", "boolean"}, {"description", "Replace every occurrence (default false)"}}}}},
        {"required", {"old_string", "new_string"}}};
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "The file, relative to the working directory or absolute"}}},
              {"edits", {{"type", "array"}, {"items", edit}, {"description", "The replacements, applied in order"}}}}},
            {"required", {"path", "edits"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return preview_field(args, "path"); }
  // Approval is asked for every call, whatever the path.
  bool needs_approval(const nlohmann::json&, const Workspace&) const override { return true; }

  ToolOutcome run(const nlohmann::json& args, const Workspace& ws, CancelToken& cancel) override {
    Args a(args);
    const std::string given = a.required_string("path");
    const nlohmann::json* edits = a.required_array("edits");
    if (!a.ok()) return failure(a.error());
    // An empty list is rejected rather than rewriting the file unchanged.
    if (edits->empty()) return failure("`edits` is empty; give at least one edit");
    if (cancel.is_cancelled()) return failure("cancelled");
    const auto path = resolve_path(ws, given);
    const std::string shown = display_path(ws, path);
    struct stat st {};
    // Only existence is checked here; a missing file points the caller to write_file.
    if (::stat(path.c_str(), &st) != 0) return failure(shown + " does not exist; to create it use write_file");
    std::string text, error;
    if (!read_whole_file(path, text, error)) return failure(error);
    // The unedited text is kept for the diff.
    const std::string old_text = text;
    const std::size_t count = edits->size();
    for (std::size_t i = 0; i < count; ++i) {
      // Label such as "edit 2 of 3" used in failure messages.
      const std::string which = "edit " + std::to_string(i + 1) + " of " + std::to_string(count);
      Args e((*edits)[i]);
      const std::string old_string = e.required_string("old_string");
      const std::string new_string = e.required_string("new_string");
      const bool replace_all = e.optional_bool("replace_all", false);
      // Returning here writes nothing, so edits already applied to text are discarded too.
      if (!e.ok()) return failure(which + ": " + e.error() + "; no edit was applied");
      // Each edit works on text as changed by the edits before it; a non-empty error string means
      // this edit failed.
      if (error = replace_in(text, old_string, new_string, replace_all, shown); !error.empty()) {
        return failure(which + ": " + error + "; no edit was applied");
      }
    }
    // The single write happens only after every edit has succeeded.
    return write_with_diff(path, shown, old_text, true, text);
  }
};

}  // namespace

// Factory returning a new MultiEdit tool.
std::unique_ptr<Tool> make_multi_edit() { return std::make_unique<MultiEdit>(); }

}  // namespace app::agent::tools
