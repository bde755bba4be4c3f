// quillmere as a user runs it: the built program with the three real
// modules, in tmux (a private server), against the suite's fake inference
// server on 127.0.0.1, with a temporary HOME and stand-ins for the macOS
// commands first on PATH. The screen is read back with capture-pane.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/fake_inference.hpp"
#include "app/tmux_session.hpp"
#include "vesk/host/process.hpp"
#include "vesk/host/stub_path.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::TmuxSession;

// The pane as a user leaves it: main screen, no mouse reporting.
constexpr const char* kModes =
    "#{alternate_on} #{mouse_any_flag} #{mouse_button_flag} #{mouse_all_flag} #{mouse_sgr_flag} "
    "#{mouse_standard_flag}";

int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qm_test::program_on_path("tmux")) GTEST_SKIP() << "tmux is not installed";
    for (const char* name : {"sysctl", "lsof", "kill", "pkill", "ollama", "osascript", "pbcopy"}) {
      const fs::path p = stubs.path() / name;
      std::string body = "echo \"$0 $*\" >> '" + (home.path() / "stub-calls.log").string() + "'\n";
      if (std::string(name) == "sysctl") body += "echo \"${QM_TEST_MEMSIZE:-68719476736}\"\n";
      else if (std::string(name) == "pbcopy") body += "cat > '" + (home.path() / "clipboard").string() + "'\n";
      else body += "exit 1\n";
      qm_test::write_text(p, "#!/bin/sh\n" + body);
      ::chmod(p.c_str(), 0755);
    }
  }

  std::vector<std::string> env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> e{"HOME=" + home.path().string(),
                               "PATH=" + stubs.path().string() + ":" + std::getenv("PATH")};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  std::string quillmere(const std::string& args = "") const {
    return std::string("'") + QM_QUILLMERE_BINARY + "' --lib-dir '" + QM_LIB_DIR + "' " + args;
  }

  // Starts the fake server program and waits until it listens.
  void start_server(const std::vector<std::string>& more = {}) {
    vesk::host::SpawnOptions o;
    o.argv = {QM_FAKE_SERVER_BINARY, "--port-file", (home.path() / "port").string(), "--pace-ms", "10", "--log",
              (home.path() / "requests.log").string()};
    o.argv.insert(o.argv.end(), more.begin(), more.end());
    o.stdout_to = vesk::host::Output::discard();
    server.emplace(vesk::host::ChildProcess::spawn(o));
    // A generous deadline: a loaded machine may start a sanitizer build slowly.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(home.path() / "port") && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(home.path() / "port")) << "the fake server did not start";
    port = std::stoi(qm_test::read_text(home.path() / "port"));
  }
  void write_config(const std::string& mode = "turbo") {
    qm_test::write_text(home.path() / ".vesk" / "config.toml",
                        "# mine\n[runtime]\nprovider = \"llama_cpp\"\nbase_url = \"http://127.0.0.1:" +
                            std::to_string(port) + "\"\nmodel = \"/models/gemma-4-26b-it-iq3.gguf\"\n" +
                            "laptop_26b_runtime_mode = \"" + mode + "\"\n");
  }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(home.path() / "requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::string stub_calls() const { return qm_test::read_text(home.path() / "stub-calls.log"); }

  // Ctrl+C, then the pane shows the exit status and a restored terminal.
  void quit_and_expect_restored(TmuxSession& t, int status = 0) {
    t.press("C-c");
    ASSERT_TRUE(t.wait_for([&](const std::string&) {
      return t.scrollback().find("[exit ") != std::string::npos;
    })) << t.scrollback();
    EXPECT_NE(t.scrollback().find("[exit " + std::to_string(status) + "]"), std::string::npos) << t.scrollback();
    EXPECT_EQ(t.display(kModes), "0 0 0 0 0 0");
  }

  qm_test::TempDir home{"qm-e2e-home"};
  qm_test::TempDir stubs{"qm-e2e-stubs"};
  std::optional<vesk::host::ChildProcess> server;
  int port = 0;
};

