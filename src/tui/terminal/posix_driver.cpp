// PosixDriver: termios, ioctl and poll only, so it builds on macOS as on
// Linux. The terminal descriptor is left in blocking mode (it is shared with
// the shell); reads are preceded by poll() instead.
#include "tui/terminal/posix_driver.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tui/terminal/terminal_guard.hpp"
#include "tui/terminal/terminal_modes.hpp"

namespace tui {

namespace {

// The checks run in order: a non-empty NO_COLOR wins over COLORTERM, and COLORTERM wins over TERM.
// For example, TERM=xterm-256color with no COLORTERM gives 8, TERM=dumb gives 1, and anything else
// unmatched gives 4.
int depth_from_environment() {
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  if (!env("NO_COLOR").empty()) return 1;
  const std::string_view colorterm = env("COLORTERM");
  if (colorterm == "truecolor" || colorterm == "24bit") return 24;
  const std::string_view term = env("TERM");
  if (term == "dumb") return 1;
  if (term.find("256") != std::string_view::npos || term.find("direct") != std::string_view::npos) return 8;
  return 4;
}

// Loops over partial writes and retries on EINTR. On EAGAIN it waits up to a second for room and
// tries again. Any other error throws.
void write_fully(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w >= 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 1000);
      continue;
    }
    throw std::system_error(errno, std::generic_category(), "writing to the terminal");
  }
}

// Input arrives byte by byte with no echo, no line editing, no CR translation, and no signal or
// flow-control keys. ctrl+c therefore arrives as byte 0x03 and Enter as 0x0D, which the parser
// names ctrl+c and enter. VMIN 1 and VTIME 0 make a read wait for one byte at least.
termios raw_from(const termios& t) {
  termios raw = t;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

PosixDriver::PosixDriver(PosixDriverOptions options)
    : in_fd_(options.input_fd), out_fd_(options.output_fd), focus_events_(options.focus_events) {
  if (in_fd_ < 0) {
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
      in_fd_ = STDIN_FILENO;
      out_fd_ = STDOUT_FILENO;
    } else {
      // O_NOCTTY keeps the open from making this the controlling terminal. Close-on-exec keeps it
      // out of child processes, and owns_fd_ makes the destructor close it.
      in_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY);
      if (in_fd_ < 0) throw std::runtime_error("no terminal: stdin/stdout are not terminals and /dev/tty cannot be opened");
      ::fcntl(in_fd_, F_SETFD, FD_CLOEXEC);
      out_fd_ = in_fd_;
      owns_fd_ = true;
    }
  } else if (out_fd_ < 0) {
    out_fd_ = in_fd_;
  }
  // Zero or a negative depth means: read it from the environment.
  color_depth_ = options.color_depth > 0 ? options.color_depth : depth_from_environment();
}

PosixDriver::~PosixDriver() {
  // Restores the terminal before its descriptor is closed.
  stop();
  if (owns_fd_) ::close(in_fd_);
}

void PosixDriver::start() {
  if (started_) return;
  if (::tcgetattr(in_fd_, &original_) != 0)
    throw std::system_error(errno, std::generic_category(), "reading the terminal's settings");
  // Armed before anything changes: a signal from here on finds the way back.
  TerminalGuard::arm(out_fd_, in_fd_, original_, terminal_modes::restore(focus_events_));
  // Set before raw mode, so that the catch's stop() sees a started driver and undoes the guard's
  // arming.
  started_ = true;
  try {
    const termios raw = raw_from(original_);
    if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0)
      throw std::system_error(errno, std::generic_category(), "setting raw mode");
    write_fully(out_fd_, terminal_modes::enter(focus_events_));
  } catch (...) {
    stop();
    throw;
  }
}

void PosixDriver::stop() {
  if (!started_) return;
  // Cleared first, so repeated calls return at once.
  started_ = false;
  out_.clear();  // an unfinished frame must not land on the normal screen
  // Already done when a signal handler or exit() got there first.
  TerminalGuard::restore_now();
  TerminalGuard::disarm();
}

Size PosixDriver::size() const {
  winsize ws{};
  // The output descriptor is tried first; the first with a non-zero width and height wins.
  for (int fd : {out_fd_, in_fd_}) {
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) return {ws.ws_col, ws.ws_row};
  }
  return {80, 24};
}

void PosixDriver::write(std::string_view bytes) { out_.append(bytes); }

void PosixDriver::flush() {
  if (out_.empty()) return;
  std::string pending;
  // Swapping empties out_ before writing. If write_fully throws, that batch is not kept.
  pending.swap(out_);
  write_fully(out_fd_, pending);
}

std::string PosixDriver::read_input() {
  std::string out;
  if (in_fd_ < 0) return out;
  char buf[4096];
  // Bounded so a flood of input cannot keep the loop from drawing.
  while (out.size() < 64 * 1024) {
    pollfd pfd{in_fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(pfd.revents & POLLIN)) break;
    const ssize_t r = ::read(in_fd_, buf, sizeof buf);
    if (r > 0) {
      out.append(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  return out;
}

// The flag is set by the guard's SIGWINCH handler and cleared by this call.
bool PosixDriver::take_resize() { return TerminalGuard::take_resize(); }

}  // namespace tui
