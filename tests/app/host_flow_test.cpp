// Where quillmere starts, what it prints on the normal screen at exit, the
// demo's canned endpoint as the chat client reads it, and the demo's
// scripted model driving the real tools in its sample project.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "app/chat/chat_stream.hpp"
#include "app/demo/demo.hpp"
#include "app/demo/demo_server.hpp"
#include "app/agent/tool.hpp"
#include "app/fake_inference.hpp"
#include "app/tmux_session.hpp"
#include "app/quillmere_app.hpp"
#include "richtext/text.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/stub_path.hpp"

namespace {

// Each case pairs a provider and base URL with whether a configuration file exists, and
// app::initial_screen picks the setup screen or the pace dial. Three fake servers supply the URLs:
// one that answers "Loading model" once before 200, one that answers at once, and one started and
// then stopped, so its base URL names a port where that server no longer listens.
TEST(InitialScreen, SetupUnlessAConfiguredServerAnswers) {
  qm_test::FakeInference loading({1, 0, {}, {}});  // one 503 "Loading model", then 200
  loading.start();
  qm_test::FakeInference up;
  up.start();
  qm_test::FakeInference gone;
  gone.start();
  const std::string dead = gone.base_url();
  gone.stop();

  struct Case {
    const char* name;
    std::string provider, base_url;
    bool config_exists;
    const char* want;
  };
  // The table's rule: with no configuration file the answer is setup even though a server answers;
  // a server still loading counts as answering, so it is not restarted; the ollama provider is
  // judged against the same fake; an unreachable URL or one that does not parse leads to setup.
  const Case cases[] = {
      {"NoConfigurationFileYet", "llama_cpp", up.base_url(), false, app::kSetupScreen},
      {"ServerAnswers", "llama_cpp", up.base_url(), true, app::kPaceDialScreen},
      {"ServerStillLoadingIsNotRestarted", "llama_cpp", loading.base_url(), true, app::kPaceDialScreen},
      {"NothingListens", "llama_cpp", dead, true, app::kSetupScreen},
      {"OllamaAnswers", "ollama", up.base_url(), true, app::kPaceDialScreen},
      {"NotAUrl", "llama_cpp", "nonsense", true, app::kSetupScreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh RuntimeConfig per case, with only provider and base_url set, so no case leaks
    // settings into the next.
    vesk::config::RuntimeConfig runtime;
    runtime.provider = c.provider;
    runtime.base_url = c.base_url;
    EXPECT_EQ(app::initial_screen(runtime, c.config_exists), c.want);
  }
}

// transcript_text drops the blank lines at both ends but keeps blank lines between text, and a
// line of spaces counts as blank: the five lines below reduce to "❯ hello", an empty line and "
// answer", joined with one newline after each.
TEST(TranscriptText, StyledOrPlainWithoutTheBlankEnds) {
  std::vector<richtext::Strip> lines;
  auto line = [](std::string_view text, std::string_view style) {
    // render(80) lays the text out at width 80; each sample fits one row, so front() is the whole
    // line.
    return richtext::Text(text, style).render(80).front();
  };
  lines.push_back(line("", ""));
  lines.push_back(line("❯ hello", "bold #5f87ff"));
  lines.push_back(line("", ""));
  lines.push_back(line("  answer", ""));
  lines.push_back(line("   ", ""));
  EXPECT_EQ(app::transcript_text(lines, richtext::ColorSystem::truecolor, false), "❯ hello\n\n  answer\n");
  const std::string styled = app::transcript_text(lines, richtext::ColorSystem::truecolor, true);
  // The style "bold #5f87ff" becomes SGR 1 with truecolor 38;2;95;135;255 (0x5f, 0x87, 0xff),
  // closed by a reset, because the colour system passed is truecolor.
  EXPECT_NE(styled.find("\x1b[1;38;2;95;135;255m❯ hello\x1b[0m"), std::string::npos) << styled;
  // No lines at all gives an empty string, with no stray reset sequence.
  EXPECT_EQ(app::transcript_text({}, richtext::ColorSystem::truecolor, true), "");
}

// The printout shows a line as the screen does: what takes no cell there
// (line and paragraph separators, zero-width spaces) is left out; wide
// characters and joined emoji stay whole.
TEST(TranscriptText, LeavesOutWhatTheScreenLeavesOut) {
  // One line holding a line separator, a paragraph separator, a zero-width space, a wide CJK
  // character and a woman-and-laptop emoji joined by a zero-width joiner.
  const std::vector<richtext::Strip> lines{
      richtext::Text("  a\u2028b\u2029c\u200Bd \u4e2d\U0001F469\u200D\U0001F4BB!", "dim").render(80).front()};
  // Plain and styled output must leave out the same characters.
  for (const bool styled : {false, true}) {
    SCOPED_TRACE(styled);
    const std::string text = app::transcript_text(lines, richtext::ColorSystem::truecolor, styled);
    for (const char* hidden : {"\u2028", "\u2029", "\u200B"}) EXPECT_EQ(text.find(hidden), std::string::npos) << text;
    // "abcd" with nothing between the letters shows the separators are dropped, not turned into
    // spaces; the joiner U+200D stays inside the emoji sequence even though it also takes no cell.
    EXPECT_NE(text.find("abcd \u4e2d\U0001F469\u200D\U0001F4BB!"), std::string::npos) << text;
  }
}

// The canned endpoint, read by the chat client: what the demo streams is
// what a user would get from llama-server.
TEST(DemoServerThreads, AnswersLikeTheInferenceServer) {
  // The reply function echoes the last user message, adds reasoning only when thinking is on, and
  // adds two tool calls only for "héllo", so non-ASCII text passes through every step; 0.0 is the
  // pause between pieces.
  app::DemoServer server([](const nlohmann::json& messages, bool thinking) {
    const std::string m = app::last_user_message(messages);
    app::CannedReply r{thinking ? "hmm " + m : "", "echo: " + m + "\nend", {}};
    // The path "a b.txt" holds a space, so the arguments must rejoin exactly from their streamed
    // pieces.
    if (m == "héllo") r.tool_calls = {{"c1", "read_file", R"({"path":"a b.txt"})"}, {"c2", "bash", R"({"command":"ls"})"}};
    return r;
  }, 0.0);
  server.start();
  // The endpoints llama-server clients rely on: /health, a one-token warm-up post, 400 for a body
  // that is not JSON and 404 for any other path.
  EXPECT_TRUE(vesk::host::http_get(server.base_url() + "/health").ok());
  const auto warm = vesk::host::http_post_json(server.base_url() + "/v1/chat/completions",
                                               R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
  EXPECT_EQ(warm.status, 200);
  EXPECT_EQ(vesk::host::http_post_json(server.base_url() + "/v1/chat/completions", "not json").status, 400);
  EXPECT_EQ(vesk::host::http_get(server.base_url() + "/elsewhere").status, 404);

  app::ChatRequest request;
  request.url = app::chat_completions_url(server.base_url());
  // An earlier user message comes first, so the reply must be built from the last one, "héllo",
  // not the first.
  request.messages = {{"user", "first"}, {"assistant", "x"}, {"user", "héllo"}};
  request.enable_thinking = true;
  std::string reasoning, content;
  std::map<int, app::ToolCall> calls;
  bool done = false, usage = false;
  // The cancel callback always returns false, so the stream runs until the server ends it.
  const auto outcome = app::stream_chat(
      request, [] { return false; },
      [&](std::vector<app::StreamEvent> events) {
        for (const auto& e : events) {
          if (e.kind == app::StreamEvent::Kind::reasoning) reasoning += e.text;
          if (e.kind == app::StreamEvent::Kind::content) content += e.text;
          if (e.kind == app::StreamEvent::Kind::tool_call) {
            // Fields are appended per call index, so an id, a name or arguments split over several
            // events rejoin in arrival order.
            auto& c = calls[e.index];
            c.id += e.id;
            c.name += e.name;
            c.arguments += e.text;
          }
          // Usage counts only with a positive completion token count, so an empty usage event
          // would not pass.
          if (e.kind == app::StreamEvent::Kind::usage) usage = e.usage.completion_tokens > 0;
          if (e.kind == app::StreamEvent::Kind::done) done = true;
        }
      });
  EXPECT_EQ(outcome.kind, app::StreamOutcome::Kind::completed) << outcome.error;
  EXPECT_EQ(reasoning, "hmm héllo");
  EXPECT_EQ(content, "echo: héllo\nend");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, "c1");
  EXPECT_EQ(calls[0].name, "read_file");
  EXPECT_EQ(calls[0].arguments, R"({"path":"a b.txt"})") << "the arguments arrive whole from their pieces";
  EXPECT_EQ(calls[1].name, "bash");
  EXPECT_EQ(calls[1].arguments, R"({"command":"ls"})");
  EXPECT_TRUE(usage);
  EXPECT_TRUE(done);
}

TEST(DemoServerThreads, StopEndsAStreamInTheMiddle) {
  // 80 pieces half a second apart: 40 s if the stop did not end the stream.
  app::DemoServer server([](const nlohmann::json&, bool) { return app::CannedReply{"", std::string(400, 'a'), {}}; },
                         0.5);
  server.start();
  app::ChatRequest request;
  request.url = app::chat_completions_url(server.base_url());
  request.messages = {{"user", "go"}};
  // Atomic because the stream callback adds to it while the stopper thread reads it.
  std::atomic<int> pieces{0};
  // The stopper waits until at least one event has arrived, so the stop lands while the stream is
  // under way rather than before it starts.
  std::thread stopper([&] {
    while (pieces.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  });
  std::string content;
  const auto outcome = app::stream_chat(request, [] { return false; }, [&](std::vector<app::StreamEvent> events) {
    for (const auto& e : events)
      if (e.kind == app::StreamEvent::Kind::content) content += e.text;
    pieces += static_cast<int>(events.size());
  });
  stopper.join();
  EXPECT_LT(content.size(), 400u) << "the whole reply arrived: the stop did not end the stream";
  // The response had already begun streaming, so whatever the outcome, it must not be an HTTP
  // error status.
  EXPECT_NE(outcome.kind, app::StreamOutcome::Kind::http_error);
}

// The scripted turn as the agent loop plays it, without the screen: each
// reply's calls run with the real tools in a fresh copy of the sample
// project and their results go back, until a reply calls nothing. The
// user allows or denies the edit and the command.
struct ScriptedTurn {
  // Also the suffix of the instantiated test's name.
  const char* name;
  // The user's answer to the edit_file call and to the bash call that runs the tests.
  bool allow_edit, allow_tests;
  int exit_status;  // of the tests, -1 when not run
  // Text the final reply must contain for this case.
  const char* last_line;
};

class DemoScript : public ::testing::TestWithParam<ScriptedTurn> {};

TEST_P(DemoScript, RunsTheRealToolsAndAnswersWithWhatTheyDid) {
  const ScriptedTurn& c = GetParam();
  // Without python3 the sample project's tests cannot run, so the case is skipped rather than
  // failed.
  if (!qm_test::program_on_path("python3")) GTEST_SKIP() << "python3 runs the sample project's tests";
  qm_test::TempDir dir{"qm-demo-sample"};
  std::error_code ec;
  // The canonical root is what the workspace and tools resolve paths against; errors go to ec and
  // leave the path as given.
  const auto root = std::filesystem::weakly_canonical(dir.path(), ec);
  app::demo::write_sample_project(root);
  // The loader's text before any edit, for comparing with the file afterwards.
  const std::string loader = qm_test::read_text(root / "tinyconf/config_loader.py");
  const auto registry = app::agent::make_tool_registry({});
  const app::agent::Workspace workspace{root};

  nlohmann::json messages = {{{"role", "system"}, {"content", "tools"}}, {{"role", "user"}, {"content", app::demo::kPrompt}}};
  std::map<std::string, app::agent::ToolOutcome> outcomes;  // by tool name, the last of each
  app::CannedReply reply;
  // At most eight replies; the script ends once a reply calls no tool, and the assertion after the
  // loop fails if eight replies all still call tools.
  for (int step = 0; step < 8; ++step) {
    // reply_for sees the whole history, tool results included, so the script moves on by what the
    // tools returned.
    reply = app::demo::reply_for(messages, true);
    if (reply.tool_calls.empty()) break;
    nlohmann::json calls = nlohmann::json::array();
    for (const auto& call : reply.tool_calls)
      calls.push_back({{"id", call.id}, {"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    // The assistant message with its calls goes in before their tool results, the order the chat
    // format expects.
    messages.push_back({{"role", "assistant"}, {"content", reply.content}, {"tool_calls", calls}});
    for (const auto& call : reply.tool_calls) {
      app::agent::Tool* tool = registry.find(call.name);
      ASSERT_NE(tool, nullptr) << call.name;
      const auto args = nlohmann::json::parse(call.arguments);
      // Only edit_file and bash depend on the user's answer; every other tool runs.
      const bool allowed = call.name == "edit_file" ? c.allow_edit : call.name == "bash" ? c.allow_tests : true;
      EXPECT_EQ(tool->needs_approval(args, workspace), call.name == "edit_file" || call.name == "bash") << call.name;
      // A denied call still gets a tool message, so every call id has a result.
      std::string content = "The user denied this call; it was not run.";
      if (allowed) {
        app::agent::CancelToken cancel;
        auto outcome = tool->run(args, workspace, cancel);
        // for_model is sent when set, else result; an error gets an "Error: " prefix.
        content = (outcome.error ? "Error: " : "") + (outcome.for_model.empty() ? outcome.result : outcome.for_model);
        // Keyed by tool name, with the path added for read_file, so the two reads stay apart as
        // "read_filetinyconf/config_loader.py" and "read_filesettings.ini"; a later call of the
        // same key overwrites.
        outcomes[call.name + (call.name == "read_file" ? args["path"].get<std::string>() : "")] = std::move(outcome);
      }
      messages.push_back({{"role", "tool"}, {"tool_call_id", call.id}, {"content", content}});
    }
  }
  ASSERT_TRUE(reply.tool_calls.empty()) << "the scripted turn ends";
  EXPECT_EQ(outcomes["read_filetinyconf/config_loader.py"].summary, "23 lines");
  EXPECT_TRUE(outcomes["read_filesettings.ini"].error) << "the read that fails";
  EXPECT_EQ(outcomes["grep"].summary, "4 matches in 1 file");
  const std::string now = qm_test::read_text(root / "tinyconf/config_loader.py");
  if (c.allow_edit) {
    const auto& diff = outcomes["edit_file"];
    EXPECT_EQ(diff.summary, "1 hunk");
    for (const char* line : {"-    runtime = parser[\"runtime\"]\n",
                             "+    runtime = parser[\"runtime\"] if parser.has_section(\"runtime\") else {}\n",
                             "-        port=int(runtime[\"port\"]),\n",
                             "+        port=int(runtime.get(\"port\", DEFAULT_PORT)),\n"})
      EXPECT_NE(diff.result.find(line), std::string::npos) << line << diff.result;
    // The expected file is the original with three replacements; the diff lines above check two,
    // and this whole-file comparison checks the third, on the model key.
    std::string want = loader;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"parser[\"runtime\"]\n", "parser[\"runtime\"] if parser.has_section(\"runtime\") else {}\n"},
             {"runtime[\"model\"]", "runtime.get(\"model\", DEFAULT_MODEL)"},
             {"runtime[\"port\"]", "runtime.get(\"port\", DEFAULT_PORT)"}}) {
      const auto at = want.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      want.replace(at, from.size(), to);
    }
    EXPECT_EQ(now, want) << "the file holds exactly the edit";
  } else {
    EXPECT_EQ(now, loader) << "a denied edit leaves the file";
  }
  // 0 when the edit was allowed, 1 when it was denied and the unchanged code fails its tests, -1
  // when the test run was denied.
  if (c.exit_status >= 0) {
    EXPECT_EQ(outcomes["bash"].summary, "exit " + std::to_string(c.exit_status)) << outcomes["bash"].result;
    // "Ran 3 tests" is the summary line of Python's unittest output.
    EXPECT_NE(outcomes["bash"].result.find("Ran 3 tests"), std::string::npos) << outcomes["bash"].result;
  } else {
    EXPECT_EQ(outcomes.count("bash"), 0u);
  }
  // Every final reply carries a python code block and a table, plus its case's last line.
  EXPECT_NE(reply.content.find("```python"), std::string::npos);
  EXPECT_NE(reply.content.find("| Case |"), std::string::npos);
  EXPECT_NE(reply.content.find(c.last_line), std::string::npos) << reply.content;
}

// The name lambda gives each instance its case name, as in DemoScript/AllAllowed.
INSTANTIATE_TEST_SUITE_P(
    Demo, DemoScript,
    ::testing::Values(ScriptedTurn{"AllAllowed", true, true, 0, "All 3 tests in `tests/test_config_loader.py` pass."},
                      ScriptedTurn{"EditDenied", false, true, 1, "The tests did not pass here"},
                      ScriptedTurn{"TestsDenied", true, false, -1, "You denied the test run"}),
    [](const auto& p) { return std::string(p.param.name); });

// The session's folder holds the sample project and goes with the
// session; links the agent left in it are removed, never followed.
TEST(DemoSessionThreads, WritesTheSampleProjectAndRemovesItsFolderWithoutFollowingLinks) {
  // A folder outside the session with a file that links inside the project will point at.
  qm_test::TempDir outside{"qm-demo-outside"};
  qm_test::write_text(outside.path() / "keep.txt", "mine\n");
  std::filesystem::path project;
  {
    app::demo::DemoOptions options;
    // guard_path is turned off for this session.
    options.guard_path = false;
    app::demo::DemoSession session(options);
    project = session.project_dir();
    ASSERT_EQ(project.filename(), "sample");
    EXPECT_EQ(project, std::filesystem::weakly_canonical(project)) << "the workspace root has no symlinks";
    for (const auto& [path, text] : app::demo::sample_project())
      EXPECT_EQ(qm_test::read_text(project / path), text) << path;
    // One directory link and one file link into the outside folder, left as an agent might leave
    // them.
    std::filesystem::create_directory_symlink(outside.path(), project / "elsewhere");
    std::filesystem::create_symlink(outside.path() / "keep.txt", project / "tinyconf" / "keep.txt");
  }
  // The session's whole folder, the parent of "sample", is gone once the session is destroyed at
  // the end of the block.
  EXPECT_FALSE(std::filesystem::exists(project.parent_path())) << project;
  // keep.txt unchanged shows the removal deleted the links themselves instead of following them.
  EXPECT_EQ(qm_test::read_text(outside.path() / "keep.txt"), "mine\n");
}

// The demo prompt gets reasoning even with thinking off, and three tool calls; any other text is
// quoted back line by line with "> ", with reasoning only when thinking is on and no tool calls.
TEST(DemoReplies, TypedMessagesGetCannedAnswers) {
  auto user = [](const std::string& text) { return nlohmann::json::array({{{"role", "user"}, {"content", text}}}); };
  const auto first = app::demo::reply_for(user(app::demo::kPrompt), false);
  EXPECT_FALSE(first.reasoning.empty()) << "the scripted turn always shows a reasoning block";
  EXPECT_EQ(first.tool_calls.size(), 3u);
  const auto typed = app::demo::reply_for(user("two\nlines"), true);
  EXPECT_NE(typed.content.find("> two\n> lines"), std::string::npos) << typed.content;
  EXPECT_FALSE(typed.reasoning.empty());
  EXPECT_TRUE(typed.tool_calls.empty());
  EXPECT_TRUE(app::demo::reply_for(user("hi"), false).reasoning.empty()) << "Fast mode: no reasoning";
}

}  // namespace
