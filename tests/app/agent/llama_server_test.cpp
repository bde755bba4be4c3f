// The agent loop against a real llama-server (built from the source
// archive, CPU only, a tiny model with random weights) on 127.0.0.1: the
// protocol as the real server speaks it. This version refuses tools in a
// stream and answers them in a whole reply; without --jinja it refuses
// tools altogether; a prompt longer than its context is refused.
#include <gtest/gtest.h>

#ifdef QM_LLAMA_SERVER

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/agent/agent_fixture.hpp"

extern char** environ;

namespace {

using qm_test::AgentThreads;

// A free port on 127.0.0.1, as the kernel hands one out.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

class LlamaServerThreads : public AgentThreads {
 protected:
  // Starts the server and waits until it answers its health check.
  void serve(bool jinja, int context = 2048, bool shift = true) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    std::vector<std::string> args = {QM_LLAMA_SERVER, "-m", QM_TINY_MODEL, "--host", "127.0.0.1",
                                     "--port", std::to_string(port), "--ctx-size", std::to_string(context),
                                     "--parallel", "1", "-n", "200", "--seed", "7"};
    if (jinja) args.push_back("--jinja");
    // By default this version cuts a prompt that does not fit; without
    // context shift it refuses it, as a server that must not lose the
    // conversation's start does.
    if (!shift) args.push_back("--no-context-shift");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "cannot start " << argv[0];
    base_url = "http://127.0.0.1:" + std::to_string(port);
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (auto r = client.Get("/health"); r && r->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "llama-server did not come up on port " << port;
  }
  void TearDown() override {
    AgentThreads::TearDown();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid_ = -1;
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

#endif  // QM_LLAMA_SERVER
