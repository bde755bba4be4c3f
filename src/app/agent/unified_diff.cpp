// Line diffs by Myers' bisection, grouped into unified-diff hunks.
#include "app/agent/unified_diff.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace app::agent {

namespace {

// Lines with their terminators; the last one may lack one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Each line keeps its '\n', so "a\nb" splits into "a\n" and "b", and "b" and "b\n" differ. Empty
  // text gives no lines.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

enum class Op : char { Equal, Delete, Insert };

// Holds references to the line-id vectors; `script` only grows, in old and new order.
struct Differ {
  const std::vector<int>& a;
  const std::vector<int>& b;
  std::vector<Op> script;  // in order; Equal consumes one line of each

  void emit(Op op, int n) { script.insert(script.end(), static_cast<std::size_t>(n), op); }

  // Ranges are half-open. The tail scan stops at a0 + head, so head and tail never overlap. The
  // tail's Equal ops are emitted after the middle to keep the script in order.
  void diff(int a0, int a1, int b0, int b1) {
    // Common head and tail first: most edits touch a small part of a file.
    int head = 0;
    while (a0 + head < a1 && b0 + head < b1 && a[a0 + head] == b[b0 + head]) ++head;
    int tail = 0;
    while (a1 - tail > a0 + head && b1 - tail > b0 + head && a[a1 - tail - 1] == b[b1 - tail - 1]) ++tail;
    emit(Op::Equal, head);
    a0 += head;
    b0 += head;
    a1 -= tail;
    b1 -= tail;
    if (a0 == a1) {
      emit(Op::Insert, b1 - b0);
    } else if (b0 == b1) {
      emit(Op::Delete, a1 - a0);
    } else {
      bisect(a0, a1, b0, b1);
    }
    emit(Op::Equal, tail);
  }

  // Finds where the forward and backward searches for the shortest edit
  // script meet, then diffs the two halves on either side of that point.
  void bisect(int a0, int a1, int b0, int b1) {
    // v1[k] is the furthest x reached on diagonal k going forward; v2 holds the same going
    // backward from both ends. offset keeps indices non-negative, and max_d is half the worst edit
    // length, rounded up. When delta is odd, overlap is tested during the forward pass, otherwise
    // during the backward pass. The k*start and k*end counters drop diagonals that ran off the
    // grid.
    const int n = a1 - a0, m = b1 - b0;
    const int max_d = (n + m + 1) / 2;
    const int offset = max_d;
    const int length = 2 * max_d + 2;
    std::vector<int> v1(static_cast<std::size_t>(length), -1), v2(static_cast<std::size_t>(length), -1);
    v1[static_cast<std::size_t>(offset + 1)] = 0;
    v2[static_cast<std::size_t>(offset + 1)] = 0;
    const int delta = n - m;
    const bool front = (delta % 2) != 0;
    int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    auto at = [](std::vector<int>& v, int i) -> int& { return v[static_cast<std::size_t>(i)]; };
    for (int d = 0; d < max_d; ++d) {
      for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int k1o = offset + k1;
        int x1 = (k1 == -d || (k1 != d && at(v1, k1o - 1) < at(v1, k1o + 1))) ? at(v1, k1o + 1) : at(v1, k1o - 1) + 1;
        int y1 = x1 - k1;
        while (x1 < n && y1 < m && a[a0 + x1] == b[b0 + y1]) {
          ++x1;
          ++y1;
        }
        at(v1, k1o) = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          const int k2o = offset + delta - k1;
          if (k2o >= 0 && k2o < length && at(v2, k2o) != -1 && x1 >= n - at(v2, k2o)) {
            split(a0, a1, b0, b1, x1, y1);
            return;
          }
        }
      }
      for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int k2o = offset + k2;
        int x2 = (k2 == -d || (k2 != d && at(v2, k2o - 1) < at(v2, k2o + 1))) ? at(v2, k2o + 1) : at(v2, k2o - 1) + 1;
        int y2 = x2 - k2;
        while (x2 < n && y2 < m && a[a1 - x2 - 1] == b[b1 - y2 - 1]) {
          ++x2;
          ++y2;
        }
        at(v2, k2o) = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int k1o = offset + delta - k2;
          if (k1o >= 0 && k1o < length && at(v1, k1o) != -1) {
            const int x1 = at(v1, k1o);
            // The forward point's y is recovered from its diagonal: k1 = k1o - offset, so y1 = x1
            // - k1.
            const int y1 = offset + x1 - k1o;
            if (x1 >= n - x2) {
              split(a0, a1, b0, b1, x1, y1);
              return;
            }
          }
        }
      }
    }
    // No common line at all.
    emit(Op::Delete, n);
    emit(Op::Insert, m);
  }

  // Each half goes back through diff, so it again strips a common head and tail before bisecting.
  void split(int a0, int a1, int b0, int b1, int x, int y) {
    diff(a0, a0 + x, b0, b0 + y);
    diff(a0 + x, a1, b0 + y, b1);
  }
};

