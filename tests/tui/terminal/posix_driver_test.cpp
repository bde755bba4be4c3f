// The terminal drivers. The POSIX driver runs on a pseudo-terminal made for
// each test, never on the terminal the tests were started from; the signal
// cases run in forked children so only those children die.
#include "tui/terminal/posix_driver.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tui/terminal/headless_driver.hpp"
#include "tui/terminal/terminal_guard.hpp"
#include "tui/terminal/terminal_modes.hpp"
#include "tui/terminal/wakeup.hpp"

namespace tui {
namespace {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) slave_ = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }

  // Everything the slave side wrote, waiting up to `ms` for more each time.
  std::string read_master(int ms = 100) const {
    std::string out;
    char buf[4096];
    while (true) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, ms) <= 0 || !(pfd.revents & POLLIN)) break;
      const ssize_t r = ::read(master_, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }

  termios settings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1, slave_ = -1;
};

void expect_same_settings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(PosixDriver, StartEntersRawModeAndStopRestoresTheTerminal) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.settings();
  {
    PosixDriver d({pty.slave()});
    d.start();
    EXPECT_TRUE(d.started());
    EXPECT_TRUE(TerminalGuard::armed());
    const termios raw = pty.settings();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_EQ(pty.read_master(), terminal_modes::enter(false));

    d.write("frame");
    d.stop();
    expect_same_settings(pty.settings(), before);
    // The unflushed frame is dropped, never shown on the normal screen.
    EXPECT_EQ(pty.read_master(), terminal_modes::restore(false));
    EXPECT_FALSE(TerminalGuard::armed());
    d.stop();
    d.start();  // a second run works the same way
    EXPECT_EQ(pty.read_master(), terminal_modes::enter(false));
  }  // the destructor stops
  EXPECT_EQ(pty.read_master(), terminal_modes::restore(false));
  expect_same_settings(pty.settings(), before);
}

TEST(PosixDriver, SizeOutputAndInput) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PosixDriver d({pty.slave(), -1, false, 8});
  EXPECT_EQ(d.color_depth(), 8);
  winsize ws{};
  ws.ws_col = 123;
  ws.ws_row = 45;
  ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(d.size(), (Size{123, 45}));

  d.start();
  pty.read_master();
  EXPECT_EQ(d.read_input(), "");
  d.write("ab");
  d.write("c");
  EXPECT_EQ(pty.read_master(10), "");
  d.flush();
  EXPECT_EQ(pty.read_master(), "abc");

  const std::string typed = "x\x1b[A\r";
  ASSERT_EQ(::write(pty.master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string got;
  for (int i = 0; i < 50 && got.size() < typed.size(); ++i) {
    pollfd pfd{d.input_fd(), POLLIN, 0};
    ::poll(&pfd, 1, 100);
    got += d.read_input();
  }
  EXPECT_EQ(got, typed);  // raw: no echo, no CR translation
  EXPECT_EQ(pty.read_master(10), "");
  d.stop();
}

TEST(PosixDriver, ResizeSignalIsNotedAndWakesTheLoop) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Wakeup wake;
  PosixDriver d({pty.slave()});
  d.start();
  d.take_resize();
  wake.drain();
  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_TRUE(d.take_resize());
  EXPECT_FALSE(d.take_resize());
  pollfd pfd{wake.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 0), 1);
  EXPECT_TRUE(wake.drain());
  d.stop();
}

