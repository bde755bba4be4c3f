// Pilot: the test's hands on a headless App.
#include "tui/testing/pilot.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "richtext/cells.hpp"

namespace tui {

namespace {

// True when the whole string is one UTF-8 sequence: decode_utf8 returns the byte length it read
// from position 0, so "é" gives 2, which equals the size, while "enter" gives 1 and counts as a
// name.
bool is_single_char(std::string_view s) {
  if (s.empty()) return false;
  char32_t cp = 0;
  return richtext::decode_utf8(s, 0, cp) == s.size();
}

}  // namespace

Key key_from_name(std::string_view name) {
  // type() presses each character on its own, so a literal " " must map to the same Key as "space"
  // for space bindings to fire.
  if (name == "space") return Key{"space", " "};
  if (name == " ") return Key{"space", " "};
  if (is_single_char(name)) return Key{std::string(name), std::string(name)};
  return Key{std::string(name), ""};
}

Pilot::Pilot(Size size, AppFactory factory, double start_time) {
  auto driver = std::make_unique<HeadlessDriver>(size);
  auto clock = std::make_shared<ManualClock>(start_time);
  // Raw pointers are taken before the owning pointers move into the options; after that the driver
  // and clock are reachable only through the App.
  driver_ = driver.get();
  clock_ = clock.get();
  AppOptions options;
  options.driver = std::move(driver);
  options.clock = std::move(clock);
  owned_ = factory ? factory(std::move(options)) : std::make_unique<App>(std::move(options));
  if (!owned_) throw std::invalid_argument("Pilot: the factory made no App");
  app_ = owned_.get();
  // feed(), resize() and output() act on driver_, so an App built by the factory with another
  // driver would never see them.
  if (&app_->driver() != driver_) throw std::invalid_argument("Pilot: the App must use the pilot's driver");
}

// owned_ stays empty, so the destructor leaves this App running.
Pilot::Pilot(App& app) : app_(&app) {
  driver_ = dynamic_cast<HeadlessDriver*>(&app.driver());
  clock_ = dynamic_cast<ManualClock*>(&app.clock());
  if (!driver_ || !clock_) throw std::invalid_argument("Pilot: the App needs a HeadlessDriver and a ManualClock");
}

Pilot::~Pilot() {
  if (owned_) owned_->shutdown();
}

void Pilot::start(std::string_view screen_name) {
  app_->start(screen_name);
  run_until_idle();
}

void Pilot::post(const InputEvent& event) {
  app_->post_event(event);
  run_until_idle();
}

void Pilot::press(std::string_view key) { post(key_from_name(key)); }

void Pilot::press(std::initializer_list<std::string_view> keys) {
  for (auto k : keys) press(k);
}

// Steps by the decoded length so a multi-byte character is pressed whole: "aé" presses "a", then
// the two bytes of "é".
void Pilot::type(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = richtext::decode_utf8(text, pos, cp);
    press(text.substr(pos, len));
    pos += len;
  }
}

void Pilot::feed(std::string_view bytes) {
  driver_->feed_input(bytes);
  run_until_idle();
}

// The event's local and screen coordinates start out equal.
void Pilot::mouse(MouseEvent::Kind kind, int x, int y, MouseButton button) {
  MouseEvent e;
  e.kind = kind;
  e.x = e.screen_x = x;
  e.y = e.screen_y = y;
  e.button = button;
  post(e);
}

void Pilot::click(int x, int y) {
  mouse_down(x, y);
  mouse_up(x, y);
}

void Pilot::click(std::string_view selector, int x, int y) {
  // Offsets are added to the content region's origin: with the region at (5, 2), click("#ok", 1,
  // 0) clicks (6, 2). A selector that matches nothing throws NoMatches from query_one.
  const Region r = app_->screen().query_one(selector).content_region();
  click(r.x + x, r.y + y);
}

void Pilot::mouse_down(int x, int y, MouseButton button) { mouse(MouseEvent::Kind::down, x, y, button); }
void Pilot::mouse_move(int x, int y, MouseButton button) { mouse(MouseEvent::Kind::move, x, y, button); }
void Pilot::mouse_up(int x, int y, MouseButton button) { mouse(MouseEvent::Kind::up, x, y, button); }