TEST_F(EndToEnd, ReturningUserChatsQueuesOpensReasoningAndKeepsTheTranscript) {
  start_server();
  write_config();
  TmuxSession t(env());
  ASSERT_TRUE(t.start(quillmere(), 100, 40));
  ASSERT_TRUE(t.wait_for_text("Select a mode:")) << "a running server skips setup:\n" << t.last();
  t.type("2");
  ASSERT_TRUE(t.wait_for_text("Enter send")) << t.last();
  EXPECT_NE(t.last().find("gemma-4-26b-it-iq3 · Reasoning"), std::string::npos) << t.last();

  t.type("hello #slow");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text("Answering…")) << t.last();
  t.type("second");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text("↻ second  (queued)")) << t.last();
  ASSERT_TRUE(t.wait_for([](const std::string& s) {
    return s.find("You said: second") != std::string::npos && s.find("Enter send") != std::string::npos &&
           std::regex_search(s, std::regex(R"(You said: second[\s\S]*\d+\.\ds · \d+ tokens)"));
  })) << t.last();
  const std::string s = t.last();
  EXPECT_NE(s.find("❯ hello #slow"), std::string::npos) << s;
  EXPECT_NE(s.find("You said: hello #slow"), std::string::npos) << s;
  EXPECT_LT(s.find("↻ second  (queued)"), s.find("❯ second")) << s;
  EXPECT_EQ(count(s, "▶ The user wrote:"), 2) << s;
  const std::regex summary(R"(\d+\.\ds · \d+ tokens)");
  EXPECT_EQ(std::distance(std::sregex_iterator(s.begin(), s.end(), summary), std::sregex_iterator()), 2) << s;
  EXPECT_NE(s.find("Reasoning · 42.5 tok/s"), std::string::npos) << s;

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["chat_template_kwargs"]["enable_thinking"], true);
  EXPECT_EQ(sent[0]["stream"], true);
  // The system message (where the assistant works), then the conversation.
  ASSERT_EQ(sent[1]["messages"].size(), 4u);
  EXPECT_EQ(sent[1]["messages"][0]["role"], "system");
  EXPECT_NE(sent[1]["messages"][0]["content"].get<std::string>().find("Working directory: "), std::string::npos);
  EXPECT_EQ(sent[1]["messages"][3]["content"], "second");

  // A click on the first reasoning block's line opens it.
  int row = 0;
  std::string line;
  for (std::istringstream in(s); std::getline(in, line); ++row)
    if (line.find("▶ The user wrote:") != std::string::npos) break;
  t.click(6, row);
  ASSERT_TRUE(t.wait_for_text("▼ thinking (2 lines)")) << t.last();
  EXPECT_NE(t.last().find("I will answer briefly."), std::string::npos) << t.last();

  quit_and_expect_restored(t);
  const std::string back = t.scrollback();
  EXPECT_NE(back.find("❯ hello #slow"), std::string::npos) << "the transcript stays in the scrollback:\n" << back;
  EXPECT_LT(back.find("❯ hello #slow"), back.find("You said: second")) << back;
  EXPECT_LT(back.find("You said: second"), back.find("[exit 0]")) << back;
  EXPECT_EQ(qm_test::read_text(home.path() / ".vesk" / "config.toml").rfind("# mine\n", 0), 0u)
      << "the user's own lines survive the mode picker's save";
}

// The newest word the screen shows of the "#paragraph" reply (0: none).
int newest_word(const std::string& screen) {
  int newest = 0;
  static const std::regex word(R"(word(\d{3}))");
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), word); it != std::sregex_iterator(); ++it)
    newest = std::max(newest, std::stoi((*it)[1].str()));
  return newest;
}

