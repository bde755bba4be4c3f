// Timers on the App's clock. A repeating timer's n-th deadline is
// origin + n * interval, so it never drifts. When the loop falls behind
// (a test advancing a manual clock by a second at once, a slow handler),
// the timer fires once for every period that elapsed, in deadline order
// across all timers: a 0.1 s interval fires ten times in an advanced
// second. Only on a real clock, a timer more than a second behind (the
// machine slept) skips to the present instead of replaying the backlog.
#include <algorithm>
#include <cmath>

#include "tui/app_impl.hpp"

namespace tui {

namespace {
// Deadlines computed as sums of decimal intervals miss by an ulp or two.
constexpr double kSlack = 1e-9;
constexpr double kMinInterval = 1e-4;
constexpr double kMaxBacklog = 1.0;
}  // namespace

TimerImpl& App::Impl::add_timer(double seconds, std::function<void()> callback, Widget* owner, bool repeat) {
  auto t = std::make_unique<TimerImpl>();
  t->interval = std::max(seconds, kMinInterval);
  t->origin = clock->now();
  t->next = t->origin + t->interval;
  t->repeat = repeat;
  t->owner = owner;
  t->seq = timer_seq++;
  t->callback = std::move(callback);
  timers.push_back(std::move(t));
  return *timers.back();
}

std::optional<double> App::Impl::next_timer_deadline() const {
  std::optional<double> next;
  for (const auto& t : timers)
    if (t->active_ && !t->suspended && (!next || t->next < *next)) next = t->next;
  return next;
}

void App::Impl::run_due_timers() {
  const double now = clock->now();
  while (!exit_requested) {
    TimerImpl* due = nullptr;
    for (const auto& t : timers) {
      if (!t->active_ || t->suspended || t->next > now + kSlack) continue;
      // Deadlines within the slack are the same instant: creation order.
      const bool tie = due && std::abs(t->next - due->next) <= kSlack;
      if (!due || (tie ? t->seq < due->seq : t->next < due->next)) due = t.get();
    }
    if (!due) return;
    if (due->repeat && !clock->is_manual() && now - due->next > kMaxBacklog) {
      due->fired = static_cast<std::int64_t>(std::floor((now - due->origin) / due->interval)) - 1;
    }
    ++due->fired;
    if (due->repeat) {
      due->next = due->origin + static_cast<double>(due->fired + 1) * due->interval;
    } else {
      due->active_ = false;
    }
    // The callback may stop this timer, add timers or free its owner.
    auto callback = due->callback;
    if (callback) callback();
  }
}

void App::Impl::stop_timers_of(const Widget* owner) {
  for (auto& t : timers)
    if (t->owner == owner) t->active_ = false;
}

}  // namespace tui
