// Workers: functions run on threads the App owns (or queued on the UI
// thread). Their sleeps follow the App's clock (a test's manual clock
// moving wakes them) and wake on cancellation; at exit the App cancels them
// and waits a bounded time, then detaches what is still running, so exit
// never hangs. An exception escaping a worker is handed to the UI thread,
// where it ends the loop like any handler's.
#include <algorithm>
#include <chrono>
#include <thread>

#include "tui/app_impl.hpp"

namespace tui {

namespace {
thread_local WorkerState* t_worker = nullptr;

struct CurrentWorker {
  explicit CurrentWorker(WorkerState* s) : saved(t_worker) { t_worker = s; }
  ~CurrentWorker() { t_worker = saved; }
  WorkerState* saved;
};
}  // namespace

bool worker_cancelled() { return t_worker && t_worker->cancelled.load(); }

const std::atomic<bool>* worker_cancel_flag() { return t_worker ? &t_worker->cancelled : nullptr; }

bool worker_sleep(double seconds) {
  seconds = std::max(0.0, seconds);
  if (!t_worker || !t_worker->clock) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return true;
  }
  WorkerState& w = *t_worker;
  const Clock& clock = *w.clock;
  const double until = clock.now() + seconds;
  w.sleep_until = until;
  w.clock_woken = false;
  {
    std::unique_lock lock(w.mutex);
    const auto done = [&] { return w.cancelled.load() || clock.now() >= until; };
    while (!done()) {
      // A manual clock moves without telling us: the App's loop notifies
      // sleepers each turn, and a short slice covers a clock moved by hand.
      const double left = clock.is_manual() ? 0.005 : std::min(until - clock.now(), 1.0);
      w.cv.wait_for(lock, std::chrono::duration<double>(std::max(left, 0.0)), done);
    }
  }
  const bool cancelled = w.cancelled.load();
  w.clock_woken = !cancelled;
  w.sleep_until = WorkerState::kAwake;
  return !cancelled;
}

void WorkerImpl::cancel() {
  {
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
  }
  state->cv.notify_all();
}

WorkerImpl& App::Impl::start_worker(std::function<void()> work, bool thread, Widget* owner) {
  auto worker = std::make_unique<WorkerImpl>();
  worker->owner = owner;
  auto state = worker->state;
  state->clock = clock;
  if (!thread) {
    self.call_from_thread([state, work = std::move(work)] {
      CurrentWorker current(state.get());
      struct Done {
        WorkerState& s;
        ~Done() { s.finished = true; }
      } done{*state};
      if (!state->cancelled) work();
    });
  } else {
    auto link = this->link;
    worker->thread = std::thread([state, link, work = std::move(work)] {
      CurrentWorker current(state.get());
      std::exception_ptr error;
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(link->mutex);
        if (link->app) {
          if (error) link->app->call_from_thread([error] { std::rethrow_exception(error); });
          state->finished = true;
          link->app->impl_->wakeup.notify();
          return;
        }
      }
      state->finished = true;
    });
  }
  workers.push_back(std::move(worker));
  return *workers.back();
}

void App::Impl::cancel_workers_of(const Widget* owner) {
  for (auto& w : workers)
    if (w->owner == owner) w->cancel();
}

bool App::Impl::any_worker_running() const {
  for (const auto& w : workers)
    if (!w->is_finished()) return true;
  return false;
}

void App::Impl::wake_clock_sleepers() {
  for (auto& w : workers) {
    if (w->state->sleep_until.load() == WorkerState::kAwake) continue;
    { std::lock_guard lock(w->state->mutex); }  // a sleeper is waiting or has not checked yet
    w->state->cv.notify_all();
  }
}

std::optional<double> App::Impl::next_worker_wakeup() const {
  std::optional<double> next;
  for (const auto& w : workers) {
    if (w->is_finished()) continue;
    const double t = w->state->sleep_until.load();
    if (t != WorkerState::kAwake && (!next || t < *next)) next = t;
  }
  return next;
}

bool App::Impl::workers_idle() const {
  const double now = clock->now();
  return std::all_of(workers.begin(), workers.end(), [now](const auto& w) {
    return w->is_finished() || w->state->sleep_until.load() > now;
  });
}

bool App::Impl::clock_workers_settled() const {
  const double now = clock->now();
  return std::none_of(workers.begin(), workers.end(), [now](const auto& w) {
    if (w->is_finished()) return false;
    const double until = w->state->sleep_until.load();
    if (until != WorkerState::kAwake) return until <= now;  // about to wake
    return w->state->clock_woken.load();
  });
}

void App::Impl::join_workers(double timeout) {
  for (auto& w : workers) w->cancel();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeout));
  for (auto& w : workers) {
    if (!w->thread.joinable()) continue;
    while (!w->is_finished() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (w->is_finished()) w->thread.join();
    else w->thread.detach();  // it holds only shared state; we do not wait for it
  }
  // A worker left running must not reach this App any more.
  std::lock_guard lock(link->mutex);
  link->app = nullptr;
}

}  // namespace tui
