// The one-line input: editing keys, history, kill and yank, bracketed paste.
#include "app/chat/input_line.hpp"

#include <algorithm>

#include "richtext/cells.hpp"
#include "richtext/sanitize.hpp"

namespace app {

const tui::TypeInfo InputLine::TYPE{"InputLine", "InputLine { height: 1; }", &tui::Widget::TYPE};

namespace {

constexpr std::string_view kPrompt = "\xE2\x9D\xAF ";      // "❯ "
constexpr int kPromptCells = 2;
constexpr std::string_view kBreakGlyph = "\xE2\x86\xB5";   // ↵
constexpr std::string_view kTabGlyph = "\xE2\x87\xA5";     // ⇥

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t'; }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// One cluster as the line shows it.
struct Cell {
  std::string shown;
  int width;
  bool glyph;  // a stand-in for a line break or tab (drawn dim)
};

Cell shown_as(std::string_view cluster) {
  if (cluster == "\n") return {std::string(kBreakGlyph), 1, true};
  if (cluster == "\t") return {std::string(kTabGlyph), 1, true};
  std::string s = richtext::is_clean(cluster) ? std::string(cluster) : richtext::sanitize(cluster);
  const int w = richtext::cell_width(s);
  return {std::move(s), w, false};
}

}  // namespace

InputLine::InputLine(tui::WidgetOptions options) : tui::Widget(std::move(options)) { set_can_focus(true); }

// Decodes one code point at a time and advances by the byte count `decode_utf8` reports. Tab and
// line feed are the only controls kept; C0 controls, DEL and the C1 range 0x80–0x9F are dropped;
// everything else is re-encoded.
std::string InputLine::clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = richtext::decode_utf8(text, i, cp);
    if (cp == U'\r') {
      out += '\n';
      // A CR followed by LF also steps over the LF, so the pair yields a single line break. For
      // example, "a\r\nb" becomes "a\nb", while a lone "a\rb" becomes "a\nb" too.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (cp == U'\n' || cp == U'\t') {
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      // dropped: controls, escape sequences' introducers
    } else {
      richtext::append_utf8(out, cp);
    }
    i += n;
  }
  return out;
}

void InputLine::set_value(std::string_view text) {
  text_ = clean(text);
  // The cursor goes to the byte length of the cleaned text, which is its end and always a cluster
  // boundary.
  cursor_ = text_.size();
  changed();
}

void InputLine::set_placeholder(std::string text) {
  placeholder_ = std::move(text);
  // Only repaints: the placeholder is not part of the laid-out text, so `version_` stays as it is.
  refresh();
}

void InputLine::changed() {
  // Bumping `version_` is what makes the next `ensure_layout` rebuild the cluster columns. Every
  // edit of `text_` must come through here, or the cached layout goes stale.
  ++version_;
  refresh();
}

std::size_t InputLine::next_cluster(std::size_t pos) const {
  // At or past the end it stays at the end, so right, delete and word moves stop there.
  return pos >= text_.size() ? text_.size() : richtext::next_grapheme(text_, pos);
}

std::size_t InputLine::prev_cluster(std::size_t pos) const {
  // Walks clusters from the start, because a cluster's start can't be found by scanning backwards.
  // For example, with "a" + "e" + U+0301 the boundaries are 0, 1 and 4, so `prev_cluster(4)`
  // returns 1.
  std::size_t at = 0, prev = 0;
  while (at < pos) {
    prev = at;
    at = richtext::next_grapheme(text_, at);
  }
  return prev;
}

std::size_t InputLine::word_left(std::size_t pos) const {
  while (pos > 0 && is_space(text_[pos - 1])) --pos;
  while (pos > 0 && !is_space(text_[pos - 1])) pos = prev_cluster(pos);
  // Blanks are skipped byte by byte, then the word is crossed a cluster at a time. In "foo bar"
  // with the cursor at 7 this gives 4, and from 4 it gives 0.
  return pos;
}

std::size_t InputLine::word_right(std::size_t pos) const {
  while (pos < text_.size() && is_space(text_[pos])) ++pos;
  while (pos < text_.size() && !is_space(text_[pos])) pos = next_cluster(pos);
  return pos;
}

void InputLine::insert(std::string_view text) {
  const std::string add = clean(text);
  // A paste made only of dropped controls changes nothing and bumps no version.
  if (add.empty()) return;
  text_.insert(cursor_, add);
  cursor_ += add.size();
  // A combining mark joins the cluster before it: keep the cursor on a
  // cluster boundary.
  std::size_t at = 0;
  while (at < cursor_) at = richtext::next_grapheme(text_, at);
  // Snaps forward to the first boundary at or after the insertion end. A mark that merged with the
  // cluster after the cursor therefore leaves the cursor after that whole cluster.
  cursor_ = at;
  changed();
}

