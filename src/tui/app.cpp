// App: screens, mounting, styles, and the life of the loop (start, run,
// shutdown). One loop turn is in app_loop.cpp.
//
// Mount order: a widget is attached and styled, its compose() children are
// added and mounted depth-first, and only then its on_mount() runs, so a
// parent's on_mount can query_one any of its descendants.
#include "tui/app.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "tui/app_impl.hpp"
#include "tui/terminal/posix_driver.hpp"
#include "tui/widget_internals.hpp"

namespace tui {

namespace {
// The App of this thread: set by start() and detail::set_current_app, cleared by shutdown() and
// the destructor only when it still points at that App.
thread_local App* t_current_app = nullptr;

// Gathers a widget and all of its descendants, so the callers can test whether a timer's or
// worker's owner lies inside a subtree.
void collect(Widget& w, std::set<const Widget*>& out) {
  out.insert(&w);
  for (const auto& c : w.children()) collect(*c, out);
}
}  // namespace

App::Impl::Impl(App& app, AppOptions opts)
    : self(app),
      options(std::move(opts)),
      driver(std::move(options.driver)),
      clock(std::move(options.clock)),
      parser(options.escape_timeout) {
  link->app = &app;
  // With no driver or clock in the options, a PosixDriver and a SteadyClock are used.
  if (!driver) driver = std::make_unique<PosixDriver>();
  if (!clock) clock = std::make_shared<SteadyClock>();
  // Scrollbar colours come from stylesheet variables; a missing or unparseable value leaves the
  // CompositorTheme default in place.
  CompositorTheme theme;
  auto colour = [&](const char* name, richtext::Color& out) {
    if (auto v = stylesheet.variable(name)) {
      try {
        out = richtext::Color::parse(*v);
      } catch (const std::exception&) {
      }
    }
  };
  colour("scrollbar", theme.scrollbar);
  colour("scrollbar-background", theme.scrollbar_background);
  compositor.set_theme(theme);
}

// --- styles ------------------------------------------------------------------

void App::Impl::load_type_css(const TypeInfo& type) {
  std::vector<const TypeInfo*> chain;
  for (const TypeInfo* t = &type; t; t = t->base) chain.push_back(t);
  // Base classes first, so a subclass's rules win on equal specificity.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // css_loaded makes each type's default CSS go into the stylesheet once for the app's life, so
    // a subclass mounted after its base adds only its own sheet.
    if (!css_loaded.insert(*it).second) continue;
    if (!(*it)->default_css.empty()) stylesheet.add_source((*it)->default_css, (*it)->name);
  }
}

void App::Impl::compute_styles(Widget& widget) {
  std::vector<const Widget*> chain;
  for (const Widget* w = &widget; w; w = w->parent()) chain.push_back(w);
  // Sized once and never resized, so the parent pointers into it stay valid; targets[0] is the
  // widget, each later entry its ancestor. The parent's computed styles are passed in, so a parent
  // must be styled before its children.
  std::vector<css::SelectorTarget> targets(chain.size());
  for (std::size_t i = chain.size(); i-- > 0;) {
    targets[i] = chain[i]->selector_target();
    targets[i].parent = i + 1 < chain.size() ? &targets[i + 1] : nullptr;
  }
  const css::Styles* parent = widget.parent() ? &widget.parent()->styles() : nullptr;
  widget.set_styles(stylesheet.compute(targets.front(), parent));
}

// Pre-order, so every child is computed against its parent's fresh styles.
void App::Impl::restyle_tree(Widget& widget) {
  compute_styles(widget);
  WidgetInternals::mark_dirty(widget);
  for (const auto& c : widget.children()) restyle_tree(*c);
}

// --- mounting ------------------------------------------------------------

void App::Impl::mount_subtree(Widget& widget, Widget* parent) {
  widget.attach(&self, parent);
  load_type_css(widget.type_info());
  compute_styles(widget);
  // compose() runs only once per widget, so mounting a screen again does not add its children
  // twice; null children are dropped.
  if (!WidgetInternals::composed(widget)) {
    WidgetInternals::set_composed(widget);
    auto composed = widget.compose();
    auto& kids = WidgetInternals::children(widget);
    for (auto& c : composed) {
      if (!c) continue;
      WidgetInternals::set_parent(*c, &widget);
      kids.push_back(std::move(c));
    }
  }
  auto& kids = WidgetInternals::children(widget);
  // Indexing rather than iterating stays valid if a child's mount adds widgets to this vector;
  // children already mounted are skipped.
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (!kids[i]->is_mounted()) mount_subtree(*kids[i], &widget);
  }
  WidgetInternals::set_mounted(widget, true);
  // Once per widget: a screen shown again keeps the timers and workers its
  // first on_mount started.
  if (WidgetInternals::first_mount(widget)) widget.on_mount();
  widget.refresh(true);
}

