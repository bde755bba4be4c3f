// AgentLoop: the tool loop of a chat turn. It drives the chat screen
// through its seam: every request carries the system message and offers
// the tools; a reply that calls tools has its calls run one at a time, in
// order (asking the user first where a tool says so), each result goes
// back as a "tool" message, and the next request goes out; a reply that
// calls no tool ends the turn.
//
// Threads: the loop lives on the UI thread and owns the turn's state; a
// tool runs on a worker of the chat screen, and its outcome comes back
// through call_from_thread. Esc (the turn ending early) sets the running
// call's CancelToken and drops its late outcome; the next call waits
// until that worker has let go, so tools never overlap.
//
// The session remembers what the server refused: a server that cannot
// stream with tools gets whole replies from then on (shown as if
// streamed); one that takes no tools at all is told so once and the chat
// goes on without them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/agent/system_prompt.hpp"
#include "app/agent/tool.hpp"
#include "app/chat/chat_screen.hpp"

namespace app::agent {

struct AgentOptions {
  int max_steps = 25;                   // requests in one turn
  std::size_t max_result_chars = 30000; // of each tool result sent to the model
  PromptFacts facts;                    // working directory, platform, date
  std::string agents_text;              // the project's AGENTS.md, or empty
};

class AgentLoop {
 public:
  // Attaches a loop to `chat`; the screen keeps it for its lifetime.
  static AgentLoop& attach(ChatScreen& chat, std::shared_ptr<ToolRegistry> registry, Workspace workspace,
                           AgentOptions options);

  AgentLoop(ChatScreen& chat, std::shared_ptr<ToolRegistry> registry, Workspace workspace, AgentOptions options);
  ~AgentLoop();
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // What this session sends: tools offered at all, and streamed replies.
  bool offers_tools() const { return tools_on_ && !registry_->tools().empty(); }
  bool streams() const { return streaming_; }
  // Whether a tool runs now (its worker has not reported back).
  bool tool_running() const { return tool_busy_; }
  const std::string& system_message() const { return tools_on_ ? system_ : system_without_tools_; }

 private:
  void shape(ChatRequest& request);
  bool after_reply(const ReplyResult& reply);
  bool retry_after_error(long status, const std::string& message);
  void turn_ended(bool completed);

  // The calls of the reply, one after another.
  void next_call();
  void ask(const Tool& tool);
  void run(Tool& tool);
  void tool_finished(std::uint64_t generation, ToolOutcome outcome);
  // The current call's answer for the model; the next call follows.
  void answer(const std::string& content);
  // The calls of the reply from the current one on, answered with `why`
  // (the turn stopped, the step limit), so every call has its result.
  void answer_rest(const std::string& current, const std::string& rest);

  ChatScreen& chat_;
  std::shared_ptr<ToolRegistry> registry_;
  Workspace workspace_;
  AgentOptions options_;
  std::string tools_json_;
  std::string system_, system_without_tools_;
  std::shared_ptr<AgentLoop*> alive_;

  // The session.
  bool tools_on_ = true;
  bool streaming_ = true;
  std::set<std::string> allowed_;  // tools allowed for the rest of the session

  // The turn.
  int steps_ = 0;
  std::vector<ToolCall> calls_;
  std::size_t next_ = 0;  // the call in hand
  enum class Phase { idle, asking, running } phase_ = Phase::idle;
  nlohmann::json args_;
  std::string preview_;

  // The tool worker.
  bool tool_busy_ = false;
  std::uint64_t generation_ = 0;
  std::shared_ptr<CancelToken> cancel_;
  std::function<void()> deferred_;  // a run waiting for the previous worker
};

// The options of a session in `working_directory` with this configuration.
AgentOptions agent_options(const vesk::config::VeskConfig& config, const std::filesystem::path& working_directory);

// The program's session: the built-in tools, the current directory as the
// workspace, the configured limits.
AgentLoop& attach_agent(ChatScreen& chat, const vesk::config::VeskConfig& config);

}  // namespace app::agent
