// A streamed reply, from the socket to the terminal: the chat screen with
// the real transcript module, the real HTTP client and event decoder, and
// the App's real loop on the steady clock. A local server sends one
// answer line at a time (each "line-NNNN …\n"); the driver notes when the
// bytes of a frame that shows that line are flushed to the terminal.
//
//   StreamedLineToFrame   time from a line's send() on 127.0.0.1 to the
//                         flush of its frame; p50, p90 and max over 200
//                         lines sent 15 ms apart (a fast model's pace)
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/chat/chat_screen.hpp"
#include "app/module_loader.hpp"
#include "app/quillmere_app.hpp"
#include "tui/terminal/driver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 200;

// Times a frame: the moment flush() hands the terminal a frame that shows
// "line-NNNN" for the first time.
class TimingDriver final : public tui::Driver {
 public:
  void start() override {}
  void stop() override {}
  tui::Size size() const override { return {100, 40}; }
  void write(std::string_view bytes) override { pending_.append(bytes); }
  void flush() override {
    const auto now = Clock::now();
    for (auto at = pending_.find("line-"); at != std::string::npos; at = pending_.find("line-", at + 5)) {
      if (at + 9 > pending_.size()) break;
      const int n = std::atoi(pending_.substr(at + 5, 4).c_str());
      std::lock_guard lock(mutex_);
      shown_.emplace(n, now);  // the first frame only
    }
    pending_.clear();
  }
  int input_fd() const override { return -1; }
  std::string read_input() override { return {}; }
  bool take_resize() override { return false; }

  std::map<int, Clock::time_point> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::string pending_;
  std::mutex mutex_;
  std::map<int, Clock::time_point> shown_;
};

std::string event(const nlohmann::json& j) { return "data: " + j.dump() + "\n\n"; }

void StreamedLineToFrame(benchmark::State& state) {
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    std::mutex sent_mutex;
    std::map<int, Clock::time_point> sent;
    httplib::Server server;
    server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
        for (int i = 1; i <= kLines; ++i) {
          char line[96];
          std::snprintf(line, sizeof line, "line-%04d of the answer, with a few words after it\n", i);
          const std::string e = event({{"choices", {{{"index", 0}, {"delta", {{"content", line}}}}}}});
          {
            std::lock_guard lock(sent_mutex);
            sent[i] = Clock::now();
          }
          if (!sink.write(e.data(), e.size())) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        const std::string end = event({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()},
                                                     {"finish_reason", "stop"}}}}}) +
                                "data: [DONE]\n\n";
        sink.write(end.data(), end.size());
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
    auto driver = std::make_unique<TimingDriver>();
    TimingDriver* timing = driver.get();
    tui::AppOptions options;
    options.driver = std::move(driver);
    app::QuillmereApp host(std::move(options), {}, config);
    app::ModuleLoader loader(QM_LIB_DIR);
    app::ChatScreen* chat = nullptr;
    host.install_chat_screen(loader, {}, [&](app::ChatScreen& s) {
      s.on_turn_ended = [&host](bool) { host.exit(); };
      chat = &s;
    });
    host.call_from_thread([&] { chat->submit("go"); });
    host.run(app::kChatScreen);
    server.stop();
    listener.join();

    const auto shown = timing->shown();
    std::lock_guard lock(sent_mutex);
    for (const auto& [n, at] : sent) {
      const auto it = shown.find(n);
      if (it == shown.end()) continue;
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(it->second - at).count());
    }
  }
  if (latencies_ms.empty()) {
    state.SkipWithError("no line reached the terminal");
    return;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto pct = [&](double p) { return latencies_ms[static_cast<std::size_t>(p * (latencies_ms.size() - 1))]; };
  state.counters["p50_ms"] = pct(0.5);
  state.counters["p90_ms"] = pct(0.9);
  state.counters["max_ms"] = latencies_ms.back();
  state.counters["lines"] = static_cast<double>(latencies_ms.size());
}
BENCHMARK(StreamedLineToFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
