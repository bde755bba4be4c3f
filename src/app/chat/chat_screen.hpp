// ChatScreen: the screen named "chat". The transcript (made by the
// talk_roll module, driven only through TalkRollApi) fills the screen above
// a one-line input and a status line.
//
// A turn: Enter sends the conversation to the configured endpoint on a
// worker thread (chat_stream.hpp). Reasoning pieces are collected and
// shown as one collapsed block (append_thinking) when the answer starts;
// answer pieces go to stream_token, the end to finish_stream and
// append_turn_summary. A message typed meanwhile is shown with
// append_queued and sent when the turn ends. Escape stops the reply and
// keeps what arrived; a failure is one append_error line saying what to do.
// The UI thread never waits for the network: the worker posts each batch
// of events with call_from_thread, and a stopped reply's late events are
// recognised by their request number and dropped.
//
// The agent loop's seam (shape_request, after_reply, retry_after_error,
// continue_turn, record, end_turn, note_tool, ask_approval) lets a driver
// add tool calls and further requests to a turn; the agent loop
// (app/agent/agent_loop.hpp) and the demo's scripted conversation use it.
// A reply's tool calls arrive as pieces and are merged here, so the
// conversation holds the assistant message with its calls.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/tool_calls.hpp"
#include "app/chat/chat_stream.hpp"
#include "richtext/strip.hpp"
#include "tui/app.hpp"
#include "tui/screen.hpp"
#include "vesk/host/config.hpp"
#include "vesk/modules/host_app.hpp"
#include "vesk/modules/module.hpp"
#include "vesk/modules/talk_roll_api.hpp"

namespace app {

class InputLine;
class StatusLine;

using TranscriptFactory =
    std::function<vesk::modules::CreatedTalkRoll(const vesk::modules::TalkRollOptions& options)>;

struct ChatOptions {
  StreamOptions stream;
  std::string clipboard_device = "/dev/tty";
  // Handed the transcript's lines when the user quits from the chat, so the
  // program can print them on the normal screen.
  std::function<void(std::vector<richtext::Strip>)> keep_transcript;
  // Seconds to wait after the last resize before laying the transcript out
  // again at the new width.
  double reflow_delay = 0.15;
  // Called once the screen is mounted (a driver may start from here).
  std::function<void(class ChatScreen&)> on_ready;
};

// One reply of the model that ended normally.
struct ReplyResult {
  std::string content;
  std::string reasoning;
  Usage usage;
  std::vector<ToolCall> tool_calls;  // merged, in the order of their index
  std::string finish_reason;
};

// The answers to an approval prompt: key 1, key 2, key 3 (when offered).
enum class Approval { allow, deny, allow_always };

// How the model is named in the status line: an Ollama model by its name,
// a model file by its file name without ".gguf".
std::string model_label(const vesk::config::RuntimeConfig& runtime);
// "turbo" is Fast, "turbo-think" Reasoning; anything else as stored.
std::string mode_label(const std::string& mode);
bool thinking_enabled(const std::string& mode);

class ChatScreen : public tui::Screen {
 public:
  static const tui::TypeInfo TYPE;
  const tui::TypeInfo& type_info() const override { return TYPE; }

  ChatScreen(vesk::modules::HostApp& host, TranscriptFactory make_transcript, ChatOptions options = {});
  ~ChatScreen() override;

  std::vector<std::unique_ptr<tui::Widget>> compose() override;
  void on_mount() override;
  void on_resize() override;
  bool on_key(const tui::Key& key) override;
  std::vector<tui::Binding> bindings() const override;

  // Enter: the message goes out now, or waits behind the turn in progress.
  void submit(const std::string& text);
  // Escape: stops the turn in progress; what arrived stays.
  void stop_reply();
  // Ends the program, handing the transcript over first.
  void quit();

  bool busy() const { return turn_active_; }
  bool streaming() const { return request_active_; }
  std::size_t queued() const { return queue_.size(); }
  // What the next request starts from: every finished exchange.
  const std::vector<ChatMessage>& conversation() const { return conversation_; }
  vesk::modules::TalkRollApi& transcript() { return *transcript_; }
  InputLine& input() { return *input_; }
  StatusLine& status() { return *status_; }

