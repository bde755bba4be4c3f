// Workers: functions run on threads the App owns (or queued on the UI
// thread). Their sleeps wake on cancellation; at exit the App cancels them
// and waits a bounded time, then detaches what is still running, so exit
// never hangs. An exception escaping a worker is handed to the UI thread,
// where it ends the loop like any handler's.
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

bool worker_sleep(double seconds) {
  const auto span = std::chrono::duration<double>(std::max(0.0, seconds));
  if (!t_worker) {
    std::this_thread::sleep_for(span);
    return true;
  }
  std::unique_lock lock(t_worker->mutex);
  t_worker->cv.wait_for(lock, span, [] { return t_worker->cancelled.load(); });
  return !t_worker->cancelled.load();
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
