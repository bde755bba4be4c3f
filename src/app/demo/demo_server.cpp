// The demo's canned inference endpoint on 127.0.0.1: health, warm-up and streamed chat replies.
#include "app/demo/demo_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

namespace app {

namespace {

using nlohmann::json;

// A request head larger than this is abandoned unanswered.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 4u << 20;

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

// Loops over partial sends and retries after EINTR. A zero or failed send reports false, which
// callers use to stop streaming to a client that has gone.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Pieces of about a word, as a tokenizer would hand them out.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    cur += c;
    // A byte followed by a UTF-8 continuation byte never ends a piece, so a multibyte character is
    // never split.
    const bool cont = i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
    // A piece ends after a space or line break, or once it reaches six bytes. For example, "hello
    // world" gives "hello " and "world", and "abcdefgh" gives "abcdef" and "gh".
    if (!cont && (c == ' ' || c == '\n' || cur.size() >= 6)) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// One server-sent event: a data line followed by a blank line.
std::string event(const json& j) { return "data: " + j.dump() + "\n\n"; }

json delta(const char* field, const std::string& text) {
  return {{"choices", {{{"index", 0}, {"delta", {{field, text}}}}}}};
}

std::string response_head(int status, const char* reason, const char* type, std::size_t length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                     "\r\nConnection: close\r\nCache-Control: no-cache\r\n";
  // Passing npos leaves out Content-Length. The stream then ends when the connection closes, as
  // the head announces.
  if (length != std::string::npos) head += "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "\r\n";
}

std::string whole(int status, const char* reason, const std::string& body) {
  return response_head(status, reason, "application/json", body.size()) + body;
}

}  // namespace

std::string last_user_message(const json& messages) {
  std::string last;
  // Returns an empty string for anything but an array. Messages whose content is not a string are
  // passed over.
  if (!messages.is_array()) return last;
  for (const auto& m : messages) {
    if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_string()) {
      last = m["content"].get<std::string>();
    }
  }
  return last;
}

DemoServer::DemoServer(Replies replies, double seconds_per_piece)
    : replies_(std::move(replies)), seconds_per_piece_(seconds_per_piece) {}

DemoServer::~DemoServer() { stop(); }

std::string DemoServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void DemoServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "demo server socket");
  ::fcntl(listen_fd_, F_SETFD, FD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, which `getsockname` then reads back.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::system_error(err, std::generic_category(), "demo server on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The wake pipe is how `stop()` interrupts every blocked poll.
  if (::pipe(wake_) != 0) throw std::system_error(errno, std::generic_category(), "demo server pipe");
  for (int fd : wake_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void DemoServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second `stop()`, such as the destructor after an explicit call, returns here.
    if (stopping_) return;
    stopping_ = true;
  }
  // Wakes any `pause` so streaming threads stop between pieces.
  cv_.notify_all();
  if (wake_[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &b, 1);
  }
  // The acceptor is joined first, so no new connection can be added while the list is joined and
  // cleared.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& c : connections_)
    if (c.thread.joinable()) c.thread.join();
  connections_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

bool DemoServer::pause(double seconds) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void DemoServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte is never read, so the pipe stays readable and every serving thread's poll sees
    // it too.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    int nodelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Finished connections are joined as new ones come.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The connection thread owns `fd`; `serve` closes it on every return.
    connections_.push_back({std::thread([this, fd, done] {
                              serve(fd);
                              done->store(true);
                            }),
                            done});
  }
}

