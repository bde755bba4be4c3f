// The driver for a real terminal: raw input, alternate screen, mouse and
// paste reporting on start(); everything undone in reverse order on stop(),
// on exit() and on the signals TerminalGuard handles. Output is buffered
// and handed to the terminal in one go by flush().
#pragma once
#include <string>

#include <termios.h>

#include "tui/terminal/driver.hpp"

namespace tui {

struct PosixDriverOptions {
  // The terminal: -1 for the process's own (stdin/stdout when both are
  // terminals, else /dev/tty). Only input_fd given: output goes there too.
  int input_fd = -1;
  int output_fd = -1;
  bool focus_events = false;  // report focus in/out (DEC mode 1004)
  int color_depth = 0;        // 0: from COLORTERM / TERM / NO_COLOR
};

class PosixDriver final : public Driver {
 public:
  // Throws std::runtime_error when there is no terminal to drive.
  explicit PosixDriver(PosixDriverOptions options = {});
  ~PosixDriver() override;
  PosixDriver(const PosixDriver&) = delete;
  PosixDriver& operator=(const PosixDriver&) = delete;

  // Throws std::system_error when the terminal cannot be set up; what was
  // already changed is undone first.
  void start() override;
  void stop() override;
  bool started() const { return started_; }

  Size size() const override;  // TIOCGWINSZ, 80x24 when it cannot be read
  void write(std::string_view bytes) override;
  // Writes everything buffered, waiting out EINTR and a full terminal
  // buffer; throws std::system_error when the terminal is gone.
  void flush() override;
  int input_fd() const override { return in_fd_; }
  std::string read_input() override;
  bool take_resize() override;
  int color_depth() const override { return color_depth_; }

 private:
  int in_fd_ = -1, out_fd_ = -1;
  bool owns_fd_ = false;
  bool focus_events_ = false;
  int color_depth_ = 24;
  bool started_ = false;
  termios original_{};
  std::string out_;
};

}  // namespace tui
