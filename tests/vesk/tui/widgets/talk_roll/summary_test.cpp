// The turn summary: its text from the host's figures, and its two lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "roll_fixture.hpp"
#include "vesk/tui/widgets/talk_roll/turn_summary.hpp"

namespace talk_roll_test {
namespace {

using vesk::talk_roll::turn_summary_text;

// Each case gives turn_summary_text the elapsed seconds, the tool names in call order, the output
// tokens and the saved cost, and compares the whole string. The cases fix the rules. Under a
// minute, seconds get one decimal, so 59.96 becomes "60.0s" and not "1m00s". From a minute on, the
// time is whole minutes plus two-digit seconds, with no hours. Zero tokens and zero or negative
// savings leave their part out. A repeated tool counts as "x2", in order of first use, and an
// unknown tool keeps its raw name.
TEST(TalkRollSummary, TextFromTheFigures) {
  const struct {
    const char* name;
    double elapsed;
    std::vector<std::string> tools;
    long tokens_out;
    double cost_saved;
    const char* text;
  } cases[] = {
      {"everything", 12.34, {"read_file", "read_file", "bash"}, 1530, 0.0123,
       "12.3s \u00B7 Read x2, Bash \u00B7 1.5k tokens \u00B7 $0.012 saved"},
      {"minutes", 125.9, {}, 0, 0, "2m05s"},
      {"one_minute", 60, {}, 0, 0, "1m00s"},
      {"no_hours", 3600, {}, 0, 0, "60m00s"},
      {"rounds_up_below_a_minute", 59.96, {}, 0, 0, "60.0s"},
      {"tokens_below_a_thousand", 1, {}, 999, 0, "1.0s \u00B7 999 tokens"},
      {"a_thousand_tokens", 1, {}, 1000, 0, "1.0s \u00B7 1.0k tokens"},
      {"savings_round_to_zero", 1, {}, 0, 0.0004, "1.0s \u00B7 $0.000 saved"},
      {"no_savings_when_negative", 1, {}, 0, -2, "1.0s"},
      {"unknown_tool_by_its_name", 0.5, {"list_dir", "list_dir", "list_dir"}, 0, 0, "0.5s \u00B7 list_dir x3"},
      {"order_of_first_use", 2, {"grep", "bash", "grep", "web_search"}, 0, 0, "2.0s \u00B7 Search x2, Bash, WebSearch"},
      // Absurd magnitudes: exact minutes and seconds, every digit.
      {"seconds_of_1e17", 1e17, {}, 0, 0, "1666666666666666m40s"},
      {"seconds_past_64_bits", 0x1p70, {}, 0, 0, "19676527011956855057m04s"},
      {"largest_double", std::numeric_limits<double>::max(), {}, 0, 0,
       "2996155224770526180242123728861739279967842792097416609981957946719287679667142312676492643879447969525674315"
       "8919063744039053554481577363794744591117256252831008318429425213679374248348398221490679311418075855657050763"
       "87281720382469430142655535389137913297103402412052812302953015321664687506733769735414306m08s"},
      {"savings_in_full", 1, {}, 0, 1e70,
       "1.0s \u00B7 $10000000000000000725314363815292351261583744096465219555182101554790400.000 saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(turn_summary_text(c.elapsed, c.tools, c.tokens_out, c.cost_saved), c.text);
  }
  // NaN and infinite elapsed times throw, while the huge finite times above print with every
  // digit.
  EXPECT_THROW(turn_summary_text(std::nan(""), {}, 0, 0), std::invalid_argument);
  EXPECT_THROW(turn_summary_text(std::numeric_limits<double>::infinity(), {}, 0, 0), std::invalid_argument);
}

TEST(TalkRollSummary, StoredAsTextAndDrawnAsTwoLines) {
  auto roll = detached();
  // The 500 in the third argument appears nowhere in the text; the 1530 is what becomes "1.5k
  // tokens".
  roll->append_turn_summary(12.34, {"read_file", "read_file", "bash"}, 500, 1530, 0.0123);
  const std::string text = "12.3s \u00B7 Read x2, Bash \u00B7 1.5k tokens \u00B7 $0.012 saved";
  ASSERT_EQ(roll->_history.size(), 1u);
  EXPECT_EQ(roll->_history[0].kind, "turn_summary");
  EXPECT_EQ(roll->_history[0].payload, (std::vector<std::string>{text}));
  EXPECT_EQ(texts(*roll), (Lines{"", "  " + text}));
  // Only the summary text is dim; the two-space indent before it has no style.
  EXPECT_EQ(style_of(roll->lines()[1], "12.3s"), parse("dim"));
  EXPECT_TRUE(style_at(roll->lines()[1], 0).is_null());
  EXPECT_EQ(roll->_line_counter, 2);
  // A replay draws the same two lines and sets the counter to 2 again rather than adding to it.
  roll->_rerender();
  EXPECT_EQ(texts(*roll), (Lines{"", "  " + text}));
  EXPECT_EQ(roll->_line_counter, 2);
}

}  // namespace
}  // namespace talk_roll_test
