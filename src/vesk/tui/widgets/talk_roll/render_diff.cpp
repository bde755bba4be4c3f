// Tool output that is a unified diff, shown as a compact change view: a
// summary of added and removed lines, at most four numbered body lines
// with a coloured sign column, and a notice of what was left out. Never
// more than six transcript lines, however long the diff.
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "richtext/textops.hpp"
#include "vesk/tui/widgets/talk_roll/styles.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace vesk::talk_roll {

namespace {

using detail::roll_styles;
using richtext::Text;

constexpr std::array<std::string_view, 4> kDiffMarkers = {"+", "-", "@@", "diff "};
constexpr std::size_t kDetectLines = 10;
constexpr int kDetectNeeded = 3;
constexpr int kBodyLines = 4;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number after the first `sign` that is directly followed by digits
// (the "-(\d+)" / "\+(\d+)" of a hunk header). Absurdly long numbers stop
// growing instead of overflowing.
std::optional<long long> number_after(std::string_view line, char sign) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != sign || !is_digit(line[i + 1])) continue;
    long long value = 0;
    for (std::size_t j = i + 1; j < line.size() && is_digit(line[j]); ++j) {
      if (value < 100'000'000'000'000'000LL) value = value * 10 + (line[j] - '0');
    }
    return value;
  }
  return std::nullopt;
}

// Four spaces, the number right-aligned in four columns (wider when it has
// more digits), one space.
std::string number_field(long long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "    %4lld ", n);
  return buf;
}

std::string count_part(const char* word, long long n) {
  return std::string(word) + std::to_string(n) + " line" + (n == 1 ? "" : "s");
}

}  // namespace

bool _is_diff(std::string_view text) {
  // Only the first lines matter: split a prefix that surely holds them
  // (eleven lines in it means the first ten are whole).
  const std::string_view trimmed = richtext::trim(text);
  std::vector<std::string_view> lines;
  for (std::size_t prefix = 2048;; prefix *= 2) {
    lines = richtext::split_lines(trimmed.substr(0, prefix));
    if (lines.size() > kDetectLines || prefix >= trimmed.size()) break;
  }
  int markers = 0;
  for (std::size_t i = 0; i < lines.size() && i < kDetectLines; ++i) {
    for (const auto marker : kDiffMarkers) {
      if (starts_with(lines[i], marker)) {
        ++markers;
        break;
      }
    }
  }
  return markers >= kDetectNeeded;
}

void TalkRoll::_render_diff(const std::string& diff_text) {
  const auto lines = richtext::split_lines(richtext::trim(diff_text));
  long long added = 0, removed = 0;
  for (const auto line : lines) {
    if (starts_with(line, "+") && !starts_with(line, "+++")) ++added;
    if (starts_with(line, "-") && !starts_with(line, "---")) ++removed;
  }

  Text summary;
  summary.append("    \u23BF ", roll_styles().dim_accent);
  std::string parts;
  if (added != 0) parts = count_part("Added ", added);
  if (removed != 0) parts += (parts.empty() ? "" : ", ") + count_part("removed ", removed);
  summary.append(parts.empty() ? "no changes" : parts, roll_styles().dim);
  put(std::move(summary));

  long long old_line = 0, new_line = 0;
  int shown = 0;
  for (const auto line_text : lines) {
    if (shown >= kBodyLines) {
      const auto hidden = static_cast<long long>(lines.size()) - shown;
      put(Text("      \u2026 +" + std::to_string(hidden) + " more lines", roll_styles().dim_italic));
      return;
    }
    if (starts_with(line_text, "---") || starts_with(line_text, "+++")) continue;
    if (starts_with(line_text, "@@")) {
      if (const auto n = number_after(line_text, '-')) old_line = *n;
      if (const auto n = number_after(line_text, '+')) new_line = *n;
      continue;
    }
    Text dl;
    if (starts_with(line_text, "-")) {
      dl.append(number_field(old_line), roll_styles().dim_red);
      dl.append("- ", roll_styles().bold_red);
      dl.append(line_text.substr(1), roll_styles().red);
      ++old_line;
    } else if (starts_with(line_text, "+")) {
      dl.append(number_field(new_line), roll_styles().dim_green);
      dl.append("+ ", roll_styles().bold_green);
      dl.append(line_text.substr(1), roll_styles().green);
      ++new_line;
    } else {
      const std::string_view content = starts_with(line_text, " ") ? line_text.substr(1) : line_text;
      if (richtext::is_blank(content)) {
        ++old_line;
        ++new_line;
        continue;
      }
      dl.append(number_field(new_line), roll_styles().dim);
      dl.append("  ");
      dl.append(content, roll_styles().dim);
      ++old_line;
      ++new_line;
    }
    put(std::move(dl));
    ++shown;
  }
}

}  // namespace vesk::talk_roll
