// The demo on a real terminal: framework-demo runs inside tmux (a private
// server with its own socket directory and no configuration), its screen is
// read back with capture-pane and compared with the headless screen; after
// "q" the pane must be back in the terminal's normal mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "examples/framework_demo/demo_screens.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
};

// Runs argv (no shell) with `env`, returning its exit status and, when
// `capture`, its stdout. A command that starts the tmux server must not
// capture: the server keeps the pipe open and the read would never end.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool capture) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Result r;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(fds[0]);
  return r;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  for (std::size_t start = 0; start <= p.size();) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    const std::string dir = p.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The build tells where it put the demo (test_tui depends on it); a run
// against another tree names it with QM_BINARY_DIR.
std::string demo_path() {
  if (const char* dir = std::getenv("QM_BINARY_DIR")) return std::string(dir) + "/bin/framework-demo";
#ifdef QM_DEMO_BINARY
  return QM_DEMO_BINARY;
#else
  return {};
#endif
}

// A tmux server of our own: its socket lives in a private temporary
// directory, it reads no configuration, and it is killed at the end.
class Tmux {
 public:
  Tmux() {
    char tmpl[] = "/tmp/qm-tmux-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("TMUX", 0) == 0 || v.rfind("HOME=", 0) == 0) continue;
      env_.push_back(v);
    }
    env_.push_back("TMUX_TMPDIR=" + dir_);
    env_.push_back("HOME=" + dir_);
    env_.push_back("TERM=xterm-256color");
    env_.push_back("SHELL=/bin/sh");
  }
  ~Tmux() {
    tmux({"kill-server"});
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Result tmux(std::vector<std::string> args, bool capture = true) const {
    args.insert(args.begin(), {"tmux", "-L", "qm-demo", "-f", "/dev/null"});
    return run(args, env_, capture);
  }
  std::string display(const std::string& format) const {
    std::string out = tmux({"display-message", "-p", "-t", "demo", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The visible screen; with `history`, the lines scrolled off it too.
  std::string capture(bool history = false) const {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "demo"};
    if (history) args.insert(args.end(), {"-S", "-"});
    return tmux(args).out;
  }

 private:
  std::string dir_;
  std::vector<std::string> env_;
};

// capture-pane drops trailing blanks; so does this for the expected text.
std::string trim_lines(std::string_view screen) {
  if (!screen.empty() && screen.front() == '\n') screen.remove_prefix(1);  // a literal's first break
  std::string out, line;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
    line.clear();
  };
  for (char c : screen) {
    if (c == '\n') flush();
    else line += c;
  }
  if (!line.empty()) flush();
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

// Polls until `done` holds, at most 30 s (the demo starts in milliseconds;
// the bound only keeps a broken build from hanging the suite, and leaves a
// loaded machine running a sanitizer build plenty of room).
template <class F>
bool wait_for(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(RealTerminalTest, DemoShowsTheHeadlessScreenAndRestoresTheTerminal) {
  if (!on_path("tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string demo = demo_path();
  if (demo.empty()) GTEST_SKIP() << "no framework-demo to run (set QM_BINARY_DIR)";
  ASSERT_EQ(access(demo.c_str(), X_OK), 0) << demo << " is not built";

  Tmux t;
  // The shell reports the exit status itself: a sanitizer build's exit can
  // slip past tmux's own reaping, leaving #{pane_dead_status} unset.
  const std::string command = "'" + demo + "' --no-worker --frozen-clock; echo \"[exit $?]\"";
  ASSERT_EQ(t.tmux({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "24", command}, false).status, 0);
  // Keep the pane after the program ends so its final modes can be read.
  t.tmux({"set-option", "-w", "-t", "demo", "remain-on-exit", "on"});

  const std::string expected = trim_lines(demo_screens::kDemo80x24);
  std::string screen;
  const bool shown = wait_for([&] {
    screen = trim_lines(t.capture());
    return screen == expected;
  });
  EXPECT_TRUE(shown) << "tmux shows:\n" << screen << "\nexpected:\n" << expected;
  EXPECT_EQ(t.display("#{alternate_on}"), "1") << "the demo runs on the alternate screen";
  EXPECT_EQ(t.display("#{mouse_sgr_flag}"), "1") << "with SGR mouse reporting";

  t.tmux({"send-keys", "-t", "demo", "q"});
  // tmux's own "Pane is dead" line can push the status into the history.
  std::string after;
  ASSERT_TRUE(wait_for([&] {
    after = t.capture(true);
    return after.find("[exit ") != std::string::npos;
  })) << "the demo did not exit on q:\n" << after;
  EXPECT_NE(after.find("[exit 0]"), std::string::npos) << after;
  // Normal mode again: main screen, no mouse reporting of any kind. (The
  // cursor cannot be checked here: tmux hides it in a dead pane.)
  EXPECT_EQ(t.display("#{alternate_on} #{mouse_any_flag} #{mouse_button_flag} #{mouse_all_flag} "
                      "#{mouse_sgr_flag} #{mouse_standard_flag}"),
            "0 0 0 0 0 0");
}

}  // namespace
