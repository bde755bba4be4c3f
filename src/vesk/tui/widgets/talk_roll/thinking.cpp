// Reasoning blocks: collapsed to a one-line preview ("▶") or expanded to
// their first 30 lines ("▼"). The expanded flag lives beside the history,
// keyed by the entry's index, so a click flips the flag and replays the
// transcript, and every replay draws each block in its current form.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "richtext/cells.hpp"
#include "richtext/textops.hpp"
#include "vesk/tui/widgets/talk_roll/styles.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace vesk::talk_roll {

namespace {

using detail::roll_styles;
using richtext::Text;

constexpr int kMaxShown = 30;
constexpr int kClickReach = 2;  // lines above and below a click that are searched
constexpr std::string_view kCollapsedMarker = "\u25B6";
constexpr std::string_view kExpandedMarker = "\u25BC";
constexpr std::string_view kBodyIndent = "    ";

}  // namespace

void TalkRoll::append_thinking(const std::string& text, bool expanded) {
  const int idx = static_cast<int>(_history.size());
  _history.emplace_back("thinking", std::vector<std::string>{text});
  _thinking_states[idx] = expanded;
  _render_thinking(text, expanded, idx);
}

void TalkRoll::_render_thinking(const std::string& text, bool expanded, int hist_idx) {
  const auto lines = richtext::split_lines(richtext::trim(text));
  if (lines.empty()) return;
  const int count = static_cast<int>(lines.size());
  blank_line();
  // The header's key is the log line it is about to take. That equals the
  // line counter while every write took one line; after a message the log
  // wrapped onto several lines it does not, and a click must still find
  // the header under the pointer.
  _thinking_line_map[static_cast<int>(this->lines().size())] = hist_idx;

  const std::optional<int> width = app_width();
  if (expanded) {
    Text header;
    header.append("  " + std::string(kExpandedMarker) + " ", roll_styles().cyan);
    header.append("thinking (" + std::to_string(count) + " lines)", roll_styles().dim_italic_cyan);
    put(std::move(header));
  } else {
    const auto max_preview = static_cast<std::size_t>(std::max(width ? *width - 28 : 50, 30));
    const std::string_view first = lines.front();
    std::string preview(richtext::first_chars(first, max_preview));
    if (count > 1 || richtext::char_count(first) > max_preview) {
      preview.resize(richtext::trim_end(preview).size());
      preview += "\u2026";
    }
    richtext::TextOptions cut;
    cut.no_wrap = true;
    cut.overflow = richtext::Overflow::ellipsis;
    Text header(cut);
    header.append("  " + std::string(kCollapsedMarker) + " ", roll_styles().cyan);
    header.append(preview, roll_styles().dim_italic);
    if (count > 1) header.append("  (+" + std::to_string(count - 1) + " lines)", roll_styles().dim_cyan);
    put(std::move(header));
    return;
  }

  const int avail_w = std::max(width ? *width - 6 : 76, 40);
  const int max_show = std::min(count, kMaxShown);
  for (int i = 0; i < max_show; ++i) {
    const std::string wrapped = richtext::word_fill(lines[static_cast<std::size_t>(i)], avail_w - 4, kBodyIndent, kBodyIndent);
    for (const std::string_view wline : richtext::split_lf(wrapped)) put(Text(wline, roll_styles().dim_italic));
  }
  if (count > max_show) {
    put(Text("    \u2026 +" + std::to_string(count - max_show) + " more lines", roll_styles().dim_italic));
  }
  blank_line();
}

void TalkRoll::_handle_thinking_click(int y) {
  try {
    const int first = std::max(0, y - kClickReach);
    const int last = std::min(y + kClickReach + 1, static_cast<int>(lines().size())) - 1;
    // The header nearest the top of the window wins.
    for (int check_y = first; check_y <= last; ++check_y) {
      const auto hit = _thinking_line_map.find(check_y);
      if (hit == _thinking_line_map.end()) continue;
      bool& state = _thinking_states[hit->second];
      state = !state;
      _rerender();
      return;
    }
    // No header there: a marker glyph near the click still toggles a block,
    // the lowest-indexed one that has a state, else the first reasoning
    // entry of the history (expanded).
    for (int check_y = first; check_y <= last; ++check_y) {
      const std::string line_text = lines()[static_cast<std::size_t>(check_y)].text();
      if (line_text.find(kCollapsedMarker) == std::string::npos && line_text.find(kExpandedMarker) == std::string::npos)
        continue;
      if (!_thinking_states.empty()) {
        bool& state = _thinking_states.begin()->second;
        state = !state;
        _rerender();
        return;
      }
      for (std::size_t idx = 0; idx < _history.size(); ++idx) {
        if (_history[idx].kind != "thinking") continue;
        _thinking_states[static_cast<int>(idx)] = true;
        _rerender();
        return;
      }
    }
  } catch (const std::exception&) {
    // A click that cannot be resolved or redrawn simply ends.
  }
}

}  // namespace vesk::talk_roll
