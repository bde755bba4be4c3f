// The chat screen: transcript, input line and status line, and the turn that streams a reply.
#include "app/chat/chat_screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/chat/input_line.hpp"
#include "app/chat/status_line.hpp"
#include "tui/builtin/rich_log.hpp"

namespace app {

namespace {

// The input takes three rows (one line inside a round border) and the status line one row under
// it.
constexpr std::string_view kCss = R"(
ChatScreen { layout: vertical; }
#chat-input { height: 3; border: round #5f87ff; padding: 0 1; }
#chat-status { height: 1; padding: 0 1; color: $text-muted; }
)";

// Ten frames, indexed by `spin_ % 10`, with one tick each 0.1 s, so a full cycle takes a second.
constexpr const char* kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr const char* kResend = "Press ↑ and Enter to send it again.";

std::string context_full_line(const std::string& message) {
  return "The conversation no longer fits in the model's context (" + message +
         "). Start a new conversation: quit with Ctrl+C (this one stays in your terminal) and start quillmere "
         "again.";
}

// Under a minute shows whole seconds, e.g. 59.7 gives "59s". Longer times show minutes and
// two-digit seconds, e.g. 125.4 gives "2m05s".
std::string seconds_text(double s) {
  char buf[32];
  if (s < 60) std::snprintf(buf, sizeof buf, "%.0fs", std::floor(s));
  else std::snprintf(buf, sizeof buf, "%dm%02ds", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
  return buf;
}

// An empty string counts as blank, because `all_of` over nothing is true.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

const tui::TypeInfo ChatScreen::TYPE{"ChatScreen", kCss, &tui::Screen::TYPE};

// Except for the "ollama" provider, the model is taken as a file path: "models/foo-q4.gguf" shows
// as "foo-q4".
std::string model_label(const vesk::config::RuntimeConfig& runtime) {
  std::string m = runtime.model;
  if (runtime.provider != "ollama") {
    if (const auto slash = m.find_last_of('/'); slash != std::string::npos) m.erase(0, slash + 1);
    if (m.size() > 5 && m.compare(m.size() - 5, 5, ".gguf") == 0) m.resize(m.size() - 5);
  }
  return m.empty() ? "local model" : m;
}

// An unknown mode is shown as it is written.
std::string mode_label(const std::string& mode) {
  if (mode == "turbo") return "Fast";
  if (mode == "turbo-think") return "Reasoning";
  return mode.empty() ? "Fast" : mode;
}

bool thinking_enabled(const std::string& mode) { return mode == "turbo-think"; }

// `alive_` holds a pointer to this screen. Callbacks and the worker keep only weak copies, so once
// the destructor resets it, any late callback does nothing.
ChatScreen::ChatScreen(vesk::modules::HostApp& host, TranscriptFactory make_transcript, ChatOptions options)
    : host_(host),
      make_transcript_(std::move(make_transcript)),
      options_(std::move(options)),
      alive_(std::make_shared<ChatScreen*>(this)) {
  add_action("stop", [this] { stop_reply(); });
  add_action("quit", [this] { quit(); });
  // Pages by one row less than the visible height to keep a line of overlap, and by at least one
  // row.
  add_action("page_up", [this] {
    auto& log = transcript_->log();
    log.scroll_relative(-std::max(1, log.size().height - 1));
  });
  add_action("page_down", [this] {
    auto& log = transcript_->log();
    log.scroll_relative(std::max(1, log.size().height - 1));
  });
  add_action("scroll_end", [this] { transcript_->log().scroll_end(false); });
  add_action("allow", [this] { answer_approval(Approval::allow); });
  add_action("deny", [this] { answer_approval(Approval::deny); });
  // Key 3 is ignored unless the pending question offered "always", even if the key arrives anyway.
  add_action("allow_always", [this] {
    if (approval_always_) answer_approval(Approval::allow_always);
  });
}

ChatScreen::~ChatScreen() {
  // Reset first, so callbacks already posted from the worker find the screen gone. The cancel flag
  // then stops the running stream.
  alive_.reset();
  if (cancel_) cancel_->store(true);
}

std::vector<tui::Binding> ChatScreen::bindings() const {
  std::vector<tui::Binding> b{
      {"escape", "stop", "Stop the reply", true},
      {"ctrl+c", "quit", "Quit", true},
      {"pageup", "page_up", "Scroll up", false},
      {"pagedown", "page_down", "Scroll down", false},
      {"ctrl+end", "scroll_end", "Scroll to the end", false},
  };
  // Keys 1 to 3 are bound only while a question waits for an answer.
  if (approval_) {
    b.push_back({"1", "allow", "Allow", true});
    b.push_back({"2", "deny", "Deny", true});
    if (approval_always_) b.push_back({"3", "allow_always", "Allow for this session", true});
  }
  return b;
}

std::vector<std::unique_ptr<tui::Widget>> ChatScreen::compose() {
  vesk::modules::TalkRollOptions topts;
  topts.log.widget.id = "chat-log";
  topts.log.wrap = true;
  topts.clipboard_device = options_.clipboard_device;
  // A copy failure can be reported after the screen is gone, so it goes through the weak pointer.
  std::weak_ptr<ChatScreen*> alive = alive_;
  topts.on_copy_failed = [alive](const std::string& reason) {
    if (auto s = alive.lock()) {
      (*s)->status_->update(richtext::Text("Could not copy the selection: " + reason, "red"), {});
    }
  };
  auto created = make_transcript_(topts);
  if (!created.widget || !created.api) throw std::runtime_error("the transcript module made no transcript");
  transcript_ = created.api;
  auto input = std::make_unique<InputLine>(tui::WidgetOptions{"chat-input", {}});
  input_ = input.get();
  auto status = std::make_unique<StatusLine>(tui::WidgetOptions{"chat-status", {}});
  status_ = status.get();
  std::vector<std::unique_ptr<tui::Widget>> children;
  children.push_back(std::move(created.widget));
  children.push_back(std::move(input));
  children.push_back(std::move(status));
  return children;
}

// Relies on compose having run, which sets `input_` and `status_`.
void ChatScreen::on_mount() {
  set_focus(input_);
  input_->on_submit = [this](const std::string& text) { submit(text); };
  input_->set_placeholder("Ask anything. Enter sends.");
  last_width_ = app().size().width;
  update_status();
  if (options_.on_ready) options_.on_ready(*this);
}

void ChatScreen::on_resize() {
  const int width = app().size().width;
  // Only a width change re-lays the transcript, since wrapping depends on width alone. The layout
  // is debounced by schedule_reflow.
  if (width == last_width_) return;
  last_width_ = width;
  schedule_reflow();
}

bool ChatScreen::on_key(const tui::Key& key) {
  if (key.key == "ctrl+d") {  // end of input on an empty line
    quit();
    return true;
  }
  return false;
}

double ChatScreen::now() const { return app().clock().now(); }

// --- turns ------------------------------------------------------------------------

void ChatScreen::submit(const std::string& text) {
  if (blank(text)) return;
  // During a turn, messages wait in `queue_`. finish_turn starts them one at a time, oldest first.
  if (turn_active_) {
    transcript_->append_queued(text);
    queue_.push_back(text);
    update_status();
    return;
  }
  start_turn(text);
}

void ChatScreen::start_turn(const std::string& text) {
  turn_active_ = true;
  turn_start_ = now();
  // Resets the per-turn totals. `pending_` holds this request's new messages; they join
  // `conversation_` only in end_request.
  tools_.clear();
  tokens_in_ = tokens_out_ = 0;
  usage_known_ = false;
  cost_saved_ = 0;
  transcript_->reset_steps();
  transcript_->append_user(text);
  transcript_->log().scroll_end(false);
  pending_ = {{"user", text}};
  start_request();
}

void ChatScreen::continue_turn(std::vector<ChatMessage> added) {
  // Called by the driver with tool results. It is ignored when no turn runs or a request is still
  // streaming.
  if (!turn_active_ || request_active_) return;
  pending_ = std::move(added);
  start_request();
}

void ChatScreen::start_request() {
  const auto runtime = host_.vesk_config().runtime;
  ChatRequest request;
  request.url = chat_completions_url(runtime.base_url);
  request.model = runtime.model;
  request.messages = conversation_;
  request.messages.insert(request.messages.end(), pending_.begin(), pending_.end());
  request.enable_thinking = thinking_enabled(runtime.laptop_26b_runtime_mode);
  // The hook may change the request, e.g. add tools, just before it is sent, and again on each
  // retry.
  if (shape_request) shape_request(request);

  request_active_ = true;
  // Each request gets a new id. Events and outcomes from an older worker carry an older id and are
  // dropped in on_events and on_finished.
  ++request_id_;
  // A fresh flag per request. The old one stays set, so an abandoned worker keeps stopping.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  reply_.clear();
  reasoning_.clear();
  all_reasoning_.clear();
  any_reasoning_ = false;
  stream_started_ = false;
  done_ = false;
  finish_reason_.clear();
  tool_calls_.clear();
  usage_ = {};
  request_start_ = now();
  first_piece_.reset();
  // One interval serves all requests of a turn. finish_turn stops it.
  if (!spinner_ || !spinner_->active()) spinner_ = &set_interval(0.1, [this] { spinner_tick(); });
  update_status();

  tui::App* owner = &app();
  std::weak_ptr<ChatScreen*> alive = alive_;
  // The worker runs on another thread, so it gets copies of what it needs and never reads the
  // screen's fields.
  const std::uint64_t id = request_id_;
  auto cancel = cancel_;
  run_worker([owner, alive, id, cancel, request = std::move(request), stream = options_.stream] {
    // Only the UI thread touches the screen: everything goes through
    // call_from_thread, and a screen that is gone by then is skipped.
    auto post = [&](std::function<void(ChatScreen&)> fn) {
      if (tui::worker_cancelled()) return;
      owner->call_from_thread([alive, fn = std::move(fn)] {
        if (auto s = alive.lock()) fn(**s);
      });
    };
    const StreamOutcome outcome = stream_chat(
        request, [&] { return cancel->load() || tui::worker_cancelled(); },
        [&](std::vector<StreamEvent> events) {
          post([id, events = std::move(events)](ChatScreen& s) { s.on_events(id, events); });
        },
        stream);
    post([id, outcome](ChatScreen& s) { s.on_finished(id, outcome); });
  });
}

void ChatScreen::on_events(std::uint64_t request, const std::vector<StreamEvent>& events) {
  // Also drops events of the current id once end_request has cleared `request_active_`, e.g. after
  // Esc.
  if (request != request_id_ || !request_active_) return;  // a stopped request
  using K = StreamEvent::Kind;
  for (const auto& e : events) {
    switch (e.kind) {
      case K::reasoning:
        // `first_piece_` marks the first token of any kind. end_request uses it for the
        // tokens-per-second fallback.
        if (!first_piece_) first_piece_ = now();
        reasoning_ += e.text;
        all_reasoning_ += e.text;
        any_reasoning_ = true;
        break;
      case K::content:
        if (!first_piece_) first_piece_ = now();
        // Reasoning is buffered until content or a tool call arrives, then written as one thinking
        // block. `all_reasoning_` keeps the whole of it for after_reply.
        flush_thinking();
        reply_ += e.text;
        stream_started_ = true;
        transcript_->stream_token(e.text);
        break;
      case K::tool_call:
        if (!first_piece_) first_piece_ = now();
        flush_thinking();
        tool_calls_.add(e);
        break;
      case K::finish:
        finish_reason_ = e.text;
        break;
      case K::usage:
        // A negative or zero field means the server did not report it, so only reported values
        // overwrite earlier ones.
        if (e.usage.prompt_tokens >= 0) usage_.prompt_tokens = e.usage.prompt_tokens;
        if (e.usage.completion_tokens >= 0) usage_.completion_tokens = e.usage.completion_tokens;
        if (e.usage.tokens_per_second > 0) usage_.tokens_per_second = e.usage.tokens_per_second;
        break;
      case K::done:
        done_ = true;
        break;
      case K::error:
        // Stops the worker reading further. The return skips the rest of the batch, since the
        // request has ended.
        cancel_->store(true);
        end_request(false,
                    is_context_full(e.text) ? context_full_line(e.text)
                                            : "The inference server reported an error: " + e.text + ". " + kResend,
                    false);
        return;
      case K::malformed:
        cancel_->store(true);
        end_request(false,
                    "The inference server sent something that is not a chat event (" + e.text +
                        "), so the reply was stopped. " + kResend,
                    false);
        return;
    }
  }
  update_status();
}

void ChatScreen::on_finished(std::uint64_t request, const StreamOutcome& outcome) {
  if (request != request_id_ || !request_active_) return;
  const std::string url = chat_completions_url(host_.vesk_config().runtime.base_url);
  // Decides the wording only: a failure before any token reads as unreachable, one after as a lost
  // connection.
  const bool got_something = stream_started_ || any_reasoning_;
  using O = StreamOutcome::Kind;
  switch (outcome.kind) {
    case O::cancelled:
      end_request(false, {}, true);
      return;
    case O::http_error: {
      // The hook decides whether to resend. `request_active_` is cleared because start_request
      // sets it again with a new id, and `pending_` is kept, so the same messages go out.
      if (retry_after_error && retry_after_error(outcome.status, outcome.error)) {
        request_active_ = false;
        start_request();  // the same messages, shaped anew
        return;
      }
      if (is_context_full(outcome.error, outcome.error_code)) {
        end_request(false, context_full_line(outcome.error), false);
        return;
      }
      std::string what = "The inference server answered HTTP " + std::to_string(outcome.status);
      if (!outcome.error.empty()) what += " (" + outcome.error + ")";
      if (outcome.status == 503) {
        what += ": the model is still loading. Wait a moment, then press ↑ and Enter to send it again.";
      } else if (outcome.status == 404) {
        what += ": " + url + " is not a chat endpoint. Check base_url in ~/.vesk/config.toml.";
      } else {
        what += ". " + std::string(kResend);
      }
      end_request(false, what, false);
      return;
    }
    case O::failed:
      if (!got_something) {
        end_request(false,
                    "Cannot reach the inference server at " + url + " (" + outcome.error +
                        "). Is it running? Restart quillmere to start it again, then send your message.",
                    false);
      } else {
        end_request(false,
                    "Lost the connection to the inference server mid-reply (" + outcome.error +
                        "). What arrived is kept. " + kResend,
                    false);
      }
      return;
    case O::completed:
      // A stream that closed cleanly counts as whole only if the done marker or a finish reason
      // arrived.
      if (done_ || !finish_reason_.empty()) {
        end_request(true, {}, false);
      } else {
        end_request(false,
                    std::string("The inference server closed the connection before the reply was complete. ") +
                        (got_something ? "What arrived is kept. " : "") + kResend,
                    false);
      }
      return;
  }
}

void ChatScreen::flush_thinking() {
  // Reasoning made only of whitespace is dropped rather than shown.
  if (blank(reasoning_)) {
    reasoning_.clear();
    return;
  }
  transcript_->append_thinking(reasoning_);
  reasoning_.clear();
}

void ChatScreen::end_request(bool ok, const std::string& error, bool stopped) {
  request_active_ = false;
  if (cancel_) cancel_->store(true);
  flush_thinking();
  if (stream_started_) transcript_->finish_stream(reply_);
  const double end = now();

  // What the next request starts from. Chat templates want user and
  // assistant to alternate: an exchange that produced nothing is left out
  // (the message is still in the input's history for a resend).
  // Tool calls count only in a reply that ended normally: half a call is
  // never run, nor sent back.
  std::vector<ToolCall> calls = ok ? tool_calls_.calls() : std::vector<ToolCall>{};
  // A failure before any content keeps nothing, so the conversation still ends with the assistant.
  // A stop after "Hel" keeps both messages, with no tool calls since `ok` is false.
  if (ok || !blank(reply_)) {
    conversation_.insert(conversation_.end(), pending_.begin(), pending_.end());
    conversation_.push_back({"assistant", reply_, calls, {}});
  }
  pending_.clear();

  // A negative count means the server never reported it. The turn summary then shows 0 output
  // tokens.
  if (usage_.completion_tokens >= 0) {
    usage_known_ = true;
    tokens_out_ += usage_.completion_tokens;
  }
  if (usage_.prompt_tokens >= 0) tokens_in_ += usage_.prompt_tokens;
  if (ok) {
    if (usage_.tokens_per_second > 0) {
      last_tokens_per_second_ = usage_.tokens_per_second;
    } else if (usage_.completion_tokens > 0 && first_piece_ && end > *first_piece_) {
      last_tokens_per_second_ = static_cast<double>(usage_.completion_tokens) / (end - *first_piece_);
    }
    if (finish_reason_ == "length") {
      transcript_->append_info("The reply reached the server's length limit and was cut off.");
    }
  }

  if (!error.empty()) transcript_->append_error(error);
  if (stopped) {
    // Stopped while the server was still reading the prompt, nothing
    // arrived to keep.
    transcript_->append_info(stream_started_ || any_reasoning_ ? "Stopped. What arrived is kept."
                                                               : "Stopped before the reply began.");
  }
  transcript_->log().scroll_end(false);

  // When after_reply returns true, the driver takes over, e.g. runs the tool calls and then calls
  // continue_turn or end_turn. Until then the turn and spinner stay active.
  if (ok && after_reply) {
    ReplyResult result{reply_, all_reasoning_, usage_, std::move(calls), finish_reason_};
    if (after_reply(result)) {
      update_status();
      return;  // the driver continues or ends the turn
    }
  }
  finish_turn(ok);
}

void ChatScreen::record(std::vector<ChatMessage> messages) {
  // Adds messages straight to the conversation, with no request and without touching `pending_`.
  for (auto& m : messages) conversation_.push_back(std::move(m));
}

void ChatScreen::note_allowed_for_session(const std::string& tool_name) {
  // A name already allowed is not added twice.
  if (std::find(allowed_for_session_.begin(), allowed_for_session_.end(), tool_name) == allowed_for_session_.end()) {
    allowed_for_session_.push_back(tool_name);
  }
  update_status();
}

void ChatScreen::end_turn() {
  // Ends the turn only between requests.
  if (!turn_active_ || request_active_) return;
  finish_turn(true);
}

void ChatScreen::finish_turn(bool with_summary) {
  // A pending question is dropped without calling its answer, and the input is unlocked.
  if (approval_) {
    approval_ = nullptr;
    input_->set_locked(false);
  }
  if (with_summary) {
    transcript_->append_turn_summary(now() - turn_start_, tools_, tokens_in_, usage_known_ ? tokens_out_ : 0,
                                     cost_saved_);
  }
  turn_active_ = false;
  if (spinner_) spinner_->stop();
  if (on_turn_ended) on_turn_ended(with_summary);
  // Replies stream as plain lines; laying the transcript out again draws
  // the finished ones formatted (Markdown) and at the current width.
  reflow();
  update_status();
  // The next queued message starts its own turn at once.
  if (!queue_.empty()) {
    const std::string next = queue_.front();
    queue_.pop_front();
    start_turn(next);
  }
}

void ChatScreen::stop_reply() {
  // Esc during a request ends it as stopped. Between requests, e.g. while a question waits, it
  // ends the turn without a summary.
  if (request_active_) {
    end_request(false, {}, true);
    return;
  }
  if (turn_active_) {
    transcript_->append_info("Stopped.");
    finish_turn(false);
  }
}

void ChatScreen::quit() {
  // Quitting skips end_request: nothing joins the conversation, no error is shown and no queued
  // turn starts.
  if (request_active_) {
    // The reply's last, unfinished line is written too.
    request_active_ = false;
    if (cancel_) cancel_->store(true);
    flush_thinking();
    if (stream_started_) transcript_->finish_stream(reply_);
  }
  if (on_quit) on_quit();
  if (options_.keep_transcript) options_.keep_transcript(transcript_->log().lines());
  app().exit();
}

// --- approval -----------------------------------------------------------------------

void ChatScreen::ask_approval(const std::string& tool_name, const std::string& command,
                              std::function<void(bool)> answer) {
  // Both allow answers map to true, and "always" is not offered.
  ask_approval(
      tool_name, command, [answer = std::move(answer)](Approval a) { answer(a != Approval::deny); }, false);
}

void ChatScreen::ask_approval(const std::string& tool_name, const std::string& command,
                              std::function<void(Approval)> answer, bool offer_always) {
  transcript_->append_approval(tool_name, command);
  transcript_->log().scroll_end(false);
  approval_ = std::move(answer);
  approval_tool_ = tool_name;
  approval_always_ = offer_always;
  input_->set_locked(true);
  update_status();
}

void ChatScreen::answer_approval(bool allow) { answer_approval(allow ? Approval::allow : Approval::deny); }

void ChatScreen::answer_approval(Approval a) {
  if (!approval_) return;
  // The answer is moved out and the field cleared before it is called, so the answer can ask a new
  // question without that question being overwritten.
  auto answer = std::move(approval_);
  approval_ = nullptr;
  input_->set_locked(false);
  update_status();
  answer(a);
}

// --- layout -------------------------------------------------------------------------

void ChatScreen::reflow() {
  // While a request streams, the layout is only marked pending.
  if (request_active_) {  // the streamed lines are not in the history yet
    reflow_pending_ = true;
    return;
  }
  reflow_pending_ = false;
  auto& log = transcript_->log();
  // Jumps back to the end only if the view was at the end before.
  const bool at_end = log.at_scroll_end();
  transcript_->_rerender();
  if (at_end) log.scroll_end(false);
}

void ChatScreen::schedule_reflow() {
  // Each resize restarts the timer, so only the last resize within `reflow_delay` lays out. The
  // callback clears the pointer before `reflow` runs.
  if (reflow_timer_) reflow_timer_->stop();
  reflow_timer_ = &set_timer(options_.reflow_delay, [this] {
    reflow_timer_ = nullptr;
    reflow();
  });
}

// --- status line --------------------------------------------------------------------

void ChatScreen::spinner_tick() {
  ++spin_;
  update_status();
}

void ChatScreen::update_status() {
  // `status_` is unset until compose has run.
  if (!status_) return;
  richtext::Text left, right;
  if (approval_) {
    left.append("?", "bold yellow");
    if (approval_always_) {
      left.append(" Waiting for your answer: 1 allows, 2 denies, 3 allows " + approval_tool_ + " for this session");
      right.append("1 · 2 · 3 · Esc stop", "dim");
    } else {
      left.append(" Waiting for your answer: 1 allows, 2 denies");
      right.append("1 allow · 2 deny · Esc stop · Ctrl+C quit", "dim");
    }
  } else if (turn_active_) {
    left.append(kSpinner[spin_ % 10], "bold #5f87ff");
    if (!request_active_) {
      left.append(" Working… " + seconds_text(now() - turn_start_));
    } else if (stream_started_) {
      left.append(" Answering… " + seconds_text(now() - turn_start_));
    } else if (any_reasoning_) {
      left.append(" Thinking… " + seconds_text(now() - turn_start_));
    } else {
      left.append(" Waiting for the model… " + seconds_text(now() - turn_start_));
    }
    right.append("Esc stop · Enter queue · Ctrl+C quit", "dim");
  } else {
    const auto runtime = host_.vesk_config().runtime;
    left.append(model_label(runtime), "bold");
    left.append(" · ");
    left.append(mode_label(runtime.laptop_26b_runtime_mode), "#5f87ff");
    if (last_tokens_per_second_ > 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f tok/s", last_tokens_per_second_);
      left.append(" · ");
      left.append(buf);
    }
    right.append("Enter send · ↑ history · Ctrl+C quit", "dim");
  }
  // The session's allowed tools are hidden while a question is shown.
  if (!allowed_for_session_.empty() && !approval_) {
    std::string names;
    for (const auto& n : allowed_for_session_) names += (names.empty() ? "" : ", ") + n;
    left.append(" · " + names + " allowed for this session", "yellow");
  }
  if (!queue_.empty()) left.append(" · " + std::to_string(queue_.size()) + " queued", "yellow");
  status_->update(std::move(left), std::move(right));
}

}  // namespace app
