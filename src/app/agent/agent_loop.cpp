// The agent loop: tools offered, calls run one at a time, results sent back, limits and stops.
#include "app/agent/agent_loop.hpp"

#include "app/agent/tool_calls.hpp"
#include "tui/app.hpp"

namespace app::agent {

namespace {

// Tool results for calls that did not run normally. answer_rest gives the first text of a pair to
// the current call and the second to each later call, so every call id still gets a tool message.
constexpr const char* kDenied = "The user denied this call; it was not run.";
constexpr const char* kStopped = "The user stopped this call.";
constexpr const char* kNotRun = "Not run: the user stopped the turn.";
constexpr const char* kLimit = "Not run: the turn reached its step limit.";

bool contains(const std::string& text, const char* words) { return text.find(words) != std::string::npos; }

}  // namespace

AgentOptions agent_options(const vesk::config::VeskConfig& config, const std::filesystem::path& working_directory) {
  AgentOptions o;
  o.max_steps = config.agent.max_steps;
  o.facts = current_facts(working_directory);
  o.agents_text = agents_file_text(working_directory);
  return o;
}

// Errors come back through ec and are not thrown. If either call fails, root is left as an empty
// path, and that path becomes the workspace root.
AgentLoop& attach_agent(ChatScreen& chat, const vesk::config::VeskConfig& config) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::current_path(ec);
  if (!ec) root = std::filesystem::weakly_canonical(root, ec);
  auto registry = std::make_shared<ToolRegistry>(make_tool_registry(ToolSettings{}));
  return AgentLoop::attach(chat, std::move(registry), Workspace{root}, agent_options(config, root));
}

// The chat screen takes ownership through keep(). The returned reference stays valid only as long
// as the chat holds the loop.
AgentLoop& AgentLoop::attach(ChatScreen& chat, std::shared_ptr<ToolRegistry> registry, Workspace workspace,
                             AgentOptions options) {
  auto loop = std::make_shared<AgentLoop>(chat, std::move(registry), std::move(workspace), std::move(options));
  AgentLoop& ref = *loop;
  chat.keep(std::move(loop));
  return ref;
}

// alive_ is a shared pointer to this. Callbacks and worker closures keep only weak copies of it,
// so after the destructor resets it they find nothing and return. The tools JSON and both system
// prompts are built once here.
AgentLoop::AgentLoop(ChatScreen& chat, std::shared_ptr<ToolRegistry> registry, Workspace workspace,
                     AgentOptions options)
    : chat_(chat),
      registry_(std::move(registry)),
      workspace_(std::move(workspace)),
      options_(std::move(options)),
      alive_(std::make_shared<AgentLoop*>(this)) {
  if (!registry_) registry_ = std::make_shared<ToolRegistry>();
  // Compact output. With the replace handler, invalid UTF-8 in tool descriptions is substituted
  // rather than throwing.
  tools_json_ = registry_->to_openai().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  system_ = system_prompt(options_.facts, *registry_, options_.agents_text);
  system_without_tools_ = system_prompt(options_.facts, ToolRegistry{}, options_.agents_text);
  // With max_steps raised to 1, the first reply is step 1, so any tool calls it makes are all
  // answered with kLimit.
  if (options_.max_steps < 1) options_.max_steps = 1;
  chat_.shape_request = [this](ChatRequest& r) { shape(r); };
  chat_.after_reply = [this](const ReplyResult& r) { return after_reply(r); };
  chat_.retry_after_error = [this](long status, const std::string& m) { return retry_after_error(status, m); };
  chat_.on_turn_ended = [this](bool completed) { turn_ended(completed); };
  chat_.on_quit = [this] {
    if (cancel_) cancel_->cancelled = true;
  };
}

// alive_ is dropped before the cancel, so any closure that is already posted finds the loop gone.
// The cancel then asks a running tool to end.
AgentLoop::~AgentLoop() {
  alive_.reset();
  if (cancel_) cancel_->cancelled = true;
}

// --- requests ---------------------------------------------------------------------

void AgentLoop::shape(ChatRequest& request) {
  // The system message goes first in every request. Tools and the streaming choice are added only
  // while tools are offered.
  request.messages.insert(request.messages.begin(), ChatMessage{"system", system_message(), {}, {}});
  if (offers_tools()) {
    request.tools = tools_json_;
    request.stream = streaming_;
  }
}

