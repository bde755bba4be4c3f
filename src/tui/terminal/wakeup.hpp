// Wakeup: a self-pipe the event loop polls beside the terminal's input, so
// another thread (call_from_thread), a signal handler or a SIGWINCH can end
// its wait. notify() is async-signal-safe and never blocks: a full pipe
// already means "wake up".
#pragma once
namespace tui {

class Wakeup {
 public:
  Wakeup();  // throws std::system_error when no pipe can be made
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Readable (POLLIN) after notify() until drain().
  int fd() const { return read_fd_; }

  void notify() noexcept;

  // Empties the pipe; true when there was a notification.
  bool drain() noexcept;

 private:
  int read_fd_ = -1, write_fd_ = -1;
};

}  // namespace tui