void InputLine::erase(std::size_t from, std::size_t to, bool kill) {
  if (from >= to) return;
  // A kill replaces `killed_` rather than appending to it, so ctrl+y yanks only the most recent
  // kill.
  if (kill) killed_ = text_.substr(from, to - from);
  text_.erase(from, to - from);
  cursor_ = from;
  changed();
}

void InputLine::history_move(int direction) {
  if (direction < 0) {
    // Already at the oldest entry: nothing happens.
    if (history_pos_ == 0) return;
    // Leaving the draft position for the first time saves what was being typed, so coming back
    // down restores it.
    if (history_pos_ == history_.size()) draft_ = text_;
    --history_pos_;
    text_ = history_[history_pos_];
  } else {
    if (history_pos_ >= history_.size()) return;
    ++history_pos_;
    // Moving down past the newest entry returns to the saved draft.
    text_ = history_pos_ == history_.size() ? draft_ : history_[history_pos_];
  }
  cursor_ = text_.size();
  changed();
}

bool InputLine::on_key(const tui::Key& key) {
  // Returning false passes the key on to the screen.
  if (locked_) return false;
  const std::string& k = key.key;
  if (k == "enter") {
    const bool blank = std::all_of(text_.begin(), text_.end(), [](char c) { return is_space(c); });
    // A blank line is swallowed: enter is consumed but nothing is sent.
    if (blank) return true;
    std::string sent = text_;
    // Trailing white space and leading blank lines are never meant.
    while (!sent.empty() && is_space(sent.back())) sent.pop_back();
    const std::size_t first_line = sent.find_first_not_of(" \t\n");
    // Searches back from the first non-blank character for the line break before it. For example,
    // "\n\n  hi" has its first non-blank at 4 and a break at 1, so it becomes "  hi": indentation
    // on the first real line survives.
    const std::size_t line_start = sent.rfind('\n', first_line);
    if (line_start != std::string::npos) sent.erase(0, line_start + 1);
    // Sending the same text twice in a row records it once.
    if (history_.empty() || history_.back() != sent) history_.push_back(sent);
    // The history position returns to the draft slot, so the next up shows the message just sent.
    history_pos_ = history_.size();
    draft_.clear();
    text_.clear();
    cursor_ = 0;
    scroll_ = 0;
    changed();
    if (on_submit) on_submit(sent);
    return true;
  }
  // Cursor-only moves don't call `changed()`: the layout stays valid and the refresh at the end
  // repaints.
  if (k == "left" || k == "ctrl+b") cursor_ = prev_cluster(cursor_);
  else if (k == "right" || k == "ctrl+f") cursor_ = next_cluster(cursor_);
  else if (k == "ctrl+left" || k == "alt+left" || k == "alt+b") cursor_ = word_left(cursor_);
  else if (k == "ctrl+right" || k == "alt+right" || k == "alt+f") cursor_ = word_right(cursor_);
  else if (k == "home" || k == "ctrl+a") cursor_ = 0;
  else if (k == "end" || k == "ctrl+e") cursor_ = text_.size();
  else if (k == "backspace") erase(prev_cluster(cursor_), cursor_, false);
  else if (k == "delete") erase(cursor_, next_cluster(cursor_), false);
  else if (k == "ctrl+d") {
    if (text_.empty()) return false;  // the screen's: end of input
    erase(cursor_, next_cluster(cursor_), false);
  } else if (k == "ctrl+u") erase(0, cursor_, true);
  else if (k == "ctrl+k") erase(cursor_, text_.size(), true);
  else if (k == "ctrl+w" || k == "alt+backspace" || k == "ctrl+backspace") erase(word_left(cursor_), cursor_, true);
  else if (k == "alt+d") erase(cursor_, word_right(cursor_), true);
  else if (k == "ctrl+y") insert(killed_);
  else if (k == "up" || k == "ctrl+p") history_move(-1);
  else if (k == "down" || k == "ctrl+n") history_move(+1);
  else if (k == "alt+enter" || k == "ctrl+j") insert("\n");
  else if (!key.character.empty() && !starts_with(k, "ctrl+") && !starts_with(k, "alt+")) insert(key.character);
  else return false;
  // Needed for the branches that only move the cursor. Edits have already refreshed through
  // `changed()`.
  refresh();
  return true;
}

void InputLine::on_paste(const tui::Paste& paste) {
  if (!locked_) insert(paste.text);
}