void Pilot::drag(int x0, int y0, int x1, int y1) {
  mouse_down(x0, y0);
  mouse_move(x1, y1);
  mouse_up(x1, y1);
}

void Pilot::scroll(int x, int y, Wheel direction, int steps) {
  const auto kind = direction == Wheel::up ? MouseEvent::Kind::scroll_up : MouseEvent::Kind::scroll_down;
  // One wheel event per step; a steps value of 0 or less posts nothing.
  for (int i = 0; i < steps; ++i) mouse(kind, x, y, MouseButton::none);
}

void Pilot::resize(int width, int height) {
  driver_->resize(width, height);
  run_until_idle();
}

bool Pilot::advance(double seconds, double settle_limit) {
  // The target is fixed from the clock before any stop, so timers added by callbacks cannot push
  // it further.
  const double target = clock_->now() + seconds;
  using steady = std::chrono::steady_clock;
  bool settled = true;
  // After each move, the workers the clock woke run (in real time) to their
  // next sleep or their end before time moves on, as they would have had
  // time to on a real clock.
  const auto step = [&] {
    run_until_idle();
    // The settle limit is real time per stop, not the total for the call.
    const auto limit = steady::now() + std::chrono::duration<double>(settle_limit);
    while (!app_->exit_requested() && !app_->clock_workers_settled()) {
      if (steady::now() > limit) {
        settled = false;
        break;
      }
      // Same waiting turn as in run_until_idle, but shorter, so calls the woken workers post are
      // picked up.
      app_->step(0.002);
      run_until_idle();
    }
    run_until_idle();
  };
  // Bounded: a deadline that a turn does not consume must not spin forever.
  for (int guard = 0; guard < 1'000'000; ++guard) {
    const auto next = app_->next_deadline();
    // With now 0 and a 0.1 s interval, advance(0.25) stops at 0.1 and 0.2, then breaks on 0.3; the
    // 1e-9 slack keeps a deadline of 0.30000000000000004 from being missed when the target is 0.3.
    if (!next || *next > target + 1e-9 || app_->exit_requested()) break;
    // A deadline already past runs without moving the clock backwards.
    if (*next > clock_->now()) clock_->set(*next);
    step();
  }
  if (target > clock_->now()) clock_->set(target);
  // The final step repaints and settles the workers at the target time itself.
  if (!app_->exit_requested()) step();
  return settled;
}

bool Pilot::run_until_idle(bool wait_for_workers, double limit_seconds) {
  using steady = std::chrono::steady_clock;
  const auto deadline = steady::now() + std::chrono::duration<double>(limit_seconds);
  for (int turns = 0;; ++turns) {
    // A zero-wait turn: it runs what is queued without sleeping.
    app_->step(0.0);
    // An App asked to exit counts as idle, since no later turn would run.
    if (app_->exit_requested()) return true;
    if (app_->has_pending_work()) {
      // A widget that dirties itself on every frame never settles.
      if (turns > 10'000) return false;
      continue;
    }
    if (!wait_for_workers || app_->workers_idle()) return true;
    if (steady::now() > deadline) return false;
    app_->step(0.01);  // sleeps on the wake-up pipe until a worker posts or ends
  }
}

// Rows are joined with no newline at the end, so a 3-row frame gives two '\n'.
std::string Pilot::screen_text(bool keep_trailing_spaces) const {
  const CellBuffer& f = frame();
  std::string out;
  for (int y = 0; y < f.height(); ++y) {
    std::string row = f.row_text(y);
    if (!keep_trailing_spaces) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
    }
    if (y > 0) out += '\n';
    out += row;
  }
  return out;
}

richtext::Style Pilot::style_at(int x, int y) const {
  const CellBuffer& f = frame();
  // Coordinates outside the frame throw rather than reach CellBuffer::at.
  if (x < 0 || y < 0 || x >= f.width() || y >= f.height()) throw std::out_of_range("Pilot::style_at: outside the screen");
  return f.at(x, y).style;
}

bool Pilot::run_until(const std::function<bool()>& done, double limit_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  while (std::chrono::steady_clock::now() < end) {
    run_until_idle();
    if (done()) return true;
    // The 1 ms sleep gives the outside party time between checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last turn and check after the limit, so a condition met at the very end still counts.
  run_until_idle();
  return done();
}

}  // namespace tui
