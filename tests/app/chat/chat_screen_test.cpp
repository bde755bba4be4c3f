// The chat screen against a real HTTP server on 127.0.0.1 that streams
// like llama-server: what the host calls on the transcript, what it sends,
// and how it survives a server that fails. The stream runs on a worker, so
// every suite here meets the UI thread from another thread ("Threads").
#include "app/chat/chat_screen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/chat/input_line.hpp"
#include "app/quillmere_app.hpp"
#include "app/chat/status_line.hpp"
#include "app/fake_inference.hpp"
#include "app/chat/headless_chat.hpp"
#include "app/recording_talk_roll.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/testing/pilot.hpp"

namespace {

using qm_test::FakeInference;
using qm_test::RecordingTalkRoll;

// Points the chat at the fake server with the chosen runtime mode and opens it with a manual clock
// starting at 100.0, so time moves only when a test calls pilot->advance.
class ChatThreads : public qm_test::HeadlessChat {
 protected:
  void start(const std::string& mode = "turbo") {
    server.start();
    vesk::config::VeskConfig config;
    config.runtime.base_url = server.base_url();
    config.runtime.model = "/models/gemma-4-26b-it-iq3.gguf";
    config.runtime.laptop_26b_runtime_mode = mode;
    open_chat(config, std::make_shared<tui::ManualClock>(100.0));
  }
  // Held replies are released before the chat closes, so a test that fails while the server holds
  // a stream does not leave it held.
  void TearDown() override {
    server.release();
    close_chat();
  }
  bool wait_idle() {
    return wait_for([this] { return !chat->busy(); });
  }
  // Each logged call reads "stream_token(" followed by the text and ")"; substr(13, size - 14)
  // drops the 13-character prefix and the closing parenthesis, so "stream_token(Hi)" gives "Hi".
  std::string streamed() const {
    std::string s;
    for (const auto& c : log->named("stream_token(")) s += c.substr(13, c.size() - 14);
    return s;
  }
  // Index of the first call equal to `call` (calls.size() when absent).
  std::size_t at(const std::string& call) const {
    // Subtracting begin from the find result gives the index, or calls.size() when absent, so an
    // absent call sorts after every present one in the ordering checks.
    return static_cast<std::size_t>(std::find(log->calls.begin(), log->calls.end(), call) - log->calls.begin());
  }
  std::string status_text() const {
    return chat->status().left().plain() + " | " + chat->status().right().plain();
  }

  FakeInference server;
};

TEST_F(ChatThreads, ReasoningModeStreamsThinkingThenTheAnswerThenTheSummary) {
  start("turbo-think");
  send("hello");
  EXPECT_TRUE(chat->busy());
  EXPECT_NE(status_text().find("Esc stop"), std::string::npos) << status_text();
  ASSERT_TRUE(wait_idle());

  const std::string answer = FakeInference::answer_for("hello");
  EXPECT_EQ(streamed(), answer);
  const std::size_t user = at("append_user(hello)");
  const std::size_t thinking = at("append_thinking(The user wrote: hello.\nI will answer briefly.)");
  const std::size_t first_token = at(log->named("stream_token(").front());
  const std::size_t finish = at("finish_stream(" + answer + ")");
  // The token-count field of the summary must equal the number of stream_token calls.
  const std::size_t summary = at("append_turn_summary(|15|" + std::to_string(log->named("stream_token(").size()) + "|0)");
  const std::size_t reflow = at("_rerender()");
  // reset_steps must be the very first call of the turn, before the user line is added.
  EXPECT_EQ(at("reset_steps()"), 0u);
  EXPECT_LT(user, thinking);
  EXPECT_LT(thinking, first_token);
  EXPECT_LT(first_token, finish);
  EXPECT_LT(finish, summary);
  EXPECT_LT(summary, reflow);
  EXPECT_LT(reflow, log->calls.size());
  EXPECT_TRUE(log->named("append_error(").empty());

  const auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["stream"], true);
  EXPECT_EQ(requests[0]["stream_options"]["include_usage"], true);
  // Reasoning mode asks for thinking; fast mode, in the next test, asks for none.
  EXPECT_EQ(requests[0]["chat_template_kwargs"]["enable_thinking"], true);
  EXPECT_EQ(requests[0]["messages"], nlohmann::json::parse(R"([{"role":"user","content":"hello"}])"));
  // The model name is the file name without folder or .gguf extension.
  EXPECT_EQ(status_text(), "gemma-4-26b-it-iq3 · Reasoning · 42.5 tok/s | Enter send · ↑ history · Ctrl+C quit");

