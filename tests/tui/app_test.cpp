// App: timers, screens, run() and its exits, errors from every kind of
// handler, workers and call_from_thread, resize, frames on the terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tui/screen_expect.hpp"
#include "tui/test_widgets.hpp"
#include "tui/app.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/testing/pilot.hpp"
#include "tui/vterm_screen.hpp"

namespace tui {
namespace {

using testing::Fill;
using testing::kids;
using testing::TestScreen;

// A screen whose hooks are given as functions.
class HookScreen : public TestScreen {
 public:
  using TestScreen::TestScreen;
  // Each hook is optional, and an empty function makes that hook do nothing. The screen passes
  // itself so a hook can set timers, workers or actions on it.
  std::function<void(HookScreen&)> mount, unmount, resize;
  // Returned as they are by bindings(), so a test can bind keys to actions it adds.
  std::vector<Binding> binds;
  void on_mount() override {
    if (mount) mount(*this);
  }
  void on_unmount() override {
    if (unmount) unmount(*this);
  }
  void on_resize() override {
    if (resize) resize(*this);
  }
  std::vector<Binding> bindings() const override { return binds; }
};

// Builds a screen from a compose function and a mount hook. The unique_ptr can be installed as a
// single instance.
std::unique_ptr<HookScreen> hook_screen(std::function<void(HookScreen&)> mount, TestScreen::Compose compose = {}) {
  auto s = std::make_unique<HookScreen>(std::move(compose));
  s->mount = std::move(mount);
  return s;
}

// --- timers ------------------------------------------------------------------

struct IntervalCase {
  // In a one-jump case the clock is moved by the whole advance and a single step(0) must fire
  // every elapsed period. Otherwise the pilot steps the clock itself.
  const char* name;
  double interval, advance;
  int fires;
  bool one_jump;  // clock moved at once and one loop turn taken, vs. the pilot's stepping
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class AppIntervals : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(AppIntervals, FireOncePerElapsedPeriod) {
  const auto& c = GetParam();
  Pilot pilot({10, 2});
  int fires = 0;
  pilot.app().install_screen("main", hook_screen([&](HookScreen& s) { s.set_interval(c.interval, [&] { ++fires; }); }));
  pilot.start("main");
  // Worked counts: a 0.3 s interval over 1.0 s fires at 0.3, 0.6 and 0.9, which is 3. A 0.5 s
  // interval over 0.49 s never reaches its first deadline and fires 0 times.
  if (c.one_jump) {
    pilot.clock().advance(c.advance);
    pilot.app().step(0);
  } else {
    pilot.advance(c.advance);
  }
  EXPECT_EQ(fires, c.fires);
}

// The case names become the test-name suffixes.
INSTANTIATE_TEST_SUITE_P(Periods, AppIntervals,
                         ::testing::Values(IntervalCase{"TenthOfASecondPiloted", 0.1, 1.0, 10, false},
                                           IntervalCase{"TenthOfASecondInOneJump", 0.1, 1.0, 10, true},
                                           IntervalCase{"QuarterSecond", 0.25, 1.0, 4, true},
                                           IntervalCase{"NotAMultiple", 0.3, 1.0, 3, false},
                                           IntervalCase{"JustShortOfTheFirst", 0.5, 0.49, 0, true},
                                           IntervalCase{"ManyPeriods", 0.1, 30.0, 300, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(AppTimers, TimersFireInDeadlineOrderAcrossTimers) {
  for (const bool one_jump : {false, true}) {
    SCOPED_TRACE(one_jump ? "one jump" : "piloted");
    Pilot pilot({10, 2});
    std::string order;
    std::vector<double> times;
    pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
      s.set_interval(0.2, [&] { order += 'a', times.push_back(pilot.clock().now()); });
      s.set_interval(0.3, [&] { order += 'b', times.push_back(pilot.clock().now()); });
    }));
    pilot.start("main");
    if (one_jump) {
      pilot.clock().advance(0.6);
      pilot.app().step(0);
    } else {
      pilot.advance(0.6);
    }
    EXPECT_EQ(order, "abaab");  // 0.2 0.3 0.4 0.6 0.6, ties in creation order
    // Only when piloted does each callback see its own deadline. In one jump the clock already
    // reads 0.6 before the step, so times are checked only in the piloted run.
    if (!one_jump) {
      ASSERT_EQ(times.size(), 5u);
      const double want[] = {0.2, 0.3, 0.4, 0.6, 0.6};
      for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(times[i], want[i], 1e-9);
    }
  }
}

TEST(AppTimers, OneShotFiresOnceAndStopEndsAnInterval) {
  Pilot pilot({10, 2});
  int once = 0, ticks = 0;
  Timer* interval = nullptr;
  pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
    // set_timer returns the timer, already active before the app has started stepping.
    Timer& t = s.set_timer(0.5, [&] { ++once; });
    EXPECT_TRUE(t.active());
    interval = &s.set_interval(0.1, [&] {
      // The interval stops itself from inside its own third tick, at 0.3 s. Once the one-shot has
      // fired at 0.5 s no timer is left, so next_deadline() is empty.
      if (++ticks == 3) interval->stop();
    });
  }));
  pilot.start("main");
  pilot.advance(2.0);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(interval->active());
  EXPECT_FALSE(pilot.app().next_deadline().has_value());
}

