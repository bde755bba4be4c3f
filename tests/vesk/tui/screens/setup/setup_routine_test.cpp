// The bootstrap sequence run for real: real configuration file, real child
// processes (stubs of the system commands, the fake inference server), real
// HTTP to fakes on 127.0.0.1, the real host App, all on the manual clock so
// the two-minute waits take moments.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>

#include "richtext/cells.hpp"
#include "setup_world.hpp"
#include "vesk/host/process.hpp"
#include "vesk/tui/screens/setup/setup_routine.hpp"

namespace {

using qm_setup::Behaviour;
using qm_setup::contains;
using qm_setup::SetupWorld;
using vesk::setup::SetupScreen;

// The retry hint every failure status must end with.
const std::string kHint = "\n\nPress Ctrl+C to quit.\nRetry with 'quillmere'.";

// Where the App is: "setup", or the placeholder screen's name.
std::string where(tui::Pilot& p) {
  // Covers the moment when no screen is installed.
  if (!p.app().has_screen()) return "nowhere";
  tui::Screen& s = p.app().screen();
  if (dynamic_cast<SetupScreen*>(&s)) return "setup";
  const auto& text = dynamic_cast<tui::Static&>(*s.children().at(0)).renderable().plain();
  // Returns the part after the first space, so "placeholder pace_dial" gives "pace_dial". Without
  // a space, npos + 1 wraps to 0 and the whole text is returned.
  return text.substr(text.find(' ') + 1);
}

SetupScreen& setup_screen(tui::Pilot& p) { return dynamic_cast<SetupScreen&>(p.app().screen()); }

// The error the screen shows, without the retry hint; "" when none.
std::string shown_error(tui::Pilot& p) {
  if (where(p) != "setup" || setup_screen(p).failed_step() < 0) return "";
  std::string text = setup_screen(p).query_one<tui::Static>("#setup-status").renderable().plain();
  // A missing hint is reported, but the text is still cut.
  EXPECT_TRUE(text.size() >= kHint.size() && text.compare(text.size() - kHint.size(), kHint.size(), kHint) == 0)
      << text;
  // min keeps the cut from wrapping round: a text shorter than the hint gives "".
  return text.substr(0, text.size() - std::min(text.size(), kHint.size()));
}

// --- the text rules --------------------------------------------------------------

TEST(SetupText, ErrorsAreShownOnOneLineCutToTheirFirstCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t n;
    std::string shown;
  };
  // Stripping, including of Unicode blanks, comes before the cut, and the cut counts characters:
  // "\n\n  abcdef" with n 3 gives "abc".
  const Case cases[] = {
      {"short", "  HTTP 404  ", 80, "HTTP 404"},
      {"line breaks of every kind become blanks", "a\nb\r\nc\rd", 80, "a b c d"},
      {"stripped before the cut", "\n\n  abcdef", 3, "abc"},
      {"characters, not bytes", "ééééé", 3, "ééé"},
      {"Unicode blanks stripped", "\u3000x\u00a0", 80, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vesk::setup::detail::one_line_prefix(c.text, c.n), c.shown);
  }
}