// Returns true to ask for the request again after changing streaming_ or tools_on_. While tools
// are not offered, no error is retried here.
bool AgentLoop::retry_after_error(long /*status*/, const std::string& message) {
  if (!offers_tools()) return false;
  // llama-server before mid-2025: tools only in a whole reply.
  if (streaming_ && contains(message, "Cannot use tools with stream")) {
    streaming_ = false;
    return true;
  }
  // llama-server without --jinja ("tools param requires --jinja flag",
  // and it refuses "tool_choice" too); Ollama for a model without tools.
  if (contains(message, "requires --jinja") || contains(message, "Unsupported param: tool_choice") ||
      contains(message, "does not support tools")) {
    tools_on_ = false;
    streaming_ = true;  // the stream was refused only for the tools' sake
    chat_.transcript().append_info(
        "The inference server does not take tools, so this chat goes on without them: the assistant cannot read "
        "files or run commands. To let it, start llama-server with --jinja.");
    return true;
  }
  return false;
}

// Each reply counts as one step, whether or not it holds calls. For example, with max_steps 10,
// the tenth reply's calls are all answered with kLimit and false ends the turn. True means the
// loop itself goes on, through next_call and finally continue_turn.
bool AgentLoop::after_reply(const ReplyResult& reply) {
  ++steps_;
  if (reply.tool_calls.empty()) return false;
  calls_ = reply.tool_calls;
  next_ = 0;
  if (steps_ >= options_.max_steps) {
    answer_rest(kLimit, kLimit);
    chat_.transcript().append_info("Stopped after " + std::to_string(steps_) +
                                   " requests in this turn, the step limit ([agent] max_steps in the "
                                   "configuration file). Send a message to let the assistant go on.");
    return false;
  }
  next_call();
  return true;
}

// On an interrupted turn, the current call is answered according to phase. A running call is
// cancelled and marked stopped. A call waiting for approval is marked denied. An idle call is
// simply not run. Every later call gets kNotRun.
void AgentLoop::turn_ended(bool completed) {
  if (!completed && next_ < calls_.size()) {
    const std::string name = calls_[next_].name;
    if (phase_ == Phase::running) {
      // The worker ends the tool (and its process group); its late
      // outcome is dropped by generation.
      if (cancel_) cancel_->cancelled = true;
      chat_.transcript().append_tool_done(name, preview_, "stopped");
      answer_rest(kStopped, kNotRun);
    } else if (phase_ == Phase::asking) {
      chat_.transcript().append_tool_done(name, preview_, "denied");
      answer_rest(kDenied, kNotRun);
    } else {
      answer_rest(kNotRun, kNotRun);
    }
  }
  // The new generation makes pending approval callbacks and late tool outcomes of this turn do
  // nothing. A start waiting in deferred_ is discarded.
  ++generation_;
  deferred_ = nullptr;
  calls_.clear();
  next_ = 0;
  steps_ = 0;
  phase_ = Phase::idle;
}

// --- calls ------------------------------------------------------------------------

void AgentLoop::next_call() {
  // Handles calls_[next_]. Every branch ends in answer(), ask() or run(), and answer() comes back
  // here, so calls go one at a time and in order. Once all are answered, the turn continues with
  // no extra messages.
  phase_ = Phase::idle;
  if (next_ >= calls_.size()) {
    calls_.clear();
    next_ = 0;
    chat_.continue_turn({});
    return;
  }
  const ToolCall& call = calls_[next_];
  auto& t = chat_.transcript();
  Tool* tool = registry_->find(call.name);
  // An unknown tool, or any call made while tools are off, is answered with an error that lists
  // the tool names when there are any.
  if (tool == nullptr || !offers_tools()) {
    std::string names;
    for (const auto& each : registry_->tools()) names += (names.empty() ? "" : ", ") + each->name();
    const std::string error = "There is no tool named \"" + excerpt(call.name, 60) + "\"." +
                              (names.empty() || !offers_tools() ? std::string(" No tools are available.")
                                                                : " The tools are: " + names + ".");
    preview_ = excerpt(call.arguments, 60);
    t.append_tool(call.name, preview_);
    chat_.note_tool(call.name);
    t.append_tool_done(call.name, preview_, "error");
    t.append_tool_result(error, true);
    answer("Error: " + error);
    return;
  }
  CheckedArguments checked = check_arguments(*tool, call.arguments);
  if (!checked.ok()) {
    preview_ = excerpt(call.arguments, 60);
    t.append_tool(call.name, preview_);
    chat_.note_tool(call.name);
    t.append_tool_done(call.name, preview_, "bad arguments");
    t.append_tool_result(checked.error, true);
    answer("Error: " + checked.error);
    return;
  }
  args_ = std::move(checked.args);
  bool ask_first = true;  // a tool that cannot tell asks
  // If preview or needs_approval throws, ask_first stays true and the preview falls back to the
  // raw arguments.
  try {
    preview_ = tool->preview(args_);
    ask_first = tool->needs_approval(args_, workspace_);
  } catch (const std::exception&) {
    preview_ = excerpt(call.arguments, 60);
  }
  // allowed_ is not cleared in turn_ended, so an allow_always choice lasts for the loop's whole
  // life.
  if (ask_first && allowed_.count(tool->name()) == 0) {
    ask(*tool);
  } else {
    run(*tool);
  }
}

