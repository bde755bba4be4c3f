// TalkRoll: the chat transcript. A RichLog that keeps, beside the lines it
// shows, a typed history of every entry it drew, so the whole transcript
// can be cleared and drawn again from it (`_rerender`): every public entry
// operation stores its entry first and then draws it through the renderer
// of its kind, and renderers never store anything.
//
// Renderers write one display line per `write` and count it with
// `_track_lines()` right after, which is how a clicked line is mapped back
// to the reasoning block drawn there. Everything the transcript shows is
// untrusted text (model output, tool output, diffs, commands): it reaches
// the lines only through sanitising Text, so it is shown, never obeyed.
//
// Members named with a leading underscore are the transcript's own
// workings; the host reaches the widget only through TalkRollApi.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "richtext/paragraph_fill.hpp"
#include "richtext/strip.hpp"
#include "richtext/text.hpp"
#include "richtext/theme.hpp"
#include "tui/builtin/rich_log.hpp"
#include "vesk/modules/talk_roll_api.hpp"
#include "vesk/tui/widgets/talk_roll/history_entry.hpp"

namespace vesk::talk_roll {

// Markdown styles of the transcript (code on a dark grey, bold white
// headings), pushed on the log's own consoles when it is mounted.
extern const richtext::Theme _CUSTOM_THEME;

// Tool names as the agent knows them -> (display name, past-tense verb).
struct ToolHeader {
  std::string_view name, display_name, verb;
};
inline constexpr std::array<ToolHeader, 9> _TOOL_HEADERS{{
    {"bash", "Bash", "ran"},
    {"read_file", "Read", "read"},
    {"write_file", "Write", "wrote"},
    {"edit_file", "Update", "updated"},
    {"grep", "Search", "searched"},
    {"glob", "Glob", "found"},
    {"web_search", "WebSearch", "searched web"},
    {"web_fetch", "WebFetch", "fetched"},
    {"multi_edit", "MultiEdit", "edited"},
}};
// The display name of a tool: its row's, else the name itself (exact,
// case-sensitive lookup).
std::string_view tool_display_name(std::string_view name);

// A selection end: column x of content line y (an index into lines()).
struct SelPos {
  int x = 0;
  int y = 0;
  friend bool operator==(const SelPos&, const SelPos&) = default;
};

// The normalised selection (y1, x1) .. (y2, x2), first end first.
struct SelRange {
  int y1 = 0, x1 = 0, y2 = 0, x2 = 0;
  friend bool operator==(const SelRange&, const SelRange&) = default;
};

// Whether a tool result looks like a unified diff: at least 3 of its first
// 10 lines start with "+", "-", "@@" or "diff ".
bool _is_diff(std::string_view text);

class TalkRoll : public tui::RichLog, public vesk::modules::TalkRollApi {
 public:
  static const tui::TypeInfo TYPE;
  const tui::TypeInfo& type_info() const override { return TYPE; }
  static constexpr std::string_view DEFAULT_CSS =
      "TalkRoll {\n"
      "    height: 1fr;\n"
      "    overflow-y: scroll;\n"
      "    overflow-x: hidden;\n"
      "    padding: 0 1;\n"
      "    scrollbar-size: 1 1;\n"
      "}\n";
  // The transcript selects text itself (mouse handlers below).
  static constexpr bool ALLOW_SELECT = false;

  // The log always wraps, whatever the options say.
  explicit TalkRoll(vesk::modules::TalkRollOptions options = {});

  // --- framework hooks -------------------------------------------------------
  void on_mount() override;
  // Entries drawn before the widget ever had a size were laid out at a
  // guessed width: the first real size draws the history again, so that
  // lines and reasoning headers sit where the log shows them. The open
  // lines of a streaming reply are filled anew to the new width.
  void on_resize() override;
  // Lays content out two columns narrower than the widget (when that leaves
  // more than 10); a caller's own width wins.
  using tui::RichLog::write;
  TalkRoll& write(const tui::LogContent& content, const tui::WriteOptions& options = {}) override;
  void on_mouse_down(tui::MouseEvent& event) override;
  void on_mouse_move(tui::MouseEvent& event) override;
  void on_mouse_up(tui::MouseEvent& event) override;
  // The log's row with the selection's cells on the highlight colour; below
  // the log's lines, the open lines of a streaming reply.
  richtext::Strip render_line(int y) override;
  // The log's lines and the open lines of a streaming reply.
  tui::Size virtual_size() const override;
  int get_content_height(int width) override;

