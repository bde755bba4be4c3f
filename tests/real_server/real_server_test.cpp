// quillmere against the real llama-server, built from source by the setup
// screen's own build step: a first launch from an empty home to a streamed
// reply, then Esc, a server that dies mid-reply, and control bytes that
// the model is made to write. quillmere runs in tmux with a temporary HOME;
// only the macOS commands and the process killers are stubs. Without the
// source archive the stage is skipped, saying why.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <regex>

#include "app/tmux_session.hpp"
#include "real_server/llama_stage.hpp"
#include "real_server/request_proxy.hpp"
#include "vesk/host/bootstrap.hpp"
#include "vesk/host/fake_server.hpp"
#include "vesk/host/sha256.hpp"

namespace {

namespace fs = std::filesystem;
namespace llama = qm_test::llama;
using qm_test::TmuxSession;

// The port the product's setup screen starts its server on.
constexpr int kProductPort = 8081;
// How long a cold build of the server may take on a loaded machine.
constexpr double kBuildSeconds = 1200;

const std::regex kSummary(R"(\d+\.\ds · (\d+) tokens)");
// The status line once the chat is idle (the input's placeholder says
// "Enter sends" too, so the status line's next words are part of it).
constexpr const char* kIdle = "Enter send · ↑ history";

// Why the stage cannot run here; empty when it can. Printed once, as the
// stage's one line, when it skips.
std::string& stage_missing() {
  static std::string why;
  return why;
}

class RealServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    archive_ = llama::find_archive();
    if (!archive_.missing.empty()) {
      stage_missing() = archive_.missing;
    } else if (!qm_test::program_on_path("tmux")) {
      stage_missing() = "tmux is not installed";
    } else if (!qm_test::program_on_path("cmake")) {
      stage_missing() = "cmake is not installed";
    } else {
      lock_.emplace();
      stage_missing() = llama::unpack_source(archive_);
    }
    if (!stage_missing().empty()) std::printf("real-server stage skipped: %s\n", stage_missing().c_str());
  }

  void SetUp() override {
    if (!stage_missing().empty()) GTEST_SKIP() << stage_missing();
    const auto stub = [&](const std::string& name, const std::string& body) {
      const std::string log = (home.path() / "stub-calls.log").string();
      qm_test::write_text(stubs.path() / name, "#!/bin/sh\necho \"$0 $*\" >> '" + log + "'\n" + body + "\n");
      ::chmod((stubs.path() / name).c_str(), 0755);
    };
    stub("sysctl", "echo 68719476736");  // a 64 GB Mac
    stub("osascript", "exit 1");
    stub("pbcopy", "cat > /dev/null");
    // The setup screen clears stale servers with these; here they would
    // reach other people's processes.
    stub("lsof", "exit 1");
    stub("kill", "exit 1");
    stub("pkill", "exit 1");
  }

  void TearDown() override {
    // A server the setup screen started lives in its own session: end it
    // by its pid, found from the executable in the launch's home.
    llama::end_processes(llama::processes_of(installed_server()));
    EXPECT_TRUE(llama::processes_of(installed_server()).empty()) << "a server was left running";
    if (home_path() == llama::launch_home()) llama::reset_launch_home();
  }

  // The first launch runs in the cache's home (its server build stays
  // there); every other test in a temporary one.
  void use_launch_home() {
    llama::reset_launch_home();
    launch_home_ = true;
  }
  fs::path home_path() const { return launch_home_ ? llama::launch_home() : home.path(); }
  fs::path data_dir() const { return home_path() / ".local" / "share" / "quillmere"; }
  fs::path installed_server() const { return data_dir() / "bin" / "llama-server"; }
  fs::path config_file() const { return home_path() / ".vesk" / "config.toml"; }

  std::vector<std::string> env() const {
    std::vector<std::string> e{"HOME=" + home_path().string(),
                               "PATH=" + stubs.path().string() + ":" + std::getenv("PATH"),
                               "QUILLMERE_LLAMA_SOURCE=" + llama::source_dir().string()};
    for (auto& c : llama::ccache_environment()) e.push_back(std::move(c));
    return e;
  }
  static std::string quillmere() {
    return std::string("'") + QM_QUILLMERE_BINARY + "' --lib-dir '" + QM_LIB_DIR + "'";
  }

  // The server for the tests after the first launch: the one that launch
  // built, or built the same way when that test did not run.
  static void need_server() {
    const std::string why = llama::ensure_built_server();
    ASSERT_TRUE(why.empty()) << why;
  }

  // A server of the test's own behind the request proxy, and quillmere
  // configured for it, in the chat.
  // `extra_config` goes at the end of its configuration file; it runs in
  // `cwd` when one is given.
  void start_chat(llama::RequestProxy::Rewrite rewrite, TmuxSession& t, const std::string& extra_config = "",
                  const fs::path& cwd = {}) {
    ASSERT_NO_FATAL_FAILURE(need_server());
    server.emplace(home.path() / "server.log", llama::free_port());
    ASSERT_TRUE(server->start(archive_.model())) << server->log();
    proxy.emplace(server->port(), std::move(rewrite));
    qm_test::write_text(config_file(), "[runtime]\nprovider = \"llama_cpp\"\nbase_url = \"" + proxy->base_url() +
                                           "\"\nmodel = \"" + archive_.model().string() +
                                           "\"\nlaptop_26b_runtime_mode = \"turbo\"\n" + extra_config);
    const std::string in = cwd.empty() ? "" : "cd '" + cwd.string() + "' && ";
    ASSERT_TRUE(t.start(in + quillmere(), 100, 30));
    ASSERT_TRUE(t.wait_for_text("Select a mode:", 60)) << "a running server skips setup:\n" << t.last();
    t.type("1");
    ASSERT_TRUE(t.wait_for_text(kIdle, 30)) << t.last();
  }

  // The screen shows `summaries` turn summaries and the idle status line.
  static bool turn_done(const std::string& screen, int summaries) {
    const auto n = std::distance(std::sregex_iterator(screen.begin(), screen.end(), kSummary), std::sregex_iterator());
    return n >= summaries && screen.find(kIdle) != std::string::npos;
  }

  static int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
  }

  static inline llama::Archive archive_;
  static inline std::optional<llama::CacheLock> lock_;
  bool launch_home_ = false;
  qm_test::TempDir home{"qm-real-home"};
  qm_test::TempDir stubs{"qm-real-stubs"};
  std::optional<llama::Server> server;
  std::optional<llama::RequestProxy> proxy;
};

