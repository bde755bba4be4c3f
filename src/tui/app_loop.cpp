// One turn of the event loop: wait (poll) for input, a wake-up or the next
// deadline; parse and dispatch input; run queued calls and due timers; lay
// out and paint if anything changed. An exception from any handler ends the
// loop with the error kept for run() to report.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <set>

#include "tui/app.hpp"
#include "tui/app_impl.hpp"

namespace tui {

namespace {

// Splits on commas, trims spaces from each entry and compares it exactly: "q, ctrl+q" matches
// "ctrl+q" on its second entry, while an empty list matches nothing.
bool key_matches(std::string_view binding_keys, std::string_view key) {
  // "q,ctrl+q": any of a comma-separated list.
  while (!binding_keys.empty()) {
    const auto comma = binding_keys.find(',');
    std::string_view one = binding_keys.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (one == key) return true;
    if (comma == std::string_view::npos) break;
    binding_keys.remove_prefix(comma + 1);
  }
  return false;
}

// Gathers w and every descendant, so step() can tell whether a retired screen's subtree still owns
// a running worker.
void collect(Widget& w, std::set<const Widget*>& out) {
  out.insert(&w);
  for (const auto& c : w.children()) collect(*c, out);
}

}  // namespace

// --- input -----------------------------------------------------------------

void App::Impl::dispatch(const InputEvent& event) {
  // A resize counts only when the size differs; a paste goes to the focused widget, or to the
  // screen when nothing has focus, and is dropped when no screen is shown.
  if (const auto* key = std::get_if<Key>(&event)) return dispatch_key(*key);
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) return dispatch_mouse(*mouse);
  if (const auto* resize = std::get_if<Resize>(&event)) {
    const Size s{resize->width, resize->height};
    if (s != term_size) {
      term_size = s;
      layout_dirty = paint_dirty = true;
      emitter.invalidate();
    }
    return;
  }
  if (const auto* paste = std::get_if<Paste>(&event)) {
    Screen* screen = current();
    if (!screen) return;
    Widget* target = screen->focused() ? screen->focused() : screen;
    target->on_paste(*paste);
  }
}

// The chain runs from the focused widget (or the screen) up through parent(), and is empty without
// a screen. A matching binding that neither the widget nor the App can run does not stop the
// search. The App's own bindings come next, then on_key along the same chain; the first handler
// that reports true ends it.
void App::Impl::dispatch_key(const Key& key) {
  Screen* screen = current();
  std::vector<Widget*> chain;
  if (screen) {
    for (Widget* w = screen->focused() ? screen->focused() : screen; w; w = w->parent()) chain.push_back(w);
  }
  // Bindings from the focused widget outwards, then the App's.
  for (Widget* node : chain) {
    for (const Binding& b : node->bindings()) {
      if (!key_matches(b.key, key.key)) continue;
      if (node->run_action(b.action) || self.run_action(b.action)) return;
    }
  }
  for (const Binding& b : self.bindings()) {
    if (key_matches(b.key, key.key) && self.run_action(b.action)) return;
  }
  for (Widget* node : chain) {
    if (node->on_key(key)) return;
  }
}

// Scans placements from the last one back, so a later placement wins where clips overlap; returns
// null when no clip holds the point.
Widget* App::Impl::widget_at(int x, int y) const {
  for (auto it = layout.placements.rbegin(); it != layout.placements.rend(); ++it) {
    if (it->clip.contains(x, y)) return it->widget;
  }
  return nullptr;
}

