// The quillmere demo: in-memory configuration, simulated bootstrap, the sample project's folder and the scripted turn.
#include "app/demo/demo.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "app/agent/agent_loop.hpp"
#include "tui/app.hpp"
#include "vesk/host/http_client.hpp"

namespace app::demo {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The stand-ins put first on PATH while the demo runs.
void write_guard(const fs::path& dir) {
  const std::pair<const char*, const char*> scripts[] = {
      {"sysctl",
       "if [ \"$1\" = -n ] && [ \"$2\" = hw.memsize ]; then echo 68719476736; exit 0; fi\nexit 1\n"},
      {"lsof", "exit 1\n"},
      {"kill", "exit 0\n"},
      {"pkill", "exit 1\n"},
      {"ollama", "exit 1\n"},
      {"osascript", "exit 1\n"},
  };
  for (const auto& [name, body] : scripts) {
    // Plain POSIX writes: this runs before the first frame, and the first
    // use of a file stream costs milliseconds of locale set-up.
    const std::string file = (dir / name).string();
    const std::string text =
        std::string("#!/bin/sh\n# quillmere --demo: this machine's ") + name + " is left alone\n" + body;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) continue;
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
  }
}

}  // namespace

// --- the scripted turn ------------------------------------------------------------

// Starts the scripted turn once the chat shows and answers an approval
// prompt nobody answers within `approval_wait` seconds. The agent loop
// does the rest.
class Director {
 public:
  Director(DemoOptions options, fs::path project) : options_(options), project_(std::move(project)) {}

  void start(ChatScreen& chat) {
    chat_ = &chat;
    auto ended = std::move(chat.on_turn_ended);
    chat.on_turn_ended = [this, ended = std::move(ended)](bool completed) {
      if (ended) ended(completed);
      scripted_ = false;
      if (watch_) watch_->stop();
      watch_ = nullptr;
    };
    chat.set_timer(0.4 * options_.pace, [this] {
      chat_->transcript().append_info("The demo works on a sample project in " + project_.string() +
                                      ", removed when you quit.");
      chat_->submit(kPrompt);
      chat_->set_turn_cost_saved(0.012);
      watch_ = &chat_->set_interval(0.1, [this] { watch(); });
    });
  }

 private:
  void watch() {
    if (!scripted_ || !chat_->approval_pending()) {
      pending_for_ = 0;
      return;
    }
    pending_for_ += 0.1;
    if (pending_for_ + 1e-9 < options_.approval_wait) return;
    pending_for_ = 0;
    chat_->transcript().append_info("No answer yet: the demo allows it for you.");
    chat_->answer_approval(Approval::allow);
  }

  DemoOptions options_;
  fs::path project_;
  ChatScreen* chat_ = nullptr;
  tui::Timer* watch_ = nullptr;
  double pending_for_ = 0;
  bool scripted_ = true;
};

// --- the session --------------------------------------------------------------------

DemoSession::DemoSession(DemoOptions options)
    : options_(options), server_([](const json& messages, bool thinking) { return reply_for(messages, thinking); },
                                 options.seconds_per_piece) {
  // One private folder holds the stand-ins and the sample project; it goes
  // when the session does (the program's exit, Ctrl+C, or a failure).
  std::string tmpl = (fs::temp_directory_path() / "quillmere-demo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "the demo's temporary folder in " +
                                                                fs::temp_directory_path().string());
  }
  std::error_code ec;
  folder_ = fs::weakly_canonical(fs::path(tmpl), ec);  // the workspace root has its symlinks resolved
  if (ec) folder_ = tmpl;
  try {
    project_ = folder_ / "sample";
    write_sample_project(project_);
    if (options_.guard_path) {
      const fs::path guard = folder_ / "bin";
      fs::create_directory(guard);
      write_guard(guard);
      // Before any thread starts: nothing reads the environment meanwhile.
      const char* path = std::getenv("PATH");
      const std::string value = guard.string() + (path && *path ? ":" + std::string(path) : "");
      ::setenv("PATH", value.c_str(), 1);
    }
    start_watchdog();  // before the server's threads start
    server_.start();
  } catch (...) {
    remove_folder();
    stop_watchdog();
    throw;
  }
  auto& rt = config_.runtime;
  rt.provider = "llama_cpp";
  rt.base_url = server_.base_url();
  rt.model = "~/.local/share/quillmere/models/gemma-4-26b-it-iq3.gguf";
  rt.llama_cpp_binary.clear();
  rt.llama_cpp_gpu_layers = 999;
  rt.laptop_26b_runtime_mode = "turbo-think";
  saved_ = std::make_shared<vesk::config::VeskConfig>(config_);
  director_ = std::make_shared<Director>(options_, project_);
}

DemoSession::~DemoSession() {
  server_.stop();
  remove_folder();
  stop_watchdog();
}