TEST(Wakeup, NotifyMakesTheDescriptorReadableUntilDrained) {
  Wakeup w;
  auto readable = [&w] {
    pollfd pfd{w.fd(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  EXPECT_FALSE(w.drain());
  w.notify();
  w.notify();
  EXPECT_TRUE(readable());
  EXPECT_TRUE(w.drain());
  EXPECT_FALSE(readable());
  // Far more notifications than a pipe holds: none of them blocks.
  for (int i = 0; i < 200000; ++i) w.notify();
  EXPECT_TRUE(w.drain());
  EXPECT_FALSE(readable());
}

// How a child that started the driver ends, and how it must be seen to end.
struct Ending {
  const char* name;
  std::function<void()> act;
  int signal;  // 0: a normal exit with status 0
  bool sanitizer_may_exit;  // a sanitizer's own handler may turn it into exit(1) or abort()
};

TEST(PosixDriver, TerminalIsRestoredOnEveryWayOut) {
  const Ending endings[] = {
      {"SIGTERM", [] { raise(SIGTERM); }, SIGTERM, false},
      {"SIGINT", [] { raise(SIGINT); }, SIGINT, false},
      {"SIGHUP", [] { kill(getpid(), SIGHUP); }, SIGHUP, false},
      {"SIGSEGV raised", [] { raise(SIGSEGV); }, SIGSEGV, true},
      {"SIGSEGV by a fault",
       [] {
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANON, -1, 0);
         *static_cast<volatile char*>(page) = 1;
       },
       SIGSEGV, true},
      {"SIGABRT", [] { std::abort(); }, SIGABRT, true},
      {"SIGFPE", [] { raise(SIGFPE); }, SIGFPE, true},
      {"exit without stop", [] { std::exit(0); }, 0, false},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.settings();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The test runner may have been started with these ignored.
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
      PosixDriver d({pty.slave()});
      d.start();
      d.write("\x1b[?2026h\x1b[1;1Hhalf a fr");  // cut short mid-frame
      d.flush();
      e.act();
      _exit(99);  // the ending did not end the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (e.signal == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else if (WIFSIGNALED(status)) {
      // A sanitizer's handler, reached through ours, may end by abort().
      EXPECT_TRUE(WTERMSIG(status) == e.signal || (e.sanitizer_may_exit && WTERMSIG(status) == SIGABRT))
          << "signal " << WTERMSIG(status);
    } else {
      EXPECT_TRUE(e.sanitizer_may_exit && WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
                  WEXITSTATUS(status) != 99)
          << "status " << status;
    }
    const std::string out = pty.read_master();
    EXPECT_EQ(out.rfind(terminal_modes::enter(false), 0), 0u);
    EXPECT_TRUE(ends_with(out, terminal_modes::restore(false))) << out;
    expect_same_settings(pty.settings(), before);
  }
}

TEST(PosixDriver, AForkedChildThatExitsLeavesTheTerminalAlone) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PosixDriver d({pty.slave()});
  d.start();
  pty.read_master();
  const termios raw = pty.settings();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) std::exit(0);  // runs the exit handlers, the guard's among them
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(pty.read_master(), "");
  expect_same_settings(pty.settings(), raw);
  EXPECT_TRUE(TerminalGuard::armed());
  d.stop();
  EXPECT_EQ(pty.read_master(), terminal_modes::restore(false));
}

TEST(HeadlessDriver, RecordsModesOutputInputAndResizes) {
  HeadlessDriver d({40, 12});
  EXPECT_EQ(d.input_fd(), -1);
  EXPECT_EQ(d.size(), (Size{40, 12}));
  d.start();
  d.start();
  EXPECT_TRUE(d.active());
  d.write("hello");
  d.flush();
  EXPECT_EQ(d.take_output(), terminal_modes::enter(false) + "hello");
  EXPECT_EQ(d.output(), "");
  d.stop();
  d.stop();
  EXPECT_EQ(d.output(), terminal_modes::restore(false));
  EXPECT_EQ(d.start_calls(), 2);
  EXPECT_EQ(d.stop_calls(), 2);
  EXPECT_EQ(d.flushes(), 1);

  EXPECT_FALSE(d.take_resize());
  d.resize(100, 30);
  EXPECT_EQ(d.size(), (Size{100, 30}));
  EXPECT_TRUE(d.take_resize());
  EXPECT_FALSE(d.take_resize());

  d.feed_input("ab");
  d.feed_input("\x1b[A");
  EXPECT_EQ(d.read_input(), "ab\x1b[A");
  EXPECT_EQ(d.read_input(), "");
}

}  // namespace
}  // namespace tui
