// Pilot: drives an App in tests. It runs the App over a HeadlessDriver and
// a ManualClock, so nothing touches a real terminal and time moves only
// when the test says. Every input call posts the event and then runs the
// loop until idle (queued calls, due timers, repaint), exactly the turns
// the real loop would take; the screen is then read back as text or styles.
#pragma once
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "richtext/style.hpp"
#include "tui/app.hpp"
#include "tui/render/cell_buffer.hpp"
#include "tui/clock.hpp"
#include "tui/terminal/headless_driver.hpp"

namespace tui {

class Pilot {
 public:
  // Makes the App from the options the pilot fills in (driver, clock); the
  // default makes a plain App.
  using AppFactory = std::function<std::unique_ptr<App>(AppOptions)>;

  explicit Pilot(Size size = {80, 24}, AppFactory factory = {}, double start_time = 0.0);
  // Drives an App made elsewhere, which must run on a HeadlessDriver and a
  // ManualClock (std::invalid_argument otherwise). The pilot does not own it.
  explicit Pilot(App& app);
  ~Pilot();
  Pilot(const Pilot&) = delete;
  Pilot& operator=(const Pilot&) = delete;

  App& app() const { return *app_; }
  HeadlessDriver& driver() const { return *driver_; }
  ManualClock& clock() const { return *clock_; }

  // Starts the App on the named screen and runs until idle.
  void start(std::string_view screen_name);

  // --- keyboard ---------------------------------------------------------------
  // A key by binding name: "1", "q", "A", "space", "enter", "ctrl+c".
  void press(std::string_view key);
  void press(std::initializer_list<std::string_view> keys);
  // Each character of the text as a key press.
  void type(std::string_view text);
  // Raw terminal bytes, through the App's input parser.
  void feed(std::string_view bytes);

  // --- mouse (screen cells from 0,0) -------------------------------------------
  void click(int x, int y);
  // Relative to the content region of the widget the selector finds on the
  // current screen.
  void click(std::string_view selector, int x = 0, int y = 0);
  void mouse_down(int x, int y, MouseButton button = MouseButton::left);
  void mouse_move(int x, int y, MouseButton button = MouseButton::left);
  void mouse_up(int x, int y, MouseButton button = MouseButton::left);
  // Press at (x0, y0), move to (x1, y1), release there.
  void drag(int x0, int y0, int x1, int y1);
  enum class Wheel { up, down };
  void scroll(int x, int y, Wheel direction, int steps = 1);

  // --- terminal and time ---------------------------------------------------------
  void resize(int width, int height);
  // Moves the clock forward, stopping at every deadline on the way (timers,
  // workers' sleeps) so timers fire in order and the screen is repainted
  // after each, as the real loop would. At each stop the workers whose sleep
  // ended run to their next sleep or their end (waited for in real time, at
  // most `settle_limit` seconds per stop; false when a stop hit the limit).
  bool advance(double seconds, double settle_limit = 10.0);
  // Runs loop turns until nothing is pending. With `wait_for_workers`, also
  // waits (in real time, at most `limit_seconds`) until every worker has
  // finished or sleeps on the clock, and its queued calls ran. False when
  // the limit was reached.
  bool run_until_idle(bool wait_for_workers = false, double limit_seconds = 5.0);
  // Runs loop turns in real time until `done` holds, for a test whose other
  // side (a server, a child process) lives outside the App's clock. False
  // when `limit_seconds` passed first.
  bool run_until(const std::function<bool()>& done, double limit_seconds);

  // --- reading the screen --------------------------------------------------------
  // The last frame, rows joined by "\n"; trailing spaces of each row are
  // dropped unless `keep_trailing_spaces`.
  std::string screen_text(bool keep_trailing_spaces = false) const;
  richtext::Style style_at(int x, int y) const;
  const CellBuffer& frame() const { return app_->frame(); }
  // Every byte the App wrote to the terminal.
  const std::string& output() const { return driver_->output(); }

 private:
  void post(const InputEvent& event);
  void mouse(MouseEvent::Kind kind, int x, int y, MouseButton button);

  std::unique_ptr<App> owned_;
  App* app_ = nullptr;
  HeadlessDriver* driver_ = nullptr;
  ManualClock* clock_ = nullptr;
};

// The Key event a binding name stands for ("space" types " ", "a" types
// "a", "ctrl+c" and "enter" type nothing).
Key key_from_name(std::string_view name);

}  // namespace tui
