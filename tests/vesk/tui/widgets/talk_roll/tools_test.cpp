// Tool calls, their results and results that are diffs.
#include <gtest/gtest.h>

#include "roll_fixture.hpp"

namespace talk_roll_test {
namespace {

using vesk::talk_roll::_is_diff;

// Fifty 'a' then fifty 'b', so the 60-character cut of a started call keeps ten 'b' while the
// 40-character cut of a finished call keeps only 'a', which tells the two limits apart.
const std::string k100 = std::string(50, 'a') + std::string(50, 'b');

// Spaces-only arguments still draw empty parentheses, but empty arguments draw none; a lone CR in
// arguments is drawn as the visible U+240D symbol, while CR LF and LF each collapse to one space;
// "Bash" with a capital is shown unchanged rather than mapped.
TEST(TalkRollTools, CallLinesShowTheDisplayNameAndAPreviewOfTheArguments) {
  const struct {
    const char* name;
    std::string tool, args;
    std::string started;
    std::string done;  // with the summary "ok"
  } cases[] = {
      {"known_tool_trimmed_args", "bash", "ls -la\n", "  \u25CF Bash(ls -la)", "  \u2713 Bash(ls -la)  ok"},
      {"unknown_tool", "list_dir", "src", "  \u25CF list_dir(src)", "  \u2713 list_dir(src)  ok"},
      {"spaces_only_args", "grep", "   ", "  \u25CF Search()", "  \u2713 Search()  ok"},
      {"no_args", "glob", "", "  \u25CF Glob", "  \u2713 Glob  ok"},
      {"line_breaks_become_spaces", "edit_file", "a\nb", "  \u25CF Update(a b)", "  \u2713 Update(a b)  ok"},
      {"cr_lf_is_one_space", "bash", "ls\r\n-la", "  \u25CF Bash(ls -la)", "  \u2713 Bash(ls -la)  ok"},
      {"lone_cr_is_shown", "bash", "ls\r-la", "  \u25CF Bash(ls\u240D-la)", "  \u2713 Bash(ls\u240D-la)  ok"},
      {"long_args_cut_60_and_40", "web_fetch", k100, "  \u25CF WebFetch(" + k100.substr(0, 60) + ")",
       "  \u2713 WebFetch(" + k100.substr(0, 40) + ")  ok"},
      {"case_sensitive_lookup", "Bash", "", "  \u25CF Bash", "  \u2713 Bash  ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh 160-column app so lines from one case never reach the next and no
    // call line is cut for width.
    RollApp app({160, 10});
    TalkRoll& roll = app.roll();
    roll.append_tool(c.tool, c.args);
    roll.append_tool_done(c.tool, c.args, "ok");
    EXPECT_EQ(texts(roll), (Lines{c.started, c.done}));
  }
}

// The 70-character summary also checks the 60-character summary limit; the connector glyph, name
// and argument preview each carry their own style on both the started and the done line.
TEST(TalkRollTools, CallLineStyles) {
  auto roll = detached(120);
  roll->append_tool("read_file", "a.txt");
  roll->append_tool_done("read_file", "a.txt", std::string(70, 's'));
  const auto& start = roll->lines()[0];
  EXPECT_EQ(style_of(start, "\u25CF"), parse("bold #5f87ff"));
  EXPECT_EQ(style_of(start, "Read"), parse("bold #5f87ff"));
  EXPECT_EQ(style_of(start, "(a.txt)"), parse("dim"));
  const auto& done = roll->lines()[1];
  EXPECT_EQ(style_of(done, "\u2713"), parse("bold #32cd32"));
  EXPECT_EQ(style_of(done, "(a.txt)"), parse("#32cd32"));
  EXPECT_EQ(style_of(done, "sss"), parse("dim #32cd32"));
  // The summary is cut at 60 characters, the line is not wrapped.
  EXPECT_EQ(done.text(), "  \u2713 Read(a.txt)  " + std::string(60, 's'));
  // One append_tool followed by its append_tool_done leaves _step_count at 1.
  EXPECT_EQ(roll->_step_count, 1);
}

// Only a done line is appended, with no started line, and it must stay a single line cut to the
// log width minus two.
TEST(TalkRollTools, AFinishedCallTooWideForTheLogEndsInAnEllipsis) {
  RollApp app({40, 10});
  TalkRoll& roll = app.roll();
  roll.append_tool_done("bash", std::string(40, 'x'), std::string(60, 'y'));
  ASSERT_EQ(roll.lines().size(), 1u);
  EXPECT_EQ(roll.lines()[0].cell_length(), roll.size().width - 2);
  // The last three bytes are taken because U+2026 is three bytes in UTF-8.
  EXPECT_EQ(roll.lines()[0].text().substr(roll.lines()[0].text().size() - 3), "\u2026");
}

// Empty or whitespace-only results draw nothing; every shown line but the last uses the U+2502
// connector and the last uses U+23BF; at most six lines are shown, so ten lines give six plus a
// notice of 10 - 6 = 4 more.
TEST(TalkRollTools, ResultPreviewWithConnectorsAndAMoreLinesNotice) {
  auto numbered = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  };
  const std::string wide(150, 'w');
  const struct {
    const char* name;
    std::string result;
    Lines expected;
  } cases[] = {
      {"empty", "", {}},
      {"whitespace_only", " \n\t\n ", {}},
      {"one_line", "only\n", {"    \u23BF only"}},
      {"three_lines", numbered(3), {"    \u2502 line 1", "    \u2502 line 2", "    \u23BF line 3"}},
      {"six_lines_no_notice",
       numbered(6),
       {"    \u2502 line 1", "    \u2502 line 2", "    \u2502 line 3", "    \u2502 line 4", "    \u2502 line 5",
        "    \u23BF line 6"}},
      {"ten_lines",
       numbered(10),
       {"    \u2502 line 1", "    \u2502 line 2", "    \u2502 line 3", "    \u2502 line 4", "    \u2502 line 5",
        "    \u23BF line 6", "      \u2026 +4 more lines"}},
      {"long_line_cut_at_120", wide, {"    \u23BF " + std::string(120, 'w')}},
      {"line_boundaries_of_every_kind", "a\r\nb\rc\u2028d", {"    \u2502 a", "    \u2502 b", "    \u2502 c", "    \u23BF d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollApp app({160, 10});
    TalkRoll& roll = app.roll();
    // Unlike call arguments, a lone CR inside a result splits lines, as do CR LF and U+2028.
    roll.append_tool_result(c.result);
    EXPECT_EQ(texts(roll), c.expected);
    // The counter includes the notice line, so the ten-line case expects 7.
    EXPECT_EQ(roll._line_counter, static_cast<int>(c.expected.size()));
  }
}

// Seven result lines make index 5 the last shown line and index 6 the notice.
TEST(TalkRollTools, ResultStyles) {
  auto roll = detached();
  roll->append_tool_result("a\nb\nc\nd\ne\nf\ng");
  EXPECT_EQ(style_of(roll->lines()[0], "\u2502"), parse("dim #5f87ff"));
  EXPECT_EQ(style_of(roll->lines()[0], "a"), parse("dim"));
  EXPECT_EQ(style_of(roll->lines()[5], "\u23BF"), parse("dim #5f87ff"));
  EXPECT_EQ(style_of(roll->lines()[6], "more"), parse("dim italic"));
}

// An error result counts as one line even when its text holds a line break, and it is cut to 200
// characters before splitting, so "x\n" plus 300 'e' keeps 198 'e'.
TEST(TalkRollTools, ErrorResultsShowTheirStartInRed) {
  const struct {
    const char* name;
    std::string result;
    Lines expected;
  } cases[] = {
      {"boom", "boom", {"    \u23BF boom"}},
      {"empty_still_draws_the_connector", "", {"    \u23BF "}},
      {"cut_at_200_line_breaks_kept", "x\n" + std::string(300, 'e'), {"    \u23BF x", std::string(198, 'e')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollApp app({220, 10});
    TalkRoll& roll = app.roll();
    roll.append_tool_result(c.result, true);
    EXPECT_EQ(texts(roll), c.expected);
    EXPECT_EQ(roll._line_counter, 1);
    // The indent before the connector stays dim; the red check is skipped for the empty case
    // because there is no result text to style.
    EXPECT_EQ(style_at(roll.lines()[0], 0), parse("dim"));
    if (!c.result.empty()) {
      EXPECT_EQ(style_at(roll.lines()[0], 8), parse("bold red"));
    }
  }
}

// Leading whitespace is trimmed before the first ten lines are scanned; "- " bullet lines count as
// markers, so a three-item list passes, and two markers are not enough.
TEST(TalkRollDiff, DetectionLooksForThreeMarkersInTheFirstTenLines) {
  const std::string ten_plain = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n";
  const struct {
    const char* name;
    std::string text;
    bool diff;
  } cases[] = {
      {"two_markers_of_ten", "+a\n-b\nc\nd\ne\nf\ng\nh\ni\nj", false},
      {"headers_alone", "--- a\n+++ b\n@@ -1 +1 @@", true},
      {"markers_after_line_ten", ten_plain + "+x\n-y\n@@ z", false},
      {"bullet_list", "- one\n- two\n- three", true},
      {"diff_command_line", "diff --git a b\nindex 1..2\n--- a\n+++ b", true},
      {"leading_whitespace_trimmed", "\n\n  +a\n-b\n+c", true},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_is_diff(c.text), c.diff);
  }
}

// Removed lines take old-side numbers and added lines new-side numbers, so both "b" and "c" show
// 11, and context "d" follows at 12.
TEST(TalkRollDiff, AHunkIsNumberedAndColouredPerLine) {
  auto roll = detached();
  roll->append_tool_result("--- a/f.py\n+++ b/f.py\n@@ -10,3 +10,3 @@ def f():\n a\n-b\n+c\n d\n");
  EXPECT_EQ(texts(*roll), (Lines{"    \u23BF Added 1 line, removed 1 line", "      10   a", "      11 - b",
                                 "      11 + c", "      12   d"}));
  const auto& l = roll->lines();
  EXPECT_EQ(style_of(l[0], "\u23BF"), parse("dim #5f87ff"));
  EXPECT_EQ(style_of(l[0], "Added"), parse("dim"));
  EXPECT_EQ(style_of(l[1], "10"), parse("dim"));
  EXPECT_EQ(style_of(l[1], "a"), parse("dim"));
  EXPECT_EQ(style_of(l[2], "11"), parse("dim red"));
  EXPECT_EQ(style_of(l[2], "- "), parse("bold red"));
  EXPECT_EQ(style_of(l[2], "b"), parse("red"));
  EXPECT_EQ(style_of(l[3], "11"), parse("dim #32cd32"));
  EXPECT_EQ(style_of(l[3], "+ "), parse("bold #32cd32"));
  EXPECT_EQ(style_of(l[3], "c"), parse("#32cd32"));
  // Five counted lines: the summary plus four body lines.
  EXPECT_EQ(roll->_line_counter, 5);
}

// Without a hunk header numbering starts at 0; in the blank-context case the blank line takes new
// number 7 unseen, so " x" shows 8 and "+y" 9; the notice of 5 equals the nine input lines,
// headers included, less the four drawn; numbers sit right-aligned and widen past four digits; a
// header without numbers leaves the counters running, so "b" follows "a" at 5.
TEST(TalkRollDiff, SummaryBodyAndNoticeCases) {
  const struct {
    const char* name;
    std::string diff;
    Lines expected;
  } cases[] = {
      {"removed_alone_is_lower_case", "@@ -1 +1 @@\n-a\n-b", {"    \u23BF removed 2 lines", "       1 - a", "       2 - b"}},
      {"bullets_are_removed_lines",
       "- one\n- two\n- three",
       {"    \u23BF removed 3 lines", "       0 -  one", "       1 -  two", "       2 -  three"}},
      {"only_headers_no_changes", "--- a\n+++ b\n@@", {"    \u23BF no changes"}},
      {"blank_context_advances_without_drawing",
       "@@ -5 +7 @@\n-q\n \n x\n+y",
       {"    \u23BF Added 1 line, removed 1 line", "       5 - q", "       8   x", "       9 + y"}},
      {"six_changes_four_shown",
       "--- a\n+++ b\n@@ -1 +1 @@\n+1\n+2\n+3\n+4\n+5\n+6",
       {"    \u23BF Added 6 lines", "       1 + 1", "       2 + 2", "       3 + 3", "       4 + 4",
        "      \u2026 +5 more lines"}},
      {"exactly_four_no_notice",
       "@@ -1 +1 @@\n+1\n+2\n-3\n-4",
       {"    \u23BF Added 2 lines, removed 2 lines", "       1 + 1", "       2 + 2", "       1 - 3", "       2 - 4"}},
      {"five_digit_numbers_widen", "@@ -12345 +12345 @@\n-a\n+b\n c",
       {"    \u23BF Added 1 line, removed 1 line", "    12345 - a", "    12345 + b", "    12346   c"}},
      {"header_without_numbers_keeps_them", "@@ -3 +4 @@\n+a\n@@ nothing @@\n+b\n+c",
       {"    \u23BF Added 3 lines", "       4 + a", "       5 + b", "       6 + c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto roll = detached();
    roll->append_tool_result(c.diff);
    EXPECT_EQ(texts(*roll), c.expected);
    // Summary, four body lines and a notice make six, the most any diff may draw.
    EXPECT_LE(roll->lines().size(), 6u);
  }
}

}  // namespace
}  // namespace talk_roll_test
