// Reasoning blocks: their two forms, the widths they read, and the click
// that toggles them, driven through the pilot with real mouse events.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "richtext/cells.hpp"
#include "roll_fixture.hpp"
#include "tui/test_widgets.hpp"

namespace talk_roll_test {
namespace {

using vesk::talk_roll::HistoryEntry;

// Each line ends in a newline, so the 45-line case checks that the final newline adds no line to
// the count.
std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "thought " + std::to_string(i) + "\n";
  return s;
}

// The expected body of an expanded block: each thought from `from` through `to`, indented four
// spaces.
Lines expanded_body(int from, int to) {
  Lines out;
  for (int i = from; i <= to; ++i) out.push_back("    thought " + std::to_string(i));
  return out;
}

// Takes `a` by value, so braced lists can be chained straight into the cases table.
Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Collapsed, a block is a blank line and one "▶" line. That line is the first line cut to the
// preview width (52 at 80 columns, never under 30, 50 without an App), with trailing spaces
// dropped and "…" added when it is cut or more lines follow. Expanded, a block is a "▼ thinking (N
// lines)" header, then body lines wrapped to fit 70 columns at 80, 40 at 50 and 72 without an App,
// at most 30 of them before a "… +N more lines" line, then a closing blank line.
TEST(TalkRollThinking, BothFormsAtEachWidth) {
  const std::string sixty = std::string(50, 'p') + "  " + std::string(8, 'q');
  const std::string hundred(100, 'z');
  const struct {
    const char* name;
    std::optional<int> screen;  // nullopt: no App
    std::string text;
    bool expanded;
    Lines written;
  } cases[] = {
      {"only_whitespace_draws_nothing", 80, "  \n \n", false, {}},
      {"short_line", 80, "abcde", false, {"", "  \u25B6 abcde"}},
      {"preview_cut_at_52_trailing_spaces_dropped", 80, sixty, false, {"", "  \u25B6 " + std::string(50, 'p') + "\u2026"}},
      {"two_lines_count_one", 80, "a\nb", false, {"", "  \u25B6 a\u2026  (+1 lines)"}},
      {"preview_floor_30", 50, std::string(40, 'x'), false, {"", "  \u25B6 " + std::string(30, 'x') + "\u2026"}},
      {"preview_without_app_50", std::nullopt, std::string(60, 'x'), false,
       {"", "  \u25B6 " + std::string(50, 'x') + "\u2026"}},
      {"expanded_one_line", 80, "short", true, {"", "  \u25BC thinking (1 lines)", "    short", ""}},
      {"expanded_blank_line_inside", 80, "a\n\nb", true, {"", "  \u25BC thinking (3 lines)", "    a", "", "    b", ""}},
      {"expanded_45_lines",
       80,
       numbered_lines(45),
       true,
       concat(concat({"", "  \u25BC thinking (45 lines)"}, expanded_body(1, 30)), {"    \u2026 +15 more lines", ""})},
      {"expanded_long_word_at_80", 80, hundred, true,
       {"", "  \u25BC thinking (1 lines)", "    " + std::string(66, 'z'), "    " + std::string(34, 'z'), ""}},
      {"expanded_wrap_floor_40", 50, hundred, true,
       {"", "  \u25BC thinking (1 lines)", "    " + std::string(36, 'z'), "    " + std::string(36, 'z'),
        "    " + std::string(28, 'z'), ""}},
      {"expanded_without_app_72", std::nullopt, hundred, true,
       {"", "  \u25BC thinking (1 lines)", "    " + std::string(68, 'z'), "    " + std::string(32, 'z'), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A nullopt screen leaves the widget without an App, which selects the fallback widths.
    RollOnScreen on(c.screen);
    RecordingRoll* roll = on.roll;
    roll->append_thinking(c.text, c.expanded);
    EXPECT_EQ(roll->written, c.written);
    EXPECT_EQ(roll->_history.size(), 1u);
    // The expanded flag is kept under the history index even for a whitespace-only block that
    // draws nothing; the line map gets an entry only when a header is drawn.
    EXPECT_EQ(roll->_thinking_states, (std::map<int, bool>{{0, c.expanded}}));
    EXPECT_EQ(roll->_thinking_line_map.size(), c.written.empty() ? 0u : 1u);
    EXPECT_EQ(roll->_line_counter, static_cast<int>(c.written.size()));
    // Cleared so the comparison below sees only what the replay writes.
    roll->written.clear();
    roll->_rerender();
    EXPECT_EQ(roll->written, c.written) << "a replay draws the block the same way";
  }
}

TEST(TalkRollThinking, Styles) {
  RollApp app({80, 10});
  TalkRoll& roll = app.roll();
  roll.append_thinking("first\nsecond");
  roll.append_thinking("body", true);
  const auto& l = roll.lines();
  EXPECT_EQ(style_of(l[1], "\u25B6"), parse("cyan"));
  EXPECT_EQ(style_of(l[1], "first"), parse("dim italic"));
  EXPECT_EQ(style_of(l[1], "(+1"), parse("dim cyan"));
  EXPECT_EQ(style_of(l[3], "\u25BC"), parse("cyan"));
  EXPECT_EQ(style_of(l[3], "thinking"), parse("dim italic cyan"));
  EXPECT_EQ(style_of(l[4], "body"), parse("dim italic"));
}

TEST(TalkRollThinking, TheBlockKnowsItsHistoryIndex) {
  auto roll = detached();
  for (int i = 0; i < 4; ++i) roll->append_info("i");
  // The four info entries take history indices 0 to 3, so this block is index 4. The line map goes
  // from the display line of its header to that index.
  roll->append_thinking("why", true);
  EXPECT_EQ(roll->_thinking_states, (std::map<int, bool>{{4, true}}));
  ASSERT_EQ(roll->_thinking_line_map.size(), 1u);
  EXPECT_EQ(roll->_thinking_line_map.begin()->second, 4);
  EXPECT_EQ(roll->lines()[static_cast<std::size_t>(roll->_thinking_line_map.begin()->first)].text(),
            "  \u25BC thinking (1 lines)");
}

// A click is a press and release on one line; the pilot sends both.
struct ClickCase {
  const char* name;
  int offset;  // content lines from the header
  bool toggles;
};

TEST(TalkRollThinking, AClickWithinTwoLinesOfTheHeaderToggles) {
  const ClickCase cases[] = {
      {"on_header", 0, true},    {"one_above", -1, true}, {"two_above", -2, true}, {"one_below", 1, true},
      {"two_below", 2, true},    {"three_above", -3, false}, {"three_below", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollApp app({60, 30});
    TalkRoll& roll = app.roll();
    for (int i = 0; i < 3; ++i) roll.append_info("before " + std::to_string(i));  // lines 0..5
    roll.append_thinking("line one\nline two");                                    // header at 7
    for (int i = 0; i < 3; ++i) roll.append_info("after " + std::to_string(i));
    app.settle();
    ASSERT_EQ(roll._thinking_line_map, (std::map<int, int>{{7, 3}}));
    // The 30-row screen holds all fourteen lines, so the view is not scrolled and a content line
    // is the widget row.
    app.pilot.click(app.screen_x(4), app.screen_y(7 + c.offset));
    EXPECT_EQ(roll._thinking_states.at(3), c.toggles);
    EXPECT_EQ(roll.lines()[7].text(), c.toggles ? "  \u25BC thinking (2 lines)" : "  \u25B6 line one\u2026  (+1 lines)");
    // The toggle repainted the screen.
    EXPECT_NE(app.pilot.screen_text().find(c.toggles ? "\u25BC thinking" : "\u25B6 line one"), std::string::npos);
    EXPECT_EQ(roll._thinking_line_map.size(), 1u);
    // The press and release on one spot toggle the block without leaving a selection behind.
    EXPECT_TRUE(roll.get_selection().empty());
  }
}

TEST(TalkRollThinking, OfTwoHeadersInReachTheUpperOneToggles) {
  RollApp app({60, 20});
  TalkRoll& roll = app.roll();
  roll.append_thinking("upper");  // header at 1
  roll.append_thinking("lower");  // header at 3
  app.settle();
  // Row 2 is one line below the upper header and one above the lower, so both are within reach;
  // only the upper block is expanded.
  app.pilot.click(app.screen_x(2), app.screen_y(2));
  EXPECT_EQ(roll._thinking_states, (std::map<int, bool>{{0, true}, {1, false}}));
  // Rebuilt with fresh line numbers: one entry per drawn block.
  EXPECT_EQ(roll._thinking_line_map, (std::map<int, int>{{1, 0}, {5, 1}}));
}

// Headers are found where the log shows them, also after messages the
// log folded onto several lines (the line counter counts those once).
TEST(TalkRollThinking, HeadersBelowFoldedMessagesAreStillFound) {
  RollApp app({40, 30});
  TalkRoll& roll = app.roll();
  for (int i = 0; i < 3; ++i) roll.append_user(std::string(100, 'u'));  // 3 display lines each
  roll.append_thinking("deep thought");
  app.settle();
  const int header = roll._thinking_line_map.begin()->first;
  // At this width each 100-character user message folds to three display lines, so the line
  // counter falls behind the displayed lines, as the next check shows. The click at the header's
  // displayed row must still toggle history index 3.
  EXPECT_EQ(roll.lines()[static_cast<std::size_t>(header)].text(), "  \u25B6 deep thought");
  EXPECT_LT(roll._line_counter, static_cast<int>(roll.lines().size()));
  app.pilot.click(app.screen_x(3), app.screen_y(header));
  EXPECT_TRUE(roll._thinking_states.at(3));
}

// Entries added before the widget is on screen are drawn again at its
// first size, so their headers are found where they are shown.
TEST(TalkRollThinking, EntriesAddedBeforeTheFirstLayoutAreFoundWhereTheyShow) {
  tui::Pilot pilot({50, 30});
  // The widget is filled while still detached. The shared holder gives it to the screen factory,
  // which moves it out when the pilot starts the screen.
  auto early = std::make_unique<TalkRoll>(quiet_options());
  early->append_assistant("A reply with `code` in it, long enough to wrap at the narrow width of this screen.");
  early->append_user(std::string(150, 'u'));
  early->append_thinking("early thought");
  auto holder = std::make_shared<std::unique_ptr<tui::Widget>>(std::move(early));
  pilot.app().install_screen("s", [holder] {
    return std::make_unique<tui::testing::TestScreen>([holder] { return tui::testing::kids(std::move(*holder)); });
  });
  pilot.start("s");
  auto& roll = pilot.app().screen().query_one<TalkRoll>("TalkRoll");
  ASSERT_EQ(roll._thinking_line_map.size(), 1u);
  const int header = roll._thinking_line_map.begin()->first;
  EXPECT_EQ(roll.lines()[static_cast<std::size_t>(header)].text(), "  \u25B6 early thought");
  // Without the RollApp helpers, the header's screen row comes from the content region and the
  // scroll offset. The block is history index 2, after the assistant and user entries.
  pilot.click(roll.content_region().x + 3, roll.content_region().y + header - roll.scroll_offset().y);
  EXPECT_TRUE(roll._thinking_states.at(2));
}

TEST(TalkRollThinking, AMarkerAwayFromAnyHeaderTogglesTheLowestBlockWithAState) {
  RollApp app({60, 30});
  TalkRoll& roll = app.roll();
  roll.append_thinking("   ");  // index 0: a state, but nothing drawn
  roll.append_thinking("real block");
  for (int i = 0; i < 4; ++i) roll.append_info("filler");
  roll.append_user("what does \u25BC mean?");
  app.settle();
  const int user_line = static_cast<int>(roll.lines().size()) - 1;
  app.pilot.click(app.screen_x(0), app.screen_y(user_line));
  EXPECT_EQ(roll._thinking_states, (std::map<int, bool>{{0, true}, {1, false}}));
}

TEST(TalkRollThinking, AMarkerWithNoStatesExpandsTheFirstReasoningEntry) {
  RollApp app({60, 30});
  TalkRoll& roll = app.roll();
  // A history filled by other means than append_thinking.
  roll._history.emplace_back("info", std::vector<std::string>{"x"});
  roll._history.emplace_back("thinking", std::vector<std::string>{"restored"});
  for (int i = 0; i < 4; ++i) roll._history.emplace_back("info", std::vector<std::string>{"filler"});
  roll._history.emplace_back("info", std::vector<std::string>{"\u25B6 see above"});
  roll._rerender();
  app.settle();
  ASSERT_TRUE(roll._thinking_states.empty());
  app.pilot.click(app.screen_x(3), app.screen_y(static_cast<int>(roll.lines().size()) - 1));
  EXPECT_EQ(roll._thinking_states, (std::map<int, bool>{{1, true}}));
  EXPECT_EQ(roll.lines()[3].text(), "  \u25BC thinking (1 lines)");
}

TEST(TalkRollThinking, AClickNearNothingChangesNothing) {
  RollApp app({60, 20});
  TalkRoll& roll = app.roll();
  roll.append_thinking("far away");
  for (int i = 0; i < 5; ++i) roll.append_info("filler");
  app.settle();
  const Lines before = texts(roll);
  app.pilot.click(app.screen_x(1), app.screen_y(11));
  app.pilot.click(app.screen_x(1), app.screen_y(18));  // below the last line
  EXPECT_EQ(texts(roll), before);
  EXPECT_FALSE(roll._thinking_states.at(0));
}

TEST(TalkRollThinking, AFailedRedrawAfterAClickIsSwallowed) {
  RollApp app({60, 20});
  TalkRoll& roll = app.roll();
  roll.append_thinking("block");
  roll._history.emplace_back("tool");  // no payload: a replay fails here
  app.settle();
  // The click flips the state and then the replay fails. The failure must not reach the app's
  // error, and the replay flag must be cleared again.
  app.pilot.click(app.screen_x(3), app.screen_y(1));
  EXPECT_TRUE(app.pilot.app().error().empty()) << app.pilot.app().error();
  EXPECT_TRUE(roll._thinking_states.at(0)) << "the flag flipped before the failure stays flipped";
  EXPECT_FALSE(roll._rerendering);
}

TEST(TalkRollThinking, ExpandedBlocksStayExpandedAcrossReplays) {
  RollApp app({80, 20});
  TalkRoll& roll = app.roll();
  roll.append_thinking("open", true);
  roll.append_thinking("shut");
  // Each replay redraws from _thinking_states, so after two of them the open block still shows its
  // body and the map keeps the same keys.
  roll._rerender();
  roll._rerender();
  EXPECT_EQ(texts(roll), (Lines{"", "  \u25BC thinking (1 lines)", "    open", "", "", "  \u25B6 shut"}));
  EXPECT_EQ(roll._thinking_line_map, (std::map<int, int>{{1, 0}, {5, 1}}));
}

}  // namespace
}  // namespace talk_roll_test
