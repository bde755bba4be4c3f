// The agent loop's test bench: tools made for the tests (echo, fail, one
// that blocks until cancelled, one that asks first, one that reports a
// path outside the workspace), replies scripted on the fake inference
// server (streamed whole, streamed in fragments, or as one JSON object,
// whichever the request asks for), and the chat screen driven headless
// with the pilot and a recording transcript.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/agent/agent_loop.hpp"
#include "app/chat/input_line.hpp"
#include "app/chat/status_line.hpp"
#include "app/fake_inference.hpp"
#include "app/quillmere_app.hpp"
#include "app/recording_talk_roll.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/testing/pilot.hpp"

namespace qm_test {

using app::agent::CancelToken;
using app::agent::ToolOutcome;
using app::agent::Workspace;
using nlohmann::json;

// A tool whose behaviour is a function of its arguments.
class TestTool : public app::agent::Tool {
 public:
  using Run = std::function<ToolOutcome(const json& args, CancelToken& cancel)>;
  // Builds a tool from a schema and two functions; an empty `ask` means the tool never asks,
  // because needs_approval tests `ask_` before calling it.
  TestTool(std::string name, json parameters, Run run, std::function<bool(const json&, const Workspace&)> ask = {})
      : name_(std::move(name)), parameters_(std::move(parameters)), run_(std::move(run)), ask_(std::move(ask)) {}
  std::string name() const override { return name_; }
  // The system message lists each tool with this text, so the expectation "- echo: The test's echo
  // tool." depends on this exact wording.
  std::string description() const override { return "The test's " + name_ + " tool."; }
  json parameters() const override { return parameters_; }
  // The preview is the first string found under "text", then "path", else empty. For example,
  // {"path":"notes.txt"} previews as "notes.txt", and the block tool's "{}" previews as "", which
  // is why its record reads "block||stopped".
  std::string preview(const json& args) const override {
    for (const char* key : {"text", "path"})
      if (args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return "";
  }
  bool needs_approval(const json& args, const Workspace& w) const override { return ask_ && ask_(args, w); }
  // The workspace is dropped; only the arguments and the cancel token reach the test's function.
  ToolOutcome run(const json& args, const Workspace&, CancelToken& cancel) override { return run_(args, cancel); }

 private:
  std::string name_;
  json parameters_;
  Run run_;
  std::function<bool(const json&, const Workspace&)> ask_;
};

// A minimal JSON Schema object; the delivery test compares the first offered tool against exactly
// this shape.
inline json object_schema(json properties, json required) {
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// What the blocking tool saw, shared with the test.
struct BlockState {
  // Atomics, because the tool runs on a worker thread while the test polls these flags from its
  // own thread.
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cancel{false};
};

// Registers five tools in the order echo, fail, block, ask, peek. The order matters: the delivery
// test expects echo as the first entry of every request's "tools".
inline std::shared_ptr<app::agent::ToolRegistry> test_registry(std::shared_ptr<BlockState> block) {
  auto r = std::make_shared<app::agent::ToolRegistry>();
  r->add(std::make_unique<TestTool>(
      "echo", object_schema({{"text", {{"type", "string"}}}, {"times", {{"type", "integer"}}}}, {"text"}),
      [](const json& a, CancelToken&) {
        std::string out;
        // Repeats `text` `times` times, with a default of one. For example,
        // {"text":"two","times":2} gives "twotwo".
        for (int i = 0; i < a.value("times", 1); ++i) out += a["text"].get<std::string>();
        return ToolOutcome{"echoed", out, {}, false};
      }));
  r->add(std::make_unique<TestTool>("fail", object_schema(json::object(), json::array()), [](const json&, CancelToken&) {
    // Always fails with the text "it broke", which the loop reports back to the model as "Error:
    // it broke".
    return ToolOutcome{"exit 1", "it broke", {}, true};
  }));
  r->add(std::make_unique<TestTool>("block", object_schema(json::object(), json::array()),
                                    [block](const json&, CancelToken& cancel) {
                                      // Marks that it began, then polls the token every 2 ms until
                                      // cancelled. Nothing else ends it, so a test that starts it
                                      // must cancel it.
                                      block->started = true;
                                      while (!cancel.is_cancelled())
                                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                      block->saw_cancel = true;
                                      return ToolOutcome{"ended", "ended by its token", {}, true};
                                    }));
  // The ask predicate always returns true, so every call to this tool waits for an approval
  // answer.
  r->add(std::make_unique<TestTool>(
      "ask", object_schema({{"text", {{"type", "string"}}}}, json::array()),
      [](const json& a, CancelToken&) { return ToolOutcome{"done", "asked: " + a.value("text", ""), {}, false}; },
      [](const json&, const Workspace&) { return true; }));
  r->add(std::make_unique<TestTool>(
      "peek", object_schema({{"path", {{"type", "string"}}}}, {"path"}),
      [](const json& a, CancelToken&) { return ToolOutcome{"1 line", "peeked " + a["path"].get<std::string>(), {}, false}; },
      [](const json& a, const Workspace& w) {
        // Joins the path to the root and normalises it. The call asks only if the result cannot be
        // expressed under the root. Example: with root /tmp, "../../etc/passwd" normalises to
        // /etc/passwd, which is "../etc/passwd" relative to /tmp; its first element is "..", so
        // the call asks. "notes.txt" stays "notes.txt" and runs without asking.
        const auto p = (w.root / a["path"].get<std::string>()).lexically_normal();
        const auto rel = p.lexically_relative(w.root);
        return rel.empty() || *rel.begin() == "..";
      }));
  return r;
}

// One scripted reply of the model.
struct Reply {
  std::string content;
  // Calls are streamed and returned in this order, and each one's position is its "index".
  std::vector<app::ToolCall> calls;
  int status = 200;           // not 200: an error body with `error`
  std::string error;          // the error message (HTTP error, or an error event mid-stream)
  std::string error_code;     // the error's "code" (default: the status)
  bool hold = false;          // the stream waits for release() after its first piece
};

// A reply that calls tools, optionally after some text.
inline Reply calls(std::vector<app::ToolCall> c, std::string content = {}) {
  Reply r;
  r.content = std::move(content);
  r.calls = std::move(c);
  return r;
}
inline Reply text(std::string content) {
  Reply r;
  r.content = std::move(content);
  return r;
}

// Code-point pieces of at most `n` bytes' worth of characters (0: whole).
inline std::vector<std::string> fragments(const std::string& s, std::size_t n) {
  // An empty string or n == 0 gives a single piece, so an empty string yields {""}. Callers that
  // must not emit empty pieces skip it.
  if (n == 0 || s.empty()) return {s};
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0, chars = 0;
    // Counts code points, not bytes. For example, "héllo" with n = 4 gives "héll" (5 bytes) and
    // "o".
    while (i + len < s.size() && chars < n) {
      ++len;
      while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
      ++chars;
    }
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

// One server-sent event: a "data:" line closed by a blank line.
inline std::string event(const json& j) { return "data: " + j.dump() + "\n\n"; }
inline json delta(json d) { return {{"choices", {{{"index", 0}, {"delta", std::move(d)}}}}}; }

// The reply as llama-server streams it; ids, names and arguments in
// fragments of `fragment` characters each (0: each call in one piece).
inline std::vector<std::string> streamed(const Reply& r, std::size_t fragment) {
  // The order is: role opening, content in 4-code-point pieces, optional hold, then either an
  // error event (which ends the stream) or the calls, a finish chunk, a usage chunk and [DONE].
  std::vector<std::string> out;
  out.push_back(event(delta({{"role", "assistant"}, {"content", nullptr}})));
  for (const auto& piece : fragments(r.content, 4)) {
    // Skips the lone empty piece that fragments returns for empty content, so a reply with calls
    // only sends no content event.
    if (!piece.empty()) out.push_back(event(delta({{"content", piece}})));
  }
  // The hold comes after all content, so a paused stream has delivered text but no tool call yet.
  if (r.hold) out.push_back(FakeInference::kHoldPiece);
  if (!r.error.empty()) {
    // The error uses an "error:" line instead of "data:" and returns before any call, finish or
    // [DONE].
    out.push_back("error: " + json{{"code", 400}, {"message", r.error}, {"type", "invalid_request_error"}}.dump() + "\n\n");
    return out;
  }
  for (std::size_t i = 0; i < r.calls.size(); ++i) {
    const auto& c = r.calls[i];
    const int index = static_cast<int>(i);
    if (fragment == 0) {
      out.push_back(event(delta({{"tool_calls",
                                  {{{"index", index}, {"id", c.id}, {"type", "function"},
                                    {"function", {{"name", c.name}, {"arguments", c.arguments}}}}}}})));
      continue;
    }
    // A fragmented call repeats its index on every piece so the client can join the pieces. Id
    // pieces also carry "type"; name and argument pieces carry only their field.
    for (const auto& p : fragments(c.id, fragment))
      out.push_back(event(delta({{"tool_calls", {{{"index", index}, {"id", p}, {"type", "function"}}}}})));
    for (const auto& p : fragments(c.name, fragment))
      out.push_back(event(delta({{"tool_calls", {{{"index", index}, {"function", {{"name", p}}}}}}})));
    for (const auto& p : fragments(c.arguments, fragment))
      out.push_back(event(delta({{"tool_calls", {{{"index", index}, {"function", {{"arguments", p}}}}}}})));
  }
  out.push_back(event({{"choices", {{{"index", 0}, {"delta", json::object()},
                                     {"finish_reason", r.calls.empty() ? "stop" : "tool_calls"}}}}}));
  // Each request reports 20 prompt and 5 completion tokens. A two-request turn therefore sums to
  // the "40|10" in the delivery test's turn-summary record.
  out.push_back(event({{"choices", json::array()}, {"usage", {{"prompt_tokens", 20}, {"completion_tokens", 5}}}}));
  out.push_back("data: [DONE]\n\n");
  return out;
}

// The same reply as one JSON object (a request without "stream").
inline std::string whole(const Reply& r) {
  // Empty content becomes JSON null rather than "".
  json message = {{"role", "assistant"}, {"content", r.content.empty() ? json() : json(r.content)}};
  if (!r.calls.empty()) {
    json calls = json::array();
    for (const auto& c : r.calls)
      calls.push_back({{"id", c.id}, {"type", "function"}, {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    message["tool_calls"] = calls;
  }
  // Same finish reason and usage as the streamed form, so both deliveries add up identically.
  return json{{"choices", {{{"index", 0}, {"message", message}, {"finish_reason", r.calls.empty() ? "stop" : "tool_calls"}}}},
              {"usage", {{"prompt_tokens", 20}, {"completion_tokens", 5}}}}
      .dump();
}

// What the scripted server refuses, as llama-server words it.
struct Refusals {
  bool tools_with_stream = false;  // before mid-2025: "Cannot use tools with stream"
  bool tools = false;              // started without --jinja
};

class AgentThreads : public ::testing::Test {
 protected:
  // Set refusals, fragment, real_transcript and base_url before calling this. Replies may be
  // scripted before or after, because play reads them only when a request arrives.
  void start(app::agent::AgentOptions options = {}, const std::string& mode = "turbo") {
    vesk::config::VeskConfig config;
    if (base_url.empty()) {
      // The script is set before start, so the first request already finds it.
      server.script = [this](const json& body) { return play(body); };
      server.start();
      config.runtime.base_url = server.base_url();
    } else {
      config.runtime.base_url = base_url;
    }
    config.runtime.model = "/models/gemma-4-26b-it-iq3.gguf";
    config.runtime.laptop_26b_runtime_mode = mode;
    tui::AppOptions o;
    o.driver = std::make_unique<tui::HeadlessDriver>(tui::Size{120, 30});
    o.clock = std::make_shared<tui::ManualClock>(100.0);
    host = std::make_unique<app::QuillmereApp>(std::move(o), vesk::host::Operations{}, config);
    app::ChatOptions chat_options;
    chat_options.stream.poll_interval = 0.005;
    // Keeps facts a test has set itself, such as the system-message test's working directory.
    if (options.facts.working_directory.empty()) {
      options.facts = {workspace, "TestOS 1.0 (test64)", "2026-12-13"};
    }
    // Captures the options by value and records the screen and the attached loop. The chat and
    // loop pointers are only valid once this has run.
    auto configure = [this, options](app::ChatScreen& s) {
      chat = &s;
      loop = &app::agent::AgentLoop::attach(s, registry, Workspace{workspace}, options);
    };
    // With real_transcript the talk_roll module is loaded through the loader. Otherwise the
    // recording transcript is installed and `log` points at it.
    if (real_transcript) {
      loader = std::make_unique<app::ModuleLoader>(QM_LIB_DIR);
      host->install_chat_screen(*loader, chat_options, configure);
    } else {
      host->install_chat_screen([this](const auto& opts) { return RecordingTalkRoll::make(opts, &log); },
                                chat_options, configure);
    }
    pilot = std::make_unique<tui::Pilot>(*host);
    pilot->start("chat");
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(real_transcript || log != nullptr);
  }
  // Releases any held stream first, so the server is not left waiting while the app exits. The
  // loader is reset last, after the host that was installed from it.
  void TearDown() override {
    server.release();
    if (pilot) pilot->app().exit();
    pilot.reset();
    if (host) host->shutdown();
    host.reset();
    loader.reset();
  }

  // The next replies of the model, in order; the last one repeats.
  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex);
    for (auto& r : replies) replies_.push_back(std::move(r));
  }
  // Refusal checks run in a fixed order: tools with stream, then tools, then tool_choice without
  // tools. With both refusals set, a streamed request with tools first gets "Cannot use tools with
  // stream", and the retry without stream then gets the --jinja refusal.
  std::optional<FakeInference::Scripted> play(const json& body) {
    std::lock_guard lock(mutex);
    const bool tools = body.contains("tools");
    const bool stream = body.value("stream", false);
    auto refuse = [](const char* message) {
      return FakeInference::Scripted{500, "application/json",
                                     {json{{"error", {{"code", 500}, {"message", message}, {"type", "server_error"}}}}.dump()}};
    };
    if (tools && stream && refusals.tools_with_stream) return refuse("Cannot use tools with stream");
    if (tools && refusals.tools) return refuse("tools param requires --jinja flag");
    if (!tools && body.contains("tool_choice") && refusals.tools) return refuse("Unsupported param: tool_choice");
    // An unscripted request gets a 500 error instead of blocking.
    if (replies_.empty()) return refuse("the test scripted no reply");
    Reply r = replies_.front();
    // Pops only while more than one reply remains, so the last reply answers every later request.
    // The step-limit test relies on this.
    if (replies_.size() > 1) replies_.pop_front();
    if (r.status != 200) {
      return FakeInference::Scripted{r.status, "application/json",
                                     {json{{"error", {{"code", r.error_code.empty() ? json(r.status) : json(r.error_code)},
                                                      {"message", r.error},
                                                      {"type", "invalid_request_error"}}}}
                                          .dump()}};
    }
    if (!stream) return FakeInference::Scripted{200, "application/json", {whole(r)}};
    return FakeInference::Scripted{200, "text/event-stream", streamed(r, fragment)};
  }

  void send(const std::string& message) {
    pilot->type(message);
    pilot->press("enter");
  }
  template <class F>
  bool wait_for(F done, double seconds = 20) {
    return pilot->run_until(done, seconds);
  }
  bool wait_idle() {
    // Idle needs both: the chat no longer busy and no tool still running. A stopped tool can
    // outlive its turn.
    return wait_for([this] { return !chat->busy() && !loop->tool_running(); });
  }
  // The requests the server answered, in order.
  std::vector<json> requests() { return server.scripted_requests(); }
  // The transcript calls about tools and the turn, in order.
  std::vector<std::string> tool_story() const {
    // Keeps only records that start with one of these prefixes. "append_tool" has no "(", so it
    // also matches append_tool_done and append_tool_result.
    std::vector<std::string> out;
    for (const auto& c : log->calls) {
      for (const char* p : {"append_tool", "append_approval(", "append_info(", "append_error(", "append_turn_summary("}) {
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          break;
        }
      }
    }
    return out;
  }
  // Both halves of the status line, joined by " | ", so one find can search either.
  std::string status_text() const { return chat->status().left().plain() + " | " + chat->status().right().plain(); }
  // The "tool" messages of a request, as (id, content).
  static std::vector<std::pair<std::string, std::string>> tool_messages(const json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    // Pairs of (id, content) for the "tool" messages, in the order the request carries them.
    for (const auto& m : request["messages"])
      if (m["role"] == "tool") out.emplace_back(m["tool_call_id"].get<std::string>(), m["content"].get<std::string>());
    return out;
  }

  std::filesystem::path workspace = std::filesystem::temp_directory_path();
  // Must be declared before `registry`, whose initializer captures it; members are initialised in
  // declaration order.
  std::shared_ptr<BlockState> block = std::make_shared<BlockState>();
  std::shared_ptr<app::agent::ToolRegistry> registry = test_registry(block);
  Refusals refusals;
  // Code points per id, name and argument piece; 0 sends each call whole.
  std::size_t fragment = 0;
  bool real_transcript = false;  // the talk_roll module instead of the recording stand-in
  std::string base_url;          // another server than the scripted one
  // Guards replies_ against play running on the server's thread.
  std::mutex mutex;
  std::deque<Reply> replies_;

  // Declared before the app members, so it is destroyed after them (members are destroyed in
  // reverse order).
  FakeInference server;
  std::unique_ptr<app::ModuleLoader> loader;
  std::unique_ptr<app::QuillmereApp> host;
  std::unique_ptr<tui::Pilot> pilot;
  // These three are not owned; start sets them and the app owns what they point to.
  RecordingTalkRoll* log = nullptr;
  app::ChatScreen* chat = nullptr;
  app::agent::AgentLoop* loop = nullptr;
};

}  // namespace qm_test
