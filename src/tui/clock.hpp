// Time comes in through a Clock so that timers and the input parser's
// escape timeout can be driven by a test without sleeping.
#pragma once
#include <atomic>
#include <chrono>

namespace tui {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since an arbitrary origin, monotonic.
  virtual double now() const = 0;
  // True for a clock that only moves when told to (tests).
  virtual bool is_manual() const { return false; }
};

class SteadyClock final : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 0.0) : now_(start) {}
  double now() const override { return now_.load(std::memory_order_acquire); }
  bool is_manual() const override { return true; }
  void advance(double seconds) { set(now() + seconds); }
  void set(double t) { now_.store(t, std::memory_order_release); }

 private:
  std::atomic<double> now_;
};

}  // namespace tui
