// Layout: dock, fr/%/auto/cells, padding, margins, borders, align,
// display, scrollbars — pinned as literal screens.
#include <gtest/gtest.h>

#include "tui/screen_expect.hpp"
#include "tui/test_widgets.hpp"
#include "tui/builtin/containers.hpp"
#include "tui/builtin/static.hpp"
#include "tui/testing/pilot.hpp"

namespace tui {
namespace {

using testing::Fill;
using testing::kids;
using testing::TestScreen;

// Builds a Fill widget that owns any children passed in. The height defaults to 1 and the width to
// 0.
std::unique_ptr<Fill> fill(std::string id, char ch, int height = 1, int width = 0,
                           std::vector<std::unique_ptr<Widget>> children = {}) {
  return std::make_unique<Fill>(std::move(id), ch, height, width, std::move(children));
}

// Adds the case's CSS under the name "case" and registers a "main" screen built from compose. It
// then starts the pilot on that screen and requires the app to report no error. ASSERT_EQ returns
// only from show, so a caller keeps running after this check fails.
void show(Pilot& pilot, std::string_view css, TestScreen::Compose compose) {
  pilot.app().add_css(css, "case");
  // The factory captures compose by value, so each screen it builds runs its own copy of the
  // compose lambda.
  pilot.app().install_screen("main", [compose] { return std::make_unique<TestScreen>(compose); });
  pilot.start("main");
  ASSERT_EQ(pilot.app().error(), "");
}

// One literal-screen case. The name labels the test, and expected holds the screen rows as a raw
// string. Several cases list fewer than six rows.
struct LayoutCase {
  const char* name;
  const char* css;
  TestScreen::Compose compose;
  const char* expected;  // 12 x 6 screen
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutCases : public ::testing::TestWithParam<LayoutCase> {};

// Every case renders on a fresh 12-by-6 pilot, so the arithmetic in the expected screens depends
// on that size.
TEST_P(LayoutCases, Screen) {
  const auto& c = GetParam();
  // For CellsPercentAutoFr: a takes 1 row and b takes 50% of 6, which is 3. c is auto and comes
  // out at 1 row, leaving d's 1fr the last row. In FrSharesAfterMargins the margin row is taken
  // first. The remaining 5 rows split 1:2, which the screen shows as 1 and 4.
  Pilot pilot({12, 6});
  show(pilot, c.css, c.compose);
  testing::expect_screen(pilot, c.expected);
}

// The final lambda names each generated test after LayoutCase::name, so names must be unique gtest
// identifiers. MarginsCollapseToTheLarger leaves a gap of max(1, 2) = 2 rows between a and b, not
// 3. In Horizontal, l takes 3 and r takes 25% of 12, which is 3, leaving 6 for m's 1fr.
// AlignCenterMiddle places b at column (12-4)/2 = 4 and row (6-2)/2 = 2.
// ChildClippedToParentContent cuts big down to the box's 4-by-1 interior.
INSTANTIATE_TEST_SUITE_P(
    Boxes, LayoutCases,
    ::testing::Values(
        LayoutCase{"DockTopThenFr", "#head { dock: top; height: 1; } #body { height: 1fr; }",
                   [] { return kids(fill("body", 'b'), fill("head", 'h')); },
                   R"(
hhhhhhhhhhhh
bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
)"},
        LayoutCase{"DockBottom", "#foot { dock: bottom; height: 2; } #body { height: 1fr; }",
                   [] { return kids(fill("foot", 'f'), fill("body", 'b')); },
                   R"(
bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
ffffffffffff
ffffffffffff
)"},
        LayoutCase{"CellsPercentAutoFr",
                   "#a { height: 1; } #b { height: 50%; } #c { height: auto; } #d { height: 1fr; }",
                   [] { return kids(fill("a", 'a'), fill("b", 'b'), fill("c", 'c'), fill("d", 'd')); },
                   R"(
aaaaaaaaaaaa
bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
cccccccccccc
dddddddddddd
)"},
        LayoutCase{"FrSharesAfterMargins", "#a { height: 1fr; margin: 0 0 1 0; } #b { height: 2fr; }",
                   [] { return kids(fill("a", 'a'), fill("b", 'b')); },
                   R"(
aaaaaaaaaaaa

bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
bbbbbbbbbbbb
)"},
        LayoutCase{"MarginsCollapseToTheLarger",
                   "#a { height: 1; margin: 1 0; } #b { height: 1; margin: 2 0 0 3; width: 4; }",
                   [] { return kids(fill("a", 'a'), fill("b", 'b')); },
                   R"(

aaaaaaaaaaaa


   bbbb
)"},
        LayoutCase{"PaddingAroundContent", "#box { height: 4; padding: 1 2; } #x { height: 1fr; }",
                   [] { return kids(fill("box", ' ', 1, 0, kids(fill("x", 'x')))); },
                   R"(

  xxxxxxxx
  xxxxxxxx
)"},
        LayoutCase{"RoundBorder", "#box { height: 4; width: 8; border: round; }",
                   [] { return kids(fill("box", 'x')); },
                   R"(
╭──────╮
│xxxxxx│
│xxxxxx│
╰──────╯
)"},
        LayoutCase{"SolidBorderWithAutoHeight", "#box { height: auto; width: 5; border: solid; padding: 0 1; }",
                   [] { return kids(fill("box", 'x', 2)); },
                   R"(
┌───┐
│ x │
│ x │
└───┘
)"},
        LayoutCase{"AlignCenterMiddle", "#c { height: 1fr; align: center middle; } #b { width: 4; height: 2; }",
                   [] { return kids(fill("c", ' ', 1, 0, kids(fill("b", 'b')))); },
                   R"(


    bbbb
    bbbb
)"},
        LayoutCase{"AlignRightBottom", "#c { height: 1fr; align: right bottom; } #b { width: 3; height: 1; }",
                   [] { return kids(fill("c", ' ', 1, 0, kids(fill("b", 'b')))); },
                   R"(





         bbb
)"},
        LayoutCase{"AutoHeightContainerSumsChildren",
                   "#box { height: auto; } #a { height: 2; } #b { height: 1; margin: 1 0 0 0; } #after { height: 1; }",
                   [] { return kids(fill("box", ' ', 1, 0, kids(fill("a", 'a'), fill("b", 'b'))), fill("after", 'z')); },
                   R"(
aaaaaaaaaaaa
aaaaaaaaaaaa

bbbbbbbbbbbb
zzzzzzzzzzzz
)"},
        LayoutCase{"DisplayNoneTakesNoSpace", "#a { display: none; } #b { height: 1; }",
                   [] { return kids(fill("a", 'a'), fill("b", 'b')); },
                   R"(
bbbbbbbbbbbb
)"},
        LayoutCase{"Horizontal", "#row { layout: horizontal; height: 2; } #l { width: 3; } #m { width: 1fr; } #r { width: 25%; }",
                   [] { return kids(fill("row", ' ', 1, 0, kids(fill("l", 'l'), fill("m", 'm'), fill("r", 'r')))); },
                   R"(
lllmmmmmmrrr
lllmmmmmmrrr
)"},
        LayoutCase{"ChildClippedToParentContent", "#box { height: 3; width: 6; border: ascii; } #big { height: 5; width: 10; }",
                   [] { return kids(fill("box", ' ', 1, 0, kids(fill("big", 'g')))); },
                   R"(
+----+
|gggg|
+----+
)"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The box of the setup and mode-picker screens: width 52 centred with
// align: center middle under a docked header.
struct BoxCase {
  // Terminal size given to the pilot.
  Size size;
  // Literal screen expected at that size.
  const char* expected;
};

class CenteredBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(CenteredBox, Screen) {
  const auto [size, expected] = GetParam();
  Pilot pilot(size);
  // At 80 columns the box sits at column (80-52)/2 = 14. Its auto height is 2 text rows plus 2
  // padding plus 2 border, which is 6. That is centred in the 11 rows below the header, which puts
  // its top at row 1 + (11-6)/2 = 3.
  show(pilot,
       "#hdr { dock: top; height: 1; padding: 0 1; } #center { height: 1fr; align: center middle; }"
       "#box { width: 52; height: auto; padding: 1 2; border: round #5f87ff; }",
       [] {
         // The header Static is docked above a Container that centres the single Static whose id
         // is box.
         return make_children(std::make_unique<Static>("Header", WidgetOptions{"hdr", {}}),
                              std::make_unique<Container>(
                                  WidgetOptions{"center", {}},
                                  make_children(std::make_unique<Static>("Pick one:\n  1. Fast", WidgetOptions{"box", {}}))));
       });
  testing::expect_screen(pilot, expected);
  const Region box = pilot.app().screen().query_one("#box").region();
  EXPECT_EQ(box.width, 52);
  // Integer division truncates, so at 40 columns (40-52)/2 is -6. The max clamps that to 0, and
  // the box then runs past the right edge, hiding its right border.
  EXPECT_EQ(box.x, std::max(0, (size.width - 52) / 2));
}

INSTANTIATE_TEST_SUITE_P(Widths, CenteredBox,
                         ::testing::Values(BoxCase{{80, 12}, R"(
 Header


              ╭──────────────────────────────────────────────────╮
              │                                                  │
              │  Pick one:                                       │
              │    1. Fast                                       │
              │                                                  │
              ╰──────────────────────────────────────────────────╯
)"},
                                           BoxCase{{40, 12}, R"(
 Header


╭───────────────────────────────────────
│
│  Pick one:
│    1. Fast
│
╰───────────────────────────────────────
)"}),
                         [](const auto& tc) { return "Width" + std::to_string(tc.param.size.width); });

// The screen shows each of the 8 rows as its digit across 9 columns, leaving column 9 for the
// scrollbar.
TEST(LayoutScrollbar, OverflowScrollReservesAColumnWithAThumb) {
  Pilot pilot({10, 4});
  show(pilot, "#log { height: 1fr; overflow-y: scroll; }", [] { return kids(std::make_unique<testing::Rows>("log", 8)); });
  testing::expect_screen(pilot, R"(
000000000
111111111
222222222
333333333
)");
  auto& log = pilot.app().screen().query_one<testing::Rows>("#log");
  // The size holds the scrollbar's column; the content scrolls beside it.
  EXPECT_EQ(log.size(), (Size{10, 4}));
  EXPECT_EQ(log.scrollable_size(), (Size{9, 4}));
  // 4 of 8 rows visible: a two-cell thumb at the top of a four-cell track.
  const auto thumb = pilot.style_at(9, 0).bgcolor();
  const auto track = pilot.style_at(9, 3).bgcolor();
  ASSERT_TRUE(thumb && track);
  EXPECT_EQ(pilot.style_at(9, 1).bgcolor(), thumb);
  EXPECT_NE(*thumb, *track);
  EXPECT_EQ(pilot.style_at(9, 2).bgcolor(), track);

  log.scroll_end(false);
  // Lets pending work run so the scrolled view is painted before the screen is read.
  pilot.run_until_idle();
  testing::expect_screen(pilot, R"(
444444444
555555555
666666666
777777777
)");
  // At offset 4 of a maximum 4, the thumb sits on the bottom two cells.
  EXPECT_EQ(pilot.style_at(9, 3).bgcolor(), thumb);
  EXPECT_EQ(pilot.style_at(9, 0).bgcolor(), track);
}

TEST(LayoutScrollbar, AutoOverflowOnlyWhenContentIsTaller) {
  // With a 4-row view only 5 rows overflow, so only that run loses a column to the scrollbar.
  for (const int rows : {3, 4, 5}) {
    SCOPED_TRACE(rows);
    Pilot pilot({10, 4});
    show(pilot, "#log { height: 1fr; overflow-y: auto; }", [rows] { return kids(std::make_unique<testing::Rows>("log", rows)); });
    EXPECT_EQ(pilot.app().screen().query_one("#log").scrollable_size().width, rows > 4 ? 9 : 10);
  }
}

TEST(LayoutScrollbar, HiddenOverflowNeverReserves) {
  Pilot pilot({10, 4});
  // Even 40 rows in a 4-row view leave the widget its full 10-by-4 size.
  show(pilot, "#log { height: 1fr; overflow-y: hidden; }", [] { return kids(std::make_unique<testing::Rows>("log", 40)); });
  EXPECT_EQ(pilot.app().screen().query_one("#log").size(), (Size{10, 4}));
}

TEST(LayoutResize, ShrinkingClampsTheScrollOffset) {
  Pilot pilot({10, 4});
  show(pilot, "#log { height: 1fr; }", [] { return kids(std::make_unique<testing::Rows>("log", 8)); });
  auto& log = pilot.app().screen().query_one("#log");
  log.scroll_end(false);
  pilot.run_until_idle();
  // Scrolling to the end of 8 rows in a 4-row view gives offset 8-4 = 4.
  EXPECT_EQ(log.scroll_offset().y, 4);
  pilot.resize(10, 6);
  // At 6 rows the largest valid offset is 8-6 = 2, so the offset of 4 is clamped down to it.
  EXPECT_EQ(log.scroll_offset().y, 2);
  testing::expect_screen(pilot, R"(
222222222
333333333
444444444
555555555
666666666
777777777
)");
}

}  // namespace
}  // namespace tui
