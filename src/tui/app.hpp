// App: the event loop on the UI thread. It owns the driver, the clock, the
// screens, the timers and the worker threads; it dispatches input to
// widgets, runs bindings and queued calls, lays out and paints frames.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/clock.hpp"
#include "tui/terminal/driver.hpp"
#include "tui/events.hpp"
#include "tui/geometry.hpp"
#include "tui/screen.hpp"

namespace tui {

class App;

// A repeating or one-shot timer on the App's clock.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void stop() = 0;
  virtual bool active() const = 0;
};

// A unit of work on its own thread (or on the UI thread when thread=false).
// Its waits are cancellable: the App cancels every worker at exit and joins
// it, detaching (never hanging) one that does not end in time.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual void cancel() = 0;
  virtual bool is_cancelled() const = 0;
  virtual bool is_finished() const = 0;
};

// For code running inside a worker: whether its worker was cancelled, and a
// sleep on the App's clock that ends early on cancellation (returns false
// when cancelled). Under a test's manual clock the sleep lasts until the
// clock is moved past its end.
bool worker_cancelled();
bool worker_sleep(double seconds);
// The calling worker's cancel flag (nullptr outside a worker), to hand to
// blocking calls (HTTP requests, child processes) so they end with the App.
const std::atomic<bool>* worker_cancel_flag();

struct AppOptions {
  std::unique_ptr<Driver> driver;  // default: the POSIX driver on the terminal
  std::shared_ptr<Clock> clock;    // default: SteadyClock
  std::string title = "Quillmere";
  double escape_timeout = 0.1;     // seconds before a lone ESC is the escape key
  double worker_join_timeout = 2.0;
};

class App {
 public:
  explicit App(AppOptions options = {});
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- screens --------------------------------------------------------------
  using ScreenFactory = std::function<std::unique_ptr<Screen>()>;
  // Registers a screen by name; it is created when first shown.
  void install_screen(std::string name, ScreenFactory factory);
  void install_screen(std::string name, std::unique_ptr<Screen> screen);
  // Replaces the current screen by the named one (created if needed).
  // Throws std::out_of_range for an unknown name.
  void switch_screen(std::string_view name);
  void push_screen(std::string_view name);
  void pop_screen();
  Screen& screen() const;  // the screen shown now; throws when none
  bool has_screen() const;

  // --- application operations ------------------------------------------------
  // Ends the event loop; run() returns `return_code`.
  void exit(int return_code = 0);
  bool exit_requested() const;
  int return_code() const;
  Size size() const;

  // Queues fn to run on the UI thread and wakes the loop. Safe from any
  // thread, including workers; from the UI thread it runs on the next loop
  // turn.
  void call_from_thread(std::function<void()> fn);

  Timer& set_interval(double seconds, std::function<void()> callback, Widget* owner = nullptr);
  Timer& set_timer(double seconds, std::function<void()> callback, Widget* owner = nullptr);
  Worker& run_worker(std::function<void()> work, bool thread = true, Widget* owner = nullptr);

  // App-wide bindings (default: "ctrl+c" quits) and actions. A binding
  // whose widget has no action of that name falls back to run_action here.
  virtual std::vector<Binding> bindings() const;
  virtual void action_quit() { exit(); }
  // Runs an App action ("quit"); false when there is none of that name.
  virtual bool run_action(std::string_view action);

  // Style sheet shared by every widget (type DEFAULT_CSS is added the first
  // time a type is mounted). Extra CSS for the whole app:
  void add_css(std::string_view css, std::string_view source);

  // --- running ------------------------------------------------------------------
  // Starts the driver, shows `initial_screen`, runs until exit(); restores
  // the terminal on every way out. An exception escaping a handler or a
  // worker ends the loop; it is reported on stderr after the terminal is
  // restored and run() returns 1.
  int run(std::string_view initial_screen);

  // The loop's parts, for the test pilot: start without blocking, one turn
  // (input, queued calls, due timers, layout, paint), shutdown.
  void start(std::string_view initial_screen);
  // One loop turn; waits at most `timeout` seconds for input or a wake-up
  // (0: never waits). Returns false once exit was requested.
  bool step(double timeout = 0.0);
  void shutdown();

  // Injects an input event as if the driver had read it.
  void post_event(const InputEvent& event);

  Clock& clock() const;
  Driver& driver() const;
  // Last painted frame (tests read it as text and styles).
  const class CellBuffer& frame() const;
  // The error that ended the loop, "" when none.
  const std::string& error() const;
  // True while any worker is still running.
  bool workers_busy() const;
  // True when every worker has finished or sleeps on the clock until a time
  // it has not reached (only the clock moving can make them go on).
  bool workers_idle() const;
  // True when no worker woken by the clock's last move is still running on
  // its way to its next sleep (or its end).
  bool clock_workers_settled() const;
  // Whether there are queued calls, due timers or a frame to paint.
  bool has_pending_work() const;
  // When something on the clock is next due (a timer, the escape timeout,
  // a worker's sleep ending).
  std::optional<double> next_deadline() const;

  // The App the calling UI thread runs (nullptr outside a loop).
  static App* current();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend class Widget;
};

}  // namespace tui