// A reply that is one long paragraph shows while it streams: 400 words
// over 8 s, a word per piece and no line break. The server stops after
// some words; with nothing more arriving, the screen must show every word
// sent so far, the newest last, in lines filled to the screen. Between the
// stops the screen is read as the words arrive.
TEST_F(EndToEnd, ALongParagraphShowsWordByWordWhileItStreams) {
  qm_test::FakeInference::Options options;
  options.pace_ms = 20;
  options.hold_after = {99, 249, 399};
  qm_test::FakeInference inference(options);
  inference.start();
  port = inference.port();
  write_config();
  TmuxSession t(env());
  ASSERT_TRUE(t.start(quillmere(), 100, 40));
  ASSERT_TRUE(t.wait_for_text("Select a mode:")) << t.last();
  t.type("1");
  ASSERT_TRUE(t.wait_for_text("Enter send")) << t.last();
  t.type("one paragraph please #paragraph");
  t.press("Enter");

  std::set<int> seen_between_stops;
  for (const long stop : options.hold_after) {
    SCOPED_TRACE(stop);
    const int sent = static_cast<int>(stop) + 1;
    ASSERT_TRUE(t.wait_for([&](const std::string& s) {
      if (inference.stopped_after() == stop) return true;
      if (const int w = newest_word(s); w > 100 && w < 250) seen_between_stops.insert(w);
      return false;
    }, 60)) << t.last();
    char newest[16];
    std::snprintf(newest, sizeof newest, "word%03d", sent);
    ASSERT_TRUE(t.wait_for([&](const std::string& s) { return newest_word(s) == sent; }, 10))
        << "word " << sent << " was sent and nothing after it, yet the screen shows\n" << t.last();
    // The paragraph's rows: filled to the screen, each word after the one
    // before, the newest at the end of the last.
    std::istringstream rows(t.last());
    std::vector<std::string> words;
    for (std::string row; std::getline(rows, row);) {
      if (row.find("word") == std::string::npos || row.find("#paragraph") != std::string::npos) continue;
      EXPECT_LE(row.find_last_not_of(' ') + 1, 2u + 92u + 2u) << row;
      for (std::istringstream in(row); in >> row;) words.push_back(row);
    }
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), newest) << t.last();
    const int first = std::stoi(words.front().substr(4));
    for (std::size_t i = 0; i < words.size(); ++i) {
      char expected[16];
      std::snprintf(expected, sizeof expected, "word%03d", first + static_cast<int>(i));
      ASSERT_EQ(words[i], expected) << t.last();
    }
    inference.proceed();
  }
  EXPECT_GE(seen_between_stops.size(), 3u) << "the screen followed the words as they came";
  ASSERT_TRUE(t.wait_for([](const std::string& s) {
    return std::regex_search(s, std::regex(R"(\d+\.\ds · 400 tokens)"));
  })) << t.last();
  EXPECT_EQ(newest_word(t.last()), 400);
  quit_and_expect_restored(t);
}

TEST_F(EndToEnd, ServerThatFailsOrDiesGivesErrorLinesAndAWorkingProgram) {
  start_server();
  write_config();
  TmuxSession t(env());
  ASSERT_TRUE(t.start(quillmere(), 120, 40));
  ASSERT_TRUE(t.wait_for_text("Select a mode:")) << t.last();
  t.type("1");
  ASSERT_TRUE(t.wait_for_text("Enter send")) << t.last();

  const std::pair<const char*, const char*> steps[] = {
      {"#500", "✗ The inference server answered HTTP 500 (boom: internal error)"},
      {"#malformed", "is not a chat event"},
      {"#die", "✗ Lost the connection to the inference server mid-reply"},
      {"anyone there?", "✗ Cannot reach the inference server at http://127.0.0.1:"},
  };
  for (const auto& [message, error] : steps) {
    SCOPED_TRACE(message);
    t.type(message);
    t.press("Enter");
    ASSERT_TRUE(t.wait_for([&](const std::string& s) {
      return s.find(error) != std::string::npos && s.find("Enter send") != std::string::npos;
    })) << t.last();
  }
  EXPECT_EQ(server->wait_for(5), 9) << "the server died mid-reply";
  quit_and_expect_restored(t);
}

TEST_F(EndToEnd, FirstLaunchShowsSetupAndTouchesNothingOnTheMachine) {
  // No configuration file yet: setup. The stand-in sysctl reports an 8 GB
  // Mac, so setup stops at its first check.
  TmuxSession t(env({"QM_TEST_MEMSIZE=8589934592"}));
  ASSERT_TRUE(t.start(quillmere(), 80, 24));
  ASSERT_TRUE(t.wait_for_text("Your Mac has 8GB")) << t.last();
  EXPECT_NE(t.last().find("✗ Check inference server"), std::string::npos) << t.last();
  quit_and_expect_restored(t);
  EXPECT_EQ(stub_calls().find("kill"), std::string::npos) << stub_calls();
}

