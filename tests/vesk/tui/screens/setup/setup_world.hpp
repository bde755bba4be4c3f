// The machine the setup tests run on: a temporary HOME with a real
// configuration file and model file, stub programs first on PATH for the
// system commands (sysctl, lsof, kill, pkill, ollama, osascript) that log
// every call and kill nothing of the machine's, the test suite's fake
// inference server behind a "llama-server" wrapper, and a fake Ollama
// service; everything listens on 127.0.0.1, on ports of the test's own.
// The App is the real host App (QuillmereApp) with the real host operations,
// the macOS GPU decisions in their testable forms (they run the stubs).
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/quillmere_app.hpp"
#include "tui/builtin/static.hpp"
#include "tui/testing/pilot.hpp"
#include "vesk/host/config.hpp"
#include "vesk/host/fake_server.hpp"
#include "vesk/host/operations.hpp"
#include "vesk/host/performance.hpp"
#include "vesk/host/stub_path.hpp"
#include "vesk/tui/screens/setup/setup_screen.hpp"

namespace qm_setup {

namespace fs = std::filesystem;
using qm_test::read_text;
using qm_test::write_text;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// A port on 127.0.0.1 that nothing listens on right now.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the stubs and fakes do.
struct Behaviour {
  std::string memsize = "34359738368";  // `sysctl -n hw.memsize` (32 GiB); "FAIL": exits 1
  std::string wired_limit = "0";        // `sysctl -n iogpu.wired_limit_mb`
  std::string lsof_out;                 // what `lsof` prints
  bool ollama = true;                   // an `ollama` program on PATH
  int ollama_show = 0;                  // exit status of `ollama show`
  int ollama_create = 0;                // exit status of `ollama create`
  std::string ollama_create_err;
  int osascript = 1;                    // exit status; -1: waits for its dialog forever
  std::vector<std::string> server;      // options of the fake inference server
  bool ollama_service = false;          // the fake Ollama service answers
  bool model_present = true;
};

// A server already running on the world's port, answering as a ready
// llama-server (the one setup may reuse).
class RunningServer {
 public:
  RunningServer(int port, int warmup_status) {
    server_.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok"})", "application/json");
    });
    server_.Post("/v1/chat/completions", [this, warmup_status](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
      }
      res.status = warmup_status;
      res.set_content(R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hi"}}]})",
                      "application/json");
    });
    if (!server_.bind_to_port("127.0.0.1", port)) throw std::runtime_error("cannot bind the running server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RunningServer() {
    server_.stop();
    thread_.join();
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

class SetupWorld {
 public:
  // `port`: where base_url points (0: a free one).
  explicit SetupWorld(Behaviour b = {}, int port = 0)
      : b_(std::move(b)), home_("qm-setup-home"), home_env_("HOME", home_.path().string()),
        port_(port ? port : free_port()) {
    calls_ = stubs_.dir() / "calls.log";
    record_ = stubs_.dir() / "server.record";
    model_ = home_.path() / "models" / "gemma-4-26b-it-iq3.gguf";
    if (b_.model_present) write_text(model_, "GGUF fake model");
    if (b_.ollama_service) {
      ollama_.serve_statuses("/api/tags", {200}, R"({"models":[]})");
      ollama_.start();
      ollama_url_ = "http://127.0.0.1:" + std::to_string(ollama_.port());
    } else {
      ollama_url_ = "http://127.0.0.1:" + std::to_string(free_port());  // nothing answers
    }
    write_stubs();
    write_config("");
  }

  ~SetupWorld() {
    // A server that setup left running for the host is ours to end here.
    for (pid_t pid : server_pids()) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);  // ours since setup let it go; no zombie left
    }
  }

  const Behaviour& behaviour() const { return b_; }
  const fs::path& home() const { return home_.path(); }
  const fs::path& stub_dir() const { return stubs_.dir(); }
  fs::path config_file() const { return home() / ".vesk" / "config.toml"; }
  fs::path server_log() const { return home() / ".local" / "share" / "quillmere" / "server.log"; }
  const fs::path& model() const { return model_; }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& ollama_url() const { return ollama_url_; }
  qm_test::FakeServer& ollama() { return ollama_; }

  // The configuration file: a [runtime] table pointing at the world's port
  // and model, followed by `extra` lines (more keys of [runtime] first).
  void write_config(const std::string& runtime_extra, const std::string& tables = "") {
    std::string text = "[runtime]\n";
    if (runtime_extra.find("base_url") == std::string::npos) text += "base_url = \"" + base_url() + "\"\n";
    if (runtime_extra.find("model") == std::string::npos && b_.model_present) {
      text += "model = \"" + model_.string() + "\"\n";
    }
    text += runtime_extra + "\n" + tables;
    write_text(config_file(), text);
  }

  vesk::host::Operations operations() const {
    namespace perf = vesk::performance::detail;
    auto ops = vesk::host::standard_operations();
    ops.ensure_gpu_unlock = [] { return perf::ensure_gpu_unlock_darwin(); };
    ops._sudo_via_osascript = [](const std::string& command, const std::atomic<bool>* cancel) {
      return perf::sudo_via_osascript_darwin(command, cancel);
    };
    ops.metal_gpu_available = [](int memory_gb) { return perf::metal_gpu_available_darwin(memory_gb); };
    ops.llama_server_port = port_;
    ops.ollama_base_url = ollama_url_;
    return ops;
  }

  // The screen's options: the world's ports, a roomy disk, progress logged.
  vesk::setup::SetupOptions options(std::optional<std::uint64_t> free_bytes = std::uint64_t(500) << 30) {
    auto o = vesk::setup::options_for(operations());
    o.free_space = [free_bytes] { return free_bytes; };
    o.on_progress = [this](int step, const std::string& status) {
      std::lock_guard lock(mutex_);
      progress_.emplace_back(step, status);
    };
    return o;
  }

  // Every stub call so far, one line each ("lsof -ti :PORT -sTCP:LISTEN").
  std::vector<std::string> calls() const { return lines_of(read_text(calls_)); }
  std::vector<std::string> calls_of(const std::string& program) const {
    std::vector<std::string> out;
    for (const auto& c : calls())
      if (c.rfind(program + " ", 0) == 0 || c == program) out.push_back(c);
    return out;
  }
  // The status texts published, each change once.
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [step, status] : progress_)
      if (out.empty() || out.back() != status) out.push_back(status);
    return out;
  }
  // What the fake inference server wrote about itself (every launch).
  std::vector<std::string> server_record() const { return lines_of(read_text(record_)); }
  std::vector<pid_t> server_pids() const {
    std::vector<pid_t> pids;
    for (const auto& l : server_record())
      if (l.rfind("pid ", 0) == 0) pids.push_back(static_cast<pid_t>(std::stol(l.substr(4))));
    return pids;
  }
  bool launched() const { return !server_pids().empty(); }
  fs::path osascript_pid_file() const { return stubs_.dir() / "osascript.pid"; }

  // Waits (in real time) until every server launched so far listens or has
  // ended, so that the clock's next polls find it as a real server would be
  // found a second after its start.
  void settle_server() const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The log is opened at the launch; the wrapper notes its pid a moment later.
    while (fs::exists(server_log()) && server_pids().empty() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (pid_t pid : server_pids()) {
      while (std::chrono::steady_clock::now() < limit) {
        if (contains(server_record(), "listening " + std::to_string(pid))) break;
        siginfo_t info{};
        // Ended, whether reaped already or not (WNOWAIT leaves it to its owner).
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  // Runs setup from the start until its worker has ended and what it posted
  // has run, moving the App's clock a second at a time (at most
  // `max_seconds`).
  void run(tui::Pilot& pilot, double max_seconds = 400) const {
    pilot.start("setup");
    EXPECT_TRUE(pilot.run_until_idle(true, 20));
    const double start = pilot.clock().now();
    while (pilot.app().workers_busy() && !pilot.app().exit_requested() &&
           pilot.clock().now() - start < max_seconds) {
      settle_server();
      EXPECT_TRUE(pilot.advance(1.0));
    }
    pilot.run_until_idle();
  }

  vesk::config::VeskConfig saved() const { return vesk::config::load_config(); }

  // A pilot over the real host App showing "setup" first; "pace_dial" and
  // "chat" are placeholders that say their names.
  std::unique_ptr<tui::Pilot> pilot(vesk::setup::SetupOptions options, tui::Size size = {80, 24}) {
    auto ops = operations();
    return std::make_unique<tui::Pilot>(size, [ops, options](tui::AppOptions o) {
      auto host = std::make_unique<app::QuillmereApp>(std::move(o), ops, vesk::config::load_config());
      auto* h = host.get();
      h->install_screen("setup", [h, options] { return std::make_unique<vesk::setup::SetupScreen>(*h, options); });
      for (const char* name : {"pace_dial", "chat"}) {
        h->install_screen(name, [name] {
          auto s = std::make_unique<tui::Screen>();
          s->mount(std::make_unique<tui::Static>(std::string("placeholder ") + name));
          return s;
        });
      }
      return host;
    });
  }

 private:
  void write_stubs() {
    const std::string log = shell_quote(calls_.string());
    const std::string note = "echo \"$(basename \"$0\") $*\" >> " + log + "\n";
    std::string sysctl = note + "case \"$*\" in\n";
    sysctl += "  '-n hw.memsize') " +
              (b_.memsize == "FAIL" ? std::string("exit 1") : "printf '%s\\n' " + shell_quote(b_.memsize)) + ";;\n";
    sysctl += "  '-n iogpu.wired_limit_mb') echo " + shell_quote(b_.wired_limit) + ";;\n";
    sysctl += "  '-n hw.optional.arm64') echo 1;;\n  *) exit 1;;\nesac";
    stubs_.add("sysctl", sysctl);
    stubs_.add("lsof", note + "printf '%s' " + shell_quote(b_.lsof_out));
    stubs_.add("kill", note + "exit 0");
    // pkill, faithfully, but only over the processes a test lists in
    // watched.pids: -x matches the process name, -f the command line.
    stubs_.add("pkill", note + "watched=\"$(dirname \"$0\")/watched.pids\"\n"
                               "[ -f \"$watched\" ] || exit 1\n"
                               "for pid in $(cat \"$watched\"); do\n"
                               "  name=$(basename \"$(ps -o comm= -p \"$pid\")\" 2>/dev/null)\n"
                               "  args=$(ps -o args= -p \"$pid\" 2>/dev/null)\n"
                               "  case \"$1\" in\n"
                               "    -x) [ \"$name\" = \"$2\" ] && /bin/kill -TERM \"$pid\";;\n"
                               "    -f) case \"$args\" in *\"$2\"*) /bin/kill -TERM \"$pid\";; esac;;\n"
                               "  esac\n"
                               "done\nexit 0");
    if (b_.ollama) {
      stubs_.add("ollama", note + "case \"$1\" in\n"
                                  "  show) exit " + std::to_string(b_.ollama_show) + ";;\n"
                                  "  serve) exit 0;;\n"
                                  "  create) printf '%s\\n' " + shell_quote(b_.ollama_create_err) + " >&2; exit " +
                                  std::to_string(b_.ollama_create) + ";;\n"
                                  "esac");
    }
    stubs_.add("osascript", note + (b_.osascript < 0 ? "echo $$ > " + shell_quote(osascript_pid_file().string()) +
                                                            "\nexec sleep 300"
                                                      : "exit " + std::to_string(b_.osascript)));
    // The launch is on record at once, before the server has started.
    std::string server = "echo \"pid $$\" >> " + shell_quote(record_.string()) + "\nexec " +
                         shell_quote(QM_FAKE_LLAMA_SERVER) + " --record " + shell_quote(record_.string());
    for (const auto& flag : b_.server) server += " " + shell_quote(flag);
    stubs_.add("llama-server", server + " \"$@\"");
  }

  Behaviour b_;
  qm_test::TempDir home_;
  qm_test::ScopedEnv home_env_;
  qm_test::StubPath stubs_;
  int port_;
  fs::path calls_, record_, model_;
  qm_test::FakeServer ollama_;
  std::string ollama_url_;
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> progress_;
};

}  // namespace qm_setup
