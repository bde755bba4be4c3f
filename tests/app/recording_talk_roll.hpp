// A stand-in transcript for the host's tests: it records every call the
// host makes, in order, as "name(arg|arg)" and writes one plain line per
// call so a screen shows what happened. The host's logic (what it calls,
// when, with what) is tested against it; the real module's drawing has
// tests of its own.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tui/builtin/rich_log.hpp"
#include "vesk/modules/module.hpp"
#include "vesk/modules/talk_roll_api.hpp"

namespace qm_test {

// Each call is kept as text in `calls` and also drawn as one line in this RichLog, which log()
// returns.
class RecordingTalkRoll : public tui::RichLog, public vesk::modules::TalkRollApi {
 public:
  // with_wrap copies the given log options with wrapping forced on.
  explicit RecordingTalkRoll(const vesk::modules::TalkRollOptions& o) : tui::RichLog(with_wrap(o.log)) {}

  // Every recorded call in order, e.g. "append_tool(read|path)".
  std::vector<std::string> calls;
  // Streamed text after the last newline, not drawn yet.
  std::string stream_pending;

  // Calls whose name starts with `prefix`.
  std::vector<std::string> named(const std::string& prefix) const {
    std::vector<std::string> out;
    // A prefix match, e.g. "append_error(" collects every error call whatever its text.
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Only an exact whole-call match counts, e.g. "append_tool_done(ping||pong)" for empty
  // arguments.
  bool has(const std::string& call) const {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }

  void append_user(const std::string& t) override { note("append_user(" + t + ")", "> " + t); }
  void append_queued(const std::string& t) override { note("append_queued(" + t + ")", "queued: " + t); }
  void append_assistant(const std::string& t) override { note("append_assistant(" + t + ")", t); }
  void append_thinking(const std::string& t, bool e) override {
    // "|expanded" is added only when the flag is true.
    note("append_thinking(" + t + (e ? "|expanded)" : ")"), "thinking: " + t);
  }
  void append_tool(const std::string& n, const std::string& a) override { note("append_tool(" + n + "|" + a + ")", "tool " + n); }
  void append_tool_done(const std::string& n, const std::string& a, const std::string& s) override {
    note("append_tool_done(" + n + "|" + a + "|" + s + ")", "done " + n);
  }
  void append_tool_result(const std::string& r, bool e) override {
    note("append_tool_result(" + r + (e ? "|error)" : ")"), "result");
  }
  void append_approval(const std::string& n, const std::string& c) override {
    note("append_approval(" + n + "|" + c + ")", "allow " + n + "? " + c);
  }
  void append_info(const std::string& t) override { note("append_info(" + t + ")", "info: " + t); }
  void append_error(const std::string& t) override { note("append_error(" + t + ")", "error: " + t); }
  // Tools are joined by commas. Elapsed time is dropped and `saved` is kept only as 1 or 0, so the
  // record does not vary with timing. E.g. tools {read,ls}, in 10, out 5, saved 0 gives
  // "append_turn_summary(read,ls|10|5|0)".
  void append_turn_summary(double elapsed, const std::vector<std::string>& tools, long in, long out,
                           double saved) override {
    std::string t;
    for (const auto& x : tools) t += (t.empty() ? "" : ",") + x;
    (void)elapsed;
    note("append_turn_summary(" + t + "|" + std::to_string(in) + "|" + std::to_string(out) + "|" +
             std::to_string(saved > 0) + ")",
         "summary");
  }
  // Each token is recorded, but only whole lines are drawn, indented two spaces. E.g. tokens "ab"
  // then "c\nd" draw "  abc" and leave "d" pending.
  void stream_token(const std::string& t) override {
    calls.push_back("stream_token(" + t + ")");
    stream_pending += t;
    for (auto nl = stream_pending.find('\n'); nl != std::string::npos; nl = stream_pending.find('\n')) {
      tui::RichLog::write(richtext::Text("  " + stream_pending.substr(0, nl)));
      stream_pending.erase(0, nl + 1);
    }
  }
  // Draws any unfinished last line, then empties the pending text so the next stream starts fresh.
  void finish_stream(const std::string& full) override {
    calls.push_back("finish_stream(" + full + ")");
    if (!stream_pending.empty()) tui::RichLog::write(richtext::Text("  " + stream_pending));
    stream_pending.clear();
  }
  // These only record; nothing is drawn.
  void reset_steps() override { calls.push_back("reset_steps()"); }
  void _spacer() override { calls.push_back("_spacer()"); }
  // Empties the drawn lines; `calls` keeps its history.
  void clear() override {
    calls.push_back("clear()");
    tui::RichLog::clear();
  }
  void _rerender() override { calls.push_back("_rerender()"); }
  std::string get_selection() override { return {}; }
  tui::RichLog& log() override { return *this; }

  // The factory the chat screen takes; `made` sees each transcript made.
  static vesk::modules::CreatedTalkRoll make(const vesk::modules::TalkRollOptions& o, RecordingTalkRoll** made) {
    // `made` gets a raw pointer so a test can inspect the transcript after ownership moves. The
    // api pointer is taken before `t` is moved from.
    auto t = std::make_unique<RecordingTalkRoll>(o);
    if (made) *made = t.get();
    vesk::modules::TalkRollApi* api = t.get();
    return {std::move(t), api};
  }

 private:
  static tui::RichLogOptions with_wrap(tui::RichLogOptions o) {
    o.wrap = true;
    return o;
  }
  // Records the call first, then draws its line.
  void note(std::string call, const std::string& line) {
    calls.push_back(std::move(call));
    tui::RichLog::write(richtext::Text(line));
  }
};

}  // namespace qm_test
