// The server launch: stale servers cleared, GPU access, the launched fake
// server waited for and warmed up, the Ollama fall-back, return code 42.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "richtext/cells.hpp"
#include "setup_world.hpp"
#include "vesk/host/process.hpp"
#include "vesk/host/runtime.hpp"
#include "vesk/tui/screens/setup/setup_routine.hpp"

namespace {

namespace fs = std::filesystem;
using qm_setup::Behaviour;
using qm_setup::contains;
using qm_setup::SetupWorld;
using vesk::setup::SetupScreen;

// The retry hint that ends the setup screen's status text after a failure; shown_error removes it
// so the cases compare only the error itself.
const std::string kHint = "\n\nPress Ctrl+C to quit.\nRetry with 'quillmere'.";
// The status shown when the launched server is given up. It is expected whether or not Ollama then
// answers.
const std::string kFallback = "GPU server failed — switching to Ollama...";

// Yields null once the App has left the setup screen, which is how at_mode_picker and shown_error
// tell setup apart from the screens after it.
SetupScreen* setup_screen(tui::Pilot& p) { return dynamic_cast<SetupScreen*>(&p.app().screen()); }

// True only after the hand-over. The placeholder screen's first child is a Static whose plain text
// names it, here "placeholder pace_dial"; the reference cast throws if that child is not a Static.
bool at_mode_picker(tui::Pilot& p) {
  if (setup_screen(p)) return false;
  const auto& s = p.app().screen();
  return dynamic_cast<tui::Static&>(*s.children().at(0)).renderable().plain() == "placeholder pace_dial";
}

// Returns "" when setup has been left or when failed_step is negative, meaning no step failed.
std::string shown_error(tui::Pilot& p) {
  SetupScreen* s = setup_screen(p);
  if (!s || s->failed_step() < 0) return "";
  std::string text = s->query_one<tui::Static>("#setup-status").renderable().plain();
  // A text that does not end with the hint is returned whole, so a missing hint shows up as a
  // mismatch against the expected error. A text that does end with it loses just the hint: "x"
  // plus the hint gives "x".
  if (text.size() < kHint.size() || text.compare(text.size() - kHint.size(), kHint.size(), kHint) != 0) return text;
  return text.substr(0, text.size() - kHint.size());
}

// Signal 0 sends nothing and only checks that the process can be signalled. A zombie still passes
// until it is reaped, so false also shows that the child was reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The statuses from "Checking GPU..." on.
std::vector<std::string> launch_statuses(const SetupWorld& w) {
  const auto all = w.statuses();
  // If "Checking GPU..." never appears, find returns end and the list is empty, so a run that
  // stopped earlier fails the comparison.
  auto it = std::find(all.begin(), all.end(), "Checking GPU...");
  return {it, all.end()};
}

// One status per second of waiting, from `from` to `to` inclusive; polls("Loading model...", 1, 4)
// gives "Loading model... (1s)" through "Loading model... (4s)".
std::vector<std::string> polls(const char* text, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(std::string(text) + " (" + std::to_string(i) + "s)");
  return out;
}

// Takes the left list by value so it can append to it and return it, which lets expected status
// lists be written as sums.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `server` holds the fake server's own options, which go before the host's arguments; the cases
// pass ollama_service as true when the Ollama fall-back should answer and leave it false when it
// should not.
Behaviour serving(std::vector<std::string> server, bool ollama_service = false) {
  Behaviour b;
  b.server = std::move(server);
  b.ollama_service = ollama_service;
  return b;
}

// Each case runs a whole setup in a fresh world with its own warm-up timeout, then runs its own
// checks followed by the checks shared by all cases.
TEST(SetupLaunchThreads, TheServerIsWaitedForWarmedUpOrGivenUpForOllama) {
  struct Case {
    const char* name;
    Behaviour b;
    double warm_up_timeout;
    std::function<void(SetupWorld&, tui::Pilot&)> check;
  };
  const Case cases[] = {
      {"healthy at the fifth poll", serving({"--loading", "4"}), 90,
       [](SetupWorld& w, tui::Pilot& p) {
         // With "--loading 4" the first four health checks answer 503, so four loading statuses
         // (1s to 4s) come before the warm-up status at 5s.
         EXPECT_TRUE(at_mode_picker(p));
         EXPECT_EQ(launch_statuses(w), (std::vector<std::string>{"Checking GPU..."} + polls("Loading model...", 1, 4) +
                                        std::vector<std::string>{"Warming up model... (5s)", "Ready!"}));
         // Started as the host says, left running for it.
         const auto rec = w.server_record();
         // Exactly one server was launched, and it is still alive after setup because the host
         // keeps using it.
         ASSERT_EQ(w.server_pids().size(), 1u);
         EXPECT_TRUE(alive(w.server_pids()[0]));
         // The fake records each argument it received as "arg X", so each of these must appear
         // among the record's lines.
         for (const std::string& arg : {std::string("-m"), w.model().string(), std::string("--host"),
                                        std::string("127.0.0.1"), std::string("--port"), std::to_string(w.port()),
                                        std::string("-ngl"), std::string("999")}) {
           EXPECT_TRUE(contains(rec, "arg " + arg)) << arg;
         }
         // The fake records each chat body as "chat " plus the body, so this shows the warm-up
         // request reached the server as the host built it.
         EXPECT_TRUE(contains(rec, "chat " + vesk::runtime::warm_up_body(true)));
         EXPECT_NE(vesk::runtime::warm_up_body(true).find(R"("chat_template_kwargs":{"enable_thinking":false})"),
                   std::string::npos);
         // The fake writes this line to standard error once it is bound, and that output ends up
         // in the server log.
         EXPECT_NE(qm_setup::read_text(w.server_log()).find("main: server is listening"), std::string::npos);
         EXPECT_EQ(w.saved().runtime.llama_cpp_gpu_layers, 999);
         EXPECT_EQ(w.saved().runtime.provider, "llama_cpp");
         // Noted as ours, so that a later setup may stop this one and no other.
         EXPECT_EQ(vesk::setup::detail::owned_server(), std::optional<pid_t>(w.server_pids()[0]));
       }},
      {"warm-up answers 500", serving({"--warmup", "500"}, true), 90,
       [](SetupWorld& w, tui::Pilot& p) {
         // The warm-up answers 500 and Ollama is there, so setup falls back and still reaches the
         // mode picker.
         EXPECT_TRUE(at_mode_picker(p));
         // Sent once; later polls only count.
         EXPECT_EQ(launch_statuses(w), (std::vector<std::string>{"Checking GPU..."} +
                                        polls("Warming up model...", 1, 120) +
                                        std::vector<std::string>{kFallback, "Ready!"}));
         const auto rec = w.server_record();
         // rfind at position 0 is a prefix test. Only one chat request was recorded, even though
         // 120 warm-up statuses were shown.
         EXPECT_EQ(std::count_if(rec.begin(), rec.end(), [](const std::string& l) { return l.rfind("chat ", 0) == 0; }),
                   1);
         // at(0) throws if nothing was launched, so the case fails instead of reading out of
         // range.
         EXPECT_FALSE(alive(w.server_pids().at(0)));  // killed and reaped
         EXPECT_EQ(w.saved().runtime.provider, "ollama");
       }},
      {"warm-up never answers", serving({"--warmup", "never"}, true), 0.3,
       [](SetupWorld& w, tui::Pilot& p) {
         // The fake holds the request until it stops. The 0.3 s timeout ends the wait, and the
         // status list is expected to run to 120s all the same.
         EXPECT_TRUE(at_mode_picker(p));
         EXPECT_EQ(launch_statuses(w), (std::vector<std::string>{"Checking GPU..."} +
                                        polls("Warming up model...", 1, 120) +
                                        std::vector<std::string>{kFallback, "Ready!"}));
         EXPECT_FALSE(alive(w.server_pids().at(0)));
       }},
      {"exits at once, no Ollama: the log's end is the error",
       serving({"--say", "[/] [bold]tensor[/bold] \x1b[31mred", "--exit-at-once", "error: failed to open model"}), 90,
       [](SetupWorld& w, tui::Pilot& p) {
         // The wait ends at its first poll.
         EXPECT_EQ(launch_statuses(w), (std::vector<std::string>{"Checking GPU...", kFallback}));
         // The escape character is shown as a visible symbol; the telling
         // line is in the tail already, so it is not repeated.
         EXPECT_EQ(shown_error(p), "Server failed and Ollama not available:\n[/] [bold]tensor[/bold] ␛[31mred\n"
                                   "error: failed to open model\nFull log: " + w.server_log().string());
         // Step 2 is the step marked as failed when the launch fails.
         EXPECT_EQ(setup_screen(p)->failed_step(), 2);
         // Shown as written, and no escape sequence of the log reaches the terminal.
         EXPECT_NE(p.screen_text().find("[/] [bold]tensor[/bold]"), std::string::npos);
         // output() is the raw stream sent to the terminal; the log's escape sequence must not
         // appear in it, even though its text is shown.
         EXPECT_EQ(p.output().find("\x1b[31mred"), std::string::npos);
         EXPECT_FALSE(alive(w.server_pids().at(0)));  // reaped, not a zombie
         // Nothing answered: the saved provider stays, in the file and in the host.
         EXPECT_EQ(w.saved().runtime.provider, "llama_cpp");
         // The configured address and model stay as they were.
         EXPECT_EQ(w.saved().runtime.base_url, w.base_url());
         EXPECT_EQ(w.saved().runtime.model, w.model().string());
         // The reference cast throws if the App is not a HostApp, which would fail the case.
         const auto host = dynamic_cast<vesk::modules::HostApp&>(p.app()).vesk_config().runtime;
         EXPECT_EQ(host.provider, "llama_cpp");
       }},
      {"a long log: the telling line further up, then the last 300 characters",
       serving({"--say",
                "llama_model_load: error loading model: tensor 'blk.3.ffn_up' data is not within the file bounds, "
                "model is corrupted or incomplete\n" +
                    std::string(400, 'x') + "é",
                "--exit-at-once", "last words"}),
       90,
       [](SetupWorld& w, tui::Pilot& p) {
         // The expected start of the error: the line that names the error, taken from further up
         // the log, then an ellipsis line, then the tail.
         const std::string head =
             "Server failed and Ollama not available:\n"
             "llama_model_load: error loading model: tensor 'blk.3.ffn_up' data is not within the file bounds, "
             "model is corrupted or incomplete\n…\n";
         const std::string path = "Full log: " + w.server_log().string();
         const std::string error = shown_error(p);
         ASSERT_EQ(error.substr(0, head.size()), head);
         // Guards the substr calls below, which would throw or read wrong bounds if the error were
         // shorter than head and path together.
         ASSERT_GE(error.size(), head.size() + path.size());
         EXPECT_EQ(error.substr(error.size() - path.size()), path);
         const std::string tail = error.substr(head.size(), error.size() - head.size() - path.size());
         // Counted in characters rather than bytes, which matters because the trailing é takes
         // more than one byte.
         EXPECT_EQ(richtext::char_count(tail), 300u);
         // 11 is the length of "last words\n", the fake's last stderr line with its newline.
         EXPECT_EQ(tail.substr(tail.size() - 11), "last words\n");
       }},
      {"exits at once, Ollama answers: the fall-back is saved", serving({"--exit-at-once", "boom"}, true), 90,
       [](SetupWorld& w, tui::Pilot& p) {
         EXPECT_TRUE(at_mode_picker(p));
         const auto rt = w.saved().runtime;
         // The fall-back is saved with Ollama's address, the Ollama model name and the "speed"
         // mode.
         EXPECT_EQ(rt.provider, "ollama");
         EXPECT_EQ(rt.base_url, w.ollama_url());
         EXPECT_EQ(rt.model, "gemma26b-iq3");
         EXPECT_EQ(rt.laptop_26b_runtime_mode, "speed");
         // The chat screen will read the host's object, not the file.
         const auto host = dynamic_cast<vesk::modules::HostApp&>(p.app()).vesk_config().runtime;
         EXPECT_EQ(host.provider, "ollama");
         EXPECT_EQ(host.model, "gemma26b-iq3");
         // The Ollama service's tag list was asked for exactly once.
         EXPECT_EQ(w.ollama().requests("/api/tags"), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each case, so no server, record or call log carries over.
    SetupWorld world(c.b);
    auto options = world.options();
    options.warm_up_timeout = c.warm_up_timeout;
    auto pilot = world.pilot(options);
    world.run(*pilot);
    // No worker is still busy once the run is over.
    EXPECT_FALSE(pilot->app().workers_busy());
    c.check(world, *pilot);
    // The listener on the configured port is looked up by lsof, while pkill is never called, so no
    // process is stopped by name.
    EXPECT_TRUE(contains(world.calls(), "lsof -ti :" + std::to_string(world.port()) + " -sTCP:LISTEN"));
    EXPECT_TRUE(world.calls_of("pkill").empty());
  }
}

TEST(SetupLaunchThreads, AnOllamaModelNameSurvivesTheFallBack) {
  // Launch fails at once and Ollama answers, so the fall-back is taken.
  SetupWorld world(serving({"--exit-at-once", "boom"}, true));
  // A model file whose name does not end in ".gguf".
  const fs::path model = world.home() / "models" / "gemma-local";
  // Only the file's existence under this name matters here.
  qm_setup::write_text(model, "GGUF");
  world.write_config("model = \"" + model.string() + "\"");
  auto pilot = world.pilot(world.options());
  world.run(*pilot);
  EXPECT_TRUE(at_mode_picker(*pilot));
  // The configured path is saved as the model, not replaced by the Ollama model name.
  EXPECT_EQ(world.saved().runtime.model, model.string());
  EXPECT_EQ(world.saved().runtime.provider, "ollama");
}

// Runs once with the variable set in the test's environment and once with it absent.
TEST(SetupLaunchThreads, TheServerGetsGgmlBackendPathPresentButEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> ours;
  };
  for (const Case& c : {Case{"set to a folder here", "/opt/ggml/backends"}, Case{"absent here", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // The variable is set to the case's value or, with nullopt, left absent for this case.
    qm_test::ScopedEnv env("GGML_BACKEND_PATH", c.ours);
    SetupWorld world(serving({}));
    auto pilot = world.pilot(world.options());
    world.run(*pilot);
    EXPECT_TRUE(at_mode_picker(*pilot));
    // The fake records the variable as "GGML_BACKEND_PATH=" followed by its value, or
    // "GGML_BACKEND_PATH unset", so a match shows the variable reached the server as present,
    // whatever the test's environment held.
    EXPECT_TRUE(contains(world.server_record(), "GGML_BACKEND_PATH="));
  }
}

TEST(SetupLaunchThreads, GpuAccessIsAskedForAndItsRefusalEndsWithReturnCode42) {
  struct Case {
    const char* name;
    Behaviour b;
    std::function<void(SetupWorld&, tui::Pilot&)> check;
  };
  // The command the stubs record when GPU access is asked for: sysctl run through osascript with
  // administrator privileges.
  const std::string ask =
      R"(osascript -e do shell script "/usr/sbin/sysctl iogpu.wired_limit_mb=14336" with administrator privileges)";
  // A wired limit of 8000 makes access necessary; an osascript exit of 1 is a refusal and 0 a
  // grant. Memory "FAIL" makes the memory size unreadable, and a limit of 16000 means no request
  // is needed.
  Behaviour refused = serving({});
  refused.wired_limit = "8000";
  refused.osascript = 1;
  Behaviour granted = refused;
  granted.osascript = 0;
  Behaviour unknown_memory = refused;
  unknown_memory.memsize = "FAIL";
  Behaviour enough = serving({});
  enough.wired_limit = "16000";
  const Case cases[] = {
      {"refused", refused,
       [ask](SetupWorld& w, tui::Pilot& p) {
         EXPECT_TRUE(p.app().exit_requested());
         // A refusal ends the App with return code 42 and no error, either in the App or on the
         // screen, and with nothing launched.
         EXPECT_EQ(p.app().return_code(), 42);
         EXPECT_EQ(p.app().error(), "");
         EXPECT_TRUE(contains(w.calls(), ask));
         EXPECT_EQ(w.statuses().back(), "Requesting GPU access...");
         EXPECT_EQ(shown_error(p), "");
         EXPECT_FALSE(w.launched());
       }},
      {"granted", granted,
       [ask](SetupWorld& w, tui::Pilot& p) {
         EXPECT_TRUE(contains(w.calls(), ask));
         // The hw.optional.arm64 sysctl was queried in the granted case.
         EXPECT_TRUE(contains(w.calls(), "sysctl -n hw.optional.arm64"));
         EXPECT_TRUE(at_mode_picker(p));
         EXPECT_TRUE(w.launched());
       }},
      {"not needed", enough,
       [](SetupWorld& w, tui::Pilot& p) {
         EXPECT_TRUE(w.calls_of("osascript").empty());
         EXPECT_TRUE(at_mode_picker(p));
       }},
      {"needed, memory unknown: taken as 8 GB", unknown_memory,
       [](SetupWorld& w, tui::Pilot& p) {
         // An unreadable memory size is taken as 8 GB, so the memory error is shown on step 2 and
         // no dialog is opened.
         EXPECT_EQ(shown_error(p), vesk::setup::detail::memory_error(8));
         EXPECT_EQ(setup_screen(p)->failed_step(), 2);
         EXPECT_TRUE(w.calls_of("osascript").empty());
         // The App stays open on the error, unlike the refusal case.
         EXPECT_FALSE(p.app().exit_requested());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupWorld world(c.b);
    auto pilot = world.pilot(world.options());
    world.run(*pilot);
    c.check(world, *pilot);
  }
}

// lsof names the port's listeners, and of the earlier server only a process still matching its
// record is stopped.
TEST(SetupLaunchThreads, OnlyThePortsListenerAndOurOwnEarlierServerAreStopped) {
  // Real processes of our own, all named llama-server and serving on other
  // ports: the user's servers (which must survive), and one noted as the
  // server an earlier setup launched, either still that very process (hung:
  // stopped) or a process that only got its id later (left alone).
  struct Case {
    const char* name;
    bool same_process;
  };
  for (const Case& c : {Case{"our earlier server, still running", true}, Case{"its id now names another process", false}}) {
    SCOPED_TRACE(c.name);
    Behaviour b = serving({});
    b.lsof_out = "4242\n4343\n-1\n";  // what lsof says; "-1" must never reach kill
    SetupWorld world(b);
    // A copy of the fake named llama-server, so the processes would match a stop by name.
    const fs::path named = world.home() / "servers" / "llama-server";
    fs::create_directories(named.parent_path());
    fs::copy_file(QM_FAKE_LLAMA_SERVER, named);
    fs::permissions(named, fs::perms::owner_all);
    // Starts a copy on a free port that exits by itself after 60 s, with its output discarded.
    const auto start = [&] {
      vesk::host::SpawnOptions o;
      o.argv = {named.string(), "--port", std::to_string(qm_setup::free_port()), "--lifetime", "60"};
      o.stdout_to = o.stderr_to = vesk::host::Output::discard();
      return vesk::host::ChildProcess::spawn(o);
    };
    auto users_first = start();
    auto users_second = start();
    auto earlier = start();
    // The record's folder must exist before it is written.
    fs::create_directories(vesk::setup::detail::server_record_file().parent_path());
    if (c.same_process) {
      vesk::setup::detail::record_server(earlier.pid());
      ASSERT_EQ(vesk::setup::detail::owned_server(), std::optional<pid_t>(earlier.pid()));
    } else {
      // A record with "ticks:1" is refused by owned_server, as the assertion shows, standing for
      // an id now held by another process.
      qm_setup::write_text(vesk::setup::detail::server_record_file(),
                           std::to_string(earlier.pid()) + " ticks:1\n");
      ASSERT_EQ(vesk::setup::detail::owned_server(), std::nullopt);
    }
    // The pkill stub acts on these, as the real one would on the machine.
    qm_setup::write_text(world.stub_dir() / "watched.pids", std::to_string(users_first.pid()) + "\n" +
                                                                std::to_string(users_second.pid()) + "\n" +
                                                                std::to_string(earlier.pid()) + "\n");
    auto pilot = world.pilot(world.options());
    world.run(*pilot);
    EXPECT_TRUE(at_mode_picker(*pilot));
    // Only the two valid ids from lsof are killed, with -9 and in lsof's order.
    EXPECT_EQ(world.calls_of("kill"), (std::vector<std::string>{"kill -9 4242", "kill -9 4343"}));
    EXPECT_TRUE(world.calls_of("pkill").empty());
    EXPECT_TRUE(users_first.running());
    EXPECT_TRUE(users_second.running());
    if (c.same_process) {
      // wait_for gives a value once the process has ended within 10 s.
      EXPECT_NE(earlier.wait_for(10.0), std::nullopt);
    } else {
      EXPECT_TRUE(earlier.running());
    }
    // The new server is the one on record now.
    EXPECT_EQ(vesk::setup::detail::owned_server(), std::optional<pid_t>(world.server_pids().at(0)));
  }
}

TEST(SetupLaunchThreads, ALaunchThatCannotStartSaysWhy) {
  SetupWorld world(serving({}));
  // The log folder cannot be made: a file stands where it should be.
  qm_setup::write_text(world.home() / ".local" / "share", "not a folder");
  auto pilot = world.pilot(world.options());
  world.run(*pilot);
  const std::string error = shown_error(*pilot);
  // rfind at 0 tests a prefix. The message is printed when the test fails.
  EXPECT_EQ(error.rfind("Failed to start: ", 0), 0u) << error;
  EXPECT_EQ(setup_screen(*pilot)->failed_step(), 2);
  EXPECT_FALSE(world.launched());
}

}  // namespace
