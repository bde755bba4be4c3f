// Widths checked against what a terminal draws: the text is written into
// libvterm (the virtual terminal the UI tests replay frames in) and the
// column where the cursor lands is compared with what we measured.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "richtext/cells.hpp"
#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/text.hpp"
#include "tui/vterm_screen.hpp"

namespace richtext {
namespace {

using tui::testing::VirtualTerminal;

constexpr int kTerminalColumns = 300;

// Columns the terminal advances for `text` written on an empty line: the
// column where a marker written after it lands.
int terminal_columns(std::string_view text) {
  VirtualTerminal vt(kTerminalColumns, 2);
  vt.feed(text);
  vt.feed("|");
  for (int x = 0; x < kTerminalColumns; ++x)
    if (vt.cell(x, 0).text == "|") return x;
  return -1;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<std::string> clusters_of(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t next = next_grapheme(s, pos);
    out.emplace_back(s.substr(pos, next - pos));
    pos = next;
  }
  return out;
}

const std::string kSkinTone = "\U0001F3FD";

struct WidthCase {
  const char* name;
  std::string text;
  int width;
  // Whether libvterm draws it in the same columns. The emoji sequences
  // that modern terminals draw as one two-column glyph (ZWJ families, a
  // skin tone on its emoji, keycaps, VS16) are split or drawn narrow by
  // libvterm 0.1, which predates them; a lone regional indicator is two
  // columns in current terminals and one in libvterm. We follow the
  // current terminals there.
  bool vterm_agrees;
};

const std::vector<WidthCase>& width_cases() {
  static const std::vector<WidthCase> cases = {
      // Clusters that Unicode keeps together but terminals draw cell by cell.
      {"ten skin tones", repeat(kSkinTone, 10), 20, true},
      {"a and ten skin tones", "a" + repeat(kSkinTone, 10), 21, true},
      {"thai sara am", "\u0E01\u0E33", 2, true},
      {"six hangul leading jamo", repeat("\u1100", 6), 12, true},
      {"halfwidth voiced marks", "a" + repeat("\uFF9E", 6), 7, true},
      {"devanagari spacing vowel", "\u0915\u093F", 2, true},
      {"emoji skin tone skin tone", "\U0001F44D" + kSkinTone + kSkinTone, 4, false},
      {"skin tone on an emoji it does not modify", "\U0001F600" + kSkinTone, 4, true},
      // Presentation selectors only widen what has an emoji form.
      {"x with VS16", "x\uFE0F", 1, true},
      {"lone regional indicator", "\U0001F1E6", 2, false},
      {"three regional indicators", "\U0001F1E6\U0001F1E7\U0001F1E8", 4, false},
      // Cases that already agreed.
      {"cjk", "\u65E5\u672C", 4, true},
      {"combining marks", "e\u0301\u0323", 1, true},
      {"hangul jamo syllable", "\u1100\u1161\u11A8", 2, true},
      {"hangul syllable and final", "\uAC00\u11A8", 2, true},
      {"thai mai han akat", "\u0E01\u0E31", 1, true},
      {"flag", "\U0001F1E9\U0001F1EA", 2, true},
      {"zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2, false},
      {"skin tone on emoji", "\U0001F44D" + kSkinTone, 2, false},
      {"keycap", "1\uFE0F\u20E3", 2, false},
      {"heart with VS16", "\u2764\uFE0F", 2, false},
      {"text heart", "\u2764", 1, true},
      {"tag sequence flag", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", 2, true},
  };
  return cases;
}

TEST(TerminalWidth, ClustersMeasureWhatTerminalsDraw) {
  for (const auto& c : width_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_width(c.text), c.width);
    int sum = 0;
    for (const auto& cluster : clusters_of(c.text)) {
      const int w = grapheme_width(cluster);
      // Every cluster fits one cell, as the UI's cell buffer needs.
      EXPECT_LE(w, 2) << cluster;
      sum += w;
    }
    EXPECT_EQ(sum, c.width);
    if (c.vterm_agrees) {
      EXPECT_EQ(terminal_columns(c.text), c.width);
    }
    EXPECT_EQ(Text(c.text).cell_length(), c.width);
  }
}

TEST(TerminalWidth, WrappedRunsOfModifiersFitTheirWidth) {
  // Twelve skin tones at width 3 are twelve lines of one two-column glyph.
  const Text text(repeat(kSkinTone, 12));
  const auto lines = text.render(3);
  ASSERT_EQ(lines.size(), 12u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.cell_length(), 2);
    EXPECT_EQ(terminal_columns(line.text()), 2);
  }
  // Cropping cuts between them, never through one.
  const Strip strip(std::vector<Segment>{Segment("a" + repeat(kSkinTone, 5))});
  EXPECT_EQ(strip.cell_length(), 11);
  EXPECT_EQ(strip.crop(0, 6).text(), "a" + repeat(kSkinTone, 2) + " ");
  EXPECT_EQ(fit_cells("a" + repeat(kSkinTone, 5), 6), "a" + repeat(kSkinTone, 2));
}

// Random mixes of the clusters above and ordinary text, laid out at random
// widths as Text and as Markdown: no line the terminal draws is wider than
// the width. The emoji sequences that libvterm splits are left out: it
// would count them wider than any current terminal does.
TEST(TerminalWidth, RandomMixesNeverOverflowTheTerminal) {
  std::vector<std::string> pieces = {"a", "word", " ", " ", "x\uFE0F", "\u65E5", "e\u0301", "\u0E01\u0E33",
                                     "\u1100", "\u1100\u1161\u11A8", "\uFF9E", "\u0915\u093F", kSkinTone,
                                     "\U0001F1E6", "\U0001F1E9\U0001F1EA", "\u2764", "\u0E01\u0E31",
                                     "\U0001F600", "-", "\u00e9t\u00e9"};
  std::mt19937 rng(12);
  const Console console;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const int width = 2 + static_cast<int>(rng() % 30);
    SCOPED_TRACE(::testing::Message() << "width " << width << " text " << ::testing::PrintToString(text));
    for (const auto& line : Text(text).render(width)) {
      ASSERT_LE(line.cell_length(), width);
      ASSERT_LE(terminal_columns(line.text()), width) << line.text();
    }
    for (const auto& line : Markdown(text).render_lines(console, width)) {
      ASSERT_LE(line.cell_length(), width);
      ASSERT_LE(terminal_columns(console.render_ansi(line)), width) << line.text();
    }
  }
}

}  // namespace
}  // namespace richtext
