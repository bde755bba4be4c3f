// The agent loop against the real llama-server of the real-server stage
// (the build the first launch made, a tiny model with random weights) on
// 127.0.0.1: the protocol as the real server speaks it. This version
// refuses tools in a stream and answers them in a whole reply; without
// --jinja it refuses tools altogether; a prompt longer than its context is
// refused. Skipped, saying why, without the source archive.
#include <gtest/gtest.h>

#include "app/agent/agent_fixture.hpp"
#include "real_server/llama_stage.hpp"

namespace {

namespace llama = qm_test::llama;
using qm_test::AgentThreads;

class LlamaServerThreads : public AgentThreads {
 protected:
  static void SetUpTestSuite() {
    archive_ = llama::find_archive();
    std::string why = archive_.missing;
    if (why.empty()) {
      lock_.emplace();
      why = llama::unpack_source(archive_);
    }
    if (why.empty()) why = llama::ensure_built_server();
    missing_ = why;
    if (!missing_.empty()) std::printf("real-server stage skipped: %s\n", missing_.c_str());
  }
  static void TearDownTestSuite() { lock_.reset(); }

  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
  }

  // Starts the server (ended by its pid with the test, whatever happens).
  void serve(bool jinja, int context = 2048, bool shift = true) {
    std::vector<std::string> args = {"--ctx-size", std::to_string(context), "--parallel", "1", "-n", "200",
                                     "--seed", "7"};
    if (jinja) args.push_back("--jinja");
    // By default this version cuts a prompt that does not fit; without
    // context shift it refuses it, as a server that must not lose the
    // conversation's start does.
    if (!shift) args.push_back("--no-context-shift");
    llama_.emplace(logs_.path() / "server.log", llama::free_port());
    ASSERT_TRUE(llama_->start(archive_.model(), args)) << llama_->log();
    base_url = llama_->base_url();
  }
  void TearDown() override {
    AgentThreads::TearDown();
    llama_.reset();
  }

  static inline llama::Archive archive_;
  static inline std::optional<llama::CacheLock> lock_;
  static inline std::string missing_;
  qm_test::TempDir logs_{"qm-agent-llama"};
  std::optional<llama::Server> llama_;
};

TEST_F(LlamaServerThreads, ToolCallsComeBackInAWholeReplyAndTheirResultsGoBack) {
  // One tool without arguments, so the random model's call is short and
  // whole (the tools' grammar bounds what it may write).
  registry = std::make_shared<app::agent::ToolRegistry>();
  registry->add(std::make_unique<qm_test::TestTool>(
      "ping", nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}, {"additionalProperties", false}},
      [](const nlohmann::json&, app::agent::CancelToken&) { return app::agent::ToolOutcome{"pong", "pong", {}, false}; }));
  serve(true);
  app::agent::AgentOptions options;
  options.max_steps = 3;  // the random model may call tools for ever
  start(options);
  send("Echo something.");
  ASSERT_TRUE(wait_for([&] { return !chat->busy() && !loop->tool_running(); }, 120));
  EXPECT_TRUE(log->named("append_error(").empty()) << ::testing::PrintToString(log->calls);
  EXPECT_FALSE(loop->streams()) << "the server refused tools in a stream: whole replies from then on";
  EXPECT_TRUE(loop->offers_tools());
  EXPECT_EQ(log->named("append_turn_summary(").size(), 1u);

  // The first call the model made, and its answer, in the conversation.
  const auto& c = chat->conversation();
  auto assistant = std::find_if(c.begin(), c.end(), [](const auto& m) { return !m.tool_calls.empty(); });
  ASSERT_NE(assistant, c.end()) << "with the tools' grammar even this model calls one";
  const auto& first = assistant->tool_calls.front();
  EXPECT_FALSE(first.id.empty());
  EXPECT_NE(registry->find(first.name), nullptr) << first.name;
  ASSERT_NE(assistant + 1, c.end());
  EXPECT_EQ((assistant + 1)->role, "tool");
  EXPECT_EQ((assistant + 1)->tool_call_id, first.id);
  EXPECT_EQ((assistant + 1)->content, "pong");
  EXPECT_TRUE(log->has("append_tool_done(ping||pong)")) << ::testing::PrintToString(log->calls);
}

TEST_F(LlamaServerThreads, WithoutJinjaTheChatGoesOnWithoutTools) {
  serve(false);
  start();
  send("Hello there.");
  ASSERT_TRUE(wait_for([&] { return !chat->busy(); }, 120));
  EXPECT_TRUE(log->named("append_error(").empty()) << ::testing::PrintToString(log->calls);
  EXPECT_TRUE(log->has("append_info(The inference server does not take tools, so this chat goes on without them: the "
                       "assistant cannot read files or run commands. To let it, start llama-server with --jinja.)"))
      << ::testing::PrintToString(log->calls);
  EXPECT_FALSE(loop->offers_tools());
  EXPECT_TRUE(loop->streams());
  EXPECT_EQ(log->named("append_turn_summary(").size(), 1u);
  ASSERT_EQ(chat->conversation().size(), 2u);
  EXPECT_FALSE(chat->conversation()[1].content.empty());
}

TEST_F(LlamaServerThreads, PromptLongerThanTheContextIsOneLine) {
  serve(true, 256, false);
  start();
  std::string long_message;
  for (int i = 0; i < 400; ++i) long_message += "word" + std::to_string(i) + " ";
  send(long_message);
  ASSERT_TRUE(wait_for([&] { return !chat->busy(); }, 120));
  const auto errors = log->named("append_error(");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log->calls);
  EXPECT_NE(errors[0].find("no longer fits in the model's context"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Start a new conversation"), std::string::npos) << errors[0];
}

}  // namespace