void DemoSession::stop_watchdog() {
  if (watchdog_pid_ > 0) {
    // The folder is gone: a byte tells the watchdog to leave without a
    // word (and no SIGPIPE should it be gone already).
    const char done = 1;
#if defined(MSG_NOSIGNAL)
    [[maybe_unused]] const ssize_t n = ::send(watchdog_fd_, &done, 1, MSG_NOSIGNAL);
#else
    [[maybe_unused]] const ssize_t n = ::send(watchdog_fd_, &done, 1, 0);  // SO_NOSIGPIPE is set
#endif
    ::close(watchdog_fd_);
    int status = 0;
    while (::waitpid(watchdog_pid_, &status, 0) < 0 && errno == EINTR) {
    }
    watchdog_pid_ = -1;
  }
}

void DemoSession::start_watchdog() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  for (const int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // the bash tool's commands never hold it
#if defined(SO_NOSIGPIPE)
  int one = 1;
  ::setsockopt(fds[1], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  const std::string folder = folder_.string();
  const char* const argv[] = {"/bin/rm", "-rf", "--", folder.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: the parent may have threads.
    // Its own session, so the terminal's hang-up and Ctrl+C miss it.
    ::setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != fds[0]) ::close(fd);
    char byte = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    // rm -r removes links, never what they point to.
    if (n == 0) ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(0);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  watchdog_pid_ = pid;
  watchdog_fd_ = fds[1];
}

void DemoSession::remove_folder() {
  // remove_all deletes a symbolic link itself, never what it points to:
  // whatever the agent made in the sample project, nothing outside goes.
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

void DemoSession::attach_agent(ChatScreen& chat) {
  auto registry = std::make_shared<agent::ToolRegistry>(agent::make_tool_registry(agent::ToolSettings{}));
  agent::AgentLoop::attach(chat, std::move(registry), agent::Workspace{project_},
                           agent::agent_options(config_, project_));
}

vesk::host::Operations DemoSession::operations() {
  using vesk::host::Result;
  vesk::host::Operations ops;
  auto mutex = saved_mutex_;
  auto saved = saved_;
  ops.load_config = [mutex, saved] {
    std::lock_guard lock(*mutex);
    return *saved;
  };
  ops.save_config = [mutex, saved](const vesk::config::VeskConfig& c) {
    std::lock_guard lock(*mutex);
    *saved = c;
  };
  // A short wait on the worker, in steps, that ends when the App quits.
  const double pace = options_.pace;
  auto work = [pace](double seconds, const std::function<void(int percent)>& progress) {
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      if (!tui::worker_sleep(seconds * pace / steps)) return false;
      if (progress) progress(i * 100 / steps);
    }
    return true;
  };
  auto downloaded = std::make_shared<std::atomic<bool>>(false);
  ops._zevuvoveri_binary_path = [downloaded] {
    return downloaded->load() ? std::string("~/.local/share/quillmere/bin/llama-server") : std::string();
  };
  ops._find_zevuvoveri_source = [] { return false; };
  ops.build_zevuvoveri = [](auto&&...) { return Result::failure("the demo builds nothing"); };
  ops.download_zevuvoveri_binary = [work, downloaded](const vesk::host::ProgressCallback& on_progress,
                                                      auto&&...) {
    const bool done = work(1.2, [&](int percent) {
      if (on_progress) on_progress("Downloading server... " + std::to_string(percent) + "%");
    });
    if (!done) return Result::failure("cancelled");
    downloaded->store(true);
    return Result::success("~/.local/share/quillmere/bin/llama-server");
  };
  ops.get_model_path = [work] {
    work(0.8, {});
    return std::string("~/.local/share/quillmere/models/gemma-4-26b-it-iq3.gguf");
  };
  ops.download_model = [](auto&&...) { return Result::failure("the demo downloads nothing"); };
  ops.is_ollama_installed = [] { return false; };
  ops.create_ollama_model = [](auto&&...) { return Result::failure("the demo registers nothing"); };
  ops._OLLAMA_MODEL_TAG = "gemma26b-iq3";
  // The canned endpoint answers for real: the check reaches 127.0.0.1.
  ops.healthcheck = [](const vesk::config::RuntimeConfig& runtime, auto&&...) {
    std::string url = runtime.base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    const auto r = vesk::host::http_get(url + "/health", {1.0, 2.0});
    if (r.ok()) return Result::success("HTTP 200");
    return Result::failure(r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error);
  };
  // Never a program that exists: the demo starts no server.
  ops.llama_server_command = [](auto&&...) {
    return std::vector<std::string>{"quillmere-demo-starts-no-server"};
  };
  ops.ensure_gpu_unlock = [] { return true; };
  ops._sudo_via_osascript = [](auto&&...) { return false; };
  ops.metal_gpu_available = [](int) { return true; };
  // Setup keeps base_url on this port, and it is the canned endpoint's.
  ops.llama_server_port = server_.port();
  ops.ollama_base_url = server_.base_url();
  return ops;
}

ChatOptions DemoSession::chat_options(ChatOptions base) {
  auto director = director_;
  base.on_ready = [director](ChatScreen& chat) { director->start(chat); };
  return base;
}

}  // namespace app::demo
