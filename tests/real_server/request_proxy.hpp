// A proxy of the test on 127.0.0.1 between quillmere and the real server:
// each chat request's JSON body goes through `rewrite` (which may add
// members such as "grammar", "n_predict" or "logit_bias"), and the server's
// answer comes back as it streams, piece by piece. A reader that goes away
// drops the upstream connection at once, so the server sees the cancel; a
// server that dies mid-reply cuts the reader's connection the same way.
#pragma once
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace qm_test::llama {

class RequestProxy {
 public:
  using Rewrite = std::function<void(nlohmann::json& body)>;

  RequestProxy(int upstream_port, Rewrite rewrite) : upstream_port_(upstream_port), rewrite_(std::move(rewrite)) {
    server_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      httplib::Client client("127.0.0.1", upstream_port_);
      client.set_connection_timeout(2);
      if (auto r = client.Get("/health")) {
        res.status = r->status;
        res.set_content(r->body, r->get_header_value("Content-Type").c_str());
      } else {
        res.status = 502;
      }
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      relay(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RequestProxy() {
    server_.stop();
    thread_.join();
  }
  RequestProxy(const RequestProxy&) = delete;
  RequestProxy& operator=(const RequestProxy&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The chat request bodies as the server got them, in order.
  std::vector<nlohmann::json> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The HTTP status of each chat request's answer, in order.
  std::vector<int> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  // One request on its way: the upstream exchange runs on its own thread
  // and hands its pieces over to the downstream writer.
  struct Exchange {
    std::mutex mutex;
    std::condition_variable cv;
    bool headers = false, ended = false, upstream_ok = false, reader_gone = false;
    int status = 0;
    std::string content_type;
    std::deque<std::string> pieces;
    std::thread thread;
  };

  void relay(const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string out = req.body;
    if (!body.is_discarded()) {
      rewrite_(body);
      out = body.dump();
      std::lock_guard lock(mutex_);
      sent_.push_back(body);
    }
    auto x = std::make_shared<Exchange>();
    x->thread = std::thread([x, out, port = upstream_port_] {
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(5);
      client.set_read_timeout(300);
      httplib::Request up;
      up.method = "POST";
      up.path = "/v1/chat/completions";
      up.headers = {{"Content-Type", "application/json"}};
      up.body = out;
      up.response_handler = [x](const httplib::Response& r) {
        std::lock_guard lock(x->mutex);
        x->headers = true;
        x->status = r.status;
        x->content_type = r.get_header_value("Content-Type");
        x->cv.notify_all();
        return true;
      };
      up.content_receiver = [x](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
        std::lock_guard lock(x->mutex);
        if (x->reader_gone) return false;
        x->pieces.emplace_back(data, n);
        x->cv.notify_all();
        return true;
      };
      httplib::Response r;
      httplib::Error error = httplib::Error::Success;
      const bool ok = client.send(up, r, error);
      std::lock_guard lock(x->mutex);
      x->ended = true;
      x->upstream_ok = ok;
      x->cv.notify_all();
    });
    bool answered = false;
    {
      std::unique_lock lock(x->mutex);
      x->cv.wait(lock, [&] { return x->headers || x->ended; });
      answered = x->headers;
      res.status = answered ? x->status : 502;
    }
    {
      std::lock_guard lock(mutex_);
      statuses_.push_back(res.status);
    }
    if (!answered) {
      x->thread.join();
      return;
    }
    const std::string type = x->content_type.empty() ? "application/json" : x->content_type;
    res.set_chunked_content_provider(
        type,
        [x](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(x->mutex);
          while (true) {
            x->cv.wait(lock, [&] { return !x->pieces.empty() || x->ended; });
            while (!x->pieces.empty()) {
              const std::string piece = std::move(x->pieces.front());
              x->pieces.pop_front();
              lock.unlock();
              const bool written = sink.is_writable() && sink.write(piece.data(), piece.size());
              lock.lock();
              if (!written) {
                x->reader_gone = true;
                return false;
              }
            }
            if (x->ended) {
              if (!x->upstream_ok) return false;  // the server died: cut the reader off too
              lock.unlock();
              sink.done();
              return true;
            }
          }
        },
        [x](bool) {
          {
            std::lock_guard lock(x->mutex);
            x->reader_gone = true;
          }
          if (x->thread.joinable()) x->thread.join();
        });
  }

  int upstream_port_;
  Rewrite rewrite_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<nlohmann::json> sent_;
  std::vector<int> statuses_;
};

}  // namespace qm_test::llama