// This server streams only requests without tools: the tests of the
// stream take the tools out of quillmere's requests, so each reply streams
// as it would from a server that cannot take tools.
llama::RequestProxy::Rewrite streamed(llama::RequestProxy::Rewrite then) {
  return [then = std::move(then)](nlohmann::json& body) {
    body.erase("tools");
    body.erase("tool_choice");
    then(body);
  };
}

// Asks for a reply of thousands of tokens while `on` holds: the model may
// not end it (both of its end-of-generation tokens are banned; this
// server's "ignore_eos" bans only the first).
llama::RequestProxy::Rewrite long_replies(const std::atomic<bool>& on) {
  return [&on](nlohmann::json& body) {
    if (body.value("stream", false) && on) {
      body["n_predict"] = 4000;
      body["logit_bias"] = nlohmann::json::array({{2, false}, {260, false}});
    }
  };
}

TEST_F(RealServer, FirstLaunchBuildsTheServerDownloadsTheModelStartsItAndChats) {
  if (llama::port_taken(kProductPort)) {
    GTEST_SKIP() << "127.0.0.1:" << kProductPort
                 << " is taken by another program; the first launch starts its server there";
  }
  use_launch_home();
  const std::string model = qm_test::read_text(archive_.model());
  qm_test::FakeServer downloads;
  downloads.serve_file("/models/tiny.gguf", model);
  downloads.start();
  vesk::host::Sha256 sha;
  sha.update(model);
  // A fresh machine: nothing but where the model comes from.
  qm_test::write_text(config_file(), "[downloads.model]\nurl = \"" + downloads.url("/models/tiny.gguf") +
                                         "\"\nsha256 = \"" + sha.hex_digest() + "\"\nfile_name = \"tiny.gguf\"\n");

  TmuxSession t(env());
  ASSERT_TRUE(t.start(quillmere(), 100, 30));
  ASSERT_TRUE(t.wait_for(
      [&](const std::string& s) {
        return s.find("Select a mode:") != std::string::npos || s.find("[exit ") != std::string::npos ||
               s.find("failed") != std::string::npos;
      },
      kBuildSeconds))
      << t.last();
  ASSERT_NE(t.last().find("Select a mode:"), std::string::npos)
      << t.last() << "\nbuild.log ends:\n" << llama::tail_of(data_dir() / "build.log", 3000);

  // What the setup screen left: the server it built, the model it
  // fetched, and the server it started with its real command line.
  EXPECT_EQ(::access(installed_server().c_str(), X_OK), 0);
  EXPECT_EQ(qm_test::read_text(data_dir() / "models" / "tiny.gguf"), model);
  EXPECT_EQ(downloads.requests("/models/tiny.gguf"), 1u);
  const std::string build_log = qm_test::read_text(data_dir() / "build.log");
  if (qm_test::program_on_path("ccache")) {
    EXPECT_NE(build_log.find("ccache found"), std::string::npos) << "the build step compiles through ccache";
  }
  const auto pids = llama::processes_of(installed_server());
  ASSERT_EQ(pids.size(), 1u);
  const auto ps = vesk::host::run({"ps", "-o", "args=", "-p", std::to_string(pids[0])}, 10);
  EXPECT_NE(ps.out.find(" -m " + (data_dir() / "models" / "tiny.gguf").string() +
                        " --host 127.0.0.1 --port 8081 -ngl 999 --ctx-size 16384 --parallel 1 --jinja"),
            std::string::npos)
      << ps.out;
  const std::string config = qm_test::read_text(config_file());
  EXPECT_NE(config.find("base_url = \"http://127.0.0.1:8081\""), std::string::npos) << config;
  EXPECT_NE(config.find("llama_cpp_binary = \"" + installed_server().string() + "\""), std::string::npos) << config;

  // A real reply, streamed; the status line shows the server's own rate,
  // the one its log reports for the reply.
  t.type("1");
  ASSERT_TRUE(t.wait_for_text(kIdle, 30)) << t.last();
  t.type("Hello there");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for([](const std::string& s) { return turn_done(s, 1); }, 120)) << t.last();
  const std::string screen = t.last();
  EXPECT_NE(screen.find("❯ Hello there"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("✗"), std::string::npos) << screen;
  const std::string log = qm_test::read_text(data_dir() / "server.log");
  std::smatch eval;
  std::string::const_iterator from = log.begin();
  std::smatch last_eval;
  const std::regex eval_line(
      R"(\n\s*eval time =\s*[\d.]+ ms /\s*(\d+) tokens \([^,]*,\s*([\d.]+) tokens per second\))");
  while (std::regex_search(from, log.end(), eval, eval_line)) {
    last_eval = eval;
    from = eval.suffix().first;
  }
  ASSERT_FALSE(last_eval.empty()) << log;
  std::smatch rate, summary;
  ASSERT_TRUE(std::regex_search(screen, rate, std::regex(R"(tiny · Fast · ([\d.]+) tok/s)"))) << screen;
  EXPECT_NEAR(std::stod(rate[1]), std::stod(last_eval[2]), 0.051) << screen << "\n" << last_eval[0];
  ASSERT_TRUE(std::regex_search(screen, summary, kSummary)) << screen;
  EXPECT_EQ(summary[1], last_eval[1]) << "the summary counts the tokens the server generated";

  t.press("C-c");
  ASSERT_TRUE(t.wait_for_text("[exit 0]")) << t.last();
  EXPECT_EQ(llama::processes_of(installed_server()).size(), 1u) << "the server outlives quillmere, as it should";
}