TEST(AppTimers, TimerRepaintsBetweenTicks) {
  Pilot pilot({10, 2});
  int n = 0;
  pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
    // Each tick rewrites the Fill's character. Reading the screen after each 0.1 s advance shows
    // that a frame is drawn between ticks, not once at the end.
    s.set_interval(0.1, [&s, &n] { s.query_one<Fill>("#f").set_char(static_cast<char>('0' + ++n)); });
  }, [] { return kids(std::make_unique<Fill>("f", '0')); }));
  pilot.start("main");
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    pilot.advance(0.1);
    seen += pilot.screen_text().substr(0, 1);
  }
  EXPECT_EQ(seen, "123");
}

// --- screens -----------------------------------------------------------------

TEST(AppScreens, SwitchScreenStopsTheOldScreensTimersAndUnmountsIt) {
  Pilot pilot({10, 2});
  int ticks = 0;
  bool unmounted = false;
  // Installed as a factory that builds a fresh HookScreen with a 0.1 s interval. Over 0.35 s that
  // interval ticks three times.
  pilot.app().install_screen("a", [&] {
    auto a = hook_screen([&](HookScreen& s) { s.set_interval(0.1, [&] { ++ticks; }); },
                         [] { return kids(std::make_unique<Fill>("fa", 'a')); });
    a->unmount = [&](HookScreen&) { unmounted = true; };
    return a;
  });
  pilot.app().install_screen("b", [] { return std::make_unique<TestScreen>([] { return kids(std::make_unique<Fill>("fb", 'b')); }); });
  pilot.start("a");
  pilot.advance(0.35);
  EXPECT_EQ(ticks, 3);
  pilot.app().switch_screen("b");
  pilot.run_until_idle();
  pilot.advance(1.0);
  // The extra second after the switch adds no ticks, so the old screen's interval no longer runs.
  // Switching to a name never installed throws std::out_of_range.
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(unmounted);
  testing::expect_screen(pilot, R"(
bbbbbbbbbb
)");
  EXPECT_THROW(pilot.app().switch_screen("nowhere"), std::out_of_range);
}

TEST(AppScreens, AnActionMaySwitchAwayFromItsOwnScreen) {
  Pilot pilot({10, 2});
  auto a = hook_screen({}, [] { return kids(std::make_unique<Fill>("fa", 'a')); });
  a->binds = {{"n", "next", "", false}};
  HookScreen* raw = a.get();
  a->add_action("next", [raw] {
    raw->app().switch_screen("b");
    raw->query_one("#fa");  // the old screen is still alive until the turn ends
  });
  pilot.app().install_screen("a", std::move(a));
  pilot.app().install_screen("b", [] { return std::make_unique<TestScreen>([] { return kids(std::make_unique<Fill>("fb", 'b')); }); });
  pilot.start("a");
  pilot.press("n");
  // No recorded error means the query on the old screen, made after switch_screen, still found its
  // widget.
  EXPECT_EQ(pilot.app().error(), "");
  testing::expect_screen(pilot, R"(
bbbbbbbbbb
)");
}

