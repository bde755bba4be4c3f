// The steps write_file, edit_file and multi_edit share: reading the file
// an edit starts from, applying one replacement with the checks the model
// needs to hear about, and writing the result with its diff as the outcome.
#pragma once
#include <string>

#include "app/agent/tool.hpp"

namespace app::agent::tools {

// One replacement on `text`. Empty on success; else what went wrong and
// what would work, naming `shown` (the file as the user sees it).
std::string replace_in(std::string& text, const std::string& old_string, const std::string& new_string,
                       bool replace_all, const std::string& shown);

// Writes `content` to `path` atomically and returns the outcome: the
// unified diff against `old_content` (`existed` false: all added) and
// "N hunks" as the summary, or the write's failure.
ToolOutcome write_with_diff(const std::filesystem::path& path, const std::string& shown, const std::string& old_content,
                            bool existed, const std::string& content);

}  // namespace app::agent::tools
