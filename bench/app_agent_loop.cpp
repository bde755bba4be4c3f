// The agent loop's own cost between two requests of a turn: the chat
// screen with the real transcript module, the real HTTP client and event
// decoder, the agent loop and a tool that does nothing, on the App's real
// loop and the steady clock. A local server answers every request with a
// streamed reply that calls the tool, until the last one.
//
//   ToolReplyToNextRequest   time from the last byte of a reply that calls
//                            a tool (written on 127.0.0.1) to the next
//                            request arriving there, less the tool's own
//                            run; p50, p90 and max over 200 steps, and the
//                            medians of its three legs: the reply's end
//                            reaching the loop (reply_us), the call shown,
//                            run on its worker and answered until the next
//                            request is made (call_us, less the tool's
//                            run), and that request's worker connecting
//                            and the server reading it (send_us)
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/agent/agent_loop.hpp"
#include "app/chat/chat_screen.hpp"
#include "app/module_loader.hpp"
#include "app/quillmere_app.hpp"
#include "tui/terminal/driver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
constexpr int kSteps = 200;

class NullDriver final : public tui::Driver {
 public:
  void start() override {}
  void stop() override {}
  tui::Size size() const override { return {100, 40}; }
  void write(std::string_view) override {}
  void flush() override {}
  int input_fd() const override { return -1; }
  std::string read_input() override { return {}; }
  bool take_resize() override { return false; }
};

// Does nothing, and notes how long that took.
class NoOpTool final : public app::agent::Tool {
 public:
  explicit NoOpTool(std::vector<double>* work_us, std::mutex* mutex) : work_us_(work_us), mutex_(mutex) {}
  std::string name() const override { return "noop"; }
  std::string description() const override { return "Does nothing."; }
  json parameters() const override {
    return {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}, {"required", {"n"}}};
  }
  std::string preview(const json& args) const override { return std::to_string(args.value("n", 0)); }
  bool needs_approval(const json&, const app::agent::Workspace&) const override { return false; }
  app::agent::ToolOutcome run(const json& args, const app::agent::Workspace&, app::agent::CancelToken&) override {
    const auto start = Clock::now();
    app::agent::ToolOutcome out{"done", "step " + std::to_string(args.value("n", 0)), {}, false};
    const auto end = Clock::now();
    std::lock_guard lock(*mutex_);
    work_us_->push_back(std::chrono::duration<double, std::micro>(end - start).count());
    return out;
  }

 private:
  std::vector<double>* work_us_;
  std::mutex* mutex_;
};

std::string event(const json& j) { return "data: " + j.dump() + "\n\n"; }

std::string reply(int step) {
  std::string body = event({{"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", "Next."}}}}}}});
  if (step < kSteps) {
    body += event({{"choices",
                    {{{"index", 0},
                      {"delta",
                       {{"tool_calls",
                         {{{"index", 0}, {"id", "call_" + std::to_string(step)}, {"type", "function"},
                           {"function", {{"name", "noop"}, {"arguments", "{\"n\":" + std::to_string(step) + "}"}}}}}}}}}}}});
  }
  body += event({{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", step < kSteps ? "tool_calls" : "stop"}}}}});
  body += event({{"choices", json::array()}, {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 10}}}});
  body += "data: [DONE]\n\n";
  return body;
}

void ToolReplyToNextRequest(benchmark::State& state) {
  std::vector<double> gaps_us, reply_us, call_us, send_us;
  auto us = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<Clock::time_point> last_byte, arrived, seen, made;
    std::vector<double> work_us;
    httplib::Server server;
    server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
      int step = 0;
      {
        std::lock_guard lock(mutex);
        arrived.push_back(Clock::now());
        step = static_cast<int>(arrived.size());
      }
      auto body = std::make_shared<std::string>(reply(step));
      res.set_chunked_content_provider("text/event-stream", [&, body](std::size_t, httplib::DataSink& sink) {
        if (!sink.write(body->data(), body->size())) return false;
        {
          std::lock_guard lock(mutex);
          last_byte.push_back(Clock::now());
        }
        sink.done();
        return true;
      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    vesk::config::VeskConfig config;
    config.runtime.base_url = "http://127.0.0.1:" + std::to_string(port);
    config.runtime.model = "bench.gguf";
    tui::AppOptions options;
    options.driver = std::make_unique<NullDriver>();
    app::QuillmereApp host(std::move(options), {}, config);
    app::ModuleLoader loader(QM_LIB_DIR);
    app::ChatScreen* chat = nullptr;
    host.install_chat_screen(loader, {}, [&](app::ChatScreen& s) {
      auto registry = std::make_shared<app::agent::ToolRegistry>();
      registry->add(std::make_unique<NoOpTool>(&work_us, &mutex));
      app::agent::AgentOptions agent;
      agent.max_steps = kSteps + 10;
      agent.facts = {"/tmp", "bench", "2026-12-13"};
      app::agent::AgentLoop::attach(s, registry, app::agent::Workspace{"/tmp"}, agent);
      // The legs: when the loop sees each reply, and when each request is made.
      auto after = s.after_reply;
      s.after_reply = [after, &mutex, &seen](const app::ReplyResult& r) {
        {
          std::lock_guard lock(mutex);
          seen.push_back(Clock::now());
        }
        return after(r);
      };
      auto shape = s.shape_request;
      s.shape_request = [shape, &mutex, &made](app::ChatRequest& r) {
        {
          std::lock_guard lock(mutex);
          made.push_back(Clock::now());
        }
        shape(r);
      };
      auto ended = s.on_turn_ended;
      s.on_turn_ended = [&host, ended](bool completed) {
        ended(completed);
        host.exit();
      };
      chat = &s;
    });
    host.call_from_thread([&] { chat->submit("go"); });
    host.run(app::kChatScreen);
    server.stop();
    listener.join();

    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i + 1 < arrived.size() && i < last_byte.size() && i < work_us.size(); ++i) {
      gaps_us.push_back(us(last_byte[i], arrived[i + 1]) - work_us[i]);
      if (i + 1 < made.size() && i < seen.size()) {
        reply_us.push_back(us(last_byte[i], seen[i]));
        call_us.push_back(us(seen[i], made[i + 1]) - work_us[i]);
        send_us.push_back(us(made[i + 1], arrived[i + 1]));
      }
    }
  }
  if (gaps_us.size() < kSteps / 2) {
    state.SkipWithError("the turn did not run its steps");
    return;
  }
  std::sort(gaps_us.begin(), gaps_us.end());
  auto pct = [&](double p) { return gaps_us[static_cast<std::size_t>(p * (gaps_us.size() - 1))]; };
  state.counters["p50_us"] = pct(0.5);
  state.counters["p90_us"] = pct(0.9);
  state.counters["max_us"] = gaps_us.back();
  state.counters["steps"] = static_cast<double>(gaps_us.size());
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["reply_us"] = median(reply_us);
  state.counters["call_us"] = median(call_us);
  state.counters["send_us"] = median(send_us);
}
BENCHMARK(ToolReplyToNextRequest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
