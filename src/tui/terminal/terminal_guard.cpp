// TerminalGuard: signal plumbing. Everything a handler touches is static
// storage filled before the guard is armed; the armed flag is an atomic
// exchange so the restore happens once even when a second signal arrives
// while the first is being handled.
#include "tui/terminal/terminal_guard.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace tui {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kRestoreMax = 512;
constexpr int kWakeSlots = 8;

struct GuardState {
  std::atomic<bool> armed{false};
  int out_fd = -1, tty_fd = -1;
  pid_t owner = 0;  // a forked child that exits must not restore its parent's terminal
  termios original{};
  char restore[kRestoreMax] = {};
  std::size_t restore_len = 0;
  struct sigaction previous[kSignalCount] = {};
  bool installed[kSignalCount] = {};
  struct sigaction previous_winch = {};
  bool winch_installed = false;
};

GuardState g_state;
std::atomic<bool> g_resized{false};
std::atomic<int> g_wake_fds[kWakeSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::once_flag g_atexit_once;
std::mutex g_arm_mutex;  // arm/disarm from ordinary code only, never handlers
alignas(16) char g_alt_stack[64 * 1024];

void write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN or a dead terminal: nothing more to be done here
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

int signal_index(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

extern "C" void on_terminating_signal(int sig) {
  const int saved_errno = errno;
  TerminalGuard::restore_now();
  // Hand the signal to its previous action; it is delivered again as soon as
  // this handler returns and unblocks it.
  const int i = signal_index(sig);
  if (i >= 0 && g_state.installed[i]) {
    sigaction(sig, &g_state.previous[i], nullptr);
    g_state.installed[i] = false;
  } else {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
  }
  raise(sig);
  errno = saved_errno;
}

extern "C" void on_winch(int) {
  const int saved_errno = errno;
  g_resized.store(true);
  const char byte = 'w';
  for (auto& slot : g_wake_fds) {
    const int fd = slot.load();
    if (fd >= 0) (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

// A crash by stack overflow needs a stack of its own to run the handler on.
void ensure_alt_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
}

void install_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    // A signal the process was told to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction sa {};
    sa.sa_handler = on_terminating_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    if (sigaction(kSignals[i], &sa, &g_state.previous[i]) == 0) g_state.installed[i] = true;
  }
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  g_state.winch_installed = sigaction(SIGWINCH, &sa, &g_state.previous_winch) == 0;
}

void uninstall_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (!g_state.installed[i]) continue;
    sigaction(kSignals[i], &g_state.previous[i], nullptr);
    g_state.installed[i] = false;
  }
  if (g_state.winch_installed) sigaction(SIGWINCH, &g_state.previous_winch, nullptr);
  g_state.winch_installed = false;
}

}  // namespace

void TerminalGuard::arm(int out_fd, int tty_fd, const termios& original, std::string_view restore) {
  if (restore.size() > kRestoreMax) throw std::length_error("terminal restore sequence too long");
  std::lock_guard lock(g_arm_mutex);
  g_state.armed.store(false);
  g_state.out_fd = out_fd;
  g_state.tty_fd = tty_fd;
  g_state.owner = getpid();
  g_state.original = original;
  std::memcpy(g_state.restore, restore.data(), restore.size());
  g_state.restore_len = restore.size();
  std::call_once(g_atexit_once, [] { std::atexit([] { TerminalGuard::restore_now(); }); });
  ensure_alt_stack();
  bool any_installed = g_state.winch_installed;
  for (bool b : g_state.installed) any_installed = any_installed || b;
  if (!any_installed) install_handlers();
  g_state.armed.store(true);
}

void TerminalGuard::disarm() noexcept {
  std::lock_guard lock(g_arm_mutex);
  g_state.armed.store(false);
  uninstall_handlers();
}

bool TerminalGuard::armed() noexcept { return g_state.armed.load(); }

void TerminalGuard::restore_now() noexcept {
  if (getpid() != g_state.owner || !g_state.armed.exchange(false)) return;
  write_all(g_state.out_fd, g_state.restore, g_state.restore_len);
  // TCSANOW: waiting for the output to drain could block forever when
  // nobody reads the other end (a pseudo-terminal whose reader is gone).
  tcsetattr(g_state.tty_fd, TCSANOW, &g_state.original);
}

bool TerminalGuard::take_resize() noexcept { return g_resized.exchange(false); }

bool TerminalGuard::add_wake_fd(int fd) noexcept {
  for (auto& slot : g_wake_fds) {
    int expected = -1;
    if (slot.compare_exchange_strong(expected, fd)) return true;
  }
  return false;
}

void TerminalGuard::remove_wake_fd(int fd) noexcept {
  for (auto& slot : g_wake_fds) {
    int expected = fd;
    slot.compare_exchange_strong(expected, -1);
  }
}

}  // namespace tui
