// A connection pool that hands out sockets and takes them back.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace net {

/* Pool settings, read once from the configuration file. */
struct PoolOptions {
  std::size_t max_size = 16;
  std::chrono::milliseconds idle_timeout{30'000};
  std::string host = "127.0.0.1";
  int port = 8080;
};

template <typename Socket>
class ConnectionPool {
 public:
  explicit ConnectionPool(PoolOptions options) : options_(std::move(options)) {}

  std::optional<Socket> acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) {
      if (open_ >= options_.max_size) return std::nullopt;
      ++open_;
      return Socket::connect(options_.host, options_.port);
    }
    Socket s = std::move(idle_.back());
    idle_.pop_back();
    return s;
  }

  void release(Socket socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket.is_open() || idle_.size() >= options_.max_size) {
      --open_;
      return;
    }
    idle_.push_back(std::move(socket));
  }

  std::size_t idle_count() const noexcept { return idle_.size(); }

 private:
  PoolOptions options_;
  mutable std::mutex mutex_;
  std::vector<Socket> idle_;
  std::size_t open_ = 0;  // sockets handed out or idle
};

}  // namespace net