  // --- the agent loop's seam -----------------------------------------------------
  // Sees each request before it goes out (the system message, the tools,
  // whether to stream).
  std::function<void(ChatRequest&)> shape_request;
  // Called when a reply ended normally; true keeps the turn open until the
  // driver calls continue_turn or end_turn.
  std::function<bool(const ReplyResult&)> after_reply;
  // Called when the server refuses a request (HTTP status, its message);
  // true sends the same request again at once (the driver has changed how
  // it shapes requests), with no error line.
  std::function<bool(long status, const std::string& message)> retry_after_error;
  // Called when the user quits from the chat, before the program ends.
  std::function<void()> on_quit;
  // Called whenever a turn ends: true when it completed, false when it was
  // stopped or failed.
  std::function<void(bool completed)> on_turn_ended;
  // Sends another request in the same turn with `added` after the
  // conversation so far.
  void continue_turn(std::vector<ChatMessage> added);
  // Ends the open turn with its summary.
  void end_turn();
  // Adds messages to the conversation (the results of a reply's tool
  // calls), so they are kept whatever becomes of the next request.
  void record(std::vector<ChatMessage> messages);
  void note_tool(std::string name) { tools_.push_back(std::move(name)); }
  // The tools the user allowed for the rest of the session, shown in the
  // status line.
  void note_allowed_for_session(const std::string& tool_name);
  void set_turn_cost_saved(double dollars) { cost_saved_ = dollars; }
  // Keeps a driver (the agent loop) alive as long as the screen.
  void keep(std::shared_ptr<void> driver) { driver_ = std::move(driver); }
  // Shows an approval prompt; the keys 1 and 2 answer it, and 3 too when
  // `offer_always`. While it is pending no key reaches the input line.
  void ask_approval(const std::string& tool_name, const std::string& command, std::function<void(bool)> answer);
  void ask_approval(const std::string& tool_name, const std::string& command, std::function<void(Approval)> answer,
                    bool offer_always);
  bool approval_pending() const { return static_cast<bool>(approval_); }
  // What the keys 1 (true) and 2 (false) do while an approval is pending.
  void answer_approval(bool allow);
  void answer_approval(Approval answer);

 private:
  void start_turn(const std::string& text);
  void start_request();
  void on_events(std::uint64_t request, const std::vector<StreamEvent>& events);
  void on_finished(std::uint64_t request, const StreamOutcome& outcome);
  // Ends the request in progress; `error` empty for a normal end.
  void end_request(bool ok, const std::string& error, bool stopped);
  void finish_turn(bool with_summary);
  void flush_thinking();
  void reflow();
  void schedule_reflow();
  void update_status();
  void spinner_tick();
  double now() const;

  vesk::modules::HostApp& host_;
  TranscriptFactory make_transcript_;
  ChatOptions options_;
  vesk::modules::TalkRollApi* transcript_ = nullptr;
  InputLine* input_ = nullptr;
  StatusLine* status_ = nullptr;
  // Closures queued from the worker hold a weak link: a screen gone
  // before they run is simply not called.
  std::shared_ptr<ChatScreen*> alive_;

  std::vector<ChatMessage> conversation_;
  std::deque<std::string> queue_;

  // The turn.
  bool turn_active_ = false;
  double turn_start_ = 0;
  std::vector<std::string> tools_;
  long tokens_in_ = 0, tokens_out_ = 0;
  bool usage_known_ = false;
  double cost_saved_ = 0;
  std::function<void(Approval)> approval_;
  std::string approval_tool_;
  bool approval_always_ = false;
  std::vector<std::string> allowed_for_session_;

  // The request in progress.
  bool request_active_ = false;
  std::uint64_t request_id_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::vector<ChatMessage> pending_;  // sent with this request, kept if it answers
  std::string reply_;
  std::string reasoning_;  // not yet shown
  bool any_reasoning_ = false;
  std::string all_reasoning_;
  bool stream_started_ = false;
  bool done_ = false;
  std::string finish_reason_;
  agent::ToolCallMerger tool_calls_;
  Usage usage_;
  double request_start_ = 0;
  std::optional<double> first_piece_;

  // The status line.
  tui::Timer* spinner_ = nullptr;
  int spin_ = 0;
  double last_tokens_per_second_ = 0;
  tui::Timer* reflow_timer_ = nullptr;
  bool reflow_pending_ = false;
  int last_width_ = -1;

  // Last, so it goes first: a driver never outlives the screen it drives.
  std::shared_ptr<void> driver_;
};

}  // namespace app