TEST(SetupText, MessagesAndCommands) {
  namespace d = vesk::setup::detail;
  // Both messages are checked word for word.
  EXPECT_EQ(d::memory_error(8),
            "Quillmere requires at least 16GB of RAM.\nYour Mac has 8GB — not enough to run\nGemma 4 26B (10.4GB "
            "model).\n\nA smaller model for 8GB Macs is coming soon.");
  // The free space is printed with one decimal, so 11.96 is shown as "12.0GB".
  EXPECT_EQ(d::disk_error(11.96), "Not enough disk space to download the model.\nNeed ~12GB free, you have "
                                  "12.0GB.\n\nFree up space and try again.");
  EXPECT_EQ(d::lsof_command(8081), (std::vector<std::string>{"lsof", "-ti", ":8081", "-sTCP:LISTEN"}));
  // parse_pid rejects each of these, from negatives and 0 and 1 to non-digits, the empty string
  // and an oversized number, and accepts 4242.
  for (const char* bad : {"-1", "0", "1", "12a", "", "99999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(d::parse_pid(bad), std::nullopt);
  }
  EXPECT_EQ(d::parse_pid("4242"), 4242);
  // Trailing slashes of the base are dropped before the path is joined.
  EXPECT_EQ(d::endpoint("http://127.0.0.1:8081///", "/v1/chat/completions"),
            "http://127.0.0.1:8081/v1/chat/completions");
}

TEST(SetupText, TheLogTailIsItsLastCharactersReadFromTheEnd) {
  qm_test::TempDir dir;
  const auto log = dir.path() / "server.log";
  std::string text(5000, 'x');
  text += "ünïcödé-tail";
  // The last 300 characters are "tail" followed by the 296 é, so the first six bytes are "tail"
  // plus one two-byte é.
  for (int i = 0; i < 296; ++i) text += "é";
  qm_setup::write_text(log, text);
  const std::string tail = vesk::setup::detail::file_tail(log, 300);
  EXPECT_EQ(richtext::char_count(tail), 300u);
  EXPECT_EQ(tail.substr(0, 6), "tailé");
  qm_setup::write_text(log, "short");
  // A file shorter than the limit is returned whole, and a missing file throws.
  EXPECT_EQ(vesk::setup::detail::file_tail(log, 300), "short");
  EXPECT_THROW(vesk::setup::detail::file_tail(dir.path() / "none", 300), std::exception);
}

// --- the first half: checks that end setup with an error ---------------------------------

TEST(SetupRoutineThreads, FailedChecksShowTheirErrorOnTheirStep) {
  struct Case {
    const char* name;
    Behaviour b;
    std::optional<std::uint64_t> free_bytes;
    int failed_step;
    std::function<void(SetupWorld&, qm_test::FakeServer&)> prepare;
    std::function<void(const std::string& error, SetupWorld&, qm_test::FakeServer&)> check;
  };
  Behaviour eight_gib;
  // 8 << 30 bytes is 8 GiB, which fails on step 0 before anything is downloaded or looked up.
  eight_gib.memsize = std::to_string(8ULL << 30);
  eight_gib.model_present = false;
  Behaviour no_model;
  no_model.model_present = false;
  Behaviour registration_fails;
  registration_fails.ollama_show = 1;
  registration_fails.ollama_create = 1;
  registration_fails.ollama_create_err = "Error: invalid model file: unexpected end of the tensor data, at offset 42";
  // Downloads come from the fake at a long address, so the error is long.
  const std::string long_path = "/models/" + std::string(90, 'm') + "/gemma.gguf";
  const auto download_from = [long_path](SetupWorld& w, qm_test::FakeServer& dl) {
    w.write_config("", "[downloads.model]\nurl = \"" + dl.url(long_path) + "\"\nfile_name = \"gemma.gguf\"\n");
  };
  const Case cases[] = {
      {"8 GiB of RAM", eight_gib, std::uint64_t(500) << 30, 0, download_from,
       [long_path](const std::string& error, SetupWorld& w, qm_test::FakeServer& dl) {
         EXPECT_EQ(error, vesk::setup::detail::memory_error(8));
         EXPECT_NE(error.find("Your Mac has 8GB — not enough"), std::string::npos);
         EXPECT_EQ(dl.requests(long_path), 0u);  // nothing downloaded
         EXPECT_TRUE(w.calls_of("lsof").empty());
       }},
      {"free space below 12 GiB", no_model, std::uint64_t(23) << 29, 1, download_from,
       [long_path](const std::string& error, SetupWorld&, qm_test::FakeServer& dl) {
         EXPECT_EQ(error,
                   "Not enough disk space to download the model.\nNeed ~12GB free, you have 11.5GB.\n\nFree up space "
                   "and try again.");
         EXPECT_EQ(dl.requests(long_path), 0u);
       }},
      {"model download fails with a long error", no_model, std::uint64_t(12) << 30, 1, download_from,
       [long_path](const std::string& error, SetupWorld&, qm_test::FakeServer& dl) {
         const std::string head = "Model download failed:\n";
         const std::string tail = "\n\nCheck your internet connection and try again.";
         ASSERT_GT(error.size(), head.size() + tail.size());
         EXPECT_EQ(error.substr(0, head.size()), head);
         EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
         const std::string why = error.substr(head.size(), error.size() - head.size() - tail.size());
         // The cause is cut to 80 characters on one line, between the fixed heading and the advice
         // line.
         EXPECT_EQ(richtext::char_count(why), 80u) << why;
         EXPECT_EQ(why.find('\n'), std::string::npos);
         EXPECT_GE(dl.requests(long_path), 1u);
       }},
      {"Ollama registration fails", registration_fails, std::uint64_t(500) << 30, 1, {},
       [](const std::string& error, SetupWorld& w, qm_test::FakeServer&) {
         // The registration error is cut to 60 characters.
         EXPECT_EQ(richtext::char_count(error), 60u) << error;
         EXPECT_TRUE(contains(w.calls(), "ollama show gemma26b-iq3"));
         EXPECT_TRUE(contains(w.calls(), "ollama serve"));
         const auto creates = w.calls_of("ollama create");
         ASSERT_EQ(creates.size(), 1u);
         EXPECT_EQ(creates[0].rfind("ollama create gemma26b-iq3 -f ", 0), 0u);
         EXPECT_EQ(w.statuses().back(), "Registering model...");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupWorld world(c.b);
    qm_test::FakeServer downloads;
    // Every download from the long path answers 404 with "not here".
    downloads.serve_statuses(long_path, {404}, "not here");
    downloads.start();
    if (c.prepare) c.prepare(world, downloads);
    // The case's free byte count goes into the options; nullopt leaves the world's default.
    auto pilot = world.pilot(world.options(c.free_bytes));
    world.run(*pilot);
    EXPECT_EQ(where(*pilot), "setup");
    EXPECT_EQ(setup_screen(*pilot).failed_step(), c.failed_step);
    c.check(shown_error(*pilot), world, downloads);
    EXPECT_FALSE(world.launched());
    EXPECT_FALSE(pilot->app().exit_requested());
  }
}

// --- the first half: a server that already answers -------------------------------------

TEST(SetupRoutineThreads, AHealthyRunningServerIsReusedWithoutALaunch) {
  struct Case {
    const char* name;
    Behaviour b;
    std::function<std::string(const SetupWorld&)> base_url;  // configured
    std::function<std::string(const SetupWorld&)> saved;     // after setup
  };
  Behaviour unreadable_memory;
  unreadable_memory.memsize = "FAIL";
  Behaviour nonsense_memory;
  nonsense_memory.memsize = "lots";
  const auto ours = [](const SetupWorld& w) { return w.base_url(); };
  // The same base_url with a trailing slash.
  const auto slash = [](const SetupWorld& w) { return w.base_url() + "/"; };
  const Case cases[] = {
      {"as configured", {}, ours, ours},
      {"memory size unreadable", unreadable_memory, ours, ours},
      {"memory size not a number", nonsense_memory, ours, ours},
      {"a base_url holding the port is kept as written", {}, slash, slash},
      {"a base_url elsewhere is put back on the port", {},
       [](const SetupWorld&) { return std::string("http://127.0.0.1:1/"); }, ours},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupWorld world(c.b);
    world.write_config("base_url = \"" + c.base_url(world) + "\"\nmodel = \"" + world.model().string() + "\"");
    qm_setup::RunningServer server(world.port(), 200);
    auto pilot = world.pilot(world.options());
    pilot->start("setup");
    // Runs until the worker sleeps on "Ready!", at step 3.
    ASSERT_TRUE(pilot->run_until_idle(true, 20));
    // Asleep 0.3 s on "Ready!" before the hand-over.
    EXPECT_EQ(setup_screen(*pilot).status_text(), "Ready!");
    EXPECT_EQ(setup_screen(*pilot).current_step(), 3);
    // The hand-over comes after exactly 0.3 s: at 0.29 s the screen is still setup, and 0.01 s
    // more brings the mode picker.
    pilot->advance(0.29);
    EXPECT_EQ(where(*pilot), "setup");
    pilot->advance(0.01);
    EXPECT_EQ(where(*pilot), "pace_dial");
    EXPECT_EQ(world.statuses(),
              (std::vector<std::string>{"Checking server...", "Checking model...", "Starting server...", "Ready!"}));
    EXPECT_FALSE(world.launched());
    EXPECT_TRUE(world.calls_of("lsof").empty());
    EXPECT_TRUE(world.calls_of("pkill").empty());
    // A running server gets one request only, with a one-token body.
    EXPECT_EQ(server.bodies(), (std::vector<std::string>{R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":1})"}));
    EXPECT_EQ(world.saved().runtime.base_url, c.saved(world));
    // The binary saved is the stub directory's llama-server.
    EXPECT_EQ(world.saved().runtime.llama_cpp_binary, (world.stub_dir() / "llama-server").string());
    // The host's object is the one setup loaded and filled.
    EXPECT_EQ(dynamic_cast<vesk::modules::HostApp&>(pilot->app()).vesk_config().runtime.base_url, c.saved(world));
  }
}

TEST(SetupRoutineThreads, OllamaIsAskedAboutTheModelAndLeftAloneWhenItKnowsIt) {
  struct Case {
    const char* name;
    bool installed;
    int show;
    bool registers;
  };
  // An exit of 1 from "ollama show" makes setup start the service and register the model once; a
  // missing Ollama means it is not asked at all.
  for (const Case& c : {Case{"knows the model", true, 0, false}, Case{"learns the model", true, 1, true},
                        Case{"not installed", false, 0, false}}) {
    SCOPED_TRACE(c.name);
    Behaviour b;
    b.ollama = c.installed;
    b.ollama_show = c.show;
    SetupWorld world(b);
    qm_setup::RunningServer server(world.port(), 200);
    auto pilot = world.pilot(world.options());
    world.run(*pilot);
    EXPECT_EQ(where(*pilot), "pace_dial");
    EXPECT_EQ(contains(world.calls(), "ollama show gemma26b-iq3"), c.installed);
    EXPECT_EQ(contains(world.calls(), "ollama serve"), c.registers);
    EXPECT_EQ(world.calls_of("ollama create").size(), c.registers ? 1u : 0u);
    EXPECT_EQ(contains(world.statuses(), "Registering model..."), c.registers);
  }
}

TEST(SetupRoutineThreads, AnOllamaProviderKeepsItsAddress) {
  SetupWorld world;
  qm_test::FakeServer service;
  // The fake Ollama answers the tag list and records chat posts.
  service.serve_statuses("/api/tags", {200}, R"({"models":[]})");
  service.record_posts("/v1/chat/completions", 200);
  service.start();
  world.write_config("provider = \"ollama\"\nbase_url = \"" + service.url("") + "\"\nmodel = \"" +
                     world.model().string() + "\"");
  auto pilot = world.pilot(world.options());
  world.run(*pilot);
  EXPECT_EQ(where(*pilot), "pace_dial");
  EXPECT_EQ(world.saved().runtime.provider, "ollama");
  // The configured Ollama address is saved unchanged, and the warm-up went to it as one chat post.
  EXPECT_EQ(world.saved().runtime.base_url, service.url(""));
  EXPECT_EQ(service.posts("/v1/chat/completions").size(), 1u);
}

}  // namespace