// Keeps the subtree mounted but inert: its timers are paused with the time they stopped, and mouse
// capture, the pressed widget and compositor state that point into it are dropped.
void App::Impl::suspend_subtree(Widget& widget) {
  std::set<const Widget*> tree;
  collect(widget, tree);
  const double now = clock->now();
  for (auto& t : timers) {
    if (t->suspended || !tree.count(t->owner)) continue;
    t->suspended = true;
    t->suspended_at = now;
  }
  for (const Widget* w : tree) {
    if (captured == w) captured = nullptr;
    if (pressed == w) pressed = nullptr;
    compositor.forget(w);
  }
}

void App::Impl::resume_subtree(Widget& widget) {
  std::set<const Widget*> tree;
  collect(widget, tree);
  const double now = clock->now();
  for (auto& t : timers) {
    if (!t->suspended || !tree.count(t->owner)) continue;
    t->suspended = false;
    // Both times shift by the time spent away, so a timer keeps its remaining delay: due at 10.0,
    // suspended at 8.0, resumed at 20.0, it becomes due at 22.0.
    t->origin += now - t->suspended_at;
    t->next += now - t->suspended_at;
  }
  // Type sheets loaded while it was away may style it differently now.
  restyle_tree(widget);
}

void App::Impl::unmount_subtree(Widget& widget) {
  // Children go first, so a child's on_unmount runs before its parent's, and the recursion happens
  // before the mounted check, so mounted descendants of an unmounted widget are still unmounted.
  for (const auto& c : widget.children()) unmount_subtree(*c);
  if (!widget.is_mounted()) return;
  WidgetInternals::set_mounted(widget, false);
  stop_timers_of(&widget);
  cancel_workers_of(&widget);
  if (captured == &widget) captured = nullptr;
  if (pressed == &widget) pressed = nullptr;
  if (Screen* screen = widget.screen(); screen && screen->focused() == &widget) screen->set_focus(nullptr);
  compositor.forget(&widget);
  widget.on_unmount();
}

// For a widget that is going away: its timers are removed outright, its workers keep running
// without an owner, and if the layout holds a placement for it the whole layout is dropped and
// marked for recomputation, so no placement is left pointing at it.
void App::Impl::forget(Widget& widget) {
  if (captured == &widget) captured = nullptr;
  if (pressed == &widget) pressed = nullptr;
  compositor.forget(&widget);
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const auto& t) { return t->owner == &widget; }),
               timers.end());
  for (auto& w : workers)
    if (w->owner == &widget) w->owner = nullptr;
  if (std::any_of(layout.placements.begin(), layout.placements.end(),
                  [&](const Placement& p) { return p.widget == &widget; })) {
    layout.placements.clear();
    layout_dirty = true;
  }
}

// --- screens -------------------------------------------------------------

std::unique_ptr<Screen> App::Impl::create_screen(std::string_view name) {
  // An unknown name throws. A kept instance is handed out, leaving its entry empty; an entry with
  // neither an instance nor a factory therefore means its instance is already on the stack.
  auto it = installed.find(name);
  if (it == installed.end()) throw std::out_of_range("no screen named \"" + std::string(name) + "\"");
  if (it->second.instance) return std::move(it->second.instance);
  if (!it->second.factory) throw std::out_of_range("screen \"" + std::string(name) + "\" is already shown");
  auto screen = it->second.factory();
  if (!screen) throw std::runtime_error("the factory of screen \"" + std::string(name) + "\" made no screen");
  return screen;
}

void App::Impl::show(Screen& screen) {
  // A screen shown before is still mounted, only suspended, so it resumes rather than mounting
  // again.
  if (screen.is_mounted()) resume_subtree(screen);
  else mount_subtree(screen, nullptr);
  layout.placements.clear();
  layout_dirty = paint_dirty = true;
}

