// The demo's inference endpoint: a small HTTP server in the process, on
// 127.0.0.1 and an ephemeral port, that answers like llama-server with
// canned replies (the demo's scripted model), so `quillmere --demo` goes through the real setup
// warm-up, the real HTTP client and the real event-stream decoder.
//   GET  …/health               200 {"status":"ok"}
//   POST …/v1/chat/completions  one JSON reply (the warm-up), or with
//                               "stream": true the canned reply as
//                               server-sent events at a natural pace,
//                               reasoning first, then the answer, then
//                               its tool calls ("delta.tool_calls", the
//                               arguments in pieces), usage and timings
//                               last.
// One thread accepts; each connection has its own thread; stop() ends
// every pause at once and joins them all.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace app {

struct CannedCall {
  std::string id;
  std::string name;
  std::string arguments;  // a JSON object, as text
};

struct CannedReply {
  std::string reasoning;
  std::string content;
  std::vector<CannedCall> tool_calls;
};

// The content of the last "user" message of a request's messages.
std::string last_user_message(const nlohmann::json& messages);

class DemoServer {
 public:
  // Picks the reply to a chat request: its messages (a JSON array, with
  // the tool results of earlier steps) and whether it asks for thinking.
  using Replies = std::function<CannedReply(const nlohmann::json& messages, bool thinking)>;

  DemoServer(Replies replies, double seconds_per_piece = 0.012);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Binds and starts accepting; throws std::system_error when it cannot.
  void start();
  void stop();
  int port() const { return port_; }
  std::string base_url() const;

 private:
  void accept_loop();
  void serve(int fd);
  // Waits `seconds` unless stop() comes first; false when stopping.
  bool pause(double seconds);

  Replies replies_;
  double seconds_per_piece_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Connection> connections_;  // guarded by mutex_
};

}  // namespace app