TEST(AppScreens, AnInstalledInstanceIsSuspendedWhileAwayAndMountedOnce) {
  Pilot pilot({10, 2});
  int mounts = 0, ticks = 0, unmounts = 0;
  std::atomic<int> worker_rounds{0};
  // Installed as an instance, not a factory, so the same screen object comes back on the return
  // switch. Timeline: a tick at 0.5, and the switch away at 0.75. Over the 2 s away the worker
  // wakes at 1.0 and 2.0 for two rounds while the timer waits with 0.25 s left. Back on the
  // screen, ticks land at +0.25, +0.75 and +1.25, giving 2 then 4.
  auto a = hook_screen([&](HookScreen& s) {
    ++mounts;
    s.set_interval(0.5, [&] { ++ticks; });
    s.run_worker([&] {
      while (worker_sleep(1.0)) ++worker_rounds;
    });
  }, [] { return kids(std::make_unique<Fill>("fa", 'a')); });
  a->unmount = [&](HookScreen&) { ++unmounts; };
  pilot.app().install_screen("a", std::move(a));
  pilot.app().install_screen("b", [] { return std::make_unique<TestScreen>(); });
  pilot.start("a");
  ASSERT_TRUE(pilot.run_until_idle(true));  // the worker reaches its first sleep
  Screen* first = &pilot.app().screen();
  pilot.advance(0.75);
  EXPECT_EQ(ticks, 1);
  pilot.app().switch_screen("b");
  pilot.advance(2.0);  // away: its timer pauses, its worker goes on
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(worker_rounds.load(), 2);
  EXPECT_EQ(unmounts, 0);
  pilot.app().switch_screen("a");
  pilot.run_until_idle();
  EXPECT_EQ(&pilot.app().screen(), first);
  EXPECT_EQ(mounts, 1);  // a second on_mount would start a second timer and worker
  EXPECT_EQ(first->children().size(), 1u);  // composed once
  pilot.advance(0.25);  // the paused timer keeps its phase: 0.25 s were left
  EXPECT_EQ(ticks, 2);
  pilot.advance(1.0);
  EXPECT_EQ(ticks, 4);
  testing::expect_screen(pilot, R"(
aaaaaaaaaa
)");
  // Only shutdown unmounts the instance: its one unmount comes here, not at either switch.
  pilot.app().shutdown();
  EXPECT_EQ(unmounts, 1);
}

TEST(AppScreens, PushKeepsTheScreenBelowAndPopUnmountsTheTopOne) {
  Pilot pilot({10, 2});
  bool top_unmounted = false;
  pilot.app().install_screen("a", hook_screen({}, [] { return kids(std::make_unique<Fill>("fa", 'a')); }));
  pilot.app().install_screen("b", [&] {
    auto s = hook_screen({}, [] { return kids(std::make_unique<Fill>("fb", 'b')); });
    s->unmount = [&](HookScreen&) { top_unmounted = true; };
    return s;
  });
  pilot.start("a");
  // The pushed screen hides the one below, which is neither unmounted nor rebuilt. Popping
  // unmounts the top and shows the lower screen again. Popping the last screen throws
  // std::logic_error.
  pilot.app().push_screen("b");
  pilot.run_until_idle();
  testing::expect_screen(pilot, "bbbbbbbbbb");
  pilot.app().pop_screen();
  pilot.run_until_idle();
  EXPECT_TRUE(top_unmounted);
  testing::expect_screen(pilot, "aaaaaaaaaa");
  EXPECT_THROW(pilot.app().pop_screen(), std::logic_error);
}

// --- run() ----------------------------------------------------------------------

struct RunResult {
  // The App owns the driver, so the raw driver pointer stays valid only while `app` is held in the
  // result.
  int code;
  std::string error, stderr_text;
  HeadlessDriver* driver;
  std::unique_ptr<App> app;  // owns the driver
};

// Runs an App over a headless driver with `input` waiting to be read.
RunResult run_app(std::unique_ptr<Screen> screen, std::string_view input, std::shared_ptr<Clock> clock = nullptr) {
  auto driver = std::make_unique<HeadlessDriver>(Size{10, 3});
  HeadlessDriver* d = driver.get();
  // Input queued before run() is read as key presses once the loop starts.
  d->feed_input(input);
  AppOptions options;
  options.driver = std::move(driver);
  // Without a given clock a ManualClock is used, which nothing here advances. Time-based events
  // therefore never come due unless a real clock is passed.
  options.clock = clock ? std::move(clock) : std::make_shared<ManualClock>();
  auto app = std::make_unique<App>(std::move(options));
  app->install_screen("main", std::move(screen));
  ::testing::internal::CaptureStderr();
  // run() returns only once the app exits or fails, with the exit code. Everything written to
  // stderr meanwhile is captured.
  const int code = app->run("main");
  std::string error = app->error();
  // The stderr capture is read after run() has finished, so it includes any error report printed
  // on the way out.
  return {code, std::move(error), ::testing::internal::GetCapturedStderr(), d, std::move(app)};
}

