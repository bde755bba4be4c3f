// Streaming a reply: every line is written as soon as its line break
// arrives, word-filled to the screen and indented by two spaces; the
// unfinished last line waits for more text or the end of the reply. The
// reply is stored once, whole, when the stream finishes, and drawn in its
// formatted form at the next replay.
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

void TalkRoll::stream_token(const std::string& token) {
  _stream_text += token;
  if (!_stream_started) {
    blank_line();
    _stream_started = true;
  }
  // The pending text holds no line break between calls, so only a token
  // that brings one can complete a line.
  if (token.find('\n') == std::string::npos) return;
  const auto pieces = richtext::split_lf(_stream_text);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) _write_wrapped(std::string(pieces[i]));
  _stream_text = std::string(pieces.back());
  scroll_end(false);
}

void TalkRoll::finish_stream(const std::string& full_text) {
  if (!richtext::is_blank(_stream_text)) _write_wrapped(_stream_text);
  _stream_text.clear();
  _stream_started = false;
  if (!richtext::is_blank(full_text)) _history.emplace_back("assistant", std::vector<std::string>{full_text});
  scroll_end(false);
}

}  // namespace vesk::talk_roll
