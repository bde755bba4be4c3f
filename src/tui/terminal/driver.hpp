// The seam between the App and a terminal. The POSIX driver talks to a real
// terminal; the headless driver records what would be written and takes
// input bytes from a test. Both feed input through the same InputParser.
#pragma once
#include <string>
#include <string_view>

#include "tui/geometry.hpp"

namespace tui {

class Driver {
 public:
  virtual ~Driver() = default;

  // Enters application mode (raw input, alternate screen, mouse with drag
  // reporting, bracketed paste, hidden cursor) / restores the terminal as it
  // was. stop() is idempotent and safe after a failed or partial start().
  virtual void start() = 0;
  virtual void stop() = 0;

  // Terminal size in cells.
  virtual Size size() const = 0;

  // Bytes for the terminal; flush() hands them over in one write.
  virtual void write(std::string_view bytes) = 0;
  virtual void flush() = 0;

  // File descriptor the event loop polls for input, -1 when there is none
  // (headless: input arrives through feed calls of the test).
  virtual int input_fd() const = 0;

  // Reads whatever input is available without blocking ("" when none).
  virtual std::string read_input() = 0;

  // True when a resize happened since the last call (SIGWINCH).
  virtual bool take_resize() = 0;

  // Whether the terminal understands 24-bit colour, 256 colours or 16.
  virtual int color_depth() const { return 24; }
};

}  // namespace tui