void App::Impl::hide(std::unique_ptr<Screen> screen, const std::string& name) {
  if (!screen) return;
  layout.placements.clear();
  layout_dirty = paint_dirty = true;
  auto it = installed.find(name);
  // An installed instance is kept for the next time, suspended; a screen
  // from a factory is unmounted and freed once its workers have ended.
  if (it != installed.end() && !it->second.factory) {
    suspend_subtree(*screen);
    it->second.instance = std::move(screen);
  } else {
    unmount_subtree(*screen);
    screen->set_focus(nullptr);
    retired.push_back(std::move(screen));
  }
}

void App::Impl::fail(const std::string& message) {
  // Only the first error is kept; every call requests exit with return code 1.
  if (error.empty()) error = message.empty() ? "unknown error" : message;
  exit_requested = true;
  return_code = 1;
}

// --- App -----------------------------------------------------------------

App::App(AppOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

App::~App() {
  shutdown();
  // shutdown() does nothing when the app never started, so workers are joined here as well.
  impl_->join_workers(impl_->options.worker_join_timeout);  // also when never started
  // Widgets tell the App when they go: free them while it still exists. A
  // screen whose worker would not end is left alone rather than freed under it.
  auto& d = *impl_;
  auto free_screen = [&](std::unique_ptr<Screen>& s) {
    if (!s) return;
    std::set<const Widget*> tree;
    collect(*s, tree);
    const bool busy = std::any_of(d.workers.begin(), d.workers.end(), [&](const auto& w) {
      return !w->is_finished() && w->owner && tree.count(w->owner);
    });
    // A screen whose subtree still owns a running worker is released, not deleted, so the worker
    // never touches a freed widget.
    if (busy) (void)s.release();
    else s.reset();
  };
  for (auto& shown : d.stack) free_screen(shown.screen);
  for (auto& s : d.retired) free_screen(s);
  for (auto& [name, entry] : d.installed) free_screen(entry.instance);
  d.stack.clear();
  d.retired.clear();
  d.installed.clear();
  if (t_current_app == this) t_current_app = nullptr;
}

void App::install_screen(std::string name, ScreenFactory factory) {
  // Installing under an existing name replaces the entry, destroying any instance it kept.
  impl_->installed[std::move(name)] = Impl::Installed{std::move(factory), nullptr};
}

void App::install_screen(std::string name, std::unique_ptr<Screen> screen) {
  impl_->installed[std::move(name)] = Impl::Installed{nullptr, std::move(screen)};
}

void App::switch_screen(std::string_view name) {
  auto& d = *impl_;
  // The screen is created before the current one is hidden, so if creation throws the stack is
  // left as it was.
  if (!d.stack.empty() && d.stack.back().name == name) return;
  auto next = d.create_screen(name);
  if (!d.stack.empty()) {
    Impl::Shown old = std::move(d.stack.back());
    d.stack.pop_back();
    d.hide(std::move(old.screen), old.name);
  }
  d.stack.push_back({std::string(name), std::move(next)});
  d.show(*d.stack.back().screen);
}

void App::push_screen(std::string_view name) {
  auto& d = *impl_;
  // The screen underneath is neither hidden nor suspended. Pushing a name already on the stack
  // throws when it was installed as an instance; a factory makes a second screen.
  auto next = d.create_screen(name);
  d.stack.push_back({std::string(name), std::move(next)});
  d.show(*d.stack.back().screen);
}

void App::pop_screen() {
  auto& d = *impl_;
  // The base screen cannot be popped. The screen uncovered is not passed through show(); only
  // layout and paint are marked dirty.
  if (d.stack.size() < 2) throw std::logic_error("pop_screen: no screen under the current one");
  Impl::Shown old = std::move(d.stack.back());
  d.stack.pop_back();
  d.hide(std::move(old.screen), old.name);
  d.layout_dirty = d.paint_dirty = true;
}

Screen& App::screen() const {
  if (!impl_->current()) throw std::logic_error("the app shows no screen");
  return *impl_->current();
}

bool App::has_screen() const { return impl_->current() != nullptr; }

void App::exit(int return_code) {
  impl_->return_code = return_code;
  impl_->exit_requested = true;
  // Wakes the loop in case it is waiting, so the exit is seen without delay.
  impl_->wakeup.notify();
}

bool App::exit_requested() const { return impl_->exit_requested; }
int App::return_code() const { return impl_->return_code; }

// Before start the driver is asked directly; after it, term_size is used.
Size App::size() const { return impl_->started ? impl_->term_size : impl_->driver->size(); }

void App::call_from_thread(std::function<void()> fn) {
  {
    // The queue is shared with the loop thread, hence the lock; any thread may call this.
    std::lock_guard lock(impl_->queue_mutex);
    impl_->queue.push_back(std::move(fn));
  }
  impl_->wakeup.notify();
}

Timer& App::set_interval(double seconds, std::function<void()> callback, Widget* owner) {
  return impl_->add_timer(seconds, std::move(callback), owner, true);
}

Timer& App::set_timer(double seconds, std::function<void()> callback, Widget* owner) {
  return impl_->add_timer(seconds, std::move(callback), owner, false);
}

Worker& App::run_worker(std::function<void()> work, bool thread, Widget* owner) {
  return impl_->start_worker(std::move(work), thread, owner);
}

// Only ctrl+c to "quit"; run_action handles that action and returns false for any other.
std::vector<Binding> App::bindings() const { return {Binding{"ctrl+c", "quit", "Quit", false}}; }

bool App::run_action(std::string_view action) {
  if (action == "quit") {
    action_quit();
    return true;
  }
  return false;
}

void App::add_css(std::string_view css, std::string_view source) {
  impl_->stylesheet.add_source(css, source);
  // Only flags the work: restyling, layout and painting happen later in the loop.
  impl_->restyle = true;
  impl_->layout_dirty = impl_->paint_dirty = true;
}

int App::run(std::string_view initial_screen) {
  auto& d = *impl_;
  // Whatever happens below, the terminal is given back.
  struct DriverGuard {
    Driver& driver;
    // Stops the driver however run() leaves, swallowing errors from stop(); shutdown() stops it as
    // well, so stop() may run twice.
    ~DriverGuard() {
      try {
        driver.stop();
      } catch (...) {
      }
    }
  } guard{*d.driver};
  try {
    start(initial_screen);
    // step() is called with an hour as its wait until it returns false.
    while (step(3600.0)) {
    }
  } catch (const std::exception& e) {
    d.fail(e.what());
  } catch (...) {
    d.fail("unknown error");
  }
  shutdown();
  // A recorded error is printed with the app title and gives 1, whatever return code exit() set.
  if (!d.error.empty()) {
    std::cerr << d.options.title << ": error: " << d.error << std::endl;
    return 1;
  }
  return d.return_code;
}

void App::start(std::string_view initial_screen) {
  auto& d = *impl_;
  // started is never cleared, so an app cannot be started again even after shutdown().
  if (d.started) throw std::logic_error("the app was already started");
  t_current_app = this;
  d.driver->start();
  d.started = true;
  d.term_size = d.driver->size();
  d.emitter.set_color_system(color_system_for_depth(d.driver->color_depth()));
  try {
    // Failures while showing the first screen are recorded by fail(), which requests exit, rather
    // than thrown.
    switch_screen(initial_screen);
    d.refresh_frame();
  } catch (const std::exception& e) {
    d.fail(e.what());
  } catch (...) {
    d.fail("unknown error");
  }
}

void App::shutdown() {
  auto& d = *impl_;
  // Runs once, and only after start.
  if (!d.started || d.stopped) return;
  d.stopped = true;
  d.join_workers(d.options.worker_join_timeout);
  for (auto& t : d.timers) t->stop();
  try {
    // Workers are joined and timers stopped first; then stacked screens unmount from the top down,
    // then kept instances. Errors from on_unmount are recorded, not thrown.
    for (auto it = d.stack.rbegin(); it != d.stack.rend(); ++it) d.unmount_subtree(*it->screen);
    for (auto& [name, entry] : d.installed)
      if (entry.instance) d.unmount_subtree(*entry.instance);  // kept, suspended
  } catch (const std::exception& e) {
    d.fail(e.what());
  } catch (...) {
    d.fail("unknown error");
  }
  try {
    d.driver->stop();
  } catch (...) {
  }
  if (t_current_app == this) t_current_app = nullptr;
}

Clock& App::clock() const { return *impl_->clock; }
Driver& App::driver() const { return *impl_->driver; }
const CellBuffer& App::frame() const { return impl_->compositor.frame(); }
const std::string& App::error() const { return impl_->error; }
bool App::workers_busy() const { return impl_->any_worker_running(); }
bool App::workers_idle() const { return impl_->workers_idle(); }
bool App::clock_workers_settled() const { return impl_->clock_workers_settled(); }

App* App::current() { return t_current_app; }

namespace detail {
void set_current_app(App* app) { t_current_app = app; }
}  // namespace detail

}  // namespace tui
