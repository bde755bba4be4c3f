// The transcript's model: history entries stored before they are drawn,
// the line counter, the width rule of write, clear and the replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "roll_fixture.hpp"

namespace talk_roll_test {
namespace {

using vesk::talk_roll::HistoryEntry;

// The counter returns its value before advancing by the count given, one by default: 0 then 1, and
// from 5 with 3 it returns 5 and leaves 8.
TEST(TalkRollModel, LineCounterReturnsTheNextLineAndAdvances) {
  auto roll = detached();
  EXPECT_EQ(roll->_track_lines(), 0);
  EXPECT_EQ(roll->_track_lines(), 1);
  roll->_line_counter = 5;
  EXPECT_EQ(roll->_track_lines(3), 5);
  EXPECT_EQ(roll->_line_counter, 8);
}

TEST(TalkRollModel, EveryOperationStoresItsEntryThenDrawsIt) {
  auto roll = detached();
  roll->append_user("hi");
  roll->append_queued("later");
  roll->append_assistant("plain reply");
  roll->append_tool("bash", "ls");
  roll->append_tool_done("bash", "ls", "3 files");
  roll->append_tool_result("x", true);
  roll->append_tool_result("y");
  roll->append_approval("bash", "rm -rf build");
  roll->append_info("note");
  roll->append_error("bad");
  roll->_spacer();
  roll->append_thinking("why");
  // An empty tool list, so the turn summary stores only its duration.
  roll->append_turn_summary(1.0, {});
  // Payloads are strings: the error flag is stored as "true" or "false", the duration 1.0 as
  // "1.0s", and a spacer has no payload.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"user", {"hi"}},
      {"queued", {"later"}},
      {"assistant", {"plain reply"}},
      {"tool", {"bash", "ls"}},
      {"tool_done", {"bash", "ls", "3 files"}},
      {"tool_result", {"x", "true"}},
      {"tool_result", {"y", "false"}},
      {"approval", {"bash", "rm -rf build"}},
      {"info", {"note"}},
      {"error", {"bad"}},
      {"spacer", {}},
      {"thinking", {"why"}},
      {"turn_summary", {"1.0s"}},
  };
  ASSERT_EQ(roll->_history.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(roll->_history[i].kind, expected[i].first);
    EXPECT_EQ(roll->_history[i].payload, expected[i].second);
  }
  // Every line the renderers fit themselves was counted once.
  EXPECT_EQ(roll->_line_counter, static_cast<int>(roll->lines().size()));
}

TEST(TalkRollModel, ReplayDrawsTheSameLinesAndKeepsTheHistory) {
  RollApp app({80, 24});
  TalkRoll& roll = app.roll();
  roll.append_user("hello");
  roll.append_assistant("Some **bold** text\n\n- one\n- two");
  roll.append_tool("read_file", "a.txt");
  roll.append_tool_result("x", true);
  roll.append_thinking("step one\nstep two", true);
  roll.append_thinking("other");
  roll._spacer();
  roll.append_turn_summary(12.34, {"read_file"}, 0, 1530, 0.0123);
  app.settle();
  const Lines before = texts(roll);
  const auto history = roll._history.size();
  const int counter = roll._line_counter;
  // Copied before the replay so the replay can be shown to rebuild the map exactly.
  const auto map = roll._thinking_line_map;
  roll._rerender();
  EXPECT_EQ(texts(roll), before);
  EXPECT_EQ(roll._history.size(), history);
  EXPECT_EQ(roll._line_counter, counter);
  EXPECT_EQ(roll._thinking_line_map, map);
  // States are keyed by history index: the two thinking entries sit at indices 4 and 5, the first
  // expanded and the second collapsed.
  EXPECT_EQ(roll._thinking_states, (std::map<int, bool>{{4, true}, {5, false}}));
  // The error result is drawn as an error again.
  const auto error_line = std::find(before.begin(), before.end(), "    \u23BF x");
  ASSERT_NE(error_line, before.end());
  EXPECT_EQ(style_of(roll.lines()[static_cast<std::size_t>(error_line - before.begin())], "x"), parse("bold red"));
}

TEST(TalkRollModel, ReplayKeepsTheScrollOffset) {
  RollApp app({40, 8});
  TalkRoll& roll = app.roll();
  for (int i = 0; i < 20; ++i) roll.append_info("note " + std::to_string(i));
  roll.append_thinking("a\nb", true);
  app.settle();
  // Offset 7 is set without animation, so it holds at once, before the replay runs.
  roll.scroll_to(7, false);
  app.settle();
  roll._rerender();
  app.settle();
  EXPECT_EQ(roll.scroll_offset().y, 7);
}

TEST(TalkRollModel, ClearForgetsEverythingButTheStepAndStreamFields) {
  auto roll = detached();
  roll->append_tool("bash", "");
  roll->append_thinking("t");
  roll->stream_token("partial");
  roll->clear();
  EXPECT_TRUE(roll->_history.empty());
  EXPECT_TRUE(roll->_thinking_states.empty());
  EXPECT_TRUE(roll->_thinking_line_map.empty());
  EXPECT_EQ(roll->_line_counter, 0);
  EXPECT_TRUE(roll->lines().empty());
  // The step count of 1 from the one tool call, and the partial stream, outlive clear, and a
  // replay of the empty history draws nothing.
  EXPECT_EQ(roll->_step_count, 1);
  EXPECT_EQ(roll->_stream_text, "partial");
  EXPECT_TRUE(roll->_stream_started);
  roll->_rerender();
  EXPECT_TRUE(roll->lines().empty());
}

TEST(TalkRollModel, ReplaySkipsUnknownKindsAndDrawsSpacersAndRawEntries) {
  auto roll = detached();
  // The unknown kind is skipped without an error; the raw Text is drawn as it is, with no indent,
  // while the info entry brings its own spacer.
  roll->_history.emplace_back("mystery", std::vector<std::string>{"?"});
  roll->_history.emplace_back("spacer");
  roll->_history.push_back(HistoryEntry::make_raw(richtext::Text("raw line")));
  roll->_history.emplace_back("info", std::vector<std::string>{"after"});
  roll->_rerender();
  EXPECT_EQ(texts(*roll), (Lines{"", "raw line", "", "  after"}));
  // The raw line is counted too: spacer, raw line, the info's spacer and its text make 4.
  EXPECT_EQ(roll->_line_counter, 4);
}

TEST(TalkRollModel, AFailingReplayGoesToTheCallerAndLeavesClearWorking) {
  auto roll = detached();
  roll->append_info("kept");
  // The user entry reads a payload element that is missing, which throws out_of_range during the
  // replay.
  roll->_history.emplace_back("user");  // no payload: cannot be drawn
  EXPECT_THROW(roll->_rerender(), std::out_of_range);
  // The replay flag is reset even though the replay threw, so later operations do not act as if a
  // replay were still running.
  EXPECT_FALSE(roll->_rerendering);
  roll->clear();
  EXPECT_TRUE(roll->_history.empty());
}

TEST(TalkRollModel, ReplayCountsToolStepsAgain) {
  auto roll = detached();
  roll->append_tool("bash", "a");
  roll->append_tool("grep", "b");
  roll->append_tool_done("bash", "a", "");
  // Only append_tool adds a step; append_tool_done does not.
  EXPECT_EQ(roll->_step_count, 2);
  roll->_rerender();
  // The replay adds its two tool entries to the current count instead of starting again from zero:
  // 2 + 2 = 4.
  EXPECT_EQ(roll->_step_count, 4);
  roll->reset_steps();
  EXPECT_EQ(roll->_step_count, 0);
}

// A no-wrap text with an ellipsis shows the width it was laid out at.
TEST(TalkRollModel, WriteLaysOutTwoColumnsNarrowerThanTheWidget) {
  const struct {
    int widget_width;  // size().width is two less (padding)
    std::optional<int> caller_width;
    int expected;
  } cases[] = {
      {14, std::nullopt, 78},  // size 12: w = 10 is too narrow, the log's own rule (min_width 78)
      {15, std::nullopt, 11},  // size 13: w = 11
      {82, std::nullopt, 78},  // size 80
      {82, 20, 20},            // the caller's width wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget_width);
    auto roll = detached(c.widget_width);
    richtext::TextOptions cut;
    cut.no_wrap = true;
    cut.overflow = richtext::Overflow::ellipsis;
    tui::WriteOptions options;
    options.width = c.caller_width;
    roll->write(richtext::Text(std::string(100, 'x'), cut), options);
    EXPECT_EQ(roll->lines().front().cell_length(), c.expected);
  }
}

TEST(TalkRollModel, TheHostOptionsCannotTurnWrappingOff) {
  vesk::modules::TalkRollOptions options;
  options.log.wrap = false;
  // The host's wrap = false is overridden and the log still wraps.
  TalkRoll roll(safe(options));
  EXPECT_TRUE(roll.wrap());
}

}  // namespace
}  // namespace talk_roll_test