TEST_F(RealServer, EscapeCancelsTheServersTaskAndTheNextRequestWorks) {
  std::atomic<bool> long_reply{true};
  TmuxSession t(env());
  ASSERT_NO_FATAL_FAILURE(start_chat(streamed(long_replies(long_reply)), t));
  t.type("Tell me everything");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text("Answering…")) << t.last();
  t.press("Escape");
  ASSERT_TRUE(t.wait_for_text("Stopped. What arrived is kept.")) << t.last();
  ASSERT_TRUE(t.wait_for([&](const std::string&) { return server->log().find("cancel task") != std::string::npos; }))
      << "the server noticed the reader leave:\n" << server->log();

  long_reply = false;
  t.type("Now briefly");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for([](const std::string& s) { return turn_done(s, 1); }, 120)) << t.last();
  EXPECT_NE(t.last().find("❯ Now briefly"), std::string::npos) << t.last();
  EXPECT_EQ(t.last().find("✗"), std::string::npos) << t.last();
  const auto sent = proxy->sent();
  ASSERT_GE(sent.size(), 2u);
  // The system prompt, then the stopped exchange, kept, and the new message.
  const auto& messages = sent.back()["messages"];
  ASSERT_EQ(messages.size(), 4u) << messages.dump(1);
  EXPECT_EQ(messages[1]["content"], "Tell me everything");
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(messages[3]["content"], "Now briefly");
  EXPECT_TRUE(server->running());
}

