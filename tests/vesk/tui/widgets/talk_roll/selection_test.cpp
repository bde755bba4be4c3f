// Mouse selection, its highlight on the painted screen, and the clipboard
// copy (a device file stands in for the terminal, a stub for pbcopy), all
// driven through the pilot with real mouse events.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "roll_fixture.hpp"
#include "tui/screen_expect.hpp"
#include "vesk/host/stub_path.hpp"
#include "vesk/tui/widgets/talk_roll/clipboard.hpp"

namespace talk_roll_test {
namespace {

using vesk::talk_roll::osc52_sequence;
using vesk::talk_roll::SelRange;

const richtext::Color kHighlight = richtext::Color::parse("#264f78");

const Lines kLines = {
    "line zero  abcdefghij", "line one   abcdefghij", "line two   abcdefghij", "line three abcdefghij",
    "line four  abcdefghij", "line five  abcdefghij", "line six   abcdefghij", "line seven abcdefghij",
};

// A transcript of known lines, its clipboard device a file, copy failures
// recorded.
struct Selecting {
  explicit Selecting(tui::Size size = {40, 12}, int top_rows = 0, bool device_exists = true)
      : dir("qm-clip"), device(dir.path() / (device_exists ? "tty" : "missing/tty")) {
    if (device_exists) qm_test::write_text(device, "");
    vesk::modules::TalkRollOptions options;
    options.clipboard_device = device.string();
    options.on_copy_failed = [this](const std::string& why) { failures.push_back(why); };
    app = std::make_unique<RollApp>(size, options, top_rows);
    for (std::size_t i = 0; i < kLines.size(); ++i) {
      richtext::Text line;
      line.append(kLines[i], i == 5 ? "bold red" : "");
      roll().write(line);
    }
    app->settle();
  }
  TalkRoll& roll() const { return app->roll(); }
  // A drag in the widget's own coordinates (column, visible row).
  void drag(int x0, int y0, int x1, int y1) {
    app->pilot.drag(app->screen_x(x0), app->screen_y(y0), app->screen_x(x1), app->screen_y(y1));
  }
  bool lit(int x, int y) const {
    return app->pilot.style_at(app->screen_x(x), app->screen_y(y)).bgcolor() == kHighlight;
  }
  std::string clipboard() const { return qm_test::read_text(device); }