// A captured widget gets every event wherever the pointer is. Coordinates become relative to the
// target's content region: with the region at x=10, a press at x=14 arrives as x=4, or as a
// negative value for a captured widget left of it.
void App::Impl::dispatch_mouse(MouseEvent event) {
  if (!current()) return;
  // Relayout first so the hit test uses the current placements.
  if (layout_dirty) refresh_frame();  // hit-test what is on screen now
  const int sx = event.x, sy = event.y;
  Widget* target = captured ? captured : widget_at(sx, sy);
  if (!target) return;
  event.screen_x = sx;
  event.screen_y = sy;
  event.x = sx - target->content_region().x;
  event.y = sy - target->content_region().y;
  switch (event.kind) {
    case MouseEvent::Kind::down:
      pressed = target;
      press_x = sx;
      press_y = sy;
      press_moved = false;
      target->on_mouse_down(event);
      break;
    case MouseEvent::Kind::move:
      // Movement counts only while a press is held.
      if (pressed && (sx != press_x || sy != press_y)) press_moved = true;
      target->on_mouse_move(event);
      break;
    case MouseEvent::Kind::up: {
      // A click needs down and up on the same widget at one point with no movement between: down
      // at (5,3), a move to (6,3) and back, then up at (5,3) is not a click.
      const bool click = pressed == target && !press_moved && sx == press_x && sy == press_y;
      pressed = nullptr;
      target->on_mouse_up(event);
      // on_mouse_up may have removed the target from the tree.
      if (click && target->is_mounted()) target->on_click(event);
      break;
    }
    case MouseEvent::Kind::scroll_up: target->on_mouse_scroll_up(event); break;
    case MouseEvent::Kind::scroll_down: target->on_mouse_scroll_down(event); break;
  }
}

// Swapping under the lock lets the calls run unlocked, so they can queue more without blocking.
void App::Impl::run_queued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex);
    batch.swap(queue);
  }
  // Calls queued while these run wait for the next turn.
  while (!batch.empty() && !exit_requested) {
    auto fn = std::move(batch.front());
    batch.pop_front();
    if (fn) fn();
  }
}

void App::Impl::check_resize() {
  // Only a resize the driver reports, and only one that changes the size, dirties layout and
  // paint.
  if (!driver->take_resize()) return;
  const Size s = driver->size();
  if (s == term_size) return;
  term_size = s;
  layout_dirty = paint_dirty = true;
  emitter.invalidate();
}

// --- frames ------------------------------------------------------------------

void App::Impl::refresh_frame() {
  Screen* screen = current();
  if (!screen) return;
  bool relayout = false;
  // on_resize may change content sizes again; settle in a few passes.
  for (int pass = 0; pass < 8 && layout_dirty; ++pass) {
    layout_dirty = false;
    if (restyle) {
      restyle = false;
      restyle_tree(*screen);
    }
    layout = arrange(*screen, term_size);
    relayout = true;
    for (Widget* w : layout.resized) {
      if (current() != screen) break;  // a handler switched screens
      w->on_resize();
    }
    if (current() != screen) {
      screen = current();
      layout_dirty = true;
      if (!screen) return;
    }
  }
  paint_dirty = false;
  // Composition is full whenever this call laid out or no frame has been composed yet.
  const auto result = compositor.compose(layout.placements, term_size, relayout || first_frame);
  first_frame = false;
  std::optional<ScrollHint> hint;
  if (result.scroll) hint = ScrollHint{result.scroll->top, result.scroll->bottom, result.scroll->dy};
  std::string out;
  emitter.render(compositor.frame(), out, hint);
  // The driver is written and flushed only when the emitter produced bytes.
  if (!out.empty()) {
    driver->write(out);
    driver->flush();
  }
}

// The earlier of the next timer deadline and the parser's pending deadline, or nullopt when
// neither exists; next_deadline adds worker sleeps.
std::optional<double> App::Impl::next_wakeup() const {
  auto t = next_timer_deadline();
  if (auto p = parser.deadline()) t = t ? std::min(*t, *p) : *p;
  return t;
}

// --- App ---------------------------------------------------------------------

