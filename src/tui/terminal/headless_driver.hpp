// The driver for tests: a terminal of a size the test sets, which records
// every byte written to it and reads the input bytes the test feeds. start()
// and stop() write the same mode sequences as the POSIX driver, so a replay
// of output() sees what a real terminal would.
#pragma once
#include <string>

#include "tui/terminal/driver.hpp"

namespace tui {

class HeadlessDriver final : public Driver {
 public:
  explicit HeadlessDriver(Size size = {80, 24}, int color_depth = 24, bool focus_events = false)
      : size_(size), color_depth_(color_depth), focus_events_(focus_events) {}

  void start() override;
  void stop() override;
  Size size() const override { return size_; }
  void write(std::string_view bytes) override { output_.append(bytes); }
  void flush() override { ++flushes_; }
  int input_fd() const override { return -1; }
  std::string read_input() override;
  bool take_resize() override;
  int color_depth() const override { return color_depth_; }

  // --- the test's side ----------------------------------------------------------
  // Changes the size and flags a resize, as SIGWINCH would.
  void resize(int width, int height);
  void feed_input(std::string_view bytes) { input_.append(bytes); }
  void set_color_depth(int depth) { color_depth_ = depth; }

  const std::string& output() const { return output_; }
  std::string take_output();  // returns and clears the recorded bytes

  bool active() const { return active_; }  // between start() and stop()
  int start_calls() const { return start_calls_; }
  int stop_calls() const { return stop_calls_; }
  int flushes() const { return flushes_; }

 private:
  Size size_;
  int color_depth_;
  bool focus_events_;
  bool resized_ = false;
  bool active_ = false;
  int start_calls_ = 0, stop_calls_ = 0, flushes_ = 0;
  std::string output_, input_;
};

}  // namespace tui