TEST(AppRun, ExitCodeIsWhatRunReturns) {
  // Input "xq": 'x' matches no binding and is ignored, then 'q' runs "bye", which exits with 42.
  // The driver is started once and is no longer active afterwards.
  auto s = hook_screen({});
  HookScreen* raw = s.get();
  s->binds = {{"q", "bye", "", false}};
  s->add_action("bye", [raw] { raw->app().exit(42); });
  const auto r = run_app(std::move(s), "xq");
  EXPECT_EQ(r.code, 42);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_FALSE(r.driver->active());
  EXPECT_EQ(r.driver->start_calls(), 1);
}

struct ErrorCase {
  const char* name;
  // Each case arms a different source of the exception: a key action, on_mount, a queued call, a
  // timer or a worker run on the UI thread.
  std::function<void(HookScreen&)> arm;  // makes the screen throw "boom"
  const char* input;                     // "k" runs the throwing action
  bool real_clock;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class AppErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AppErrors, EndTheRunWithCodeOneAndTheTerminalRestored) {
  const auto& c = GetParam();
  // The case is captured by reference, which holds because the parameter lives for the whole test.
  auto s = hook_screen([&c](HookScreen& self) { c.arm(self); });
  s->binds = {{"k", "explode", "", false}};
  s->add_action("explode", [] { throw std::runtime_error("boom"); });
  // Only the timer case needs time to pass by itself, since run() does not advance a ManualClock.
  // That case alone gets a steady clock.
  const auto r = run_app(std::move(s), c.input, c.real_clock ? std::make_shared<SteadyClock>() : nullptr);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.error, "boom");
  EXPECT_NE(r.stderr_text.find("boom"), std::string::npos) << r.stderr_text;
  EXPECT_FALSE(r.driver->active());
  // Whatever threw, run() returns 1, keeps the message, prints it to stderr and stops the driver
  // at least once.
  EXPECT_GE(r.driver->stop_calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AppErrors,
    ::testing::Values(ErrorCase{"KeyBinding", [](HookScreen&) {}, "k", false},
                      ErrorCase{"OnMount", [](HookScreen&) { throw std::runtime_error("boom"); }, "", false},
                      ErrorCase{"QueuedCall",
                                [](HookScreen& s) { s.app().call_from_thread([] { throw std::runtime_error("boom"); }); },
                                "", false},
                      ErrorCase{"Timer", [](HookScreen& s) { s.set_timer(0.001, [] { throw std::runtime_error("boom"); }); },
                                "", true},
                      ErrorCase{"UiThreadWorker",
                                [](HookScreen& s) { s.run_worker([] { throw std::runtime_error("boom"); }, false); },
                                "", false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// --- threads -------------------------------------------------------------------

TEST(AppThreads, WorkerExceptionEndsTheRun) {
  // A worker on its own thread that throws also ends run() with code 1 and its message as the
  // app's error.
  auto s = hook_screen([](HookScreen& self) { self.run_worker([] { throw std::runtime_error("worker boom"); }); });
  const auto r = run_app(std::move(s), "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.error, "worker boom");
  EXPECT_FALSE(r.driver->active());
}

TEST(AppThreads, CallFromThreadRunsOnUiThread) {
  Pilot pilot({10, 2});
  // Inside the worker, App::current() is null and the thread differs from this one. Inside each
  // queued call it is the app and the thread is this one.
  const auto ui = std::this_thread::get_id();
  std::atomic<bool> worker_elsewhere{false};
  std::vector<int> order;  // touched only on the UI thread
  bool all_on_ui = true;
  App* current_in_call = nullptr;
  pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
    s.run_worker([&, app = &s.app()] {
      worker_elsewhere = std::this_thread::get_id() != ui && App::current() == nullptr;
      for (int i = 0; i < 50; ++i) {
        app->call_from_thread([&, i] {
          all_on_ui = all_on_ui && std::this_thread::get_id() == ui;
          current_in_call = App::current();
          order.push_back(i);
        });
      }
    });
  }));
  pilot.start("main");
  // Waiting for idle covers the worker's end and all 50 queued calls, which must have run in the
  // order they were queued.
  ASSERT_TRUE(pilot.run_until_idle(true));
  EXPECT_TRUE(worker_elsewhere);
  EXPECT_TRUE(all_on_ui);
  EXPECT_EQ(current_in_call, &pilot.app());
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(pilot.app().workers_busy());
}

TEST(AppThreads, ShutdownCancelsSleepingWorkersAndDetachesStuckOnes) {
  // Shared pointers keep the flags alive for the detached stuck thread, which may run on after the
  // Pilot and its App are destroyed at the end of the block.
  auto stuck_release = std::make_shared<std::atomic<bool>>(false);
  auto stuck_ended = std::make_shared<std::atomic<bool>>(false);
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  Worker* sleeper = nullptr;
  Worker* stuck = nullptr;
  {
    // The join timeout is all the time the cancelled sleeper gets to wake
    // and end, and what shutdown spends on the stuck one: generous, so that
    // a loaded machine's scheduling cannot make the sleeper miss it.
    Pilot pilot({10, 2}, [](AppOptions o) {
      o.worker_join_timeout = 1.0;
      return std::make_unique<App>(std::move(o));
    });
    pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
      // The sleeper loops while worker_sleep returns true. Once cancelled it records whether
      // worker_cancelled() reports the cancel.
      sleeper = &s.run_worker([saw_cancel] {
        while (worker_sleep(60.0)) {
        }
        *saw_cancel = worker_cancelled();
      });
      // Owned by the App, not the screen: a screen whose worker never ends
      // is deliberately never freed, which a leak checker would report.
      stuck = &s.app().run_worker([stuck_release, stuck_ended] {
        while (!*stuck_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        *stuck_ended = true;
      });
    }));
    pilot.start("main");
    EXPECT_TRUE(pilot.app().workers_busy());
    // Shutdown cancels both workers. The sleeper wakes and ends within the one-second join
    // timeout, while the stuck worker ignores cancelling and is left running.
    pilot.app().shutdown();
    EXPECT_TRUE(sleeper->is_finished());
    EXPECT_TRUE(sleeper->is_cancelled());
    EXPECT_FALSE(stuck->is_finished());  // shutdown did not wait for it
    EXPECT_TRUE(stuck->is_cancelled());
  }
  EXPECT_TRUE(*saw_cancel);
  *stuck_release = true;  // let the detached thread end before the test does
  // Bounded wait so that a thread that never ends fails the test instead of hanging it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!*stuck_ended && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*stuck_ended);
}