bool App::step(double timeout) {
  auto& d = *impl_;
  // False before start() and after shutdown().
  if (!d.started || d.stopped) return false;
  detail::set_current_app(this);
  try {
    if (d.exit_requested) return false;
    if (d.clock->is_manual()) d.wake_clock_sleepers();
    d.check_resize();
    bool queued = false;
    {
      std::lock_guard lock(d.queue_mutex);
      queued = !d.queue.empty();
    }
    // Input may be waiting where poll cannot see it (a headless driver).
    std::string bytes = d.driver->read_input();
    double wait = std::max(0.0, timeout);
    const double now = d.clock->now();
    // Any input, queued call, posted event or dirty frame makes the poll only check, without
    // waiting.
    if (!bytes.empty() || queued || !d.posted.empty() || d.paint_dirty || d.layout_dirty) {
      wait = 0;
    } else if (auto due = d.next_wakeup()) {
      // A manual clock never moves by itself: do what is due, never wait on it.
      if (d.clock->is_manual()) {
        if (*due <= now) wait = 0;
      } else {
        wait = std::min(wait, std::max(0.0, *due - now));
      }
    }
    pollfd fds[2] = {{d.driver->input_fd(), POLLIN, 0}, {d.wakeup.fd(), POLLIN, 0}};
    const double ms = std::ceil(wait * 1000.0);
    // Rounding up keeps the wait from ending before the deadline: 0.0004 s becomes 1 ms. Very long
    // waits are clamped to INT_MAX.
    const int poll_ms = ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    const int ready = ::poll(fds, 2, poll_ms);
    if (ready > 0 && (fds[1].revents & POLLIN)) d.wakeup.drain();

    // Posted events go before those parsed from bytes read in this turn.
    std::vector<InputEvent> events(d.posted.begin(), d.posted.end());
    d.posted.clear();
    if (ready > 0 && (fds[0].revents & POLLIN)) bytes += d.driver->read_input();
    const double t = d.clock->now();
    if (!bytes.empty()) {
      auto parsed = d.parser.feed(bytes, t);
      events.insert(events.end(), parsed.begin(), parsed.end());
    }
    // Releases input the parser has held past its deadline, such as a lone ESC after
    // escape_timeout.
    auto timed_out = d.parser.tick(t);
    events.insert(events.end(), timed_out.begin(), timed_out.end());
    for (const auto& e : events) {
      if (d.exit_requested) break;
      d.dispatch(e);
    }
    if (!d.exit_requested) d.run_queued();
    if (!d.exit_requested) d.run_due_timers();
    // Checked again so a resize during handlers is painted this turn.
    d.check_resize();
    if (!d.exit_requested && (d.paint_dirty || d.layout_dirty)) d.refresh_frame();
  } catch (const std::exception& e) {
    d.fail(e.what());
  } catch (...) {
    d.fail("unknown error");
  }
  // Screens switched away from are freed once no worker of theirs runs.
  for (auto it = d.retired.begin(); it != d.retired.end();) {
    std::set<const Widget*> tree;
    collect(**it, tree);
    const bool busy = std::any_of(d.workers.begin(), d.workers.end(), [&](const auto& w) {
      return !w->is_finished() && w->owner && tree.count(w->owner);
    });
    if (busy) {
      ++it;
    } else {
      it = d.retired.erase(it);
    }
  }
  return !d.exit_requested;
}

void App::post_event(const InputEvent& event) { impl_->posted.push_back(event); }

bool App::has_pending_work() const {
  auto& d = *impl_;
  {
    std::lock_guard lock(d.queue_mutex);
    if (!d.queue.empty()) return true;
  }
  if (!d.posted.empty() || d.paint_dirty || d.layout_dirty) return true;
  // The 1e-9 slack treats a deadline equal to a manual clock's time as due despite rounding.
  if (auto due = d.next_wakeup(); due && *due <= d.clock->now() + 1e-9) return true;
  return false;
}

std::optional<double> App::next_deadline() const {
  auto t = impl_->next_wakeup();
  if (auto w = impl_->next_worker_wakeup()) t = t ? std::min(*t, *w) : *w;
  return t;
}

}  // namespace tui