// The callback holds the name, not the Tool, and looks the tool up again; a missing tool counts as
// a denial. A callback that arrives after the turn ended, or after the loop is gone, returns at
// once.
void AgentLoop::ask(const Tool& tool) {
  phase_ = Phase::asking;
  std::weak_ptr<AgentLoop*> alive = alive_;
  const std::uint64_t generation = generation_;
  const std::string name = tool.name();
  chat_.ask_approval(
      name, preview_,
      [alive, generation, name](Approval a) {
        auto self = alive.lock();
        if (!self || (*self)->generation_ != generation) return;
        AgentLoop& loop = **self;
        Tool* allowed = loop.registry_->find(name);
        if (a == Approval::deny || allowed == nullptr) {
          loop.chat_.transcript().append_tool_done(name, loop.preview_, "denied");
          loop.answer(kDenied);
          return;
        }
        if (a == Approval::allow_always) {
          loop.allowed_.insert(name);
          loop.chat_.note_allowed_for_session(name);
        }
        loop.run(*allowed);
      },
      true);
}

// cancel_ holds the latest token, so quit, the destructor and turn_ended can all reach the running
// tool.
void AgentLoop::run(Tool& tool) {
  phase_ = Phase::running;
  chat_.transcript().append_tool(tool.name(), preview_);
  chat_.note_tool(tool.name());
  auto cancel = std::make_shared<CancelToken>();
  cancel_ = cancel;
  const std::uint64_t generation = generation_;
  // args_ is copied because the next call overwrites it. The worker holds the registry, which
  // keeps the tool pointer valid. tool_busy_ stays set until tool_finished. A cancelled worker
  // posts no outcome at all.
  auto start = [this, tool = &tool, cancel, generation, args = args_] {
    tool_busy_ = true;
    tui::App* owner = &chat_.app();
    std::weak_ptr<AgentLoop*> alive = alive_;
    auto registry = registry_;  // the tool lives as long as the worker needs it
    chat_.run_worker([owner, alive, registry, tool, args, workspace = workspace_, cancel, generation] {
      ToolOutcome outcome;
      try {
        outcome = tool->run(args, workspace, *cancel);
      } catch (const std::exception& e) {
        outcome = {"failed", std::string("The tool failed: ") + e.what(), {}, true};
      }
      if (tui::worker_cancelled()) return;
      owner->call_from_thread([alive, generation, outcome = std::move(outcome)]() mutable {
        if (auto self = alive.lock()) (*self)->tool_finished(generation, std::move(outcome));
      });
    });
  };
  // While an earlier, stopped call's worker is still ending, the new start waits here and is run
  // by tool_finished.
  if (tool_busy_) {
    deferred_ = std::move(start);  // an earlier, stopped call is still ending
  } else {
    start();
  }
}

// An outcome from another generation, or one arriving when the loop is no longer running, is
// dropped. It still clears tool_busy_ and starts any deferred call. A summary that is empty on an
// error is shown as "error".
void AgentLoop::tool_finished(std::uint64_t generation, ToolOutcome outcome) {
  tool_busy_ = false;
  if (generation != generation_ || phase_ != Phase::running) {
    if (deferred_) {
      auto start = std::move(deferred_);
      deferred_ = nullptr;
      start();
    }
    return;
  }
  const std::string& name = calls_[next_].name;
  auto& t = chat_.transcript();
  t.append_tool_done(name, preview_, outcome.summary.empty() && outcome.error ? "error" : outcome.summary);
  t.append_tool_result(outcome.result, outcome.error);
  // for_model is preferred over the shown result, capped at max_result_chars, and prefixed "Error:
  // " on failure.
  std::string content = outcome.for_model.empty() ? std::move(outcome.result) : std::move(outcome.for_model);
  content = cap_for_model(content, options_.max_result_chars);
  answer(outcome.error ? "Error: " + content : content);
}

// Records one tool message under the current call's id, then moves on to the next call.
void AgentLoop::answer(const std::string& content) {
  chat_.record({ChatMessage{"tool", content, {}, calls_[next_].id}});
  ++next_;
  next_call();
}

// For example, with 3 calls and next_ at 1, call 1 gets current and call 2 gets rest. All of them
// are recorded together. Clearing calls_ stops turn_ended from answering these calls a second
// time.
void AgentLoop::answer_rest(const std::string& current, const std::string& rest) {
  std::vector<ChatMessage> results;
  for (std::size_t i = next_; i < calls_.size(); ++i) {
    results.push_back({"tool", i == next_ ? current : rest, {}, calls_[i].id});
  }
  chat_.record(std::move(results));
  calls_.clear();
  next_ = 0;
  phase_ = Phase::idle;
}

}  // namespace app::agent
