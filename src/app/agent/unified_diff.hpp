// Unified diffs of two versions of a file, as edits report them: "--- a/path",
// "+++ b/path", then "@@ -l,n +l,n @@" hunks with three lines of context. The
// line matching is Myers' shortest edit script found by bisection, so memory
// stays linear in the files' length however different they are.
#pragma once
#include <string>
#include <string_view>

namespace app::agent {

struct UnifiedDiff {
  std::string text;  // empty when the contents are equal
  int hunks = 0;
  int added = 0;
  int removed = 0;
};

// `old_text` absent (a new file) is shown as coming from /dev/null.
UnifiedDiff unified_diff(std::string_view old_text, std::string_view new_text, const std::string& path,
                         bool old_exists = true);

}  // namespace app::agent
