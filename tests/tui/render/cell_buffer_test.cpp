// The cell buffer: painting strips, wide characters at edges, clipping.
#include "tui/render/cell_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tui {
namespace {

using richtext::Segment;
using richtext::Strip;
using richtext::Style;

// Widths of a row as digits ("1120": two narrow cells, a wide one).
std::string widths(const CellBuffer& b, int y) {
  std::string s;
  // Continuation cells behind a wide character have width 0, so a wide character shows as "20".
  for (int x = 0; x < b.width(); ++x) s += static_cast<char>('0' + b.at(x, y).width);
  return s;
}

// A single-segment strip, unstyled unless a style is given.
Strip strip(std::string text, Style style = {}) { return Strip({Segment(std::move(text), style)}); }

// One paint step on an 8-by-1 buffer, with its expected text and widths.
struct PaintCase {
  const char* name;
  const char* first;  // painted at x=0 over the whole row before, "" for none
  int x;
  const char* text;
  Region clip;
  const char* want_text;
  const char* want_widths;
};

// "wide over two wide halves": 字 at x=1 covers cells 1-2, cutting 中 at 0-1 and 文 at 2-3. Both
// orphaned halves become width-1 spaces, which gives "12012020". "wide cut by the right clip": 中
// would need cells 7-8, so cell 7 stays blank.
TEST(CellBuffer, PaintsClipsAndKeepsWideCharactersWhole) {
  const Region all{0, 0, 8, 1};
  const std::vector<PaintCase> cases = {
      {"ascii at an offset", "", 2, "abc", all, "  abc   ", "11111111"},
      {"clipped right", "", 5, "abcdef", all, "     abc", "11111111"},
      {"negative x", "", -2, "abcdef", all, "cdef    ", "11111111"},
      {"clip inside the row", "", 0, "abcdefgh", {2, 0, 3, 1}, "  cde   ", "11111111"},
      {"wide characters", "", 1, "中文x", all, " 中文x  ", "12020111"},
      {"combining mark joins its base", "", 0, "e\u0301a", all, "e\u0301a      ", "11111111"},
      {"wide cut by the right clip", "", 6, "a中", {0, 0, 8, 1}, "      a ", "11111111"},
      {"wide cut by the left clip", "", 1, "中b", {2, 0, 6, 1}, "   b    ", "11111111"},
      {"narrow over the left half", "中文中文", 0, "x", all, "x 文中文", "11202020"},
      {"narrow over the right half", "中文中文", 1, "y", all, " y文中文", "11202020"},
      {"wide over two wide halves", "中文中文", 1, "字", all, " 字 中文", "12012020"},
      {"zero-width characters take no cell", "", 0, "a\u200bb", all, "ab      ", "11111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CellBuffer b(8, 1);
    // Only paints the base row when first is non-empty.
    if (*c.first) b.paint(0, 0, strip(c.first), all);
    b.paint(c.x, 0, strip(c.text), c.clip);
    EXPECT_EQ(b.row_text(0), c.want_text);
    EXPECT_EQ(widths(b, 0), c.want_widths);
  }
}

TEST(CellBuffer, CellsTakeTheirSegmentsStyles) {
  const Style bold = Style::parse("bold"), red = Style::parse("red on blue");
  // The third argument is the style every cell starts with, as cell (0,1) shows.
  CellBuffer b(6, 2, Style::parse("on green"));
  b.paint(1, 1, Strip({Segment("ab", bold), Segment("中", red)}), {0, 0, 6, 2});
  EXPECT_EQ(b.at(0, 1).style, Style::parse("on green"));
  EXPECT_EQ(b.at(1, 1).style, bold);
  EXPECT_EQ(b.at(2, 1).style, bold);
  EXPECT_EQ(b.at(3, 1).style, red);
  // Cell 4 is the width-0 continuation of 中, painted at x=3.
  EXPECT_EQ(b.at(4, 1).style, red);  // continuation keeps the wide character's style
  EXPECT_EQ(b.at(4, 1).text, "");
  // Rows outside the clip are untouched.
  b.paint(0, 0, strip("zz"), {0, 1, 6, 1});
  EXPECT_EQ(b.row_text(0), "      ");
}

TEST(CellBuffer, FillBlanksTheOtherHalfOfWideCharactersItCuts) {
  CellBuffer b(6, 1);
  b.paint(0, 0, strip("中文中"), {0, 0, 6, 1});
  // The filled cells 1-2 cut 中 (0-1) and 文 (2-3), so cells 0 through 3 all become spaces. The last
  // 中 at 4-5 survives.
  b.fill({1, 0, 2, 1}, Style::parse("on red"));
  EXPECT_EQ(b.row_text(0), "    中");
  EXPECT_EQ(widths(b, 0), "111120");
  EXPECT_EQ(b.at(1, 0).style, Style::parse("on red"));
  // Cell 3 is blanked but lies outside the filled region, so it keeps the default style.
  EXPECT_EQ(b.at(3, 0).style, Style());
  // A region far outside the buffer is clipped to it rather than rejected.
  b.fill({-3, -3, 100, 100}, Style());
  EXPECT_EQ(b.text(), "      ");
}

TEST(CellBuffer, ScrollMovesRowsAndBlanksTheRowsScrolledIn) {
  auto make = [] {
    CellBuffer b(3, 5);
    for (int y = 0; y < 5; ++y) b.paint(0, y, strip(std::string(3, static_cast<char>('a' + y))), {0, 0, 3, 5});
    return b;
  };
  // Rows in [top, bottom) move up by a positive dy and down by a negative one. Rows scrolled in
  // are blanked. {1,4,1} turns b,c,d into c,d,blank and leaves row 4 alone. A dy of at least the
  // range height blanks the whole range, and an empty range changes nothing.
  struct Case {
    int top, bottom, dy;
    const char* want;
  } cases[] = {
      {0, 5, 1, "bbb\nccc\nddd\neee\n   "},
      {1, 4, 1, "aaa\nccc\nddd\n   \neee"},
      {1, 4, -2, "aaa\n   \n   \nbbb\neee"},
      {0, 5, 9, "   \n   \n   \n   \n   "},
      {2, 2, 1, "aaa\nbbb\nccc\nddd\neee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.top) + "," + std::to_string(c.bottom) + " by " + std::to_string(c.dy));
    CellBuffer b = make();
    b.scroll(c.top, c.bottom, c.dy);
    EXPECT_EQ(b.text(), c.want);
  }
}

TEST(CellBuffer, RowEqualsComparesTextAndStyle) {
  // narrow has a different width, so comparing any of its rows with a must be false.
  CellBuffer a(4, 2), b(4, 2), narrow(3, 2);
  a.paint(0, 0, strip("ab"), {0, 0, 4, 2});
  b.paint(0, 1, strip("ab"), {0, 0, 4, 2});
  // Rows are compared across buffers and at different row indices: a's row 0 against b's row 1.
  EXPECT_TRUE(a.row_equals(0, b, 1));
  EXPECT_FALSE(a.row_equals(0, b, 0));
  EXPECT_FALSE(a.row_equals(1, narrow, 1));
  // The same text repainted bold makes the rows unequal, so style is part of the comparison.
  b.paint(0, 1, strip("ab", Style::parse("bold")), {0, 0, 4, 2});
  EXPECT_FALSE(a.row_equals(0, b, 1));
}

}  // namespace
}  // namespace tui