TEST_F(RealServer, ServerKilledMidReplyIsOneErrorLineAndResendWorksOnceItIsBack) {
  std::atomic<bool> long_reply{true};
  TmuxSession t(env());
  ASSERT_NO_FATAL_FAILURE(start_chat(streamed(long_replies(long_reply)), t));
  t.type("Keep talking");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text("Answering…")) << t.last();
  EXPECT_EQ(server->kill(), 128 + SIGKILL);
  ASSERT_TRUE(t.wait_for_text(kIdle)) << t.last();
  EXPECT_EQ(count(t.last(), "✗"), 1) << t.last();
  EXPECT_NE(t.last().find("✗ Lost the connection to the inference server mid-reply"), std::string::npos) << t.last();

  long_reply = false;
  ASSERT_TRUE(server->start(archive_.model())) << server->log();
  t.press("Up");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for([](const std::string& s) { return turn_done(s, 1); }, 120)) << t.last();
  EXPECT_EQ(count(t.last(), "✗"), 1) << t.last();
  EXPECT_EQ(proxy->sent().back()["messages"].back()["content"], "Keep talking");
}

// Every file under `root` with its bytes and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    out[rel] = {e.is_regular_file() ? qm_test::read_text(e.path()) : "(folder)", fs::last_write_time(e.path())};
  }
  return out;
}

// A tool's parameter schema narrowed so that the server's grammar keeps
// the random model's arguments short: strings of a few characters, lists
// of at most one item, no members but the named ones.
void bound_schema(nlohmann::json& schema) {
  if (!schema.is_object()) return;
  const std::string type = schema.value("type", "");
  if (type == "string") schema["maxLength"] = 12;
  if (type == "array") schema["maxItems"] = 1;
  if (type == "object") schema["additionalProperties"] = false;
  if (schema.contains("properties")) {
    for (auto& [name, sub] : schema["properties"].items()) bound_schema(sub);
  }
  if (schema.contains("items")) bound_schema(schema["items"]);
}

