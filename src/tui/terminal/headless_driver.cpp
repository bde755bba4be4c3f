// The headless driver: records the bytes written, reads the bytes a test feeds.
#include "tui/terminal/headless_driver.hpp"

#include "tui/terminal/terminal_modes.hpp"

namespace tui {

// Every call is counted, but the enter sequence is recorded only when the driver is not already
// active, so a repeated start() adds no bytes.
void HeadlessDriver::start() {
  ++start_calls_;
  if (active_) return;
  active_ = true;
  output_ += terminal_modes::enter(focus_events_);
}

// Counted like start(); the restore sequence is recorded only while active.
void HeadlessDriver::stop() {
  ++stop_calls_;
  if (!active_) return;
  active_ = false;
  output_ += terminal_modes::restore(focus_events_);
}

// Swapping hands over all fed input and leaves the buffer empty, so each byte is returned once.
std::string HeadlessDriver::read_input() {
  std::string out;
  out.swap(input_);
  return out;
}

bool HeadlessDriver::take_resize() {
  const bool r = resized_;
  resized_ = false;
  return r;
}

// The flag stays set until take_resize() reads and clears it.
void HeadlessDriver::resize(int width, int height) {
  size_ = {width, height};
  resized_ = true;
}

std::string HeadlessDriver::take_output() {
  std::string out;
  out.swap(output_);
  return out;
}

}  // namespace tui
