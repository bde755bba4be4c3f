// Where quillmere starts, what it prints on the normal screen at exit, and
// the demo's canned endpoint as the chat client reads it.
#include <gtest/gtest.h>

#include <atomic>

#include "app/chat/chat_stream.hpp"
#include "app/demo/demo.hpp"
#include "app/demo/demo_server.hpp"
#include "app/fake_inference.hpp"
#include "app/quillmere_app.hpp"
#include "richtext/text.hpp"
#include "vesk/host/http_client.hpp"

namespace {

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
    vesk::config::RuntimeConfig runtime;
    runtime.provider = c.provider;
    runtime.base_url = c.base_url;
    EXPECT_EQ(app::initial_screen(runtime, c.config_exists), c.want);
  }
}

TEST(TranscriptText, StyledOrPlainWithoutTheBlankEnds) {
  std::vector<richtext::Strip> lines;
  auto line = [](std::string_view text, std::string_view style) {
    return richtext::Text(text, style).render(80).front();
  };
  lines.push_back(line("", ""));
  lines.push_back(line("❯ hello", "bold #5f87ff"));
  lines.push_back(line("", ""));
  lines.push_back(line("  answer", ""));
  lines.push_back(line("   ", ""));
  EXPECT_EQ(app::transcript_text(lines, richtext::ColorSystem::truecolor, false), "❯ hello\n\n  answer\n");
  const std::string styled = app::transcript_text(lines, richtext::ColorSystem::truecolor, true);
  EXPECT_NE(styled.find("\x1b[1;38;2;95;135;255m❯ hello\x1b[0m"), std::string::npos) << styled;
  EXPECT_EQ(app::transcript_text({}, richtext::ColorSystem::truecolor, true), "");
}

// The printout shows a line as the screen does: what takes no cell there
// (line and paragraph separators, zero-width spaces) is left out; wide
// characters and joined emoji stay whole.
TEST(TranscriptText, LeavesOutWhatTheScreenLeavesOut) {
  const std::vector<richtext::Strip> lines{
      richtext::Text("  a\u2028b\u2029c\u200Bd \u4e2d\U0001F469\u200D\U0001F4BB!", "dim").render(80).front()};
  for (const bool styled : {false, true}) {
    SCOPED_TRACE(styled);
    const std::string text = app::transcript_text(lines, richtext::ColorSystem::truecolor, styled);
    for (const char* hidden : {"\u2028", "\u2029", "\u200B"}) EXPECT_EQ(text.find(hidden), std::string::npos) << text;
    EXPECT_NE(text.find("abcd \u4e2d\U0001F469\u200D\U0001F4BB!"), std::string::npos) << text;
  }
}

// The canned endpoint, read by the chat client: what the demo streams is
// what a user would get from llama-server.
TEST(DemoServerThreads, AnswersLikeTheInferenceServer) {
  app::DemoServer server([](const std::string& m, bool thinking) {
    return app::CannedReply{thinking ? "hmm " + m : "", "echo: " + m + "\nend"};
  }, 0.0);
  server.start();
  EXPECT_TRUE(vesk::host::http_get(server.base_url() + "/health").ok());
  const auto warm = vesk::host::http_post_json(server.base_url() + "/v1/chat/completions",
                                               R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
  EXPECT_EQ(warm.status, 200);
  EXPECT_EQ(vesk::host::http_post_json(server.base_url() + "/v1/chat/completions", "not json").status, 400);
  EXPECT_EQ(vesk::host::http_get(server.base_url() + "/elsewhere").status, 404);

  app::ChatRequest request;
  request.url = app::chat_completions_url(server.base_url());
  request.messages = {{"user", "first"}, {"assistant", "x"}, {"user", "héllo"}};
  request.enable_thinking = true;
  std::string reasoning, content;
  bool done = false, usage = false;
  const auto outcome = app::stream_chat(
      request, [] { return false; },
      [&](std::vector<app::StreamEvent> events) {
        for (const auto& e : events) {
          if (e.kind == app::StreamEvent::Kind::reasoning) reasoning += e.text;
          if (e.kind == app::StreamEvent::Kind::content) content += e.text;
          if (e.kind == app::StreamEvent::Kind::usage) usage = e.usage.completion_tokens > 0;
          if (e.kind == app::StreamEvent::Kind::done) done = true;
        }
      });
  EXPECT_EQ(outcome.kind, app::StreamOutcome::Kind::completed) << outcome.error;
  EXPECT_EQ(reasoning, "hmm héllo");
  EXPECT_EQ(content, "echo: héllo\nend");
  EXPECT_TRUE(usage);
  EXPECT_TRUE(done);
}

TEST(DemoServerThreads, StopEndsAStreamInTheMiddle) {
  // 80 pieces half a second apart: 40 s if the stop did not end the stream.
  app::DemoServer server([](const std::string&, bool) { return app::CannedReply{"", std::string(400, 'a')}; }, 0.5);
  server.start();
  app::ChatRequest request;
  request.url = app::chat_completions_url(server.base_url());
  request.messages = {{"user", "go"}};
  std::atomic<int> pieces{0};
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
  EXPECT_NE(outcome.kind, app::StreamOutcome::Kind::http_error);
}

TEST(DemoReplies, TheScriptedTurnAndTheCannedAnswers) {
  const auto first = app::demo::reply_for(app::demo::kPrompt, false);
  EXPECT_FALSE(first.reasoning.empty()) << "the scripted turn always shows a reasoning block";
  const auto last = app::demo::reply_for("[tool results]\n…", false);
  EXPECT_NE(last.content.find("```python"), std::string::npos);
  EXPECT_NE(last.content.find("| Case |"), std::string::npos);
  const auto typed = app::demo::reply_for("two\nlines", true);
  EXPECT_NE(typed.content.find("> two\n> lines"), std::string::npos) << typed.content;
  EXPECT_FALSE(typed.reasoning.empty());
  EXPECT_TRUE(app::demo::reply_for("hi", false).reasoning.empty()) << "Fast mode: no reasoning";
}

}  // namespace
