// A program on a real terminal for the end-to-end tests: a tmux server of
// our own (private socket folder, no configuration, UTF-8), one pane that
// runs a command and keeps showing it after it ended, and the calls a test
// needs: type, press, click, read the screen and the scrollback, read the
// pane's terminal modes.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qm_test {

inline bool program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const std::string p = path;
  for (std::size_t start = 0; start <= p.size();) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    const std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class TmuxSession {
 public:
  // `env` replaces the variables it names for the tmux server and so for
  // the program ("HOME=…", "PATH=…").
  explicit TmuxSession(const std::vector<std::string>& env) {
    char tmpl[] = "/tmp/qm-e2e-tmux-XXXXXX";
    if (::mkdtemp(tmpl)) dir_ = tmpl;
    auto named = [&](const std::string& v) {
      const auto eq = v.find('=');
      for (const auto& e : env)
        if (e.compare(0, eq + 1, v, 0, eq + 1) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("TMUX", 0) == 0 || named(v)) continue;
      env_.push_back(v);
    }
    env_.insert(env_.end(), env.begin(), env.end());
    env_.push_back("TMUX_TMPDIR=" + dir_);
    env_.push_back("TERM=xterm-256color");
    env_.push_back("SHELL=/bin/sh");
  }
  ~TmuxSession() {
    tmux({"kill-server"});
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Runs `command` (a shell command line) in a width x height pane; the
  // shell prints "[exit N]" when it ends and the pane stays.
  bool start(const std::string& command, int width, int height) {
    const std::string line = command + "; echo \"[exit $?]\"";
    if (tmux({"new-session", "-d", "-s", "qm", "-x", std::to_string(width), "-y", std::to_string(height), line},
             false)
            .status != 0)
      return false;
    tmux({"set-option", "-w", "-t", "qm", "remain-on-exit", "on"});
    return true;
  }

  void type(const std::string& text) { tmux({"send-keys", "-t", "qm", "-l", text}); }
  void press(const std::string& key) { tmux({"send-keys", "-t", "qm", key}); }
  // Raw bytes as the terminal would send them (mouse reports).
  void send_bytes(const std::string& bytes) {
    std::vector<std::string> args{"send-keys", "-t", "qm", "-H"};
    for (const unsigned char c : bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", c);
      args.push_back(hex);
    }
    tmux(args);
  }
  // A left click at a cell (0-based), as an SGR mouse report.
  void click(int x, int y) {
    const std::string at = std::to_string(x + 1) + ";" + std::to_string(y + 1);
    send_bytes("\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
  }

  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "qm"}).out; }
  // The screen with colours and attributes as escape sequences.
  std::string screen_with_styles() const { return tmux({"capture-pane", "-p", "-e", "-t", "qm"}).out; }
  std::string scrollback() const { return tmux({"capture-pane", "-p", "-t", "qm", "-S", "-"}).out; }
  std::string display(const std::string& format) const {
    std::string out = tmux({"display-message", "-p", "-t", "qm", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Polls the screen until `done(screen)` holds (at most `seconds`).
  template <class F>
  bool wait_for(F done, double seconds = 20) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      last_ = screen();
      if (done(last_)) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  bool wait_for_text(const std::string& text, double seconds = 20) const {
    return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; }, seconds);
  }
  // The screen the last wait saw.
  const std::string& last() const { return last_; }

  struct Run {
    int status = -1;
    std::string out;
  };
  // A tmux command; one that starts the server must not capture (the
  // server would keep the pipe open).
  Run tmux(std::vector<std::string> args, bool capture = true) const {
    args.insert(args.begin(), {"tmux", "-u", "-L", "qm-e2e", "-f", "/dev/null"});
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Run r;
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
      int status = 0;
      ::waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    return r;
  }

 private:
  std::string dir_;
  std::vector<std::string> env_;
  mutable std::string last_;
};

}  // namespace qm_test
