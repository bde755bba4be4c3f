// Streaming a reply, shown as it arrives: a display line is written the
// moment later text settles it (richtext/paragraph_fill.hpp), so a long
// paragraph without a line break fills the screen line by line; the lines
// that may still change show live below the log's lines, redrawn on each
// piece, and are never part of the log's lines, the history or the line
// counter. Whatever the pieces, the lines written are those of the reply
// streamed in one piece. The reply is stored once, whole, when the stream
// finishes, and drawn in its formatted form at the next replay.
#include <algorithm>
#include <string>
#include <string_view>

#include "richtext/textops.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace vesk::talk_roll {

int TalkRoll::_stream_avail_width() const {
  const int w = app_width() ? *app_width() - 6 : 76;
  return std::max(w, 40) - 2;
}

void TalkRoll::_write_wrapped(const std::string& line) {
  const int width = _stream_avail_width();
  if (richtext::is_blank(line)) {
    put(richtext::Text("  " + line));
    return;
  }
  for (const std::string& wline : richtext::word_wrap(line, width)) put(richtext::Text("  " + wline));
}

std::vector<std::string> TalkRoll::_open_lines() const { return stream_fill_.open_lines(_stream_avail_width()); }

bool TalkRoll::feed_stream(std::string_view text) {
  const int width = _stream_avail_width();
  bool wrote = false;
  auto write_settled = [&] {
    if (settled_.empty()) return;
    // The open rows go first, so that the log follows its real end.
    open_rows_ = 0;
    for (const std::string& line : settled_) put(richtext::Text("  " + line));
    settled_.clear();
    wrote = true;
  };
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view piece = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    _stream_text.append(piece);
    stream_fill_.append(piece);
    if (nl == std::string_view::npos) {
      stream_fill_.take_settled(width, settled_);
      write_settled();
      return wrote;
    }
    // The line is complete: its remaining lines, or a blank line as it came.
    if (richtext::is_blank(_stream_text)) {
      open_rows_ = 0;
      _write_wrapped(_stream_text);  // as it came: two spaces and the line
      wrote = true;
      stream_fill_.reset();
    } else {
      stream_fill_.finish(width, settled_);
      write_settled();
    }
    _stream_text.clear();
    start = nl + 1;
  }
}

void TalkRoll::update_open_rows(bool was_at_end, bool wrote) {
  const int before = open_rows_;
  open_rows_ = stream_fill_.open_count(_stream_avail_width());
  open_stale_ = true;
  if (wrote) {
    scroll_end(false);
  } else if (open_rows_ != before) {
    if (was_at_end) scroll_end(false);
    else scroll_to(std::nullopt, scroll_offset().y, false);  // within the new range
  }
  refresh(open_rows_ != before && needs_layout());
}

void TalkRoll::stream_token(const std::string& token) {
  const bool was_at_end = at_scroll_end();
  stream_reply_ += token;
  if (!_stream_started) {
    blank_line();
    _stream_started = true;
    stream_lead_ = true;
  }
  const bool wrote = feed_stream(token);
  update_open_rows(was_at_end, wrote);
}

void TalkRoll::finish_stream(const std::string& full_text) {
  open_rows_ = 0;
  open_strips_.clear();
  if (!richtext::is_blank(_stream_text)) {
    stream_fill_.finish(_stream_avail_width(), settled_);
    for (const std::string& line : settled_) put(richtext::Text("  " + line));
    settled_.clear();
  }
  stream_fill_.reset();
  _stream_text.clear();
  stream_reply_.clear();
  _stream_started = false;
  stream_lead_ = false;
  if (!richtext::is_blank(full_text)) _history.emplace_back("assistant", std::vector<std::string>{full_text});
  scroll_end(false);
  refresh(needs_layout());
}

void TalkRoll::replay_stream() {
  if (!_stream_started) return;
  // The reply is laid out again from its start, at today's width.
  const std::string reply = std::move(stream_reply_);
  stream_reply_ = reply;
  stream_fill_.reset();
  _stream_text.clear();
  open_rows_ = 0;
  if (stream_lead_) blank_line();
  feed_stream(reply);
  open_rows_ = stream_fill_.open_count(_stream_avail_width());
  open_stale_ = true;
}

tui::Size TalkRoll::virtual_size() const {
  tui::Size size = tui::RichLog::virtual_size();
  size.height += open_rows_;
  return size;
}

int TalkRoll::get_content_height(int width) { return tui::RichLog::get_content_height(width) + open_rows_; }

}  // namespace vesk::talk_roll