namespace talk_roll_test {
namespace {

// Resizing the terminal: a view at its end stays at its end (the newest
// line on the last row), one scrolled up keeps the line at its top.
TEST(TalkRollModel, AResizeKeepsTheViewAtItsEndOrItsTopLine) {
  const struct {
    const char* name;
    std::optional<int> top;  // scrolled to this line; none: at the end
    tui::Size to;
  } cases[] = {
      {"at_the_end_smaller", std::nullopt, {100, 20}},
      {"at_the_end_larger", std::nullopt, {100, 30}},
      {"at_the_end_narrower", std::nullopt, {70, 16}},
      {"scrolled_up_smaller", 13, {100, 20}},
      {"scrolled_up_larger", 13, {100, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollApp app({100, 40});
    TalkRoll& roll = app.roll();
    // Eighty entries overflow even the 40-row screen, so every case has room to scroll.
    for (int i = 0; i < 80; ++i) roll.append_info("line " + std::to_string(i));
    app.settle();
    if (c.top) roll.scroll_to(*c.top, false);
    app.settle();
    app.pilot.resize(c.to.width, c.to.height);
    app.settle();
    const std::string screen = app.pilot.screen_text();
    if (c.top) {
      EXPECT_EQ(roll.scroll_offset().y, *c.top);
      // The screen's first row shows the line that was at the top, starting after the single
      // column of padding.
      EXPECT_EQ(screen.substr(0, screen.find('\n')).find(roll.lines()[*c.top].text()), 1u) << screen;
    } else {
      EXPECT_EQ(roll.scroll_offset().y, roll.max_scroll_y());
      // The last row still shows the newest line after the resize.
      EXPECT_NE(screen.substr(screen.rfind('\n')).find("line 79"), std::string::npos) << screen;
    }
  }
}

}  // namespace
}  // namespace talk_roll_test