void DemoServer::serve(int fd) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The request: head, then a body of Content-Length bytes. Reads wait at
  // most a few seconds, and stop() ends them with the wake pipe.
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  auto read_more = [&]() -> bool {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // Waits at most five seconds for data. Returns false on timeout, a poll error, or a stop.
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) return false;
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    // Gives up without replying on a head over `kMaxHead` or on any read failure.
    if (data.size() > kMaxHead || !read_more()) return;
  }
  const std::string head = data.substr(0, head_end);
  // Starts at the first CRLF, so the request line is skipped and each header line is read
  // lowercased.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = lower(head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
    // A non-numeric value parses as 0, which means no body.
    if (line.rfind("content-length:", 0) == 0) body_length = std::strtoul(line.c_str() + 15, nullptr, 10);
  }
  if (body_length > kMaxBody) {
    send_all(fd, whole(413, "Payload Too Large", R"({"error":{"code":413,"message":"request too large"}})"));
    return;
  }
  // Reads until the whole body is present. Any bytes after it are ignored.
  while (data.size() < head_end + 4 + body_length) {
    if (!read_more()) return;
  }
  const std::string request_line = head.substr(0, head.find("\r\n"));
  const std::string method = request_line.substr(0, request_line.find(' '));
  // The request line is "METHOD path version". The path is cut at the next space and then at the
  // query.
  std::string path = request_line.substr(method.size() + 1);
  path = path.substr(0, path.find(' '));
  path = path.substr(0, path.find('?'));

  // Matching on the suffix accepts the route under any path prefix.
  if (method == "GET" && ends_with(path, "/health")) {
    send_all(fd, whole(200, "OK", R"({"status":"ok"})"));
    return;
  }
  if (method == "GET" && ends_with(path, "/api/tags")) {
    send_all(fd, whole(200, "OK", R"({"models":[{"name":"gemma26b-iq3"}]})"));
    return;
  }
  if (method != "POST" || !ends_with(path, "/v1/chat/completions")) {
    send_all(fd, whole(404, "Not Found", R"({"error":{"code":404,"message":"not found"}})"));
    return;
  }
  // Parses without exceptions; malformed JSON comes back discarded.
  const json body = json::parse(data.substr(head_end + 4, body_length), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
    send_all(fd, whole(400, "Bad Request", R"({"error":{"code":400,"message":"messages missing"}})"));
    return;
  }
  const bool thinking = body.contains("chat_template_kwargs") && body["chat_template_kwargs"].is_object() &&
                        body["chat_template_kwargs"].value("enable_thinking", false);
  // A non-streamed request is the warm-up, which gets a fixed one-token reply.
  if (!body.value("stream", false)) {
    // The warm-up: one token is enough.
    send_all(fd, whole(200, "OK",
                       R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hi"},"finish_reason":"length"}],)"
                       R"("usage":{"prompt_tokens":1,"completion_tokens":1}})"));
    return;
  }

  // Without a reply function the reply is an empty `CannedReply`.
  const CannedReply reply = replies_ ? replies_(body["messages"], thinking) : CannedReply{};
  if (!send_all(fd, response_head(200, "OK", "text/event-stream", std::string::npos))) return;
  const auto started = std::chrono::steady_clock::now();
  int count = 0;
  auto stream = [&](const char* field, const std::string& text) {
    for (const auto& p : pieces(text)) {
      if (!pause(seconds_per_piece_)) return false;
      if (!send_all(fd, event(delta(field, p)))) return false;
      ++count;
    }
    return true;
  };
  // The first event only announces the assistant role, as streamed chat replies begin.
  if (!send_all(fd, event({{"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", nullptr}}}}}}})))
    return;
  // Reasoning is streamed before content, each piece after a pause. Either stream stops when the
  // server stops or the client goes.
  if (!stream("reasoning_content", reply.reasoning) || !stream("content", reply.content)) return;
  for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
    const auto& call = reply.tool_calls[i];
    const int index = static_cast<int>(i);
    auto calls = [&](json piece) {
      piece["index"] = index;
      return json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", json::array({std::move(piece)})}}}}}}};
    };
    // Each tool call opens with its id and name and empty arguments. Then its arguments arrive in
    // pieces, each tagged with the call's index.
    if (!send_all(fd, event(calls({{"id", call.id}, {"type", "function"},
                                   {"function", {{"name", call.name}, {"arguments", ""}}}}))))
      return;
    for (const auto& p : pieces(call.arguments)) {
      if (!pause(seconds_per_piece_)) return;
      if (!send_all(fd, event(calls({{"function", {{"arguments", p}}}})))) return;
      ++count;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::size_t prompt = 0;
  // The prompt size counts string content bytes only. The prompt token figure is 12 plus a quarter
  // of that; for example, 400 bytes gives 112.
  for (const auto& m : body["messages"])
    if (m.is_object() && m.contains("content") && m["content"].is_string()) prompt += m["content"].get_ref<const std::string&>().size();
  // The finish reason is "tool_calls" when the reply made any, and "stop" otherwise.
  send_all(fd, event({{"choices", {{{"index", 0}, {"delta", json::object()}, {"finish_reason", reply.tool_calls.empty() ? "stop" : "tool_calls"}}}}}));
  // `count` counts only the streamed text and argument pieces, so the rate is pieces per second of
  // streaming.
  send_all(fd, event({{"choices", json::array()},
                      {"usage", {{"prompt_tokens", 12 + prompt / 4}, {"completion_tokens", count}}},
                      {"timings", {{"predicted_per_second", seconds > 0 ? count / seconds : 0.0}}}}));
  // The closing marker of the stream.
  send_all(fd, "data: [DONE]\n\n");
}

}  // namespace app