  // The next request carries the whole conversation.
  send("again");
  ASSERT_TRUE(wait_idle());
  // The second request carries user, assistant, user, in that order.
  const auto second = server.chat_requests().at(1)["messages"];
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1]["role"], "assistant");
  EXPECT_EQ(second[1]["content"], answer);
  EXPECT_EQ(second[2]["content"], "again");
}

TEST_F(ChatThreads, FastModeAsksForNoThinking) {
  start("turbo");
  send("hi");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(server.chat_requests().at(0)["chat_template_kwargs"]["enable_thinking"], false);
  EXPECT_TRUE(log->named("append_thinking(").empty());
  EXPECT_EQ(streamed(), FakeInference::answer_for("hi"));
}

TEST_F(ChatThreads, MessageTypedWhileStreamingIsQueuedThenSent) {
  start();
  send("first #hold");
  // The test waits until the server holds exactly one request and at least one token has arrived,
  // so the next message is typed mid-stream.
  ASSERT_TRUE(wait_for([&] { return server.holding() == 1 && !log->named("stream_token(").empty(); }));
  send("second");
  EXPECT_TRUE(log->has("append_queued(second)"));
  EXPECT_FALSE(log->has("append_user(second)"));
  EXPECT_EQ(chat->queued(), 1u);
  EXPECT_NE(status_text().find("1 queued"), std::string::npos) << status_text();
  EXPECT_EQ(server.chat_requests().size(), 1u) << "nothing is sent while a reply streams";

  server.release();
  ASSERT_TRUE(wait_for([&] { return log->named("append_turn_summary(").size() == 2 && !chat->busy(); }));
  // The queued message appears before the first reply finishes, but it becomes a user turn only
  // after that.
  EXPECT_LT(at("append_queued(second)"), at("finish_stream(" + FakeInference::answer_for("first #hold") + ")"));
  EXPECT_LT(at("finish_stream(" + FakeInference::answer_for("first #hold") + ")"), at("append_user(second)"));
  const auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["messages"].size(), 3u);
  EXPECT_EQ(chat->queued(), 0u);
}

TEST_F(ChatThreads, EscapeStopsTheReplyKeepsWhatArrivedAndDropsLateEvents) {
  start();
  send("stop me #hold");
  ASSERT_TRUE(wait_for([&] { return server.holding() == 1 && !log->named("stream_token(").empty(); }));
  const std::string partial = streamed();
  // Escape is handled at once on the UI side: busy() is already false when press returns.
  pilot->press("escape");
  EXPECT_FALSE(chat->busy()) << "Escape ends the turn at once, without waiting for the network";
  EXPECT_TRUE(log->has("finish_stream(" + partial + ")"));
  EXPECT_TRUE(log->has("append_info(Stopped. What arrived is kept.)"));
  EXPECT_TRUE(log->named("append_turn_summary(").empty());
  const std::size_t calls = log->named("stream_token(").size();

  // run_until_idle processes whatever arrives after the release; the token count must stay where
  // it was.
  server.release();  // whatever the server still sends is not shown
  ASSERT_TRUE(pilot->run_until_idle(true));
  EXPECT_EQ(log->named("stream_token(").size(), calls);

  ASSERT_EQ(chat->conversation().size(), 2u);
  // The partial text is kept as the assistant message, so the conversation stays user then
  // assistant.
  EXPECT_EQ(chat->conversation()[1], (app::ChatMessage{"assistant", partial}));
  send("next");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(log->named("append_turn_summary(").size(), 1u);
}

TEST_F(ChatThreads, EscapeBeforeTheReplyBeganSaysSo) {
  start();
  // "#prompt" holds before any token, so the stop happens with nothing streamed.
  send("a long prompt #prompt");
  ASSERT_TRUE(wait_for([&] { return server.holding() == 1; }));
  pilot->press("escape");
  EXPECT_FALSE(chat->busy());
  EXPECT_TRUE(log->has("append_info(Stopped before the reply began.)"));
  EXPECT_FALSE(log->has("append_info(Stopped. What arrived is kept.)"));
  EXPECT_TRUE(log->named("finish_stream(").empty());
  EXPECT_TRUE(chat->conversation().empty()) << "an exchange that produced nothing is left out";
}

struct Failure {
  const char* name;
  const char* message;
  const char* error_part;
  bool partial_kept;  // the exchange joins the conversation
};

class ChatFailureThreads : public ChatThreads, public ::testing::WithParamInterface<Failure> {};

