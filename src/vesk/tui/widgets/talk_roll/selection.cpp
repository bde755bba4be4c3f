// Mouse selection on the transcript's laid-out lines: a press anchors it,
// a drag moves its free end and repaints, the release copies the text
// under it, or, when the pointer hardly moved, counts as a click on a
// reasoning block. Positions are (column, content line); content lines
// are indices into lines(), so a selection stays on its text when the
// view scrolls.
//
// Columns are terminal cells, the unit the pointer moves in: a character
// is selected when the cell it starts in is, so wide characters highlight
// and copy exactly what lies under the pointer.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/cells.hpp"
#include "richtext/textops.hpp"
#include "vesk/tui/widgets/talk_roll/styles.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace vesk::talk_roll {

namespace {

constexpr int kClickSlack = 2;  // columns a click may drift on its line

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Byte offset of the first character of `s` that starts at cell `col` or
// later (s.size() when none does).
std::size_t byte_at_cell(std::string_view s, int col) {
  if (col <= 0) return 0;
  if (is_ascii(s)) return std::min(s.size(), static_cast<std::size_t>(col));
  std::size_t pos = 0;
  int cells = 0;
  while (pos < s.size() && cells < col) {
    const std::size_t next = richtext::next_grapheme(s, pos);
    cells += richtext::grapheme_width(s.substr(pos, next - pos));
    pos = next;
  }
  return pos;
}

// Cells [from, to) of the line on the highlight, the rest in its own style.
richtext::Strip highlight_columns(const richtext::Strip& strip, int from, int to, const richtext::Style& highlight) {
  std::vector<richtext::Segment> out;
  out.reserve(strip.segments().size() + 2);
  int col = 0;
  for (const auto& seg : strip.segments()) {
    if (seg.text.empty()) continue;
    const int cells = seg.cell_length();
    const int start = col, end = col + cells;
    col = end;
    if (end <= from || start >= to) {
      out.push_back(seg);
      continue;
    }
    if (start >= from && end <= to) {
      out.emplace_back(seg.text, highlight);
      continue;
    }
    const std::string_view text = seg.text;
    const std::size_t a = byte_at_cell(text, from - start);
    const std::size_t b = byte_at_cell(text, to - start);
    if (a > 0) out.emplace_back(std::string(text.substr(0, a)), seg.style);
    if (b > a) out.emplace_back(std::string(text.substr(a, b - a)), highlight);
    if (b < text.size()) out.emplace_back(std::string(text.substr(b)), seg.style);
  }
  return richtext::Strip(std::move(out), strip.cell_length());
}

}  // namespace

SelPos TalkRoll::event_pos(const tui::MouseEvent& event) const {
  // A press on the padding, or a captured drag left of the widget, lies
  // left of the first column: it selects from the first column.
  return SelPos{std::max(0, event.x), event.y + scroll_offset().y};
}

void TalkRoll::on_mouse_down(tui::MouseEvent& event) {
  // A highlight on screen goes away with the selection it showed.
  const auto before = _sel_range();
  const bool showing = before && !(before->y1 == before->y2 && before->x1 == before->x2);
  const SelPos p = event_pos(event);
  _sel_start = p;
  _sel_end = p;
  _selecting = true;
  _selected_text.clear();
  capture_mouse();
  if (showing) refresh();
}

void TalkRoll::on_mouse_move(tui::MouseEvent& event) {
  if (!_selecting) return;
  _sel_end = event_pos(event);
  refresh();
}

void TalkRoll::on_mouse_up(tui::MouseEvent& event) {
  if (!_selecting) return;
  _selecting = false;
  release_mouse();
  _sel_end = event_pos(event);
  if (_sel_start && _sel_end) {
    const int dx = std::abs(_sel_end->x - _sel_start->x);
    const int dy = std::abs(_sel_end->y - _sel_start->y);
    if (dx <= kClickSlack && dy <= 0) {
      const int line = _sel_start->y;
      _sel_start.reset();
      _sel_end.reset();
      _handle_thinking_click(line);
      return;
    }
    _selected_text = _extract_selection();
  }
  if (!richtext::is_blank(_selected_text)) _set_clipboard_osc52(_selected_text);
}

std::optional<SelRange> TalkRoll::_sel_range() const {
  if (!_sel_start || !_sel_end) return std::nullopt;
  SelPos a = *_sel_start, b = *_sel_end;
  if (a.y > b.y || (a.y == b.y && a.x > b.x)) std::swap(a, b);
  return SelRange{a.y, a.x, b.y, b.x};
}

std::string TalkRoll::_extract_selection() const {
  const auto sel = _sel_range();
  if (!sel) return "";
  const auto& all = lines();
  std::string out;
  bool first = true;
  for (long y = sel->y1; y <= sel->y2; ++y) {
    if (y < 0 || y >= static_cast<long>(all.size())) continue;
    const std::string lt = all[static_cast<std::size_t>(y)].text();
    const int from = y == sel->y1 ? sel->x1 : 0;
    const std::size_t a = byte_at_cell(lt, from);
    const std::size_t b = y == sel->y2 ? byte_at_cell(lt, sel->x2) : lt.size();
    if (!first) out += '\n';
    first = false;
    if (b > a) out.append(lt, a, b - a);
  }
  return out;
}

std::string TalkRoll::get_selection() {
  if (_sel_start && _sel_end) return _extract_selection();
  return _selected_text;
}

richtext::Strip TalkRoll::render_line(int y) {
  const long open_row = static_cast<long>(y) + scroll_offset().y - static_cast<long>(lines().size());
  if (y >= 0 && open_row >= 0 && open_row < open_rows_) {
    if (open_stale_) {
      // One row per open line, laid out as write() will lay it out once
      // the line is settled; a line wider than the view shows its head.
      open_strips_.clear();
      for (const std::string& line : _open_lines()) {
        open_strips_.push_back(lay_out(richtext::Text("  " + line), with_width({})).front());
      }
      open_stale_ = false;
    }
    if (open_row >= static_cast<long>(open_strips_.size())) return tui::RichLog::render_line(y);
    const richtext::Strip& line = open_strips_[static_cast<std::size_t>(open_row)];
    const int width = scrollable_size().width;
    const int x = scroll_offset().x;
    return (x == 0 ? line : line.crop(x, x + width)).adjust_cell_length(width, rich_style());
  }
  richtext::Strip strip = tui::RichLog::render_line(y);
  const auto sel = _sel_range();
  if (!sel) return strip;
  const long content_y = static_cast<long>(y) + scroll_offset().y;
  if (content_y < sel->y1 || content_y > sel->y2) return strip;
  const auto& highlight = detail::roll_styles().highlight;
  if (content_y > sel->y1 && content_y < sel->y2) {
    std::vector<richtext::Segment> whole;
    whole.reserve(strip.segments().size());
    for (const auto& seg : strip.segments()) whole.emplace_back(seg.text, highlight);
    return richtext::Strip(std::move(whole), strip.cell_length());
  }
  const int from = content_y == sel->y1 ? sel->x1 : 0;
  const int to = content_y == sel->y2 ? sel->x2 : INT_MAX;
  if (from >= to) return strip;
  return highlight_columns(strip, from, to, highlight);
}

}  // namespace vesk::talk_roll