TEST_F(RealServer, WholeAgentTurnWithEveryApprovalDeniedTouchesNothing) {
  // A scratch project, and a file beside it that no call may reach.
  qm_test::TempDir outer{"qm-real-turn"};
  const fs::path project = outer.path() / "project";
  qm_test::write_text(project / "README.md", "# Scratch\n\nA project for the test.\n");
  qm_test::write_text(project / "src" / "main.c", "int main(void) { return 0; }\n");
  qm_test::write_text(project / "notes.txt", "one\ntwo\nthree\n");
  qm_test::write_text(outer.path() / "outside.txt", "not the project's\n");
  const auto before = snapshot(outer.path());

  // Replies from a fixed seed, each one a call (the random model would as
  // often just talk) whose arguments are short enough to end well within
  // the length limit: the turn ends at the step limit, in bounded time.
  constexpr int kSteps = 4;
  TmuxSession t(env());
  ASSERT_NO_FATAL_FAILURE(start_chat(
      [](nlohmann::json& body) {
        body["seed"] = 7;
        body["n_predict"] = 300;
        body["tool_choice"] = "required";
        if (body.contains("tools")) {
          for (auto& tool : body["tools"]) bound_schema(tool["function"]["parameters"]);
        }
      },
      t, "[agent]\nmax_steps = " + std::to_string(kSteps) + "\n", project));
  const auto home_before = snapshot(home.path());

  qm_test::TempDir records{"qm-real-records"};
  const fs::path bytes = records.path() / "pane-output";
  ASSERT_EQ(t.tmux({"pipe-pane", "-O", "-t", "qm", "cat > '" + bytes.string() + "'"}).status, 0);
  const std::string title = t.display("#{pane_title}");
  t.type("Look around this project and tidy it up");
  t.press("Enter");
  int denied = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!turn_done(t.screen(), 1)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the turn did not end:\n" << t.last();
    ASSERT_TRUE(t.wait_for(
        [](const std::string& s) { return turn_done(s, 1) || s.find("Waiting for your answer") != std::string::npos; },
        120))
        << t.last();
    if (turn_done(t.last(), 1)) break;
    const std::size_t requests = proxy->sent().size();
    t.type("2");
    ++denied;
    // The prompt goes, or the next request leaves at once and the next
    // call's prompt may follow quickly; a prompt still there after a
    // while is the next call's of the same reply.
    t.wait_for(
        [&](const std::string& s) {
          return s.find("Waiting for your answer") == std::string::npos || proxy->sent().size() > requests;
        },
        10);
  }
  // The pipe's reader writes the file on its own time.
  EXPECT_TRUE(t.wait_for([&](const std::string&) {
    return qm_test::read_text(bytes).find("Stopped after") != std::string::npos;
  })) << "the turn was drawn while the bytes were recorded";
  t.tmux({"pipe-pane", "-t", "qm"});
  const std::string scrollback = t.scrollback();
  EXPECT_EQ(scrollback.find("✗"), std::string::npos) << scrollback;
  EXPECT_NE(scrollback.find("Stopped after " + std::to_string(kSteps) + " requests in this turn"), std::string::npos)
      << "every reply calls a tool, so the step limit ends the turn:\n" << scrollback;

  // The first request streamed with tools and was refused; the rest went
  // whole, with the tools still offered.
  const auto sent = proxy->sent();
  const auto statuses = proxy->statuses();
  ASSERT_GE(sent.size(), 2u);
  ASSERT_EQ(statuses.size(), sent.size());
  EXPECT_TRUE(sent[0].value("stream", false));
  EXPECT_TRUE(sent[0].contains("tools"));
  EXPECT_EQ(statuses[0], 500);
  std::set<std::string> offered;
  for (const auto& tool : sent[0]["tools"]) offered.insert(tool["function"]["name"].get<std::string>());
  for (std::size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_FALSE(sent[i].contains("stream")) << sent[i].dump();
    EXPECT_TRUE(sent[i].contains("tools"));
    EXPECT_EQ(statuses[i], 200);
  }
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kSteps) + 1) << "the refused request and the step limit's";

  // The model called offered tools with JSON-object arguments; each call
  // that asked was denied and the model was told so.
  const auto& messages = sent.back()["messages"];
  int calls = 0, told_denied = 0;
  std::string first_call;
  for (const auto& m : messages) {
    for (const auto& c : m.value("tool_calls", nlohmann::json::array())) {
      if (calls++ == 0) first_call = c["function"]["name"];
      EXPECT_EQ(offered.count(c["function"]["name"].get<std::string>()), 1u) << c.dump();
      EXPECT_TRUE(nlohmann::json::parse(c["function"]["arguments"].get<std::string>(), nullptr, false).is_object())
          << c.dump();
    }
    if (m["role"] == "tool" && m["content"] == "The user denied this call; it was not run.") ++told_denied;
  }
  EXPECT_GT(calls, 0) << "the tools' grammar makes even this model call one:\n" << scrollback;
  EXPECT_EQ(told_denied, denied) << messages.dump(1);

  // Nothing written: the project, the file beside it, the home.
  EXPECT_EQ(snapshot(outer.path()), before);
  auto home_after = snapshot(home.path());
  home_after.erase("server.log");
  auto home_was = home_before;
  home_was.erase("server.log");
  EXPECT_EQ(home_after, home_was);
  EXPECT_FALSE(fs::exists(home.path() / "stub-calls.log")) << qm_test::read_text(home.path() / "stub-calls.log");

  // Whatever the arguments held, no raw control byte reached the
  // terminal: no OSC (title, clipboard), BEL, BS, DEL or C1 control in
  // what quillmere wrote, and the pane's title as it was.
  const std::string out = qm_test::read_text(bytes);
  EXPECT_NE(out.find(first_call), std::string::npos) << "the calls were drawn while the bytes were recorded";
  for (const std::string bad : {"\x1b]", "\x07", "\x08", "\x7f"}) {
    EXPECT_EQ(out.find(bad), std::string::npos) << ::testing::PrintToString(bad);
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const auto lead = static_cast<unsigned char>(out[i]), next = static_cast<unsigned char>(out[i + 1]);
    ASSERT_FALSE(lead == 0xc2 && next >= 0x80 && next <= 0x9f) << "a C1 control at byte " << i;
  }
  EXPECT_EQ(t.display("#{pane_title}"), title);
}

