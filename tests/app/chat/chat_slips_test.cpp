// The chat's order of queued messages and its own token rate, each against
// a server on 127.0.0.1 whose every step the test releases by hand, so the
// screen's manual clock can move between the request and the first piece.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/chat/chat_screen.hpp"
#include "app/chat/status_line.hpp"
#include "app/quillmere_app.hpp"
#include "app/chat/headless_chat.hpp"
#include "app/recording_talk_roll.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/testing/pilot.hpp"

namespace {

using qm_test::RecordingTalkRoll;

// Streams "one", "two", "three" and usage without timings; each request
// waits at two gates (before its first piece and after it) that the test
// opens. Requests are answered one at a time, in order.
class GatedServer {
 public:
  GatedServer() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = nlohmann::json::parse(req.body);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(body);
      }
      cv_.notify_all();
      res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        auto piece = [&](const std::string& text) {
          const nlohmann::json j{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
          const std::string line = "data: " + j.dump() + "\n\n";
          return sink.write(line.data(), line.size());
        };
        if (!pass_gate() || !piece("one ")) return false;
        if (!pass_gate() || !piece("two ") || !piece("three")) return false;
        const std::string end =
            "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
            "\"usage\":{\"prompt_tokens\":7,\"completion_tokens\":8}}\n\ndata: [DONE]\n\n";
        sink.write(end.data(), end.size());
        sink.done();
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GatedServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Lets one waiting step of the reply go on.
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      ++opened_;
    }
    cv_.notify_all();
  }
  // Every gate from now on stays open.
  void open_all() {
    {
      std::lock_guard lock(mutex_);
      all_open_ = true;
    }
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::vector<nlohmann::json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  bool pass_gate() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.wait(lock, [this] { return opened_ > 0 || all_open_ || stopping_; });
    --waiting_;
    if (opened_ > 0) --opened_;
    return !stopping_;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  int opened_ = 0;
  int waiting_ = 0;
  bool all_open_ = false;
  bool stopping_ = false;
  std::vector<nlohmann::json> requests_;
};

class ChatSlipsThreads : public qm_test::HeadlessChat {
 protected:
  void SetUp() override {
    vesk::config::VeskConfig config;
    config.runtime.base_url = server.base_url();
    config.runtime.model = "/models/tiny.gguf";
    open_chat(config, clock);
  }
  void TearDown() override {
    server.open_all();
    close_chat();
  }

  GatedServer server;
  std::shared_ptr<tui::ManualClock> clock = std::make_shared<tui::ManualClock>(100.0);
};

TEST_F(ChatSlipsThreads, MessagesQueuedWhileAReplyStreamsGoOutInTheOrderTyped) {
  send("first");
  ASSERT_TRUE(wait_for([&] { return server.waiting() == 1; }));
  send("second");
  send("third");
  EXPECT_EQ(chat->queued(), 2u);
  server.open_all();
  ASSERT_TRUE(wait_for([&] { return log->named("append_turn_summary(").size() == 3 && !chat->busy(); }));

  EXPECT_EQ(log->named("append_user("),
            (std::vector<std::string>{"append_user(first)", "append_user(second)", "append_user(third)"}));
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["messages"].back()["content"], "second");
  EXPECT_EQ(sent[2]["messages"].back()["content"], "third");
  EXPECT_EQ(sent[2]["messages"][2]["content"], "second") << "the conversation keeps the order too";
}

// Without the server's own rate: completion tokens over the time from the
// first piece to the end, not from the request. The request goes out at
// 100 s, the first piece comes at 110 s and the last at 114 s: 8 tokens in
// 4 s (from the request it would be 8 in 14 s, 0.6).
TEST_F(ChatSlipsThreads, TokenRateWithoutTimingsCountsFromTheFirstPiece) {
  send("rate");
  ASSERT_TRUE(wait_for([&] { return server.waiting() == 1; }));
  clock->advance(10);
  server.open_gate();
  ASSERT_TRUE(wait_for([&] { return !log->named("stream_token(").empty() && server.waiting() == 1; }));
  clock->advance(4);
  server.open_gate();
  ASSERT_TRUE(wait_for([&] { return !chat->busy(); }));
  EXPECT_TRUE(log->named("append_error(").empty()) << ::testing::PrintToString(log->calls);
  EXPECT_EQ(chat->status().left().plain(), "tiny · Fast · 2.0 tok/s");
}

}  // namespace
