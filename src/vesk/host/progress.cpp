// Human-readable download progress: sizes, percentage, rate and time left, throttled.
#include "vesk/host/progress.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace vesk::host {
namespace {

// Indexed by powers of 1000, so sizes are decimal: index 3 divides by 10^9.
constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
// update() drops samples older than this, and rate() measures from the oldest sample kept.
constexpr double kRateWindow = 5.0;  // seconds of samples behind the shown rate

// The unit index for `v` so that its one-decimal rounding stays below 1000.
std::size_t unit_for(double v) {
  // The rounded value is tested, not the raw one, so 999,960 bytes moves on to MB (showing "1.0
  // MB") instead of printing "1000.0 KB". At KB it rounds to 1000.0, which is not below 1000.
  std::size_t u = 0;
  while (u + 1 < kUnits.size() && std::round(v / std::pow(1000.0, static_cast<double>(u)) * 10) / 10 >= 1000) ++u;
  return u;
}

std::string number(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string scaled(double v, std::size_t unit, int decimals = 1) {
  // Plain bytes are whole numbers and get no decimals.
  if (unit == 0) return number(v, 0);
  return number(v / std::pow(1000.0, static_cast<double>(unit)), decimals);
}

}  // namespace

// Seconds since the steady clock's epoch as a double; only differences between readings mean
// anything.
NowFn steady_now() {
  return [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
}

std::string format_size(std::uint64_t bytes) {
  const auto v = static_cast<double>(bytes);
  const std::size_t u = unit_for(v);
  return scaled(v, u) + " " + kUnits[u];
}

std::string format_size_pair(std::uint64_t done, std::uint64_t total) {
  // A small total in its unit (1.4 GB) needs a second decimal to move visibly.
  const std::size_t u = unit_for(static_cast<double>(total));
  const double t = static_cast<double>(total) / std::pow(1000.0, static_cast<double>(u));
  // The decimals depend on the total alone, so both numbers share one unit and one precision. For
  // a total of 1.4e9 bytes, u is GB, t is 1.4 and 2 decimals give "0.25 / 1.40 GB".
  const int decimals = std::round(t * 10) / 10 < 10 ? 2 : 1;
  return scaled(static_cast<double>(done), u, decimals) + " / " + scaled(static_cast<double>(total), u, decimals) +
         " " + kUnits[u];
}

std::string format_rate(double bps) {
  if (bps < 0) bps = 0;
  std::size_t u = 0;
  while (u + 1 < kUnits.size() && std::round(bps / std::pow(1000.0, static_cast<double>(u))) >= 1000) ++u;
  const double v = bps / std::pow(1000.0, static_cast<double>(u));
  const bool small = u > 0 && std::round(v * 10) / 10 < 10;
  return number(v, small ? 1 : 0) + " " + kUnits[u] + "/s";
}

std::string format_eta(double seconds) {
  // Rounds up, so 0.2 s shows "1s" and a negative estimate shows "0s". 3725 s gives "1h02m".
  const auto s = static_cast<long long>(std::ceil(std::max(0.0, seconds)));
  char buf[64];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llds", s);
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, (s % 3600) / 60);
  }
  return buf;
}

std::string format_progress(std::string_view what, std::uint64_t done, std::optional<std::uint64_t> total,
                            double rate) {
  std::string out = "Downloading " + std::string(what) + "\u2026 ";
  if (total) {
    // Clamping keeps the percentage at 100 or below when more bytes arrive than were announced. A
    // zero total counts as complete instead of dividing by zero.
    const std::uint64_t shown = std::min(done, *total);
    const std::uint64_t pct = *total == 0 ? 100 : shown * 100 / *total;
    out += format_size_pair(shown, *total) + " (" + std::to_string(pct) + "%)";
  } else {
    out += format_size(done);
  }
  if (rate > 0) {
    out += " \u00b7 " + format_rate(rate);
    // Time left appears only with a known rate and bytes still missing.
    if (total && *total > done) out += " \u00b7 " + format_eta(static_cast<double>(*total - done) / rate) + " left";
  }
  return out;
}

ProgressReporter::ProgressReporter(std::string what, ProgressFn sink, NowFn now, double min_interval)
    : what_(std::move(what)), sink_(std::move(sink)), now_(std::move(now)), min_interval_(min_interval) {}

void ProgressReporter::start(std::uint64_t already, std::optional<std::uint64_t> total) {
  const double t = now_();
  samples_.clear();
  samples_.emplace_back(t, already);
  // Starts the throttle, so an update() within min_interval_ of start() emits nothing.
  last_emit_ = t;
  if (sink_) sink_(format_progress(what_, already, total, 0));
}

double ProgressReporter::rate(double now) const {
  if (samples_.size() < 2) return 0;
  const auto& [t0, b0] = samples_.front();
  const auto& [t1, b1] = samples_.back();
  // The bytes between the oldest and newest samples are divided by the time from the oldest sample
  // to `now`. A count that went backwards yields 0, not a huge unsigned difference.
  if (now - t0 <= 0 || b1 < b0) return 0;
  return static_cast<double>(b1 - b0) / (now - t0);
}

void ProgressReporter::update(std::uint64_t done, std::optional<std::uint64_t> total) {
  const double t = now_();
  // Keep about one sample per 50 ms; a fast transfer reports far more often.
  if (samples_.size() > 1 && t - samples_[samples_.size() - 2].first < 0.05) {
    samples_.back() = {t, done};
  } else {
    samples_.emplace_back(t, done);
  }
  while (samples_.size() > 2 && t - samples_[1].first >= kRateWindow) samples_.pop_front();
  // The tolerance keeps a clock stepping by exactly the interval from being
  // throttled by rounding.
  if (last_emit_ && t - *last_emit_ < min_interval_ - 1e-9) return;
  // The sample is recorded even when the text is throttled, so the rate stays current.
  last_emit_ = t;
  if (sink_) sink_(format_progress(what_, done, total, rate(t)));
}

void ProgressReporter::message(const std::string& text) {
  // A message also restarts the throttle, so a progress line cannot overwrite it for
  // min_interval_.
  last_emit_ = now_();
  if (sink_) sink_(text);
}

void ProgressReporter::finish(std::uint64_t size) { message("Downloaded " + what_ + " (" + format_size(size) + ")"); }

}  // namespace vesk::host
