// Frame costs of the UI framework, end to end through a headless App:
// layout, compositor, cell diff and escape output.
//
//   FullFrame_RichLog100k   a 200x60 screen filled by a RichLog of 100,000
//                           lines, every row changing every frame
//   SpinnerFrame            one cell changes (a spinner Static): bytes
//   LogScrollOneLine        a log at its end gets one more line: bytes
//   RichLogWrite_100k       one write into a log of 100,000 lines
//   IdleApp                 a real run() with a 1 s timer for 3 s: CPU time
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "richtext/text.hpp"
#include "tui/app.hpp"
#include "tui/builtin/rich_log.hpp"
#include "tui/builtin/static.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/testing/pilot.hpp"

namespace {

constexpr std::string_view kCss = R"(
LogScreen { layout: vertical; }
#log { height: 1fr; }
#spinner { dock: bottom; height: 1; padding: 0 1; color: #5f87ff; }
)";

constexpr const char* kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

class LogScreen : public tui::Screen {
 public:
  static const tui::TypeInfo TYPE;
  const tui::TypeInfo& type_info() const override { return TYPE; }
  explicit LogScreen(bool spinner) : spinner_(spinner) {}
  std::vector<std::unique_ptr<tui::Widget>> compose() override {
    std::vector<std::unique_ptr<tui::Widget>> v;
    tui::RichLogOptions o;
    o.widget.id = "log";
    v.push_back(std::make_unique<tui::RichLog>(o));
    if (spinner_) v.push_back(std::make_unique<tui::Static>("⠋ working", tui::WidgetOptions{"spinner", {}}));
    return v;
  }

 private:
  bool spinner_;
};
const tui::TypeInfo LogScreen::TYPE{"LogScreen", kCss, &tui::Screen::TYPE};

// A log line that differs from its neighbours in text, length and style,
// so that every row of a moved view changes nearly all its cells.
richtext::Text log_line(int i) {
  static constexpr const char* kWords[] = {
      "the transcript keeps every entry of the conversation",
      "Tool call: read_file src/app/main.cpp (124 lines)",
      "   indented assistant reply, wrapped to the width of the log view",
      "error: connection refused while waiting for the server",
      "thinking about the next step before answering the question that was asked"};
  richtext::Text t;
  std::string number = std::to_string(i);
  number.insert(0, 1, '[');
  number += "] ";
  t.append(number, i % 3 == 0 ? "bold #5f87ff" : "dim");
  t.append(kWords[i % 5], i % 2 ? "#d0d0d0" : "");
  return t;
}

std::unique_ptr<tui::Pilot> make_pilot(tui::Size size, bool spinner, int lines) {
  auto pilot = std::make_unique<tui::Pilot>(size, [spinner](tui::AppOptions o) {
    auto app = std::make_unique<tui::App>(std::move(o));
    app->install_screen("log", [spinner] { return std::make_unique<LogScreen>(spinner); });
    return app;
  });
  pilot->start("log");
  auto& log = pilot->app().screen().query_one<tui::RichLog>("#log");
  for (int i = 0; i < lines; ++i) log.write(log_line(i));
  pilot->run_until_idle();
  pilot->driver().take_output();
  return pilot;
}

void FullFrame_RichLog100k(benchmark::State& state) {
  auto pilot = make_pilot({200, 60}, false, 100000);
  auto& log = pilot->app().screen().query_one<tui::RichLog>("#log");
  std::size_t bytes = 0;
  int frame = 0;
  for (auto _ : state) {
    // Jump between two far-apart places: every row is new each frame.
    log.scroll_to(++frame % 2 ? 31337 : 77778, false);
    pilot->app().step(0.0);
    bytes += pilot->driver().take_output().size();
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(FullFrame_RichLog100k)->Unit(benchmark::kMicrosecond);

void SpinnerFrame(benchmark::State& state) {
  auto pilot = make_pilot({200, 60}, true, 1000);
  auto& spinner = pilot->app().screen().query_one<tui::Static>("#spinner");
  std::size_t bytes = 0;
  int frame = 0;
  for (auto _ : state) {
    spinner.update(std::string(kSpinner[++frame % 10]) + " working");
    pilot->app().step(0.0);
    bytes += pilot->driver().take_output().size();
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(SpinnerFrame)->Unit(benchmark::kMicrosecond);

void LogScrollOneLine(benchmark::State& state) {
  auto pilot = make_pilot({200, 60}, false, 1000);
  auto& log = pilot->app().screen().query_one<tui::RichLog>("#log");
  std::size_t bytes = 0;
  std::size_t one_line = 0;  // bytes of a lone line of this width, for scale
  int i = 1000;
  for (auto _ : state) {
    log.write(log_line(++i));  // the view is at the end: it follows, one row up
    pilot->app().step(0.0);
    bytes += pilot->driver().take_output().size();
  }
  for (const auto& seg : log.lines().back().segments()) one_line += seg.text.size();
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["text_bytes_of_line"] = static_cast<double>(one_line);
}
BENCHMARK(LogScrollOneLine)->Unit(benchmark::kMicrosecond);

// One more line into a log that already holds 100,000: the cost of a write
// must not grow with the log.
void RichLogWrite_100k(benchmark::State& state) {
  tui::RichLog log;
  log.set_layout_region({0, 0, 200, 60}, {0, 0, 200, 60}, tui::Size{200, 60});
  log.on_resize();
  int i = 0;
  for (; i < 100000; ++i) log.write(log_line(i));
  for (auto _ : state) log.write(log_line(++i));
  state.counters["lines"] = static_cast<double>(log.lines().size());
}
BENCHMARK(RichLogWrite_100k)->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A busy loop would burn ~3 s of CPU here; an idle one close to nothing.
void IdleApp(benchmark::State& state) {
  double cpu = 0;
  int ticks = 0;
  for (auto _ : state) {
    tui::AppOptions o;
    o.driver = std::make_unique<tui::HeadlessDriver>(tui::Size{80, 24});
    tui::App app(std::move(o));
    app.install_screen("log", [] { return std::make_unique<LogScreen>(false); });
    app.set_interval(1.0, [&] {
      if (++ticks == 3) app.exit();
    });
    const double before = cpu_seconds();
    app.run("log");
    cpu += cpu_seconds() - before;
  }
  state.counters["cpu_seconds"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["ticks"] = benchmark::Counter(ticks, benchmark::Counter::kAvgIterations);
}
BENCHMARK(IdleApp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
