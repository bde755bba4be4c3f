// Quitting (ctrl+c) while the setup worker waits, in each of its waits: the
// App ends within a second, the worker with it, the terminal is given
// back, and nothing the worker started is left running (a server that
// never answered included).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "setup_world.hpp"
#include "tui/terminal/headless_driver.hpp"

namespace {

using qm_setup::Behaviour;
using qm_setup::contains;
using qm_setup::SetupWorld;
using vesk::setup::SetupScreen;
using Clock = std::chrono::steady_clock;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Pumps the App until `done` holds (real time, at most 30 s: a generous
// deadline for a loaded machine, not a speed claim).
bool pump_until(tui::Pilot& p, const std::function<bool()>& done) {
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > limit) return false;
    p.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string status(tui::Pilot& p) {
  auto* s = dynamic_cast<SetupScreen*>(&p.app().screen());
  return s ? s->status_text() : "";
}

bool asleep(tui::Pilot& p) { return p.app().workers_busy() && p.app().workers_idle(); }

// Every wait of the setup worker honours the quit: shutdown finds the
// worker ended within the App's join timeout (a wait that ignored the cancel
// would still be running, detached, and leave the App's workers busy), and
// every process it started is gone. Events, not a wall-clock bound: the
// suite runs on loaded machines.
TEST(SetupQuitThreads, QuittingInEachWaitEndsEverything) {
  struct Fixture {
    std::optional<qm_setup::RunningServer> running;
    qm_test::FakeServer stalling;  // answers its headers, then nothing
  };
  struct Case {
    const char* name;
    Behaviour b;
    bool stalling_port;  // base_url points at the stalling server
    std::function<void(SetupWorld&, Fixture&)> prepare;
    std::function<bool(SetupWorld&, tui::Pilot&, Fixture&)> reach;
  };
  Behaviour plain;
  plain.server = {"--loading", "100000"};
  Behaviour ollama_learns = plain;
  ollama_learns.ollama_show = 1;
  Behaviour warm_up_hangs;
  warm_up_hangs.server = {"--warmup", "never"};
  Behaviour password_dialog = plain;
  password_dialog.wired_limit = "8000";
  password_dialog.osascript = -1;
  Behaviour no_model = plain;
  no_model.model_present = false;
  // The worker reaches its first wait on the clock.
  const auto first_sleep = [](tui::Pilot& p) { return p.run_until_idle(true, 20); };
  // Moves the clock a second at a time until `done`; a worker that blocks
  // in real time is not waited for long.
  const auto advance_until = [first_sleep](SetupWorld& w, tui::Pilot& p, const std::function<bool()>& done) {
    first_sleep(p);
    for (int i = 0; i < 20 && !done(); ++i) {
      w.settle_server();
      p.advance(1.0, 0.5);
    }
    return done();
  };
  const Case cases[] = {
      {"clearing stale servers (1 s)", plain, false, {},
       [first_sleep](SetupWorld& w, tui::Pilot& p, Fixture&) {
         return first_sleep(p) && asleep(p) && status(p) == "Starting server..." &&
                contains(w.calls(), "lsof -ti :" + std::to_string(w.port()) + " -sTCP:LISTEN");
       }},
      {"starting the Ollama service (2 s)", ollama_learns, false, {},
       [first_sleep](SetupWorld& w, tui::Pilot& p, Fixture&) {
         // The service notes its start itself, a moment after it began.
         return first_sleep(p) && asleep(p) && pump_until(p, [&] { return contains(w.calls(), "ollama serve"); });
       }},
      {"on Ready! before the hand-over (0.3 s)", plain, false,
       [](SetupWorld& w, Fixture& f) { f.running.emplace(w.port(), 200); },
       [first_sleep](SetupWorld&, tui::Pilot& p, Fixture&) {
         return first_sleep(p) && asleep(p) && status(p) == "Ready!";
       }},
      {"polling a loading server (1 s)", plain, false, {},
       [advance_until](SetupWorld& w, tui::Pilot& p, Fixture&) {
         return advance_until(w, p, [&] { return status(p) == "Loading model... (2s)"; }) && asleep(p);
       }},
      {"in the warm-up request (90 s)", warm_up_hangs, false, {},
       [advance_until](SetupWorld& w, tui::Pilot& p, Fixture&) {
         advance_until(w, p, [&] { return status(p).rfind("Warming up", 0) == 0; });
         return pump_until(p, [&] {
           for (const auto& l : w.server_record())
             if (l.rfind("chat ", 0) == 0) return true;
           return false;
         });
       }},
      {"in the administrator password dialog", password_dialog, false, {},
       [first_sleep](SetupWorld& w, tui::Pilot& p, Fixture&) {
         first_sleep(p);
         p.advance(1.0, 0.5);
         return pump_until(p, [&] { return !qm_test::read_text(w.osascript_pid_file()).empty(); });
       }},
      {"downloading the model", no_model, false,
       [](SetupWorld& w, Fixture& f) {
         w.write_config("", "[downloads.model]\nurl = \"" + f.stalling.url("/model.gguf") +
                                "\"\nfile_name = \"model.gguf\"\n");
       },
       [](SetupWorld&, tui::Pilot& p, Fixture& f) {
         return pump_until(p, [&] { return f.stalling.requests("/model.gguf") > 0; });
       }},
      {"asking a silent server for its health", plain, true, {},
       [](SetupWorld&, tui::Pilot& p, Fixture& f) {
         return pump_until(p, [&] { return f.stalling.requests("/health") > 0; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.stalling.serve_file("/model.gguf", std::string(1 << 20, 'm'), {std::string::npos, 0, true});
    f.stalling.serve_file("/health", R"({"status":"ok"})", {std::string::npos, 0, true});
    f.stalling.start();
    SetupWorld world(c.b, c.stalling_port ? f.stalling.port() : 0);
    if (c.prepare) c.prepare(world, f);
    auto pilot = world.pilot(world.options());
    auto& driver = pilot->driver();
    pilot->start("setup");
    ASSERT_TRUE(c.reach(world, *pilot, f)) << "status: " << status(*pilot);
    ASSERT_TRUE(pilot->app().workers_busy());

    pilot->press("ctrl+c");
    ASSERT_TRUE(pilot->app().exit_requested());
    pilot->app().shutdown();
    EXPECT_FALSE(pilot->app().workers_busy()) << "a wait outlived the quit";
    EXPECT_EQ(pilot->app().return_code(), 0);
    EXPECT_EQ(pilot->app().error(), "");
    EXPECT_FALSE(driver.active());
    EXPECT_EQ(driver.stop_calls(), 1);
    for (pid_t pid : world.server_pids()) EXPECT_FALSE(alive(pid)) << "server " << pid;
    const std::string dialog = qm_test::read_text(world.osascript_pid_file());
    if (!dialog.empty()) {
      EXPECT_FALSE(alive(static_cast<pid_t>(std::stol(dialog)))) << "dialog " << dialog;
    }
  }
}

}  // namespace