TEST(AppThreads, WorkerSleepsFollowTheAppsClockAndEachWakeRunsToTheNextSleep) {
  Pilot pilot({10, 2});
  std::vector<double> woke_at;  // touched only on the UI thread
  const std::atomic<bool>* flag = nullptr;
  pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
    s.run_worker([&, app = &s.app()] {
      // The cancel flag is taken inside the worker. Outside any worker worker_cancel_flag()
      // returns null.
      flag = worker_cancel_flag();
      for (int i = 0; i < 120 && worker_sleep(1.0); ++i) {
        // Real-time work after each wake (a request, a child process).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double t = app->clock().now();
        app->call_from_thread([&, t] { woke_at.push_back(t); });
      }
    });
  }));
  pilot.start("main");
  ASSERT_TRUE(pilot.run_until_idle(true));
  EXPECT_TRUE(pilot.app().workers_busy());  // asleep on the clock, not finished
  // With no timers, the only deadline is the worker's first wake at clock time 1.0.
  EXPECT_EQ(pilot.app().next_deadline(), std::optional<double>(1.0));
  const auto started = std::chrono::steady_clock::now();
  // Each wake runs the worker up to its next sleep before the pilot moves on. So 119.5 s gives 119
  // wakes, and the last 0.5 s gives the 120th, after which the loop ends and the worker finishes.
  EXPECT_TRUE(pilot.advance(119.5));
  EXPECT_EQ(woke_at.size(), 119u);
  EXPECT_TRUE(pilot.advance(0.5));
  // Not two minutes of real sleeping; the bound leaves a loaded machine room.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  ASSERT_EQ(woke_at.size(), 120u);
  // The recorded times are exactly 1, 2, …, 120 because the ManualClock stands at each deadline
  // while the worker runs.
  for (std::size_t i = 0; i < woke_at.size(); ++i) EXPECT_DOUBLE_EQ(woke_at[i], static_cast<double>(i + 1));
  EXPECT_FALSE(pilot.app().workers_busy());
  EXPECT_NE(flag, nullptr);
  EXPECT_EQ(worker_cancel_flag(), nullptr);  // not a worker here
}

