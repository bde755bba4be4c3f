// What the real-server stage stands on: the llama.cpp source archive and
// tiny model (beside the project, or where QUILLMERE_LLAMA_ARCHIVE says),
// the cache folder that keeps the unpacked source and the server's build
// between runs, servers of the test's own that end with their owner, and
// a look-up of the processes started from one executable.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vesk/host/bootstrap.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/paths.hpp"
#include "vesk/host/process.hpp"
#include "vesk/host/stub_path.hpp"

namespace qm_test::llama {

namespace fs = std::filesystem;

inline constexpr const char* kArchiveName = "llama.cpp-c392e50.tar.xz";
inline constexpr const char* kModelName = "tiny.gguf";

// The folder holding the archive and the model, or why there is none.
struct Archive {
  fs::path dir;
  std::string missing;  // empty when both files are there
  fs::path source_archive() const { return dir / kArchiveName; }
  fs::path model() const { return dir / kModelName; }
};

inline Archive find_archive() {
  Archive a;
  if (const char* env = std::getenv("QUILLMERE_LLAMA_ARCHIVE"); env != nullptr && *env != '\0') {
    a.dir = env;
  } else {
    a.dir = fs::path(QM_PROJECT_DIR).parent_path() / "shared" / "llama.cpp";
  }
  std::error_code ec;
  for (const fs::path& p : {a.source_archive(), a.model()}) {
    if (!fs::is_regular_file(p, ec)) {
      a.missing = "no " + p.filename().string() + " in " + a.dir.string() +
                  " (QUILLMERE_LLAMA_ARCHIVE names the folder that holds " + kArchiveName + " and " + kModelName +
                  ")";
      break;
    }
  }
  return a;
}

// $XDG_CACHE_HOME/quillmere-tests/llama-c392e50, else under ~/.cache: the
// one folder the suite keeps outside its build tree.
inline fs::path cache_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "quillmere-tests" / "llama-c392e50";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / ".cache" / "quillmere-tests" / "llama-c392e50";
}
inline fs::path source_dir() { return cache_dir() / "src"; }
// The first launch's home. It is emptied before each launch but for the
// setup screen's server build, which stays where the setup screen puts it:
// a CMake build folder must keep its path to be reused.
inline fs::path launch_home() { return cache_dir() / "home"; }
inline fs::path build_dir() { return launch_home() / ".local" / "share" / "quillmere" / "build" / "llama.cpp"; }
inline fs::path built_server() { return build_dir() / "bin" / "llama-server"; }

// Empties the first launch's home, keeping only the server's build.
inline void reset_launch_home() {
  std::error_code ec;
  fs::create_directories(build_dir(), ec);
  fs::path keep = build_dir();
  // From the build folder up to the home, remove every sibling on the way.
  while (keep != launch_home()) {
    for (const auto& entry : fs::directory_iterator(keep.parent_path(), ec)) {
      if (entry.path() != keep) fs::remove_all(entry.path(), ec);
    }
    keep = keep.parent_path();
  }
}

