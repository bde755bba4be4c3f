// Progress texts of downloads: number formats, the texts at 0 bytes, with
// an unknown total and at completion, and the ten-per-second throttle.
#include <gtest/gtest.h>

#include "vesk/host/progress.hpp"

namespace {

using namespace vesk::host;

// Sizes use decimal units of 1000. A value that would print as 1000.0 in its unit moves up one
// unit: 999'949 B is 999.9 KB, but 999'960 B is 1.0 MB.
TEST(ProgressFormat, Sizes) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},           {999, "999 B"},         {1000, "1.0 KB"},
      {1540, "1.5 KB"},     {999'949, "999.9 KB"},  {999'960, "1.0 MB"},
      {48'000'000, "48.0 MB"}, {3'200'000'000, "3.2 GB"}, {10'400'000'000, "10.4 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_size(c.bytes), c.text);
  }
}

// The done part is printed in the total's unit even where it alone would take a smaller one. For
// example, 512'000 B next to 700 MB becomes 0.5, and 0 B next to 10.4 GB becomes 0.0. Bytes stay
// whole numbers. The decimals are pinned per case: 250 MB of 1.4 GB shows two.
TEST(ProgressFormat, SizePairsUseTheUnitOfTheTotal) {
  EXPECT_EQ(format_size_pair(3'200'000'000, 10'400'000'000), "3.2 / 10.4 GB");
  EXPECT_EQ(format_size_pair(0, 10'400'000'000), "0.0 / 10.4 GB");
  EXPECT_EQ(format_size_pair(512'000, 700'000'000), "0.5 / 700.0 MB");
  EXPECT_EQ(format_size_pair(250'000'000, 1'400'000'000), "0.25 / 1.40 GB");
  EXPECT_EQ(format_size_pair(9'000'000, 9'960'000), "9.0 / 10.0 MB");
  EXPECT_EQ(format_size_pair(12, 900), "12 / 900 B");
}

// Rates under 10 in their unit keep one decimal and larger ones keep none (4.5 KB/s, 850 KB/s, 48
// MB/s). 999'700 B/s would be 999.7 KB/s, which rounds to 1000, so it is shown as 1.0 MB/s.
TEST(ProgressFormat, Rates) {
  const struct {
    double bps;
    const char* text;
  } cases[] = {
      {12, "12 B/s"},          {999, "999 B/s"},        {4'500, "4.5 KB/s"},
      {850'000, "850 KB/s"},   {4'540'000, "4.5 MB/s"}, {48'000'000, "48 MB/s"},
      {999'700, "1.0 MB/s"},   {1'200'000'000, "1.2 GB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bps);
    EXPECT_EQ(format_rate(c.bps), c.text);
  }
}

// Seconds round up, so 0.2 s is 1s and 59.5 s becomes 1m00s. From one hour on, seconds are
// dropped, not rounded: 36'059 s is 10h00m.
TEST(ProgressFormat, TimeLeft) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},          {0.2, "1s"},         {45, "45s"},     {59.5, "1m00s"},
      {151, "2m31s"},     {605, "10m05s"},     {3599, "59m59s"}, {3600, "1h00m"},
      {3900, "1h05m"},    {36'000 + 59, "10h00m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_eta(c.seconds), c.text);
  }
}

// Percent rounds down: 30.8% shows 30%, and one byte short of the total shows 99%. The rate
// appears only when nonzero. The time left appears only with a known total, a nonzero rate and
// bytes still to come: 7.2 GB left at 48 MB/s is 150 s, which is 2m30s. Done bytes beyond a total
// of 0 show as 0 at 100%.
TEST(ProgressFormat, WholeTexts) {
  const struct {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double rate;
    const char* text;
  } cases[] = {
      {3'200'000'000, 10'400'000'000, 48'000'000,
       "Downloading model\u2026 3.2 / 10.4 GB (30%) \u00b7 48 MB/s \u00b7 2m30s left"},
      {0, 10'400'000'000, 0, "Downloading model\u2026 0.0 / 10.4 GB (0%)"},
      {0, std::nullopt, 0, "Downloading model\u2026 0 B"},
      {1'200'000'000, std::nullopt, 48'000'000, "Downloading model\u2026 1.2 GB \u00b7 48 MB/s"},
      {10'400'000'000, 10'400'000'000, 48'000'000, "Downloading model\u2026 10.4 / 10.4 GB (100%) \u00b7 48 MB/s"},
      {10'399'999'999, 10'400'000'000, 0, "Downloading model\u2026 10.4 / 10.4 GB (99%)"},
      {5, 0, 0, "Downloading model\u2026 0 / 0 B (100%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_progress("model", c.done, c.total, c.rate), c.text);
  }
}

// The clock is the field now_, which tests set by hand. Each text the reporter emits is recorded
// together with the time it was sent.
class ReporterTest : public ::testing::Test {
 protected:
  double now_ = 100.0;
  std::vector<std::pair<double, std::string>> texts_;
  ProgressReporter reporter_{"model", [this](const std::string& t) { texts_.emplace_back(now_, t); },
                             [this] { return now_; }};
};

// 70'000 bytes every 7 ms is 10 MB/s, and the 428 steps cover about 3 s.
TEST_F(ReporterTest, AtMostTenTextsPerSecond) {
  reporter_.start(0, 1'000'000'000);
  // Three seconds of updates every 7 ms at 10 MB/s.
  for (int i = 1; i <= 428; ++i) {
    now_ = 100.0 + i * 0.007;
    reporter_.update(static_cast<std::uint64_t>(i) * 70'000, 1'000'000'000);
  }
  ASSERT_GE(texts_.size(), 25u) << "updates must still come through";
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    std::size_t in_window = 0;
    // Counts the texts in the one-second window that starts at each text's time, so no stretch of
    // one second may hold more than ten.
    for (const auto& [t, text] : texts_) in_window += t >= texts_[i].first && t < texts_[i].first + 1.0;
    EXPECT_LE(in_window, 10u) << "window starting at " << texts_[i].first;
  }
  // This is 0.104 s after the last loop update. 31 MB in 3.1 s is 10 MB/s, and the remaining 969
  // MB take 96.9 s, shown rounded up as 1m37s. 3.1% shows as 3%.
  now_ = 103.1;
  reporter_.update(31'000'000, 1'000'000'000);
  EXPECT_EQ(texts_.back().second, "Downloading model\u2026 0.03 / 1.00 GB (3%) \u00b7 10 MB/s \u00b7 1m37s left");
}

// start emits at once, even with no known total. The update 0.1 s later passes the throttle, and
// finish emits although no time has passed since.
TEST_F(ReporterTest, StartReportsResumedBytesAtOnceAndFinishReportsSize) {
  reporter_.start(2'000'000'000, std::nullopt);
  reporter_.update(2'000'001'000, 10'000'000'000);  // same instant: throttled
  now_ += 0.1;
  // 500 MB in 0.1 s is 5 GB/s, and the 7.5 GB left take 1.5 s, shown as 2s.
  reporter_.update(2'500'000'000, 10'000'000'000);
  reporter_.finish(10'000'000'000);
  ASSERT_EQ(texts_.size(), 3u);
  EXPECT_EQ(texts_[0].second, "Downloading model\u2026 2.0 GB");
  // The rate counts this session's bytes only, not the resumed ones.
  EXPECT_EQ(texts_[1].second, "Downloading model\u2026 2.5 / 10.0 GB (25%) \u00b7 5.0 GB/s \u00b7 2s left");
  EXPECT_EQ(texts_[2].second, "Downloaded model (10.0 GB)");
}

}  // namespace
