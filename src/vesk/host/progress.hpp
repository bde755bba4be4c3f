// Human-readable download progress, e.g.
//   "Downloading model… 3.2 / 10.4 GB (31%) · 48 MB/s · 2m31s left"
//   "Downloading model… 1.2 GB · 48 MB/s"            (size not announced)
//   "Downloaded model (10.4 GB)"                      (done)
// Sizes use decimal units (1 GB = 10^9 bytes), as download sizes are
// usually quoted. The reporter throttles itself to one text per 0.1 s of
// the clock it is given, so a fast transfer cannot flood the screen.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::host {

using ProgressFn = std::function<void(const std::string&)>;
// Seconds on a monotonic clock; tests pass a manual one.
using NowFn = std::function<double()>;
NowFn steady_now();

std::string format_size(std::uint64_t bytes);                        // "512 B", "3.2 GB"
std::string format_size_pair(std::uint64_t done, std::uint64_t total); // "3.2 / 10.4 GB", "0.25 / 1.40 GB"
std::string format_rate(double bytes_per_second);                    // "48 MB/s", "4.5 MB/s"
std::string format_eta(double seconds);                              // "45s", "2m31s", "1h05m"

// `rate` <= 0 means not known yet (no rate or time left is shown).
std::string format_progress(std::string_view what, std::uint64_t done, std::optional<std::uint64_t> total,
                            double rate);

class ProgressReporter {
 public:
  // `what` names the thing: "model" gives "Downloading model…".
  ProgressReporter(std::string what, ProgressFn sink, NowFn now = steady_now(), double min_interval = 0.1);

  // Bytes are counted from `already` (a resumed download); the first text
  // is always emitted.
  void start(std::uint64_t already, std::optional<std::uint64_t> total);
  // Throttled; the rate is measured over the last few seconds.
  void update(std::uint64_t done, std::optional<std::uint64_t> total);
  // Unthrottled one-off texts ("Verifying model…", the final size).
  void message(const std::string& text);
  void finish(std::uint64_t size);

 private:
  double rate(double now) const;

  std::string what_;
  ProgressFn sink_;
  NowFn now_;
  double min_interval_;
  std::optional<double> last_emit_;
  std::deque<std::pair<double, std::uint64_t>> samples_;
};

}  // namespace vesk::host
