// A local HTTP server for host tests (cpp-httplib on 127.0.0.1, ephemeral
// port). Routes are registered before start(); each handler may misbehave
// in the ways real servers do: answer a sequence of statuses, close the
// connection part-way through a body, or send headers and then stall.
#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm_test {

// How FakeServer::serve_file misbehaves.
struct FileBehaviour {
  std::size_t cut_after = std::string::npos;  // close after this many body bytes ...
  int cut_times = 0;                          // ... in this many responses
  bool stall = false;                         // headers, then nothing until shutdown
  std::size_t stall_after = std::string::npos;  // this many body bytes, then nothing until shutdown
  bool ignore_range = false;                  // the whole file with 200, even to a Range request
  bool no_length = false;                     // no Content-Length: the body ends when the connection closes
  bool bare_416 = false;                      // 416 without Content-Range to every Range request
  std::string content_type = "application/octet-stream";
};

class FakeServer {
 public:

  FakeServer() = default;
  ~FakeServer() { stop(); }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& http() { return server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Answers GET `path` with the given statuses in turn (the last repeats).
  void serve_statuses(const std::string& path, std::vector<int> statuses, std::string body = "{}") {
    server_.Get(path, [this, path, statuses = std::move(statuses), body](const httplib::Request&,
                                                                        httplib::Response& res) {
      const std::size_t n = count(path);
      res.status = statuses[std::min(n, statuses.size() - 1)];
      res.set_content(body, "application/json");
    });
  }

  // Answers GET `path` with one status, body and content type.
  void serve_body(const std::string& path, int status, std::string body, std::string type) {
    server_.Get(path, [this, path, status, body, type](const httplib::Request&, httplib::Response& res) {
      count(path);
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }

  // Serves `content` at `path` with byte ranges (206, and 416 past the end).
  void serve_file(const std::string& path, std::string content, FileBehaviour how = {}) {
    auto shared = std::make_shared<std::string>(std::move(content));
    server_.Get(path, [this, path, shared, how](const httplib::Request& req, httplib::Response& res) {
      const std::size_t n = count(path);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ranges_[path].push_back(req.get_header_value("Range"));
      }
      if (how.bare_416 && !req.ranges.empty()) {
        res.status = 416;
        return;
      }
      if (how.ignore_range || how.no_length) const_cast<httplib::Request&>(req).ranges.clear();
      if (!req.ranges.empty() && req.ranges[0].first >= 0 &&
          static_cast<std::size_t>(req.ranges[0].first) >= shared->size()) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(shared->size()));
        return;
      }
      const bool cut = static_cast<int>(n) < how.cut_times;
      const std::size_t stall_after = how.stall ? 0 : how.stall_after;
      auto sent = std::make_shared<std::size_t>(0);
      // Sends what this response may send of [offset, offset + length);
      // false closes the connection (after a stall, once shutting down).
      auto send = [this, shared, cut, stall_after, how, sent](std::size_t offset, std::size_t length,
                                                             httplib::DataSink& sink) {
        std::size_t limit = length;
        if (cut) limit = std::min(limit, how.cut_after - std::min(how.cut_after, *sent));
        if (stall_after != std::string::npos) limit = std::min(limit, stall_after - std::min(stall_after, *sent));
        if (limit > 0) sink.write(shared->data() + offset, limit);
        *sent += limit;
        if (limit == length) return true;
        if (stall_after != std::string::npos && *sent >= stall_after) {
          std::unique_lock<std::mutex> lock(mutex_);
          cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
        }
        return false;
      };
      if (how.no_length) {
        res.set_content_provider(how.content_type, [shared, send](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= shared->size()) {
            sink.done();
            return true;
          }
          return send(offset, shared->size() - offset, sink);
        });
      } else {
        // The full body: cpp-httplib applies the request's range to it.
        res.set_content_provider(shared->size(), how.content_type, send);
      }
    });
  }

  // Bodies of POST requests to `path`, answered with `status`.
  void record_posts(const std::string& path, int status) {
    server_.Post(path, [this, path, status](const httplib::Request& req, httplib::Response& res) {
      count(path);
      std::lock_guard<std::mutex> lock(mutex_);
      posts_[path].push_back(req.body);
      res.status = status;
      res.set_content("{}", "application/json");
    });
  }

  std::size_t requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
  }
  std::vector<std::string> range_headers(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_[path];
  }
  std::vector<std::string> posts(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_[path];
  }

 private:
  // Counts a request; returns how many came before it.
  std::size_t count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path]++;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::size_t> hits_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::map<std::string, std::vector<std::string>> posts_;
};

}  // namespace qm_test
