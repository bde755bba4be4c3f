// Replacement checks and diff-reporting writes shared by the editing tools.
#include "app/agent/tools/file_edits.hpp"

#include "app/agent/tools/tool_support.hpp"
#include "app/agent/unified_diff.hpp"
#include "app/agent/workspace.hpp"

namespace app::agent::tools {

namespace {

// Matches are counted without overlap, because the search resumes after each match: "aaaa" with
// "aa" gives 2. The needle must be non-empty, or the search would never advance; `replace_in`
// rejects empty input before calling this.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

std::string replace_in(std::string& text, const std::string& old_string, const std::string& new_string,
                       bool replace_all, const std::string& shown) {
  // These checks run before any scan. On every error path `text` is left unmodified.
  if (old_string.empty()) return "old_string is empty; to write a whole file use write_file";
  if (old_string == new_string) return "old_string and new_string are the same; nothing would change";
  const std::size_t n = occurrences(text, old_string);
  if (n == 0) {
    return "old_string does not occur in " + shown +
           "; read the file and copy the text exactly, with its indentation and line breaks";
  }
  if (n > 1 && !replace_all) {
    return "old_string occurs " + with_commas(n) + " times in " + shown +
           "; give more context to pick one, or set replace_all";
  }
  std::string out;
  out.reserve(text.size() + n * new_string.size());
  std::size_t from = 0;
  // This uses the same non-overlapping scan as `occurrences`, so exactly n replacements are made.
  // For example, "a-b-a" with "a" replaced by "xy" gives "xy-b-xy".
  for (std::size_t at = text.find(old_string); at != std::string::npos; at = text.find(old_string, from)) {
    out.append(text, from, at - from);
    out += new_string;
    from = at + old_string.size();
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return {};
}

ToolOutcome write_with_diff(const std::filesystem::path& path, const std::string& shown, const std::string& old_content,
                            bool existed, const std::string& content) {
  const UnifiedDiff diff = unified_diff(old_content, content, shown, existed);
  ToolOutcome o;
  // Identical content on an existing file is not an error. The write is skipped, so the file and
  // its modification time stay as they were.
  if (existed && diff.hunks == 0) {
    o.summary = "no changes";
    o.for_model = shown + " already had this content; nothing changed";
    return o;
  }
  // If the write fails, the outcome is only that failure, and the diff is discarded.
  if (const std::string error = write_whole_file(path, content); !error.empty()) return failure(error);
  o.result = valid_utf8(diff.text);
  // An existing file is summarised by its hunk count. A new file is summarised by the lines the
  // diff added, e.g. "created, 12 lines".
  o.summary = existed ? count_of(static_cast<std::uintmax_t>(diff.hunks), "hunk", "hunks")
                      : "created, " + count_of(static_cast<std::uintmax_t>(diff.added), "line", "lines");
  o.for_model = (existed ? "Updated " : "Created ") + shown + "\n" + o.result;
  return o;
}

}  // namespace app::agent::tools