// A whole agent turn: the model (the fake server's script) reads a file of
// the project quillmere runs in, then edits it; the edit asks first and
// the user answers 1. The file on disk holds exactly the edit, and the
// transcript shows the read, the diff and the tools in the turn summary.
TEST_F(EndToEnd, AgentTurnReadsThenEditsAFileAfterTheUsersApproval) {
  qm_test::TempDir project{"qm-e2e-project"};
  const std::string greet = "def greet(name):\n    return \"Hello, \" + name\n\n\nprint(greet(\"world\"))\n";
  qm_test::write_text(project.path() / "src" / "greet.py", greet);
  qm_test::write_text(project.path() / "README.md", "A greeting.\n");
  const nlohmann::json edit = {{"path", "src/greet.py"},
                               {"old_string", "    return \"Hello, \" + name\n"},
                               {"new_string", "    return f\"Hello, {name}!\"\n"}};
  const nlohmann::json script = nlohmann::json::array({
      {{"content", "Let me read it first."},
       {"tool_calls", {{{"id", "call_1"}, {"name", "read_file"}, {"arguments", R"({"path":"src/greet.py"})"}}}}},
      {{"content", ""}, {"tool_calls", {{{"id", "call_2"}, {"name", "edit_file"}, {"arguments", edit.dump()}}}}},
      {{"content", "Done: `greet` uses an f-string now."}},
  });
  qm_test::write_text(home.path() / "script.json", script.dump());
  start_server({"--script", (home.path() / "script.json").string()});
  write_config();
  TmuxSession t(env());
  ASSERT_TRUE(t.start("cd '" + project.path().string() + "' && " + quillmere(), 100, 50));
  ASSERT_TRUE(t.wait_for_text("Select a mode:")) << t.last();
  t.type("1");
  ASSERT_TRUE(t.wait_for_text("Enter send")) << t.last();
  t.type("Make greet use an f-string");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text("Allow edit_file? src/greet.py")) << t.last();
  EXPECT_EQ(qm_test::read_text(project.path() / "src" / "greet.py"), greet) << "nothing is written before the answer";
  t.type("1");
  ASSERT_TRUE(t.wait_for([](const std::string& s) {
    return s.find("Done: greet uses an f-string now.") != std::string::npos && s.find("Enter send") != std::string::npos;
  })) << t.last();
  const std::string s = t.last();
  for (const char* shown : {
           "✓ Read(src/greet.py)  5 lines",
           "✓ Update(src/greet.py)  1 hunk",
           "Added 1 line, removed 1 line",
           "2 -     return \"Hello, \" + name",
           "2 +     return f\"Hello, {name}!\"",
       })
    EXPECT_NE(s.find(shown), std::string::npos) << shown << "\n" << s;
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(\d+\.\ds · Read, Update · \d+ tokens)"))) << s;
  EXPECT_EQ(qm_test::read_text(project.path() / "src" / "greet.py"),
            "def greet(name):\n    return f\"Hello, {name}!\"\n\n\nprint(greet(\"world\"))\n");
  EXPECT_EQ(qm_test::read_text(project.path() / "README.md"), "A greeting.\n");

  // The model saw the file and the edit's outcome, each answering its call.
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) EXPECT_TRUE(r.contains("tools")) << r.dump();
  const auto& read = sent[1]["messages"].back();
  EXPECT_EQ(read["role"], "tool");
  EXPECT_EQ(read["tool_call_id"], "call_1");
  EXPECT_NE(read["content"].get<std::string>().find("return \"Hello, \" + name"), std::string::npos) << read;
  const auto& edited = sent[2]["messages"].back();
  EXPECT_EQ(edited["tool_call_id"], "call_2");
  EXPECT_EQ(edited["content"].get<std::string>().rfind("Updated src/greet.py", 0), 0u) << edited;
  EXPECT_NE(sent[0]["messages"][0]["content"].get<std::string>().find(fs::weakly_canonical(project.path()).string()),
            std::string::npos)
      << "the workspace is the folder quillmere runs in";
  quit_and_expect_restored(t);
}

