// A fake inference server that speaks what the host uses of llama-server:
//   GET  /health     503 {"error":{"code":503,"message":"Loading model",…}}
//                    for the first `loading_polls` requests, then 200
//                    {"status":"ok"}
//   GET  /api/tags   200 (the Ollama probe)
//   POST /v1/chat/completions
//        without "stream": one JSON reply (the warm-up);
//        with "stream": true, server-sent events: reasoning pieces
//        ("reasoning_content") when "enable_thinking" is on, the answer in
//        pieces ("finish_reason": null), an empty piece, then one last
//        chunk with the finish reason, usage and timings, "[DONE]": the
//        shape the real llama-server streams (tests/real_server/).
// The last user message picks a misbehaviour, so a test reads as what the
// user types: "#500" (HTTP 500), "#503" (still loading), "#malformed" (a
// line that is not JSON mid-stream), "#error" (an error event mid-stream),
// "#cut" (the connection drops mid-reply), "#die" (the whole server dies
// mid-reply; `on_die` decides how), "#hold" (waits for release()),
// "#prompt" (waits for release() before it sends anything, as a server
// still reading the prompt),
// "#slow" (ten times the pace), "#long" (forty lines), "#paragraph" (one
// paragraph of 400 numbered words, "word001" to "word400", without a line
// break, a word per piece).
// A test may script the chat endpoint instead (`script`): it sees every
// chat request first and may answer it with a reply of its own.
// It listens on 127.0.0.1 only, on an ephemeral port.
#pragma once
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm_test {

class FakeInference {
 public:
  struct Options {
    int loading_polls = 0;     // /health answers 503 this many times first
    int pace_ms = 5;           // pause between two streamed pieces
    std::function<void()> on_die;  // "#die": default cuts the connection
    // A streamed reply stops after sending these events (0 = its first)
    // until proceed() lets it go on, one stop per call.
    std::vector<std::size_t> hold_after;
  };

  explicit FakeInference(Options options) : options_(std::move(options)) { routes(); }
  FakeInference() : FakeInference(Options{}) {}
  ~FakeInference() { stop(); }
  FakeInference(const FakeInference&) = delete;
  FakeInference& operator=(const FakeInference&) = delete;

  void start(int port = 0) {
    port_ = port > 0 ? (server_.bind_to_port("127.0.0.1", port) ? port : -1)
                     : server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    release();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server& http() { return server_; }

  // Lets every "#hold" reply go on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Bodies of the chat requests, in order.
  std::vector<nlohmann::json> chat_requests() {
    std::lock_guard lock(mutex_);
    return chats_;
  }
  int holding() const { return holding_.load(); }
  // The event a reply stopped after (hold_after), -1 while none is stopped.
  long stopped_after() const { return stopped_after_.load(); }
  // Lets the stopped reply go on to its next stop.
  void proceed() {
    {
      std::lock_guard lock(mutex_);
      ++stops_passed_;
    }
    cv_.notify_all();
  }
  // Sees each streamed chat request's body (on the server's thread).
  std::function<void(const std::string& body)> on_chat;

  // A reply of the test's own: the status, the content type and the body,
  // written piece by piece (a "#hold" piece waits for release() there).
  struct Scripted {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::string> pieces;
  };
  // Consulted first for every chat request, streamed or not, on the
  // server's thread; nullopt: the default behaviour.
  std::function<std::optional<Scripted>(const nlohmann::json& body)> script;
  // The bodies of the chat requests that `script` answered, in order.
  std::vector<nlohmann::json> scripted_requests() {
    std::lock_guard lock(mutex_);
    return scripted_;
  }
  static constexpr const char* kHoldPiece = "#hold";

  // The answer to a message (what the default reply streams).
  static std::string answer_for(const std::string& message) {
    if (message.find("#paragraph") != std::string::npos) {
      std::string a;
      for (int i = 1; i <= 400; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "%sword%03d", i == 1 ? "" : " ", i);
        a += word;
      }
      return a;
    }
    if (message.find("#long") != std::string::npos) {
      std::string a;
      for (int i = 1; i <= 40; ++i) a += "Line " + std::to_string(i) + " of a long answer.\n";
      return a;
    }
    return "You said: " + message + "\n\nThat is all I know.";
  }

 private:
  static std::string chunk(const nlohmann::json& j) { return "data: " + j.dump() + "\n\n"; }
  static nlohmann::json delta(const char* field, const std::string& text) {
    return {{"choices", {{{"finish_reason", nullptr}, {"index", 0}, {"delta", {{field, text}}}}}}};
  }
  // Pieces of a few characters, as a tokenizer would cut them.
  static std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = std::min<std::size_t>(4, text.size() - i);
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      out.push_back(text.substr(i, n));
      i += n;
    }
    return out;
  }

  bool wait_released() {
    std::unique_lock lock(mutex_);
    ++holding_;
    cv_.wait(lock, [this] { return released_ || stopping_; });
    --holding_;
    return !stopping_;
  }
  bool stop_after(std::size_t event) {
    std::unique_lock lock(mutex_);
    const int stop = ++stops_reached_;
    stopped_after_ = static_cast<long>(event);
    cv_.wait(lock, [&] { return stops_passed_ >= stop || stopping_; });
    stopped_after_ = -1;
    return !stopping_;
  }
  // Pieces of a word each, with the space before it.
  static std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t end = std::min(text.find(' ', i + 1), text.size());
      out.push_back(text.substr(i, end - i));
      i = end;
    }
    return out;
  }
  bool pause(int ms) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }

  void routes() {
    server_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      if (health_polls_++ < options_.loading_polls) {
        res.status = 503;
        res.set_content(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
                        "application/json");
        return;
      }
      res.set_content(R"({"status":"ok"})", "application/json");
    });
    server_.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[]})", "application/json");
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.contains("messages")) {
        res.status = 400;
        res.set_content(R"({"error":{"code":400,"message":"bad request"}})", "application/json");
        return;
      }
      if (script) {
        if (auto scripted = script(body)) {
          {
            std::lock_guard lock(mutex_);
            scripted_.push_back(body);
          }
          res.status = scripted->status;
          auto pieces = std::make_shared<std::vector<std::string>>(std::move(scripted->pieces));
          res.set_chunked_content_provider(scripted->content_type,
                                           [this, pieces](std::size_t, httplib::DataSink& sink) {
                                             for (const auto& p : *pieces) {
                                               if (p == kHoldPiece) {
                                                 if (!wait_released()) return false;
                                                 continue;
                                               }
                                               if (!sink.write(p.data(), p.size())) return false;
                                             }
                                             sink.done();
                                             return true;
                                           });
          return;
        }
      }
      const bool stream = body.value("stream", false);
      std::string message;
      for (const auto& m : body["messages"])
        if (m.value("role", "") == "user") message = m.value("content", "");
      if (stream) {
        std::lock_guard lock(mutex_);
        chats_.push_back(body);
        if (on_chat) on_chat(req.body);
      }
      if (message.find("#500") != std::string::npos) {
        res.status = 500;
        res.set_content(R"({"error":{"code":500,"message":"boom: internal error","type":"server_error"}})",
                        "application/json");
        return;
      }
      if (message.find("#503") != std::string::npos) {
        res.status = 503;
        res.set_content(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
                        "application/json");
        return;
      }
      if (!stream) {
        res.set_content(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hi"},"finish_reason":"length"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})",
                        "application/json");
        return;
      }
      const bool thinking = body.contains("chat_template_kwargs") &&
                            body["chat_template_kwargs"].value("enable_thinking", false);
      std::vector<std::string> out;
      if (thinking) {
        for (const auto& p : pieces("The user wrote: " + message.substr(0, 40) + ".\nI will answer briefly."))
          out.push_back(chunk(delta("reasoning_content", p)));
      }
      const auto answer = message.find("#paragraph") != std::string::npos ? words(answer_for(message))
                                                                          : pieces(answer_for(message));
      for (std::size_t i = 0; i < answer.size(); ++i) {
        if (i == 2 && message.find("#malformed") != std::string::npos) out.push_back("data: {\"choices\":[{\"delta\n\n");
        if (i == 2 && message.find("#error") != std::string::npos)
          out.push_back("error: {\"code\":500,\"message\":\"the model crashed\"}\n\n");
        out.push_back(chunk(delta("content", answer[i])));
      }
      out.push_back(chunk(delta("content", "")));
      out.push_back(chunk({{"choices", {{{"finish_reason", "stop"}, {"index", 0}, {"delta", nlohmann::json::object()}}}},
                           {"usage", {{"prompt_tokens", 10 + static_cast<int>(message.size())},
                                      {"completion_tokens", static_cast<int>(answer.size())}}},
                           {"timings", {{"predicted_per_second", 42.5}}}}));
      out.push_back("data: [DONE]\n\n");
      const int pace = message.find("#slow") != std::string::npos ? options_.pace_ms * 10 : options_.pace_ms;
      const bool hold = message.find("#hold") != std::string::npos;
      const bool hold_first = message.find("#prompt") != std::string::npos;
      const bool die = message.find("#die") != std::string::npos;
      const bool cut = message.find("#cut") != std::string::npos;
      auto shared = std::make_shared<std::vector<std::string>>(std::move(out));
      res.set_chunked_content_provider(
          "text/event-stream", [this, shared, pace, hold, hold_first, die, cut](std::size_t, httplib::DataSink& sink) {
            const auto& all = *shared;
            for (std::size_t i = 0; i < all.size(); ++i) {
              if (i == 0 && hold_first && !wait_released()) return false;
              if (i == 4 && hold && !wait_released()) return false;
              if (i == 5 && (die || cut)) {
                if (die && options_.on_die) options_.on_die();
                return false;  // the connection drops mid-reply
              }
              if (!sink.write(all[i].data(), all[i].size())) return false;
              const auto& stops = options_.hold_after;
              if (std::find(stops.begin(), stops.end(), i) != stops.end() && !stop_after(i)) return false;
              if (pace > 0 && !pause(pace)) return false;
            }
            sink.done();
            return true;
          });
    });
  }

  Options options_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  std::atomic<int> holding_{0};
  std::atomic<int> health_polls_{0};
  std::atomic<long> stopped_after_{-1};
  int stops_reached_ = 0, stops_passed_ = 0;
  std::vector<nlohmann::json> chats_;
  std::vector<nlohmann::json> scripted_;
};

}  // namespace qm_test
