// The demo screen run headless: its layout pinned as literal screens, its
// timer and worker feeding the log, and its keys.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "framework_demo/demo_screen.hpp"
#include "tui/builtin/rich_log.hpp"
#include "examples/framework_demo/demo_screens.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/testing/pilot.hpp"
#include "tui/screen_expect.hpp"
#include "tui/vterm_screen.hpp"

namespace {

using tui::testing::expect_screen;

constexpr auto kAccent = richtext::Color::rgb(0x5f, 0x87, 0xff);

std::unique_ptr<tui::Pilot> start_demo(tui::Size size, bool worker = false, double worker_seconds = 1.3) {
  demo::DemoOptions d;
  d.worker = worker;
  d.worker_seconds = worker_seconds;
  auto pilot = std::make_unique<tui::Pilot>(
      size, [d](tui::AppOptions o) { return std::make_unique<demo::DemoApp>(std::move(o), d); });
  pilot->start("demo");
  return pilot;
}

std::string row(const tui::Pilot& pilot, int y) {
  return tui::testing::screen_rows(pilot.screen_text(true)).at(static_cast<std::size_t>(y));
}

TEST(DemoScreenTest, LayoutAtEachSize) {
  struct Case {
    const char* name;
    tui::Size start;
    std::optional<tui::Size> resize;
    const char* expected;
  };
  const Case cases[] = {
      {"80x24", {80, 24}, std::nullopt, demo_screens::kDemo80x24},
      {"40x12", {40, 12}, std::nullopt, demo_screens::kDemo40x12},
      {"shrunk to 40x12", {80, 24}, tui::Size{40, 12}, demo_screens::kDemo40x12},
      {"grown to 80x24", {40, 12}, tui::Size{80, 24}, demo_screens::kDemo80x24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pilot = start_demo(c.start);
    if (c.resize) pilot->resize(c.resize->width, c.resize->height);
    expect_screen(*pilot, c.expected);
  }
}

TEST(DemoScreenTest, HeaderAndBoxWearTheAccentColour) {
  auto pilot = start_demo({80, 24});
  EXPECT_EQ(pilot->style_at(1, 0).color(), kAccent);   // header label
  EXPECT_EQ(pilot->style_at(14, 6).color(), kAccent);  // box corner
  EXPECT_EQ(pilot->style_at(65, 12).color(), kAccent); // opposite corner
  EXPECT_TRUE(pilot->style_at(17, 8).bold());          // "[bold]Quillmere[/]"
  EXPECT_FALSE(pilot->style_at(27, 8).bold());
}

TEST(DemoScreenTest, TimerFeedsTheLogOnTheAppClock) {
  auto pilot = start_demo({80, 24});
  pilot->advance(0.49);
  EXPECT_EQ(row(*pilot, 19), "");
  pilot->advance(0.51);  // t = 1.0: two ticks of 0.5 s
  EXPECT_EQ(row(*pilot, 18), " log ready");
  EXPECT_EQ(row(*pilot, 19), " tick 1");
  EXPECT_EQ(row(*pilot, 20), " tick 2");
  EXPECT_EQ(pilot->style_at(1, 19).color(), kAccent);
  EXPECT_NE(row(*pilot, 23).find("ticks 2 "), std::string::npos);

  // Past the log's five rows it follows the end.
  pilot->advance(2.0);
  EXPECT_EQ(row(*pilot, 18), " tick 2");
  EXPECT_EQ(row(*pilot, 22), " tick 6");

  // Everything written on the way, replayed, shows the last frame.
  tui::testing::VirtualTerminal vt(80, 24);
  vt.feed(pilot->output());
  EXPECT_EQ(vt.mismatch(pilot->frame(), richtext::ColorSystem::truecolor), "");
}

TEST(DemoScreenTest, WorkerThreadsPostLinesThroughCallFromThread) {
  auto pilot = start_demo({80, 24}, /*worker=*/true, /*worker_seconds=*/0.005);
  auto& log = pilot->app().screen().query_one<tui::RichLog>("#demo-log");
  // The worker sleeps on the App's clock: once it is asleep, each move
  // wakes it for one line.
  ASSERT_TRUE(pilot->run_until_idle(/*wait_for_workers=*/true));
  for (int i = 0; i < 3; ++i) pilot->advance(0.005);
  ASSERT_GE(log.lines().size(), 4u);
  EXPECT_EQ(log.lines()[1].text(), "worker line 1 via call_from_thread");
  EXPECT_EQ(log.lines()[3].text(), "worker line 3 via call_from_thread");
  pilot->press("q");
  EXPECT_TRUE(pilot->app().exit_requested());
}

TEST(DemoScreenTest, QAndCtrlCQuitOtherKeysChangeNothing) {
  for (const char* key : {"q", "ctrl+c"}) {
    SCOPED_TRACE(key);
    auto pilot = start_demo({80, 24});
    const std::string before = pilot->screen_text();
    pilot->press({"x", "1", "enter", "escape"});
    EXPECT_FALSE(pilot->app().exit_requested());
    EXPECT_EQ(pilot->screen_text(), before);
    pilot->press(key);
    EXPECT_TRUE(pilot->app().exit_requested());
    EXPECT_EQ(pilot->app().return_code(), 0);
  }
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Not a speed test: a loop that polls instead of sleeping until the next
// tick burns the whole second between four ticks; an idle one nearly
// nothing. The run ends at the fourth tick, however late a loaded machine
// delivers it.
TEST(DemoScreenTest, RealLoopSleepsBetweenTimerTicks) {
  demo::DemoOptions d;
  d.worker = false;
  d.tick_seconds = 0.25;
  tui::AppOptions o;
  o.driver = std::make_unique<tui::HeadlessDriver>(tui::Size{80, 24});
  demo::DemoApp app(std::move(o), d);
  int ticks = -1;
  app.set_interval(0.05, [&] {
    ticks = dynamic_cast<demo::DemoScreen&>(app.screen()).ticks();
    if (ticks >= 4) app.exit(3);
  });
  app.set_timer(60.0, [&] { app.exit(4); });  // the ticks stopped coming
  const double before = cpu_seconds();
  EXPECT_EQ(app.run("demo"), 3);
  const double used = cpu_seconds() - before;
  EXPECT_GE(ticks, 4);
  EXPECT_LT(used, 0.3) << "CPU seconds used by four ticks a quarter second apart";
}

TEST(DemoScreenTest, HeaderRuleFillsWhatTheLabelLeaves) {
  struct Case {
    int width;
    int rule;
  };
  for (const auto c : {Case{80, 64}, Case{17, 1}, Case{16, 0}, Case{10, 0}, Case{0, 64}}) {
    SCOPED_TRACE(c.width);
    std::string expected = "\xF0\x9F\x8F\xA0 Quillmere ";
    for (int i = 0; i < c.rule; ++i) expected += "\xE2\x94\x80";
    EXPECT_EQ(demo::header_text(c.width), expected);
  }
}

}  // namespace