// Holds the cache for this process: two runs of the stage on one account
// take turns instead of building into the same folder at once.
class CacheLock {
 public:
  CacheLock() {
    std::error_code ec;
    fs::create_directories(cache_dir(), ec);
    fd_ = ::open((cache_dir() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CacheLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  int fd_ = -1;
};

// Unpacks the archive into the cache once; "" on success, else why not.
inline std::string unpack_source(const Archive& archive) {
  if (fs::is_regular_file(source_dir() / "CMakeLists.txt")) return "";
  const fs::path tmp = cache_dir() / ("src.tmp." + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp, ec);
  const auto r = vesk::host::run({"tar", "-xJf", archive.source_archive().string(), "-C", tmp.string(),
                                  "--strip-components=1"},
                                 300);
  if (!r.ok()) {
    fs::remove_all(tmp, ec);
    return "cannot unpack " + archive.source_archive().string() + ": " + r.err + r.error;
  }
  fs::remove_all(source_dir(), ec);
  fs::rename(tmp, source_dir(), ec);
  return ec ? "cannot move the unpacked source into " + source_dir().string() + ": " + ec.message() : "";
}

// The last `n` bytes of a file, for failure messages.
inline std::string tail_of(const fs::path& file, std::size_t n) {
  const std::string text = read_text(file);
  return text.substr(text.size() - std::min(text.size(), n));
}

// ccache as the real user has it set up (its cache folder and its
// configuration file), for a program that runs with another HOME: there
// ccache would start an empty cache of its own, every run.
inline std::vector<std::string> ccache_environment() {
  if (vesk::host::find_on_path("ccache").empty()) return {};
  const auto r = vesk::host::run({"ccache", "--show-config"}, 10);
  std::vector<std::string> env;
  std::string config_file;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // "(origin) key = value", the origin a file, "default" or "environment"
    const auto close = line.find(") ");
    const auto eq = line.find(" = ");
    if (line.empty() || line[0] != '(' || close == std::string::npos || eq == std::string::npos) continue;
    const std::string origin = line.substr(1, close - 1);
    const std::string key = line.substr(close + 2, eq - close - 2);
    if (key == "cache_dir") env.push_back("CCACHE_DIR=" + line.substr(eq + 3));
    if (config_file.empty() && !origin.empty() && origin[0] == '/') config_file = origin;
  }
  if (!config_file.empty()) env.push_back("CCACHE_CONFIGPATH=" + config_file);
  return env;
}

// The server the first launch built, built the same way (the setup
// screen's build step, in the first launch's home) when that test did not
// run: "" when it is there, else why not. The caller holds the CacheLock.
inline std::string ensure_built_server() {
  if (fs::exists(built_server())) return "";
  reset_launch_home();
  std::vector<std::unique_ptr<qm_test::ScopedEnv>> env;
  env.push_back(std::make_unique<qm_test::ScopedEnv>("HOME", launch_home().string()));
  env.push_back(std::make_unique<qm_test::ScopedEnv>("QUILLMERE_LLAMA_SOURCE", source_dir().string()));
  for (const auto& c : ccache_environment()) {
    env.push_back(std::make_unique<qm_test::ScopedEnv>(c.substr(0, c.find('=')), c.substr(c.find('=') + 1)));
  }
  const auto built = vesk::bootstrap::build_zevuvoveri();
  env.clear();
  reset_launch_home();
  return built.ok ? "" : "the server's build failed: " + built.result;
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

inline bool port_taken(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return taken;
}

// Processes whose command line starts with `executable` (POSIX ps), so a
// server that quillmere started in a session of its own can be ended by
// its pid. The path lies in the test's temporary home: no one else's.
inline std::vector<pid_t> processes_of(const fs::path& executable) {
  const auto r = vesk::host::run({"ps", "-A", "-o", "pid=", "-o", "args="}, 10);
  std::vector<pid_t> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    long pid = 0;
    std::string args;
    if (!(fields >> pid)) continue;
    std::getline(fields >> std::ws, args);
    if (args.rfind(executable.string() + " ", 0) == 0 || args == executable.string()) {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  return out;
}

// Ends each process by its pid (SIGTERM, then SIGKILL after a moment).
inline void end_processes(const std::vector<pid_t>& pids) {
  for (const pid_t p : pids) ::kill(p, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const pid_t p : pids) {
    while (::kill(p, 0) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(p, SIGKILL);
  }
}

// Polls `url` + "/health" until it answers 200 (at most `seconds`).
inline bool wait_healthy(const std::string& base_url, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (vesk::host::http_get(base_url + "/health", {1.0, 2.0}).status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A llama-server of the test's own on 127.0.0.1, its output in `log`;
// ended (and reaped) with its owner, whatever happened in between.
class Server {
 public:
  Server(fs::path log, int port) : log_(std::move(log)), port_(port) {}
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts it and waits until it answers its health check. `args` follow
  // the model, address and port.
  bool start(const fs::path& model,
             const std::vector<std::string>& args = {"--ctx-size", "8192", "--parallel", "1", "--jinja"}) {
    vesk::host::SpawnOptions o;
    o.argv = {built_server().string(), "-m", model.string(), "--host", "127.0.0.1", "--port", std::to_string(port_)};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdout_to = vesk::host::Output::file(log_.string(), /*append=*/true);
    o.stderr_to = vesk::host::Output::same_as_stdout();
    proc_.emplace(vesk::host::ChildProcess::spawn(o));
    return wait_healthy(base_url(), 60);
  }
  // SIGKILL, as a crash would end it.
  int kill() {
    if (!proc_) return -1;
    proc_->kill(SIGKILL);
    const int status = proc_->wait();
    proc_.reset();
    return status;
  }
  void stop() {
    if (!proc_) return;
    proc_->kill(SIGTERM);
    if (!proc_->wait_for(10)) proc_->kill(SIGKILL);
    proc_->wait();
    proc_.reset();
  }
  bool running() { return proc_ && proc_->running(); }
  std::optional<pid_t> pid() const { return proc_ ? std::optional<pid_t>(proc_->pid()) : std::nullopt; }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return read_text(log_); }

 private:
  fs::path log_;
  int port_;
  std::optional<vesk::host::ChildProcess> proc_;
};

}  // namespace qm_test::llama
