// What the host calls on the transcript widget. The widget is made by the
// talk_roll module (module.hpp) and mounted by the host like any widget;
// the host drives it only through this interface, on the UI thread.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tui/builtin/rich_log.hpp"

namespace vesk::modules {

struct TalkRollOptions {
  // Options of the underlying log; the transcript always wraps.
  tui::RichLogOptions log;
  // The terminal device that receives the OSC 52 clipboard sequence.
  std::string clipboard_device = "/dev/tty";
  // Called on the UI thread when a selection could not be copied (neither
  // the terminal device nor pbcopy took it), with what went wrong. The
  // selection itself stays.
  std::function<void(const std::string& reason)> on_copy_failed;
};

class TalkRollApi {
 public:
  virtual void append_user(const std::string& text) = 0;
  virtual void append_queued(const std::string& text) = 0;
  virtual void append_assistant(const std::string& text) = 0;
  virtual void append_thinking(const std::string& text, bool expanded) = 0;
  void append_thinking(const std::string& text) { append_thinking(text, false); }
  virtual void append_tool(const std::string& name, const std::string& args) = 0;
  virtual void append_tool_done(const std::string& name, const std::string& args, const std::string& summary) = 0;
  virtual void append_tool_result(const std::string& result, bool error) = 0;
  void append_tool_result(const std::string& result) { append_tool_result(result, false); }
  virtual void append_approval(const std::string& tool_name, const std::string& command) = 0;
  virtual void append_info(const std::string& text) = 0;
  virtual void append_error(const std::string& text) = 0;
  // elapsed: seconds; tools: the name of every call of the turn, in order;
  // tokens_in is accepted but not shown; cost_saved: dollars.
  virtual void append_turn_summary(double elapsed, const std::vector<std::string>& tools, long tokens_in,
                                   long tokens_out, double cost_saved) = 0;
  void append_turn_summary(double elapsed, const std::vector<std::string>& tools, long tokens_in = 0,
                           long tokens_out = 0) {
    append_turn_summary(elapsed, tools, tokens_in, tokens_out, 0.0);
  }

  virtual void stream_token(const std::string& token) = 0;
  virtual void finish_stream(const std::string& full_text) = 0;
  void finish_stream() { finish_stream(std::string()); }

  virtual void reset_steps() = 0;
  virtual void _spacer() = 0;
  virtual void clear() = 0;
  virtual void _rerender() = 0;
  virtual std::string get_selection() = 0;

  // The log the transcript draws into (its lines, scrolling).
  virtual tui::RichLog& log() = 0;

 protected:
  ~TalkRollApi() = default;
};

}  // namespace vesk::modules
