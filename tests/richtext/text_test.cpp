// Text: spans, styles, wrapping and rendering to segments.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "richtext/cells.hpp"
#include "richtext/strip.hpp"
#include "richtext/text.hpp"
#include "richtext/printers.hpp"

namespace richtext {
namespace {

std::vector<std::string> texts(const std::vector<Strip>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text());
  return out;
}

Style st(const char* s) { return Style::parse(s); }

TextOptions opts(Overflow overflow, bool no_wrap, Justify justify = Justify::left) {
  TextOptions o;
  o.overflow = overflow;
  o.no_wrap = no_wrap;
  o.justify = justify;
  return o;
}

TEST(TextBuild, AppendRecordsSpansInOrder) {
  Text t;
  t.append("\u276F ", "bold #5f87ff").append("hi", "bold white").append(" plain");
  EXPECT_EQ(t.plain(), "\u276F hi plain");
  const std::vector<Span> expected = {{0, 4, st("bold #5f87ff")}, {4, 6, st("bold white")}};
  EXPECT_EQ(t.spans(), expected);
  EXPECT_EQ(t.char_length(), 10u);
  EXPECT_EQ(t.cell_length(), 10);
  EXPECT_THROW(t.append("x", "bold nonsense"), StyleError);
}

// A style given at construction becomes the text's base style, not a span, so spans() stays empty.
TEST(TextBuild, ConstructWithAStyleString) {
  const Text t("body", "dim italic");
  EXPECT_EQ(t.style(), st("dim italic"));
  EXPECT_TRUE(t.spans().empty());
  EXPECT_THROW(Text("x", "dim nonsense"), StyleError);
}

// The expected text shows ESC shown as U+241B, "\r\n" reduced to "\n", the bytes \x9b and \xff
// each replaced by U+FFFD, and BEL shown as U+2407. The red span then runs from byte 7 to byte 14:
// "a" (1) + U+241B (3) + "[2J" (3) = 7, then "\n" (1) + two replacement characters (3 + 3).
TEST(TextBuild, EverythingAppendedIsSanitised) {
  Text t("a\x1b[2J");
  t.append("\r\n\x9b\xff", st("red"));
  Text other("\x07");
  t.append(other);
  EXPECT_EQ(t.plain(), "a\u241B[2J\n\uFFFD\uFFFD\u2407");
  // The span covers the sanitised bytes exactly.
  ASSERT_EQ(t.spans().size(), 1u);
  EXPECT_EQ(t.plain().substr(t.spans()[0].start, t.spans()[0].end - t.spans()[0].start), "\n\uFFFD\uFFFD");
}

// Appending a Text turns its base style into a span over its own bytes, shifted by the current
// length: 0..3 becomes 2..5. Its own spans shift the same way, 1..2 becoming 3..4. The base span
// comes first, so the inner span layers over it.
TEST(TextBuild, AppendTextKeepsItsBaseStyleAndSpans) {
  Text inner("abc", st("dim"));
  inner.stylize(st("red"), 1, 2);
  Text t("xy");
  t.append(inner);
  const std::vector<Span> expected = {{2, 5, st("dim")}, {3, 4, st("red")}};
  EXPECT_EQ(t.plain(), "xyabc");
  EXPECT_EQ(t.spans(), expected);
}

TEST(TextBuild, StylizeClampsToCodePoints) {
  Text t("a日b");  // 日 is bytes 1..3
  t.stylize(st("bold"), 2, 3);
  t.stylize(st("red"), 3, 100);  // starts inside 日: widened to cover it
  t.stylize(st("blue"), 5, 9);   // past the end: nothing
  t.stylize(Style(), 0, 2);      // null style: nothing
  // 日 covers bytes 1..4. Bold 2..3 lies inside it and widens to 1..4. Red 3..100 widens at the
  // start to 1 and is clamped at the end to the text size, 5. The blue span and the null-style
  // span add nothing.
  const std::vector<Span> expected = {{1, 4, st("bold")}, {1, 5, st("red")}};
  EXPECT_EQ(t.spans(), expected);
}

// Later spans override earlier ones and all of them sit over the base style. At 'd' (byte 3) both
// red and bold blue apply, and blue replaces red. "not dim" (4..6) removes the base dim for "ef".
// Adjacent bytes with equal styles merge into one segment.
TEST(TextSegments, SpansLayerOverBaseAndEachOther) {
  Text t("abcdefgh", st("dim"));
  t.stylize(st("red"), 0, 5);
  t.stylize(st("bold blue"), 3, 8);
  t.stylize(st("not dim"), 4, 6);
  const std::vector<Segment> expected = {
      {"abc", st("dim red")},
      {"d", st("dim bold blue")},
      {"ef", st("not dim bold blue")},
      {"gh", st("dim bold blue")},
  };
  EXPECT_EQ(t.segments(), expected);
  EXPECT_TRUE(Text().segments().empty());
  // segments() neither expands tabs nor splits at line feeds. Those happen only in render.
  const std::vector<Segment> unstyled = {{"a\tb\nc", Style()}};
  EXPECT_EQ(Text("a\tb\nc").segments(), unstyled);
}

// One layout case: the source text, the render width, the options and the expected plain text of
// each line.
struct RenderCase {
  const char* name;
  std::string text;
  int width;
  TextOptions options;
  std::vector<std::string> lines;
};

TEST(TextRender, LinesOfText) {
  const TextOptions wrap;
  // Default options wrap at spaces and fold any word longer than the width. Tab example:
  // "a\tbc\td" puts 'a' at column 0. The tab then pads to column 8 with seven spaces, "bc" fills
  // columns 8-9, and the next tab pads to 16 with six spaces.
  const std::vector<RenderCase> cases = {
      {"empty text gives one empty line", "", 10, wrap, {""}},
      {"fits", "hello", 10, wrap, {"hello"}},
      {"exactly the width", "hello world", 11, wrap, {"hello world"}},
      {"words break at spaces", "hello world this is a test of wrapping", 10, wrap,
       {"hello", "world this", "is a test", "of", "wrapping"}},
      {"spaces at the break are dropped", "aaa    bbb", 5, wrap, {"aaa", "bbb"}},
      {"leading spaces kept", "  ab cd", 4, wrap, {"  ab", "cd"}},
      {"trailing spaces kept while they fit", "ab   ", 4, wrap, {"ab  "}},
      {"line feeds", "a\n\nb\n", 10, wrap, {"a", "", "b", ""}},
      {"long word folds", "abcdefghijklmnopqrstuvwxyz", 10, wrap, {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {"long word goes to its own lines", "see abcdefghijkl end", 8, wrap, {"see", "abcdefgh", "ijkl end"}},
      {"tabs expand to stops of 8", "a\tbc\td", 30, wrap, {"a       bc      d"}},
      {"tab at a stop is a full stop", "12345678\tx", 30, wrap, {"12345678        x"}},
      {"tab then wrap", "\tx yy", 9, wrap, {"        x", "yy"}},
      {"cjk folds by cells", "日本語テキスト", 5, wrap, {"日本", "語テ", "キス", "ト"}},
      {"wide char that does not fit moves on", "ab日本", 3, wrap, {"ab", "日", "本"}},
      {"emoji", "\U0001F44D\U0001F44D\U0001F44D", 4, wrap, {"\U0001F44D\U0001F44D", "\U0001F44D"}},
      {"combining marks stay with their base", "e\u0301e\u0301e\u0301", 2, wrap, {"e\u0301e\u0301", "e\u0301"}},
      {"ellipsis without wrapping", "hello world this", 10, opts(Overflow::ellipsis, true), {"hello wor\u2026"}},
      {"crop without wrapping", "hello world this", 10, opts(Overflow::crop, true), {"hello worl"}},
      {"fold without wrapping cuts", "hello world this", 10, opts(Overflow::fold, true), {"hello worl"}},
      {"no_wrap keeps a line that fits", "short", 10, opts(Overflow::ellipsis, true), {"short"}},
      {"no_wrap cuts each line", "abcdef\nxy\nlonger", 4, opts(Overflow::ellipsis, true), {"abc\u2026", "xy", "lon\u2026"}},
      {"ellipsis after wide chars", "日本語テキスト", 6, opts(Overflow::ellipsis, true), {"日本\u2026"}},
      {"ellipsis at width one", "abc", 1, opts(Overflow::ellipsis, true), {"\u2026"}},
      {"long word cropped when wrapping", "ab cdefghijk lm", 5, opts(Overflow::crop, false), {"ab", "cdefg", "lm"}},
      {"long word ellipsised when wrapping", "ab cdefghijk lm", 5, opts(Overflow::ellipsis, false),
       {"ab", "cdef\u2026", "lm"}},
      {"right justify pads", "ab", 5, opts(Overflow::fold, false, Justify::right), {"   ab"}},
      {"center justify pads both sides", "ab\nabc", 6, opts(Overflow::fold, false, Justify::center),
       {"  ab  ", " abc  "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = Text(c.text, c.options).render(c.width);
    EXPECT_EQ(texts(lines), c.lines);
    // A line's cached cell_length must agree with measuring its text afresh, even after justify
    // padding or an ellipsis.
    for (const auto& l : lines) EXPECT_EQ(l.cell_length(), cell_width(l.text()));
  }
}

TEST(TextRender, WrapFlagOffCutsLikeNoWrap) {
  // With the wrap argument false, "hello world" is cut to "hello" at width 5 instead of wrapping
  // onto a second line.
  EXPECT_EQ(texts(Text("hello world").render(5, false)), std::vector<std::string>{"hello"});
  EXPECT_EQ(texts(Text("hello world").render(5, true)), (std::vector<std::string>{"hello", "world"}));
}

// Span offsets carry across a wrap. The red span 1..5 covers "bc d". The space at byte 3 is
// dropped at the break, so line one ends with red "bc" and line two starts with red "d".
TEST(TextRender, LineStyleIsBaseUnderSpans) {
  Text t("abc def", st("dim"));
  t.stylize(st("red"), 1, 5);
  const auto lines = t.render(4);
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<Segment> first = {{"a", st("dim")}, {"bc", st("dim red")}};
  const std::vector<Segment> second = {{"d", st("dim red")}, {"ef", st("dim")}};
  EXPECT_EQ(lines[0].segments(), first);
  EXPECT_EQ(lines[1].segments(), second);
}

TEST(TextRender, EllipsisWearsTheStyleOfWhatItReplaces) {
  // The options are: null base style, left justify, ellipsis overflow, no wrapping. At width 5,
  // "abcdefgh" becomes "abcd…". The ellipsis replaces red text, so it merges into the red "d"
  // segment.
  Text t(TextOptions{Style(), Justify::left, Overflow::ellipsis, true});
  t.append("abc", st("bold")).append("defgh", st("red"));
  const std::vector<Segment> expected = {{"abc", st("bold")}, {"d\u2026", st("red")}};
  EXPECT_EQ(t.render(5)[0].segments(), expected);
}

TEST(TextRender, TabTakesTheStyleOfItsRun) {
  Text t;
  // The tab sits at column 1 and pads to the stop at 8, giving seven spaces that keep the tab's
  // own span style.
  t.append("a").append("\t", st("on blue")).append("b");
  const std::vector<Segment> expected = {{"a", Style()}, {"       ", st("on blue")}, {"b", Style()}};
  EXPECT_EQ(t.render(20)[0].segments(), expected);
}

TEST(TextRender, ZeroWidthGivesEmptyLines) {
  // At width zero each source line still yields one empty line rather than none or an error.
  EXPECT_EQ(texts(Text("ab\ncd").render(0)), (std::vector<std::string>{"", ""}));
}

// Whatever the text and options, no produced line is wider than the width,
// and folding wrap loses no visible character.
TEST(TextRender, LinesNeverExceedTheWidth) {
  // The pieces mix wide characters, emoji, a flag pair, a ZWJ pair, combining marks, tabs and line
  // feeds, so wrapping meets every kind of cluster.
  const std::vector<std::string> pieces = {"a", "bc", " ", "  ", "日", "本語", "\U0001F44D", "\U0001F1EB\U0001F1F7",
                                           "e\u0301", "\t", "\n", "word", "\u2764\uFE0F", "\U0001F468\u200D\U0001F469"};
  std::mt19937 rng(7);
  for (int round = 0; round < 1500; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 16);
    for (int i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    const int width = 1 + static_cast<int>(rng() % 12);
    // Overflow and Justify are each picked from the enum values 0..2.
    const auto overflow = static_cast<Overflow>(rng() % 3);
    const bool no_wrap = rng() % 2 == 0;
    const auto justify = static_cast<Justify>(rng() % 3);
    SCOPED_TRACE(testing::PrintToString(s) + " width " + std::to_string(width));
    const auto lines = Text(s, opts(overflow, no_wrap, justify)).render(width);
    // Even empty input must give at least one line.
    ASSERT_FALSE(lines.empty());
    std::string visible;
    for (const auto& l : lines) {
      ASSERT_LE(l.cell_length(), width);
      ASSERT_EQ(l.cell_length(), cell_width(l.text()));
      // Every tab must already be expanded to spaces in the output.
      for (char ch : l.text()) ASSERT_NE(ch, '\t');
      for (char ch : l.text())
        if (ch != ' ') visible.push_back(ch);
    }
    // Only folding wrap promises to lose nothing. Crop, ellipsis and no_wrap drop text, and width
    // 1 is left out because two-cell pieces cannot fit it.
    if (!no_wrap && overflow == Overflow::fold && width >= 2) {
      std::string expected;
      // The comparison is byte for byte, so it also checks that folding keeps every visible byte
      // in its original order.
      for (char ch : s)
        if (ch != ' ' && ch != '\t' && ch != '\n') expected.push_back(ch);
      ASSERT_EQ(visible, expected);
    }
  }
}

TEST(TextMeasure, CellLengthIsTheWidestLine) {
  // cell_length is the widest line: "日本語" is 6 cells. "a\tb" is 'a', seven spaces to the stop at
  // 8, then 'b', which makes 9. char_length of "日本" counts 2 code points, not 6 bytes.
  EXPECT_EQ(Text("").cell_length(), 0);
  EXPECT_EQ(Text("ab\n日本語\nc").cell_length(), 6);
  EXPECT_EQ(Text("a\tb").cell_length(), 9);
  EXPECT_EQ(Text("日本").char_length(), 2u);
}

TEST(StripOps, CropPadAndStyle) {
  // The cells are "ab" 0-1, "日" 2-3, "本" 4-5 and "c" 6, seven in all.
  const Strip s({{"ab", st("red")}, {"日本", st("bold")}, {"c", Style()}});
  EXPECT_EQ(s.cell_length(), 7);
  EXPECT_EQ(s.text(), "ab日本c");
  struct Case {
    int start, end;
    std::vector<Segment> segments;
  };
  // Crop bounds are in cells, end exclusive. Negative starts clamp to 0 and ends past 7 clamp to
  // 7. For 2..5 the end falls after the first half of 本, and that half becomes a trailing space.
  const std::vector<Case> cases = {
      {0, 7, {{"ab", st("red")}, {"日本", st("bold")}, {"c", Style()}}},
      {1, 4, {{"b", st("red")}, {"日", st("bold")}}},
      {3, 7, {{" 本", st("bold")}, {"c", Style()}}},  // half of 日 becomes a space
      {2, 5, {{"日 ", st("bold")}}},
      {5, 5, {}},
      {-3, 1, {{"a", st("red")}}},
      {6, 99, {{"c", Style()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    const Strip cropped = s.crop(c.start, c.end);
    EXPECT_EQ(cropped.segments(), c.segments);
    EXPECT_EQ(cropped.cell_length(), cell_width(cropped.text()));
  }
  // Growing a strip appends the missing cells as a new segment in the given style. Shrinking to 3
  // crops through 日, which leaves "ab ".
  const Strip padded = s.adjust_cell_length(9, st("on blue"));
  EXPECT_EQ(padded.cell_length(), 9);
  EXPECT_EQ(padded.segments().back(), Segment("  ", st("on blue")));
  EXPECT_EQ(s.adjust_cell_length(3).text(), "ab ");
  // apply_style puts the given style beneath each segment's own, so x keeps its red over the blue
  // while y takes bold blue unchanged.
  const Strip styled = Strip({{"x", st("red")}, {"y", Style()}}).apply_style(st("bold blue"));
  const std::vector<Segment> expected = {{"x", st("bold red")}, {"y", st("bold blue")}};
  EXPECT_EQ(styled.segments(), expected);
  EXPECT_TRUE(Strip().empty());
  EXPECT_EQ(Strip().cell_length(), 0);
}

// Spans laid one after another (as appending and the ANSI decoder make
// them) resolve on a shorter path; it must give what layering gives. A
// span with no style over the whole text forces the layering path without
// changing any style.
TEST(TextRender, SpansInARowResolveAsLayeringDoes) {
  std::mt19937 rng(7);
  const std::vector<Style> styles = {Style(), Style::parse("bold"), Style::parse("red"), Style::parse("italic on blue"),
                                     Style::parse("not bold #5f87ff")};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    TextOptions options;
    options.style = styles[rng() % styles.size()];
    Text in_a_row(options);
    for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k) {
      const std::string piece(rng() % 5, static_cast<char>('a' + k));
      in_a_row.append(rng() % 3 == 0 ? piece + "\u00e9 \u4e2d" : piece, styles[rng() % styles.size()]);
      if (rng() % 4 == 0) in_a_row.append(" ", Style());
    }
    // Adding a strike span and then a "not strike" span over the whole text changes no visible
    // style but forces render to layer spans. The in_a_row copy keeps only spans that follow one
    // another.
    Text layered = in_a_row;
    layered.stylize(Style::parse("strike"), 0, layered.plain().size());
    layered.stylize(Style::parse("not strike"), 0, layered.plain().size());
    const int width = 1 + static_cast<int>(rng() % 12);
    const auto a = in_a_row.render(width), b = layered.render(width);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Same text in the same effective styles, segment boundaries aside.
      ASSERT_EQ(a[i].text(), b[i].text());
      for (std::size_t at = 0; at < a[i].text().size(); ++at) {
        // Returns the style of the segment holding the byte, or a null style past the end.
        auto style_at = [](const Strip& line, std::size_t byte) {
          std::size_t pos = 0;
          for (const auto& seg : line.segments()) {
            if (byte < pos + seg.text.size()) return seg.style;
            pos += seg.text.size();
          }
          return Style();
        };
        const Style sa = style_at(a[i], at), sb = style_at(b[i], at);
        ASSERT_EQ(sa.color(), sb.color());
        ASSERT_EQ(sa.bgcolor(), sb.bgcolor());
        // The strike bit is masked out of the layered side only, because after the strike and "not
        // strike" spans that side may still carry it in its attributes.
        ASSERT_EQ(sa.attributes(), sb.attributes() & ~static_cast<std::uint8_t>(Attr::strike));
      }
    }
  }
}

TEST(StripOps, CopiesShareSegments) {
  const Strip a({{"shared", Style()}});
  const Strip b = a;
  // Copying a Strip shares one segment vector (same address), and apply_style with a null style
  // returns a strip that shares it too.
  EXPECT_EQ(&a.segments(), &b.segments());
  EXPECT_EQ(&a.apply_style(Style()).segments(), &a.segments());
}

}  // namespace
}  // namespace richtext