// Only a line without a terminator, the last of a file, gets the marker line after it, as diff
// prints it.
void append_range(std::string& out, char sign, std::string_view line) {
  out += sign;
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// Starts are 1-based. An empty side keeps its 0-based start, so inserting 3 lines into an empty
// file gives "-0,0 +1,3".
std::string range(int start, int count) {
  // An empty side names the line before it, as diff and patch expect.
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

}  // namespace

UnifiedDiff unified_diff(std::string_view old_text, std::string_view new_text, const std::string& path,
                         bool old_exists) {
  UnifiedDiff result;
  // Identical content of an existing file gives an empty result. A new empty file goes on and
  // keeps its two header lines.
  if (old_exists && old_text == new_text) return result;
  const auto old_lines = split_lines(old_text);
  const auto new_lines = split_lines(new_text);
  // Lines as numbers, so the search compares integers.
  std::unordered_map<std::string_view, int> ids;
  std::vector<int> a, b;
  a.reserve(old_lines.size());
  b.reserve(new_lines.size());
  for (auto l : old_lines) a.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
  for (auto l : new_lines) b.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
  Differ differ{a, b, {}};
  differ.diff(0, static_cast<int>(a.size()), 0, static_cast<int>(b.size()));
  const std::vector<Op>& s = differ.script;

  result.text = (old_exists ? "--- a/" + path : std::string("--- /dev/null")) + "\n+++ b/" + path + "\n";
  constexpr int kContext = 3;
  // Positions in the script, with the old and new line numbers before each.
  std::vector<int> old_at(s.size() + 1), new_at(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    old_at[i + 1] = old_at[i] + (s[i] != Op::Insert);
    new_at[i + 1] = new_at[i] + (s[i] != Op::Delete);
  }
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == Op::Equal) {
      ++i;
      continue;
    }
    // A hunk: from kContext lines before this change to kContext lines
    // after the last change that is at most 2 * kContext lines further.
    const std::size_t begin = i >= kContext ? i - kContext : 0;
    std::size_t end = i;
    std::size_t last_change = i;
    while (end < s.size()) {
      if (s[end] != Op::Equal) {
        last_change = end;
      } else if (end - last_change > 2 * kContext) {
        break;
      }
      ++end;
    }
    // The hunk ends kContext ops after its last change, or at the script's end.
    end = std::min(s.size(), last_change + 1 + kContext);
    const int old_count = old_at[end] - old_at[begin];
    const int new_count = new_at[end] - new_at[begin];
    result.text += "@@ -" + range(old_at[begin], old_count) + " +" + range(new_at[begin], new_count) + " @@\n";
    for (std::size_t k = begin; k < end; ++k) {
      switch (s[k]) {
        case Op::Equal:
          // Equal lines are taken from the old side; they match the new side by construction.
          append_range(result.text, ' ', old_lines[static_cast<std::size_t>(old_at[k])]);
          break;
        case Op::Delete:
          append_range(result.text, '-', old_lines[static_cast<std::size_t>(old_at[k])]);
          ++result.removed;
          break;
        case Op::Insert:
          append_range(result.text, '+', new_lines[static_cast<std::size_t>(new_at[k])]);
          ++result.added;
          break;
      }
    }
    ++result.hunks;
    // The next search starts at this hunk's end. The gap is over 2 * kContext, so the next hunk's
    // leading context cannot reach back into this one.
    i = end;
  }
  // An existing file whose diff has no hunks returns empty text; a new file keeps its header even
  // with no hunks.
  if (result.hunks == 0 && old_exists) result.text.clear();
  return result;
}

}  // namespace app::agent