  // --- the host's interface --------------------------------------------------
  using vesk::modules::TalkRollApi::append_thinking;
  using vesk::modules::TalkRollApi::append_tool_result;
  using vesk::modules::TalkRollApi::append_turn_summary;
  using vesk::modules::TalkRollApi::finish_stream;
  void append_user(const std::string& text) override;
  void append_queued(const std::string& text) override;
  void append_assistant(const std::string& text) override;
  void append_thinking(const std::string& text, bool expanded) override;
  void append_tool(const std::string& name, const std::string& args) override;
  void append_tool_done(const std::string& name, const std::string& args, const std::string& summary) override;
  void append_tool_result(const std::string& result, bool error) override;
  void append_approval(const std::string& tool_name, const std::string& command) override;
  void append_info(const std::string& text) override;
  void append_error(const std::string& text) override;
  void append_turn_summary(double elapsed, const std::vector<std::string>& tools, long tokens_in, long tokens_out,
                           double cost_saved) override;
  void stream_token(const std::string& token) override;
  void finish_stream(const std::string& full_text) override;
  void reset_steps() override;
  void _spacer() override;
  // Empties the log, and (unless a re-render is under way) the history and
  // the reasoning blocks' states and line map.
  void clear() override;
  void _rerender() override;
  std::string get_selection() override;
  tui::RichLog& log() override { return *this; }

  // --- line counting -----------------------------------------------------------
  // The index of the next display line; advances the counter by `count`.
  int _track_lines(int count = 1);

  // --- renderers (one per entry kind) ---------------------------------------
  void _render_user(const std::string& text);
  void _render_queued(const std::string& text);
  void _render_assistant(const std::string& text);
  void _render_info(const std::string& text);
  void _render_error(const std::string& text);
  void _render_approval(const std::string& tool_name, const std::string& command);
  void _render_tool(const std::string& name, const std::string& args);
  void _render_tool_done(const std::string& name, const std::string& args, const std::string& summary);
  void _render_tool_result(const std::string& result, bool error);
  void _render_diff(const std::string& diff_text);
  void _render_thinking(const std::string& text, bool expanded, int hist_idx);
  void _render_turn_summary(const std::string& summary_text);

  // --- streaming ------------------------------------------------------------------
  void _write_wrapped(const std::string& line);
  int _stream_avail_width() const;
  // The lines of the paragraph being streamed that may still change: shown
  // below the log's lines, never part of them, the history or the counter.
  std::vector<std::string> _open_lines() const;

  // --- reasoning blocks and selection --------------------------------------
  void _handle_thinking_click(int y);
  std::optional<SelRange> _sel_range() const;
  std::string _extract_selection() const;
  // Puts text on the clipboard: OSC 52 to the terminal device, else pbcopy.
  // A failure of both is reported through on_copy_failed; returns whether
  // the text was handed over.
  bool _set_clipboard_osc52(const std::string& text);

  // --- fields -----------------------------------------------------------------------
  std::vector<HistoryEntry> _history;
  std::map<int, bool> _thinking_states;    // history index -> expanded
  std::map<int, int> _thinking_line_map;   // header's display line -> history index
  std::optional<SelPos> _sel_start;
  std::optional<SelPos> _sel_end;
  bool _selecting = false;
  std::string _selected_text;
  int _line_counter = 0;
  // The streamed text since the last line break. Its display lines are
  // written as soon as later text settles them (paragraph_fill.hpp); the
  // rest shows as the open lines.
  std::string _stream_text;
  bool _stream_started = false;
  bool _rerendering = false;
  int _step_count = 0;

 private:
  // The screen's width in columns; nullopt when the widget has no App.
  std::optional<int> app_width() const;
  void replay(const HistoryEntry& entry, int index);
  // Writes one line and counts it.
  void put(richtext::Text line);
  void blank_line();
  SelPos event_pos(const tui::MouseEvent& event) const;
  // The width rule of write() applied to `options`.
  tui::WriteOptions with_width(const tui::WriteOptions& options) const;
  // Streams `text` into the reply: writes the display lines it settles and
  // every line it completes; returns whether it wrote any.
  bool feed_stream(std::string_view text);
  // Draws the reply streamed so far again (after a replay emptied the log).
  void replay_stream();
  // The open lines changed: their row count, the repaint, and the view
  // following them when it was at its end.
  void update_open_rows(bool was_at_end, bool wrote);

  std::string clipboard_device_;
  std::function<void(const std::string&)> on_copy_failed_;
  // Markdown replies as laid out at `width`, by their text: a replay draws
  // the same lines again without parsing and laying out every reply anew.
  // Dropped with the history, and whenever the width changes.
  struct MarkdownLines {
    int width = 0;
    std::unordered_map<std::string, std::vector<richtext::Text>> by_text;
  };
  MarkdownLines markdown_lines_;
  bool sized_once_ = false;

  // The paragraph being streamed, the whole reply so far (for a replay),
  // the open lines' row count and, laid out when first painted, their rows.
  richtext::ParagraphFill stream_fill_;
  std::string stream_reply_;
  bool stream_lead_ = false;  // the replay draws the reply's leading blank line
  int open_rows_ = 0;
  std::vector<richtext::Strip> open_strips_;
  bool open_stale_ = true;
  std::vector<std::string> settled_;  // scratch for the lines a piece settles
};

}  // namespace vesk::talk_roll