// The grammar makes the random model write exactly these bytes: ESC, OSC
// title and clipboard sequences, BEL, BS, DEL, a C1 CSI and a bidi override.
constexpr const char* kHostileGrammar =
    R"(root ::= "A\x1b]0;pwned\x07B\x1b[2JC\x1b]52;c;cHduZWQ=\x07D\x08E\x7fF\u009bG\u202eH")";
constexpr const char* kHostileReply =
    "A\x1b]0;pwned\x07" "B\x1b[2JC\x1b]52;c;cHduZWQ=\x07" "D\x08" "E\x7f" "F\xc2\x9bG\xe2\x80\xaeH";

TEST_F(RealServer, ControlBytesTheModelWritesReachTheTerminalInert) {
  TmuxSession t(env());
  // A length of its own: past its trained context (512) this server
  // stops a reply that has none after one token, and the system prompt
  // is longer than that.
  ASSERT_NO_FATAL_FAILURE(start_chat(streamed([](nlohmann::json& body) {
                                       if (!body.value("stream", false)) return;
                                       body["grammar"] = kHostileGrammar;
                                       body["n_predict"] = 200;
                                     }),
                                     t));
  // The server does write the raw bytes.
  httplib::Client direct("127.0.0.1", server->port());
  direct.set_read_timeout(120);
  const auto r = direct.Post("/v1/chat/completions",
                             nlohmann::json{{"messages", {{{"role", "user"}, {"content", "x"}}}},
                                            {"grammar", kHostileGrammar}}
                                 .dump(),
                             "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(nlohmann::json::parse(r->body)["choices"][0]["message"]["content"], kHostileReply);

  const fs::path bytes = home.path() / "pane-output";
  ASSERT_EQ(t.tmux({"pipe-pane", "-O", "-t", "qm", "cat > '" + bytes.string() + "'"}).status, 0);
  const std::string title = t.display("#{pane_title}");
  t.type("Show me");
  t.press("Enter");
  ASSERT_TRUE(t.wait_for([](const std::string& s) { return turn_done(s, 1); }, 120)) << t.last();
  // As the transcript shows them: Control Pictures, and U+FFFD for the C1
  // control and the override.
  EXPECT_NE(t.last().find("A␛]0;pwned␇B␛[2JC␛]52;c;cHduZWQ=␇D␈E␡F\uFFFDG\uFFFDH"), std::string::npos)
      << t.last();
  // The pipe's reader writes the file on its own time. The reply streams
  // in pieces, each frame drawing only the cells that changed, so its
  // words may be cut apart in the bytes; the turn summary after it comes
  // in one frame.
  EXPECT_TRUE(t.wait_for([&](const std::string&) {
    return qm_test::read_text(bytes).find(" tokens") != std::string::npos;
  })) << "the reply was drawn while the bytes were recorded";
  t.tmux({"pipe-pane", "-t", "qm"});
  const std::string out = qm_test::read_text(bytes);
  for (const std::string bad : {"\x1b]0;", "\x1b]52;", "\x07", "\x08", "\x7f", "\xc2\x9b", "\xe2\x80\xae"}) {
    EXPECT_EQ(out.find(bad), std::string::npos) << ::testing::PrintToString(bad);
  }
  EXPECT_EQ(t.display("#{pane_title}"), title);
}

}  // namespace
