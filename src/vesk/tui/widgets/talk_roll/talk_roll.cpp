// TalkRoll: fields, the entry operations (store, then draw), the line
// counter, the width rule of write, clear and the replay of the history.
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

#include <stdexcept>
#include <utility>

#include "tui/app.hpp"

namespace vesk::talk_roll {

const tui::TypeInfo TalkRoll::TYPE{"TalkRoll", TalkRoll::DEFAULT_CSS, &tui::RichLog::TYPE};

namespace {

tui::RichLogOptions wrapping(tui::RichLogOptions options) {
  options.wrap = true;
  return options;
}

}  // namespace

// Forces wrap on the log options before the base is built; the clipboard device and copy-failure
// callback are kept for the clipboard code.
TalkRoll::TalkRoll(vesk::modules::TalkRollOptions options)
    : tui::RichLog(wrapping(std::move(options.log))),
      clipboard_device_(std::move(options.clipboard_device)),
      on_copy_failed_(std::move(options.on_copy_failed)) {}

void TalkRoll::on_mount() { push_theme(_CUSTOM_THEME); }

void TalkRoll::on_resize() {
  // The base handles its resize first. If a reply is streaming, its open lines are recounted at
  // the new width, and the view is pinned to the end if it was there.
  tui::RichLog::on_resize();
  if (_stream_started) {
    const bool at_end = at_scroll_end();
    open_rows_ = stream_fill_.open_count(_stream_avail_width());
    open_stale_ = true;
    if (at_end) scroll_end(false);
  }
  // Only the first resize with a positive width replays the history; later resizes leave the drawn
  // lines as they are.
  if (sized_once_ || scrollable_size().width <= 0) return;
  sized_once_ = true;
  if (!_history.empty() || _stream_started) _rerender();
}

tui::WriteOptions TalkRoll::with_width(const tui::WriteOptions& options) const {
  tui::WriteOptions out = options;
  // Two columns narrower than the widget: an 80-wide widget lays out at 78. A 12-wide widget gives
  // 10, which is not above 10, so no width is set.
  const int w = size().width - 2;
  if (w > 10 && !options.width) out.width = w;
  return out;
}

TalkRoll& TalkRoll::write(const tui::LogContent& content, const tui::WriteOptions& options) {
  tui::RichLog::write(content, with_width(options));
  return *this;
}

// Returns the index before advancing. With the counter at 5 and count 3, this returns 5 and leaves
// the counter at 8.
int TalkRoll::_track_lines(int count) {
  const int line = _line_counter;
  _line_counter += count;
  return line;
}

std::optional<int> TalkRoll::app_width() const {
  if (!has_app()) return std::nullopt;
  // Any exception from reading the App's size is treated like having no App.
  try {
    return app().size().width;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void TalkRoll::put(richtext::Text line) {
  // Counts one line even when wrapping spreads the text over several log lines, so the counter can
  // fall behind lines().size().
  write(tui::LogContent(std::move(line)));
  _track_lines();
}

void TalkRoll::blank_line() { put(richtext::Text()); }

// --- entry operations ------------------------------------------------------------

void TalkRoll::append_user(const std::string& text) {
  // Each entry operation stores first and then draws, so a replay during the draw already sees the
  // entry.
  _history.emplace_back("user", std::vector<std::string>{text});
  _render_user(text);
}

void TalkRoll::append_queued(const std::string& text) {
  _history.emplace_back("queued", std::vector<std::string>{text});
  _render_queued(text);
}

void TalkRoll::append_assistant(const std::string& text) {
  _history.emplace_back("assistant", std::vector<std::string>{text});
  _render_assistant(text);
}

void TalkRoll::append_tool(const std::string& name, const std::string& args) {
  _history.emplace_back("tool", std::vector<std::string>{name, args});
  _render_tool(name, args);
}

void TalkRoll::append_tool_done(const std::string& name, const std::string& args, const std::string& summary) {
  _history.emplace_back("tool_done", std::vector<std::string>{name, args, summary});
  _render_tool_done(name, args, summary);
}

void TalkRoll::append_tool_result(const std::string& result, bool error) {
  // The flag is stored as the string "true" or "false" and compared back to "true" at replay.
  _history.emplace_back("tool_result", std::vector<std::string>{result, error ? "true" : "false"});
  _render_tool_result(result, error);
}

void TalkRoll::append_approval(const std::string& tool_name, const std::string& command) {
  _history.emplace_back("approval", std::vector<std::string>{tool_name, command});
  _render_approval(tool_name, command);
}

void TalkRoll::append_info(const std::string& text) {
  _history.emplace_back("info", std::vector<std::string>{text});
  _render_info(text);
}

void TalkRoll::append_error(const std::string& text) {
  _history.emplace_back("error", std::vector<std::string>{text});
  _render_error(text);
}

void TalkRoll::_spacer() {
  // Stored with no fields, so a replay draws the same blank line.
  _history.emplace_back("spacer");
  blank_line();
}

void TalkRoll::reset_steps() { _step_count = 0; }

// --- clearing and replaying -------------------------------------------------------

void TalkRoll::clear() {
  tui::RichLog::clear();
  // During a replay the history being replayed must survive, so only the log and the line counter
  // are reset.
  if (!_rerendering) {
    _history.clear();
    _thinking_states.clear();
    _thinking_line_map.clear();
    markdown_lines_.by_text.clear();
    // A reply streaming across the clear keeps only its unfinished line
    // for a replay: what it wrote before is gone with the rest.
    stream_reply_ = _stream_text;
    stream_lead_ = false;
  }
  // The log is empty, so line indices start again at zero.
  _line_counter = 0;
}

// `index` is the entry's position in the history, which is the key of its reasoning state and of
// its header in the line map.
void TalkRoll::replay(const HistoryEntry& entry, int index) {
  const std::string& kind = entry.kind;
  if (kind == "spacer") {
    blank_line();
  } else if (kind == "user") {
    _render_user(entry.at(0));
  } else if (kind == "assistant") {
    _render_assistant(entry.at(0));
  } else if (kind == "thinking") {
    const auto state = _thinking_states.find(index);
    // A reasoning entry without a stored state is drawn collapsed.
    _render_thinking(entry.at(0), state != _thinking_states.end() && state->second, index);
  } else if (kind == "tool") {
    _render_tool(entry.at(0), entry.at(1));
  } else if (kind == "tool_done") {
    _render_tool_done(entry.at(0), entry.at(1), entry.at(2));
  } else if (kind == "tool_result") {
    _render_tool_result(entry.at(0), entry.at(1) == "true");
  } else if (kind == "info") {
    _render_info(entry.at(0));
  } else if (kind == "error") {
    _render_error(entry.at(0));
  } else if (kind == "turn_summary") {
    _render_turn_summary(entry.at(0));
  } else if (kind == "approval") {
    _render_approval(entry.at(0), entry.at(1));
  } else if (kind == "queued") {
    _render_queued(entry.at(0));
  } else if (kind == "raw") {
    // A raw entry is written as stored and counted as one line; one without content throws.
    if (!entry.raw) throw std::out_of_range("raw history entry without content");
    write(*entry.raw);
    _track_lines();
  }
  // Any other kind is not ours to draw: skipped.
}

void TalkRoll::_rerender() {
  _rerendering = true;
  // Reset however the replay ends, or a later clear() would keep the
  // history it was asked to drop.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{_rerendering};
  // The scroll offset is read before the log empties so that it can be restored after the redraw.
  const int saved_scroll = scroll_offset().y;
  tui::RichLog::clear();
  _thinking_line_map.clear();
  _line_counter = 0;
  for (std::size_t i = 0; i < _history.size(); ++i) replay(_history[i], static_cast<int>(i));
  // A reply still streaming is not in the history yet: what arrived of it
  // is drawn again after it, so a replay loses nothing written.
  replay_stream();
  _rerendering = false;
  // The layout is refreshed before scrolling, so the restored offset is checked against the new
  // content height.
  refresh(true);
  scroll_to(std::nullopt, saved_scroll, false);
}

}  // namespace vesk::talk_roll