TEST(AppThreads, ExitEndsAWorkerSleepingOnTheClockAtOnceAndRaisesItsCancelFlag) {
  Pilot pilot({10, 2});
  auto raised = std::make_shared<std::atomic<bool>>(false);
  Worker* w = nullptr;
  pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
    w = &s.run_worker([raised] {
      const std::atomic<bool>* flag = worker_cancel_flag();
      worker_sleep(3600.0);
      *raised = flag && flag->load();
    });
  }));
  pilot.start("main");
  ASSERT_TRUE(pilot.run_until_idle(true));
  // ctrl+c requests an exit. The later shutdown must cancel the hour-long sleep at once and raise
  // the flag the worker took before sleeping.
  pilot.press("ctrl+c");
  ASSERT_TRUE(pilot.app().exit_requested());
  // Woken at once rather than after its hour: finished within the join
  // timeout (else shutdown would have detached it unfinished).
  pilot.app().shutdown();
  EXPECT_TRUE(w->is_finished());
  EXPECT_TRUE(*raised);
}

TEST(AppWorkers, UiThreadWorkerRunsQueuedOnTheUiThread) {
  Pilot pilot({10, 2});
  const auto ui = std::this_thread::get_id();
  bool ran_on_ui = false;
  Worker* w = nullptr;
  pilot.app().install_screen("main", hook_screen([&](HookScreen& s) {
    // Passing false queues the worker to run on the UI thread, where worker_cancelled() still
    // reports false.
    w = &s.run_worker([&] { ran_on_ui = std::this_thread::get_id() == ui && !worker_cancelled(); }, false);
    EXPECT_FALSE(w->is_finished());  // queued, not run inside on_mount
  }));
  pilot.start("main");
  EXPECT_TRUE(ran_on_ui);
  EXPECT_TRUE(w->is_finished());
}

// --- resize and frames --------------------------------------------------------------

TEST(AppResize, OnResizeReachesTheScreenAndWidgetsWhoseSizeChanged) {
  // Counts on_resize calls so each widget's resizes can be checked apart from the screen's.
  struct Counter : Fill {
    using Fill::Fill;
    void on_resize() override { ++resizes; }
    int resizes = 0;
  };
  Pilot pilot({10, 4});
  // On 10x4, #fixed is 4x1 and #grow takes the remaining 10x3. After resizing to 12x6, #fixed
  // keeps 4x1 and gets no on_resize, while #grow becomes 12x5.
  pilot.app().add_css("#fixed { width: 4; height: 1; } #grow { height: 1fr; }", "case");
  int screen_resizes = 0;
  auto s = hook_screen({}, [] { return kids(std::make_unique<Counter>("fixed", 'f'), std::make_unique<Counter>("grow", 'g')); });
  s->resize = [&](HookScreen&) { ++screen_resizes; };
  pilot.app().install_screen("main", std::move(s));
  pilot.start("main");
  auto& fixed = pilot.app().screen().query_one<Counter>("#fixed");
  auto& grow = pilot.app().screen().query_one<Counter>("#grow");
  EXPECT_EQ(screen_resizes, 1);  // the first layout gives every widget its size
  EXPECT_EQ(fixed.resizes, 1);
  pilot.resize(12, 6);
  EXPECT_EQ(screen_resizes, 2);
  EXPECT_EQ(fixed.resizes, 1);
  EXPECT_EQ(grow.resizes, 2);
  EXPECT_EQ(pilot.app().size(), (Size{12, 6}));
  EXPECT_EQ(grow.size(), (Size{12, 5}));
}

