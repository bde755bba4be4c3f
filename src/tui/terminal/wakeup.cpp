// Wakeup: pipe() plus fcntl rather than pipe2, which macOS lacks.
#include "tui/terminal/wakeup.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "tui/terminal/terminal_guard.hpp"

namespace tui {

namespace {

// Non-blocking, so notify() never blocks on a full pipe and drain() ends once the pipe is empty;
// close-on-exec keeps both ends out of child processes.
void set_flags(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) throw std::system_error(errno, std::generic_category(), "fcntl");
  const int fdfl = fcntl(fd, F_GETFD);
  if (fdfl < 0 || fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) < 0)
    throw std::system_error(errno, std::generic_category(), "fcntl");
}

}  // namespace

Wakeup::Wakeup() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  try {
    set_flags(read_fd_);
    set_flags(write_fd_);
  } catch (...) {
    ::close(read_fd_);
    ::close(write_fd_);
    // Both ends are closed before rethrowing, so a failed constructor leaves no descriptor open.
    throw;
  }
  // A resize wakes the loop too.
  TerminalGuard::add_wake_fd(write_fd_);
}

Wakeup::~Wakeup() {
  // Removed before closing, so the SIGWINCH handler cannot write to a closed or reused descriptor
  // number.
  TerminalGuard::remove_wake_fd(write_fd_);
  ::close(read_fd_);
  ::close(write_fd_);
}

// errno is preserved for callers such as signal handlers. On a full pipe the write fails with
// EAGAIN, but a byte is already waiting there to wake the reader.
void Wakeup::notify() noexcept {
  const int saved_errno = errno;
  const char byte = 1;
  ssize_t r;
  do {
    r = ::write(write_fd_, &byte, 1);
  } while (r < 0 && errno == EINTR);
  errno = saved_errno;
}

// Returns whether at least one byte was read; it stops on EAGAIN or end of file.
bool Wakeup::drain() noexcept {
  bool any = false;
  char buf[256];
  while (true) {
    const ssize_t r = ::read(read_fd_, buf, sizeof buf);
    if (r > 0) {
      any = true;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace tui