  qm_test::TempDir dir;
  std::filesystem::path device;
  Lines failures;
  std::unique_ptr<RollApp> app;
};

TEST(TalkRollSelection, ADragUpwardsSelectsCopiesAndHighlights) {
  Selecting s;
  s.drag(10, 5, 3, 2);
  EXPECT_EQ(s.roll()._sel_range(), (SelRange{2, 3, 5, 10}));
  const std::string expected = "e two   abcdefghij\nline three abcdefghij\nline four  abcdefghij\nline five ";
  EXPECT_EQ(s.roll().get_selection(), expected);
  EXPECT_EQ(s.roll()._selected_text, expected);
  EXPECT_EQ(s.clipboard(), osc52_sequence(expected));
  EXPECT_TRUE(s.failures.empty());

  // Painted: the first line from column 3 to the view's right edge, the
  // lines between whole, the last up to column 10.
  const int view = s.roll().scrollable_size().width;
  for (int x = 0; x < view; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(s.lit(x, 1), false);
    EXPECT_EQ(s.lit(x, 2), x >= 3);
    EXPECT_EQ(s.lit(x, 3), true);
    EXPECT_EQ(s.lit(x, 4), true);
    EXPECT_EQ(s.lit(x, 5), x < 10);
    EXPECT_EQ(s.lit(x, 6), false);
  }
  // A selected cell loses its own colour and attributes; the others keep theirs.
  const auto selected = s.app->pilot.style_at(s.app->screen_x(2), s.app->screen_y(5));
  const auto unselected = s.app->pilot.style_at(s.app->screen_x(12), s.app->screen_y(5));
  EXPECT_EQ(unselected.color(), parse("red").color());
  EXPECT_TRUE(unselected.bold());
  EXPECT_NE(selected.color(), parse("red").color());
  EXPECT_FALSE(selected.bold());
  // The scrollbar column is not part of the view.
  EXPECT_NE(s.app->pilot.style_at(s.app->pilot.app().size().width - 1, 3).bgcolor(), kHighlight);
}

TEST(TalkRollSelection, GesturesAndWhatTheyLeave) {
  const struct {
    const char* name;
    int x0, y0, x1, y1;
    std::string selection;  // get_selection afterwards
    bool copied;
  } cases[] = {
      {"two_columns_is_a_click", 4, 1, 6, 1, "", false},
      {"three_columns_is_a_selection", 4, 1, 7, 1, " on", true},
      {"backwards_on_one_line", 7, 1, 4, 1, " on", true},
      {"same_column_two_lines", 4, 1, 4, 2, " one   abcdefghij\nline", true},
      {"past_the_last_line", 15, 6, 3, 11, "efghij\nline seven abcdefghij", true},
      {"past_the_end_of_a_line", 18, 0, 30, 0, "hij", true},
      {"spaces_with_a_letter_are_copied", 9, 0, 12, 0, "  a", true},
      {"only_spaces_are_kept_not_copied", 8, 2, 11, 2, "   ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Selecting s;
    s.drag(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(s.roll().get_selection(), c.selection);
    EXPECT_EQ(s.clipboard(), c.copied ? osc52_sequence(c.selection) : "");
    EXPECT_FALSE(s.roll()._selecting);
  }
}

TEST(TalkRollSelection, AClickOnASelectionRemovesItsHighlight) {
  Selecting s;
  s.drag(2, 1, 8, 3);
  ASSERT_TRUE(s.lit(5, 2));
  s.app->pilot.click(s.app->screen_x(5), s.app->screen_y(2));
  EXPECT_FALSE(s.roll()._sel_start.has_value());
  EXPECT_EQ(s.roll().get_selection(), "");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_FALSE(s.lit(x, y)) << x << "," << y;
}

TEST(TalkRollSelection, TheHighlightFollowsItsLinesWhenTheViewScrolls) {
  Selecting s({40, 5});
  s.roll().scroll_to(0, false);
  s.app->settle();
  s.drag(0, 1, 5, 2);  // content lines 1 and 2
  ASSERT_TRUE(s.lit(0, 1));
  s.app->pilot.scroll(s.app->screen_x(3), s.app->screen_y(2), tui::Pilot::Wheel::down);
  ASSERT_EQ(s.roll().scroll_offset().y, 3);
  EXPECT_EQ(s.roll()._sel_range(), (SelRange{1, 0, 2, 5}));
  for (int y = 0; y < 5; ++y) EXPECT_FALSE(s.lit(0, y)) << y;
  s.roll().scroll_to(1, false);
  s.app->settle();
  EXPECT_TRUE(s.lit(0, 0));
  EXPECT_TRUE(s.lit(4, 1));
  EXPECT_FALSE(s.lit(5, 1));
  // Dragging after a scroll counts content lines, not rows.
  s.drag(0, 0, 4, 0);
  EXPECT_EQ(s.roll().get_selection(), "line");
  EXPECT_EQ(s.roll()._sel_range(), (SelRange{1, 0, 1, 4}));
}

// Left of the first column (the padding, or a captured drag outside the
// widget) counts as the first column; above the first line, as line 0.
TEST(TalkRollSelection, PositionsOutsideTheTextAreClamped) {
  Selecting s({40, 12}, /*top_rows=*/2);
  const int left_edge = s.roll().region().x;  // the padding column
  s.app->pilot.drag(left_edge, s.app->screen_y(3), s.app->screen_x(4), s.app->screen_y(3));
  EXPECT_EQ(s.roll().get_selection(), "line");
  EXPECT_EQ(s.roll()._sel_start->x, 0);
  // Up past the widget's top, into the bar above it.
  s.app->pilot.drag(s.app->screen_x(5), s.app->screen_y(1), s.app->screen_x(3), 0);
  EXPECT_EQ(s.roll()._sel_range()->y1, -2);
  EXPECT_EQ(s.roll().get_selection(), "line zero  abcdefghij\nline ");
  EXPECT_TRUE(s.lit(0, 0));
  EXPECT_TRUE(s.lit(30, 0)) << "lines above the other end are highlighted whole";
  EXPECT_FALSE(s.lit(5, 1));
  EXPECT_TRUE(s.app->pilot.app().error().empty());
}

TEST(TalkRollSelection, ColumnsAreTheCellsUnderThePointer) {
  Selecting s;
  s.roll().write(richtext::Text("\u4e2d\u6587 abc"));  // line 8: two wide characters
  s.app->settle();
  s.drag(2, 8, 6, 8);  // the cells of "文", the space and "a"
  EXPECT_EQ(s.roll().get_selection(), "\u6587 a");
  EXPECT_FALSE(s.lit(0, 8));
  EXPECT_TRUE(s.lit(2, 8));
  EXPECT_TRUE(s.lit(5, 8));
  EXPECT_FALSE(s.lit(6, 8));
}

TEST(TalkRollSelection, WithoutADeviceTheTextGoesToPbcopy) {
  qm_test::StubPath stubs(/*only=*/true);
  qm_test::TempDir out("qm-pbcopy");
  stubs.add("pbcopy", "/bin/cat > '" + (out.path() / "clip").string() + "'");
  Selecting s({40, 12}, 0, /*device_exists=*/false);
  s.drag(0, 2, 8, 3);
  const std::string expected = "line two   abcdefghij\nline thr";
  EXPECT_EQ(qm_test::read_text(out.path() / "clip"), expected) << "the text itself, not its Base64 form";
  EXPECT_TRUE(s.failures.empty());
}

TEST(TalkRollSelection, AFailedCopyIsReportedAndTheSelectionStays) {
  const struct {
    const char* name;
    const char* pbcopy;  // nullptr: not installed
    const char* says;
  } cases[] = {
      {"pbcopy_missing", nullptr, "pbcopy"},
      {"pbcopy_fails", "echo 'no pasteboard' >&2; exit 1", "no pasteboard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm_test::StubPath stubs(/*only=*/true);
    if (c.pbcopy) stubs.add("pbcopy", c.pbcopy);
    Selecting s({40, 12}, 0, /*device_exists=*/false);
    s.drag(0, 2, 8, 3);
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_NE(s.failures[0].find(c.says), std::string::npos) << s.failures[0];
    EXPECT_NE(s.failures[0].find("missing/tty"), std::string::npos) << s.failures[0];
    EXPECT_NE(s.failures[0].find("Select the text again"), std::string::npos) << s.failures[0];
    EXPECT_EQ(s.roll().get_selection(), "line two   abcdefghij\nline thr");
    EXPECT_TRUE(s.lit(3, 2));
    EXPECT_TRUE(s.app->pilot.app().error().empty());
    // The widget goes on working.
    s.roll().append_info("still here");
    s.app->settle();
    EXPECT_NE(s.app->pilot.screen_text().find("still here"), std::string::npos);
  }
}

TEST(TalkRollClipboard, Base64AndTheOsc52Sequence) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xe2\x94\x82\n\xff", "4pSCCv8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vesk::talk_roll::base64_encode(c.in), c.out);
  }
  EXPECT_EQ(osc52_sequence("hi"), "\x1b]52;c;aGk=\x07");
}

}  // namespace
}  // namespace talk_roll_test