TEST(AppFrames, AnIdleAppWritesNothing) {
  Pilot pilot({10, 3});
  pilot.app().install_screen("main", hook_screen({}, [] { return kids(std::make_unique<Fill>("f", 'f')); }));
  pilot.start("main");
  // The first frame has been written. After that, steps and clock advances with no pending work
  // must add no bytes.
  const std::size_t written = pilot.output().size();
  EXPECT_GT(written, 0u);
  EXPECT_FALSE(pilot.app().has_pending_work());
  for (int i = 0; i < 5; ++i) pilot.app().step(0);
  pilot.advance(10);
  EXPECT_EQ(pilot.output().size(), written);
}

TEST(AppFrames, OnlyVisibleRowsOfDirtyWidgetsAreRendered) {
  Pilot pilot({20, 6});
  // The header takes one of the six rows, so the 100000-row log shows five and renders only those
  // five.
  pilot.app().add_css("#head { dock: top; height: 1; }", "case");
  pilot.app().install_screen("main", hook_screen({}, [] {
    return kids(std::make_unique<Fill>("head", 'h'), std::make_unique<testing::Rows>("log", 100000));
  }));
  pilot.start("main");
  auto& log = pilot.app().screen().query_one<testing::Rows>("#log");
  EXPECT_EQ(log.rendered, 5);
  pilot.app().screen().query_one<Fill>("#head").set_char('H');
  pilot.run_until_idle();
  EXPECT_EQ(log.rendered, 5);  // its cached rows were reused
  EXPECT_EQ(pilot.screen_text().substr(0, 4), "HHHH");
  // Scrolling by one renders the five visible rows again, bringing the count from 5 to 10.
  log.scroll_relative(1);
  pilot.run_until_idle();
  EXPECT_EQ(log.rendered, 10);
}

TEST(AppFrames, ReplayOfEverythingWrittenEqualsTheLastFrame) {
  Pilot pilot({16, 6});
  pilot.app().add_css("#head { dock: top; height: 1; background: #5f87ff; } #box { height: 3; border: round #ff0000; }",
                      "case");
  pilot.app().install_screen("main", hook_screen({}, [] {
    return kids(std::make_unique<Fill>("head", 'h'), std::make_unique<Fill>("box", 'x'),
                std::make_unique<testing::Rows>("log", 50));
  }));
  pilot.start("main");
  auto& log = pilot.app().screen().query_one("#log");
  const std::vector<std::function<void()>> steps = {
      [&] { log.scroll_relative(1); },  [&] { log.scroll_relative(5); },
      [&] { pilot.resize(20, 8); },     [&] { log.scroll_relative(-2); },
      [&] { pilot.scroll(2, 6, Pilot::Wheel::down); },
  };
  // After each step, all bytes written so far are replayed into a fresh terminal of the current
  // size, including after the resize. The replay must equal the app's current frame in truecolor.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i]();
    pilot.run_until_idle();
    const Size size = pilot.app().size();
    testing::VirtualTerminal vt(size.width, size.height);
    vt.feed(pilot.output());
    EXPECT_EQ(vt.mismatch(pilot.frame(), richtext::ColorSystem::truecolor), "");
  }
}

TEST(AppFrames, ScrollingAFullWidthLogByOneLineSendsAboutOneLine) {
  Pilot pilot({80, 24});
  pilot.app().install_screen("main", hook_screen({}, [] { return kids(std::make_unique<testing::Rows>("log", 1000)); }));
  pilot.start("main");
  auto& log = pilot.app().screen().query_one("#log");
  const std::size_t before = pilot.output().size();
  log.scroll_relative(1);
  pilot.run_until_idle();
  const std::size_t scrolled = pilot.output().size() - before;
  // One new row of 80 cells and its colours, plus the scroll itself; a
  // repaint of the 23 moved rows would be over 1800 bytes.
  EXPECT_LT(scrolled, 3u * 80u) << "a scroll should not repaint the rows";
  // The short scroll output must still replay to exactly the frame the app holds.
  testing::VirtualTerminal vt(80, 24);
  vt.feed(pilot.output());
  EXPECT_EQ(vt.mismatch(pilot.frame(), richtext::ColorSystem::truecolor), "");
}

}  // namespace
}  // namespace tui