// The demo's scripted model drives the real tools in a sample project in
// a temporary folder: the real read, search, edit and command show, the
// edit waits for the user's 1, the command is allowed by the demo after
// a few seconds, and the folder is gone after Ctrl+C.
TEST_F(EndToEnd, DemoRunsTheRealToolsInASampleProjectAndExitsCleanlyOnCtrlC) {
  TmuxSession t(env({"TMPDIR=" + home.path().string()}));
  ASSERT_TRUE(t.start(quillmere("--demo"), 110, 60));
  ASSERT_TRUE(t.wait_for_text("Check inference server")) << t.last();
  ASSERT_TRUE(t.wait_for_text("Select a mode:")) << t.last();
  t.type("2");
  std::string seen;
  auto watch = [&](const std::string& text) {
    return [&, text](const std::string& s) {
      seen += s;
      return s.find(text) != std::string::npos;
    };
  };
  ASSERT_TRUE(t.wait_for(watch("Allow edit_file? tinyconf/config_loader.py"), 60)) << t.last();
  // The sample project is in the session's folder under TMPDIR.
  fs::path project;
  for (const auto& entry : fs::directory_iterator(home.path()))
    if (entry.path().filename().string().rfind("quillmere-demo-", 0) == 0) project = entry.path() / "sample";
  ASSERT_FALSE(project.empty());
  const std::string before = qm_test::read_text(project / "tinyconf/config_loader.py");
  t.type("1");
  ASSERT_TRUE(t.wait_for(watch("$0.012 saved"), 60)) << t.last();
  const bool python = qm_test::program_on_path("python3");
  const std::string kinds[] = {
      "❯ The config loader crashes",                       // user
      "▶ An empty file parses",                            // reasoning block
      "The demo works on a sample project in",             // info
      "✓ Read(tinyconf/config_loader.py)  23 lines",       // the real read
      "✓ Search(runtime in tinyconf)  4 matches in 1 file",  // the real search
      "settings.ini does not exist",                       // a tool that fails
      "Added 3 lines, removed 3 lines",                    // the real diff
      "19 -     runtime = parser[\"runtime\"]",
      "No answer yet: the demo allows it for you.",        // the command's prompt, answered by the demo
      python ? "✓ Bash(python3 -m unittest discover -s tests)  exit 0" : "exit 127",
      "What was wrong",                                    // Markdown heading
      "def load_config(path: Path)",                       // code block
      "complete file",                                     // table
      python ? "All 3 tests in tests/test_config_loader.py pass." : "The tests did not pass here",
      "Read x2, Search, Update, Bash",                     // turn summary
  };
  for (const auto& kind : kinds) EXPECT_NE(seen.find(kind), std::string::npos) << kind << "\n" << t.last();
  EXPECT_EQ(seen.find("No answer yet: the demo allows it for you.\n   ● Update"), std::string::npos)
      << "the user's 1 answered the edit";
  const std::string after = qm_test::read_text(project / "tinyconf/config_loader.py");
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("    runtime = parser[\"runtime\"] if parser.has_section(\"runtime\") else {}\n"),
            std::string::npos) << after;
  // The chat stays live: a message gets a canned, streamed answer.
  t.type("what now?");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text("This is the demo: no model runs here")) << t.last();
  quit_and_expect_restored(t);
  EXPECT_FALSE(fs::exists(project.parent_path())) << "the demo's folder is removed at exit";
  EXPECT_FALSE(fs::exists(home.path() / ".vesk")) << "the demo writes no configuration";
  EXPECT_EQ(stub_calls().find("kill"), std::string::npos) << stub_calls();
}

// A signal that ends the demo runs no destructor: its watchdog removes the
// sample project's folder all the same.
TEST_F(EndToEnd, DemoEndedByASignalLeavesNoFolder) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    const fs::path tmp = home.path() / ("tmp" + std::to_string(sig));
    fs::create_directories(tmp);
    TmuxSession t(env({"TMPDIR=" + tmp.string()}));
    const fs::path pid_file = tmp / "pid";
    ASSERT_TRUE(t.start("sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec " + quillmere("--demo") + "'", 100, 30));
    ASSERT_TRUE(t.wait_for_text("Select a mode:")) << t.last();
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(tmp))
      if (entry.path().filename().string().rfind("quillmere-demo-", 0) == 0) folder = entry.path();
    ASSERT_TRUE(fs::exists(folder / "sample" / "tinyconf" / "config_loader.py")) << folder;
    const pid_t pid = std::stoi(qm_test::read_text(pid_file));
    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_TRUE(t.wait_for([&](const std::string&) { return t.scrollback().find("[exit ") != std::string::npos; }))
        << t.scrollback();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(folder) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(folder)) << folder;
  }
}

}  // namespace