TEST_P(ChatFailureThreads, IsOneErrorLineAndTheChatGoesOn) {
  const auto& f = GetParam();
  start();
  send(f.message);
  ASSERT_TRUE(wait_idle());
  const auto errors = log->named("append_error(");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log->calls);
  EXPECT_NE(errors[0].find(f.error_part), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("↑"), std::string::npos) << "it says how to retry: " << errors[0];
  EXPECT_TRUE(log->named("append_turn_summary(").empty());
  // A kept exchange adds the user message and the partial answer; otherwise both are left out, so
  // the next request has three messages or one.
  EXPECT_EQ(chat->conversation().size(), f.partial_kept ? 2u : 0u);

  send("fine");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(log->named("append_turn_summary(").size(), 1u);
  EXPECT_EQ(log->named("append_error(").size(), 1u);
  const auto last = server.chat_requests().back()["messages"];
  EXPECT_EQ(last.size(), f.partial_kept ? 3u : 1u) << "user and assistant keep alternating";
}

// Each instance is named after Failure::name.
INSTANTIATE_TEST_SUITE_P(
    Server, ChatFailureThreads,
    ::testing::Values(Failure{"Http500", "#500", "HTTP 500 (boom: internal error)", false},
                      Failure{"StillLoading", "#503", "the model is still loading", false},
                      Failure{"MalformedEventLine", "#malformed", "is not a chat event", true},
                      Failure{"ErrorEventMidStream", "#error", "reported an error: the model crashed", true},
                      Failure{"ConnectionDropsMidReply", "#cut", "Lost the connection", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ChatThreads, ServerNotRunningSaysWhereAndWhatToDo) {
  start();
  const std::string url = server.base_url() + "/v1/chat/completions";
  // The server is stopped before sending, so the connection fails and the error names the full
  // completions URL.
  server.stop();
  send("anyone there?");
  ASSERT_TRUE(wait_idle());
  const auto errors = log->named("append_error(");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Cannot reach the inference server at " + url), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Restart quillmere"), std::string::npos) << errors[0];
}

TEST_F(ChatThreads, QuitWhileStreamingKeepsThePartialReplyForTheNormalScreen) {
  start();
  send("bye #hold");
  ASSERT_TRUE(wait_for([&] { return server.holding() == 1 && !log->named("stream_token(").empty(); }));
  const std::string partial = streamed();
  // Ctrl+C requests exit; the kept transcript holds the user line after "> " and the unfinished
  // reply indented two spaces.
  pilot->press("ctrl+c");
  EXPECT_TRUE(host->exit_requested());
  std::string kept;
  for (const auto& line : host->kept_transcript()) kept += line.text() + "\n";
  EXPECT_NE(kept.find("> bye #hold"), std::string::npos) << kept;
  EXPECT_NE(kept.find("  " + partial), std::string::npos) << "the unfinished line is written too:\n" << kept;
}

TEST_F(ChatThreads, ResizeLaysTheTranscriptOutAgainOnceAndNeverMidStream) {
  start();
  auto rerenders = [&] { return log->named("_rerender()").size(); };
  pilot->resize(90, 30);
  pilot->advance(0.1);
  // Two resizes 0.1 apart and 0.1 more give no layout; another 0.1 gives one, so the layout waits
  // for the size to stay put longer than 0.1 and at most 0.2 of clock time.
  pilot->resize(70, 30);  // a window dragged: one layout when it settles
  pilot->advance(0.1);
  EXPECT_EQ(rerenders(), 0u);
  pilot->advance(0.1);
  EXPECT_EQ(rerenders(), 1u);

  send("wide #hold");
  ASSERT_TRUE(wait_for([&] { return server.holding() == 1 && !log->named("stream_token(").empty(); }));
  // A resize during the stream gives no layout even after 0.5; the end of the turn gives the one
  // counted below.
  pilot->resize(100, 30);
  pilot->advance(0.5);
  EXPECT_EQ(rerenders(), 1u) << "the streamed lines are not in the history yet";
  server.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(rerenders(), 2u) << "the end of the turn lays it out at the new width";
}

TEST_F(ChatThreads, KeysOneAndTwoAnswerAnApprovalOnlyWhileOneIsAsked) {
  start();
  std::vector<bool> answers;
  // While the question is pending, "2" denies and "1" allows, and neither key reaches the input
  // line.
  chat->ask_approval("bash", "rm -rf build", [&](bool allow) { answers.push_back(allow); });
  EXPECT_TRUE(log->has("append_approval(bash|rm -rf build)"));
  EXPECT_NE(status_text().find("1 allows, 2 denies"), std::string::npos) << status_text();
  pilot->press("2");
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(chat->input().value(), "");
  // With no question pending the key is typed into the input instead.
  pilot->press("1");
  EXPECT_EQ(answers, std::vector<bool>{false}) << "no question pending: 1 is typed";
  EXPECT_EQ(chat->input().value(), "1");
}

}  // namespace
