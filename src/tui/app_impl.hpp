// The App's private state, shared by app.cpp (screens, mounting, running),
// app_loop.cpp (one loop turn: input, dispatch, frames), timers.cpp and
// workers.cpp. Framework-internal: never included by widgets.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tui/app.hpp"
#include "tui/render/cell_buffer.hpp"
#include "tui/render/compositor.hpp"
#include "tui/css/styles.hpp"
#include "tui/render/emitter.hpp"
#include "tui/terminal/input_parser.hpp"
#include "tui/layout.hpp"
#include "tui/terminal/wakeup.hpp"

namespace tui {

class TimerImpl final : public Timer {
 public:
  void stop() override { active_ = false; }
  bool active() const override { return active_; }

  // Deadlines are origin + n * interval, so a repeating timer never drifts.
  double interval = 0;
  double origin = 0;
  std::int64_t fired = 0;
  double next = 0;
  bool repeat = false;
  bool active_ = true;
  // Paused while its screen is switched away and kept for later: it does
  // not fire, and resumes on the same cadence shifted by the pause.
  bool suspended = false;
  double suspended_at = 0;
  Widget* owner = nullptr;
  std::uint64_t seq = 0;  // creation order breaks deadline ties
  std::function<void()> callback;
};

// What a worker thread and the App share; the thread holds it too, so a
// worker detached at exit never touches freed memory of ours.
struct WorkerState {
  static constexpr double kAwake = -std::numeric_limits<double>::infinity();
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::condition_variable cv;  // wakes worker_sleep on cancel and clock moves
  // The App's clock, which worker_sleep follows.
  std::shared_ptr<Clock> clock;
  // While in worker_sleep: the clock time it waits for (kAwake otherwise).
  std::atomic<double> sleep_until{kAwake};
  // Set when a sleep ended because the clock reached its time, cleared at
  // the next sleep: the worker is running because the clock moved.
  std::atomic<bool> clock_woken{false};
};

class WorkerImpl final : public Worker {
 public:
  void cancel() override;
  bool is_cancelled() const override { return state->cancelled.load(); }
  bool is_finished() const override { return state->finished.load(); }

  std::shared_ptr<WorkerState> state = std::make_shared<WorkerState>();
  std::thread thread;
  Widget* owner = nullptr;
};

namespace detail {
// The App whose loop runs on this thread (App::current()).
void set_current_app(App* app);
}  // namespace detail

struct App::Impl {
  explicit Impl(App& app, AppOptions options);

  App& self;
  AppOptions options;
  std::unique_ptr<Driver> driver;
  std::shared_ptr<Clock> clock;

  // --- style ------------------------------------------------------------
  css::Stylesheet stylesheet;
  std::set<const TypeInfo*> css_loaded;
  bool restyle = false;  // app CSS changed: recompute every widget's styles

  // --- screens ----------------------------------------------------------
  struct Installed {
    ScreenFactory factory;
    std::unique_ptr<Screen> instance;  // an installed instance while not shown
  };
  struct Shown {
    std::string name;
    std::unique_ptr<Screen> screen;
  };
  std::map<std::string, Installed, std::less<>> installed;
  std::vector<Shown> stack;
  // Screens taken off the stack during a loop turn; freed at its end, since
  // the handler that switched away may still be running on one of them.
  std::vector<std::unique_ptr<Screen>> retired;

  // --- loop -------------------------------------------------------------
  bool started = false;
  bool stopped = false;
  // exit() may come from any thread.
  std::atomic<bool> exit_requested{false};
  std::atomic<int> return_code{0};
  std::string error;
  InputParser parser;
  Wakeup wakeup;
  Emitter emitter;
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;  // guarded by queue_mutex
  std::deque<InputEvent> posted;
  Size term_size;

  // --- frames -----------------------------------------------------------
  bool layout_dirty = true;
  bool paint_dirty = true;
  LayoutResult layout;
  Compositor compositor;
  CellBuffer shown;  // what the terminal shows (the last emitted frame)
  bool first_frame = true;

  // --- mouse ------------------------------------------------------------
  Widget* captured = nullptr;
  Widget* pressed = nullptr;
  int press_x = 0, press_y = 0;
  bool press_moved = false;

  // --- timers and workers -------------------------------------------------
  std::vector<std::unique_ptr<TimerImpl>> timers;
  std::uint64_t timer_seq = 0;
  std::vector<std::unique_ptr<WorkerImpl>> workers;
  // Worker threads reach the App only through this link, which is cut
  // when the workers are joined at shutdown.
  struct Link {
    std::mutex mutex;
    App* app = nullptr;
  };
  std::shared_ptr<Link> link = std::make_shared<Link>();

  // app.cpp
  Screen* current() const { return stack.empty() ? nullptr : stack.back().screen.get(); }
  std::unique_ptr<Screen> create_screen(std::string_view name);
  void show(Screen& screen);
  void hide(std::unique_ptr<Screen> screen, const std::string& name);
  void mount_subtree(Widget& widget, Widget* parent);
  void unmount_subtree(Widget& widget);
  // A kept screen switched away stays mounted with its workers running;
  // its timers pause until it is shown again.
  void suspend_subtree(Widget& widget);
  void resume_subtree(Widget& widget);
  void forget(Widget& widget);
  void load_type_css(const TypeInfo& type);
  void compute_styles(Widget& widget);
  void restyle_tree(Widget& widget);
  void fail(const std::string& message);
  void request_paint(bool relayout) {
    paint_dirty = true;
    if (relayout) layout_dirty = true;
  }

  // app_loop.cpp
  void dispatch(const InputEvent& event);
  void dispatch_key(const Key& key);
  void dispatch_mouse(MouseEvent event);
  void run_queued();
  void check_resize();
  void refresh_frame();
  Widget* widget_at(int x, int y) const;
  std::optional<double> next_wakeup() const;

  // timers.cpp
  TimerImpl& add_timer(double seconds, std::function<void()> callback, Widget* owner, bool repeat);
  void run_due_timers();
  std::optional<double> next_timer_deadline() const;
  void stop_timers_of(const Widget* owner);

  // workers.cpp
  WorkerImpl& start_worker(std::function<void()> work, bool thread, Widget* owner);
  void cancel_workers_of(const Widget* owner);
  void join_workers(double timeout);
  bool any_worker_running() const;
  // Wakes workers sleeping on a manual clock so they look at it again.
  void wake_clock_sleepers();
  std::optional<double> next_worker_wakeup() const;
  // Every worker finished or sleeps until a time the clock has not reached.
  bool workers_idle() const;
  // No worker that the clock woke is still on its way to its next sleep.
  bool clock_workers_settled() const;
};

}  // namespace tui