richtext::Strip InputLine::render_line(int y) {
  using richtext::Segment;
  using richtext::Style;
  if (y != 0) return {};
  static const Style prompt_style = Style::parse("bold #5f87ff");
  static const Style glyph_style = Style::parse("dim");
  static const Style placeholder_style = Style::parse("dim italic");
  static const Style cursor_style = Style::parse("reverse");

  const int width = size().width;
  std::vector<Segment> segs;
  segs.emplace_back(std::string(kPrompt), prompt_style);
  const int avail = width - kPromptCells;
  // Too narrow for any text: the row shows the prompt alone.
  if (avail <= 0) return richtext::Strip(std::move(segs));

  if (text_.empty()) {
    // An empty line still shows a one-cell cursor block.
    segs.emplace_back(" ", cursor_style);
    if (!placeholder_.empty() && avail > 2) {
      const std::string shown = richtext::sanitize(placeholder_);
      // `avail - 2` leaves room for the cursor cell and the space before the placeholder.
      segs.emplace_back(" " + std::string(richtext::fit_cells(shown, avail - 2)), placeholder_style);
    }
    return richtext::Strip(std::move(segs));
  }

  ensure_layout();
  // The cursor's column: its cluster's, or the end.
  const auto at_cursor = std::lower_bound(layout_.begin(), layout_.end(), cursor_,
                                          [](const Placed& p, std::size_t at) { return p.at < at; });
  const int cursor_col = at_cursor == layout_.end() ? total_cells_ : at_cursor->col;
  // A zero-width cluster still gets a one-cell cursor.
  const int cursor_width = at_cursor == layout_.end() ? 1 : std::max(1, at_cursor->width);
  // Scroll just enough to keep the cursor cell in view.
  if (cursor_col < scroll_) scroll_ = cursor_col;
  if (cursor_col + cursor_width > scroll_ + avail) scroll_ = cursor_col + cursor_width - avail;
  // The upper bound keeps one cell past the text for the end cursor. For example, with 30 cells of
  // text, avail 10 and the cursor at column 25, scroll becomes 16; the most it could be is 21.
  scroll_ = std::clamp(scroll_, 0, std::max(0, total_cells_ + 1 - avail));
  auto first = std::upper_bound(layout_.begin(), layout_.end(), scroll_,
                                [](int col, const Placed& p) { return col < p.col; });
  if (first != layout_.begin()) --first;
  // Start on a whole cluster rather than half a wide character.
  if (first != layout_.end() && first->col < scroll_ && first->col + first->width > scroll_ &&
      first->col + first->width <= cursor_col) {
    scroll_ = first->col + first->width;
  }

  const int right = scroll_ + avail;
  int drawn = 0;
  for (auto it = first; it != layout_.end(); ++it) {
    const int start = it->col, end = it->col + it->width;
    // Zero-width clusters are skipped in drawing; their cells are shared with the cluster before
    // them.
    if (end <= scroll_ || it->width == 0) continue;
    if (start >= right) break;
    if (start < scroll_ || end > right) {
      // A wide character cut by an edge: blanks in its place.
      const int visible = std::min(end, right) - std::max(start, scroll_);
      segs.emplace_back(std::string(static_cast<std::size_t>(visible), ' '));
      drawn += visible;
      continue;
    }
    // A cluster's bytes run up to the next cluster's offset, or to the end of the text for the
    // last one.
    const std::size_t next = std::next(it) == layout_.end() ? text_.size() : std::next(it)->at;
    const Cell cell = shown_as(std::string_view(text_).substr(it->at, next - it->at));
    Style st = cell.glyph ? glyph_style : Style();
    // The cursor style is added to the glyph style, so a cursor on a line break stays dim and
    // reversed.
    if (it->at == cursor_) st = st + cursor_style;
    segs.emplace_back(cell.shown, st);
    drawn += it->width;
  }
  // The end cursor is drawn only if the text left a free cell.
  if (cursor_ == text_.size() && drawn < avail) segs.emplace_back(" ", cursor_style);
  return richtext::Strip(std::move(segs));
}

void InputLine::ensure_layout() {
  // `layout_version_` starts at the largest value and `version_` at 0, so the first call always
  // lays out.
  if (layout_version_ == version_) return;
  layout_.clear();
  int col = 0;
  for (std::size_t at = 0; at < text_.size();) {
    const std::size_t next = richtext::next_grapheme(text_, at);
    const std::string_view cluster = std::string_view(text_).substr(at, next - at);
    // Line break and tab take one cell each, matching the one-cell glyphs `shown_as` draws for
    // them.
    int w = 1;
    if (cluster != "\n" && cluster != "\t") {
      w = richtext::is_clean(cluster) ? richtext::cell_width(cluster) : richtext::cell_width(richtext::sanitize(cluster));
    }
    layout_.push_back({at, col, w});
    col += w;
    at = next;
  }
  total_cells_ = col;
  layout_version_ = version_;
}

}  // namespace app
