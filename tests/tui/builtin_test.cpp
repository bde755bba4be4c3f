// Static and RichLog on their own: layout of their content to a width,
// the log's scrolling rules and its row rendering. The widgets are given a
// size the way the layout gives it, without an App.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "richtext/markdown/markdown.hpp"
#include "richtext/markup.hpp"
#include "tui/builtin/containers.hpp"
#include "tui/builtin/rich_log.hpp"
#include "tui/builtin/static.hpp"
#include "tui/testing/pilot.hpp"
#include "tui/screen_expect.hpp"
#include "tui/test_widgets.hpp"
#include "tui/vterm_screen.hpp"

namespace {

using richtext::Strip;
using richtext::Text;
using tui::RichLog;
using tui::RichLogOptions;
using tui::Size;
using tui::Static;
using tui::WriteOptions;

// Passes one width×height rectangle as both regions and as the size, so the scrollable area is the
// whole widget with no room set aside for scrollbars. The call at 221 shows the form with a
// scrollbar allowance.
void give_size(tui::Widget& w, int width, int height) {
  w.set_layout_region({0, 0, width, height}, {0, 0, width, height}, Size{width, height});
}

// Keeps only the plain text of each strip and drops its styles, so that whole logs can be compared
// with a Lines literal.
std::vector<std::string> texts(const std::vector<Strip>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text());
  return out;
}

// Visible rows as text, without the blank a log extends each row with.
std::vector<std::string> rows(tui::Widget& w, int count) {
  // Renders rows 0 to count-1 through render_line. Trailing spaces are stripped so the padding out
  // to the view width stays out of the expectations; this also hides any trailing spaces in the
  // content itself.
  std::vector<std::string> out;
  for (int y = 0; y < count; ++y) {
    std::string row = w.render_line(y).text();
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(std::move(row));
  }
  return out;
}

using Lines = std::vector<std::string>;

// --- Static ----------------------------------------------------------------

TEST(StaticTest, AlignsEachLineInTheContentWidth) {
  struct Case {
    tui::css::TextAlign align;
    Lines expected;
  };
  // The text "ab\ncdef" sits in a width of 8. Center puts (8-2)/2 = 3 spaces before "ab" and
  // (8-4)/2 = 2 before "cdef". Right puts 6 and 4. The padding after the text is removed by
  // rows().
  const Case cases[] = {
      {tui::css::TextAlign::left, {"ab", "cdef"}},
      {tui::css::TextAlign::center, {"   ab", "  cdef"}},
      {tui::css::TextAlign::right, {"      ab", "    cdef"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    Static s("ab\ncdef");
    tui::css::Styles st;
    st.text_align = c.align;
    s.set_styles(st);
    give_size(s, 8, 2);
    EXPECT_EQ(rows(s, 2), c.expected);
    // Alignment is padding, not content: an auto width still fits the text.
    EXPECT_EQ(s.get_content_width(8), 4);
  }
}

TEST(StaticTest, WrapsToTheWidthAskedAndMeasuresItsLines) {
  // Markup tags take no cells. At width 80, "alpha beta gamma" is 16 cells and "delta" is 5, so
  // the content is 2 lines, 16 wide. At width 10 it wraps to "alpha beta", "gamma", "delta": 3
  // lines, widest 10.
  Static s("[bold]alpha[/] beta gamma\ndelta");
  EXPECT_EQ(s.get_content_height(80), 2);
  EXPECT_EQ(s.get_content_width(80), 16);
  EXPECT_EQ(s.get_content_height(10), 3);
  EXPECT_EQ(s.get_content_width(10), 10);
  // Width 11 wraps like width 10, because "alpha beta gamma" needs 16 cells. The fourth row lies
  // past the content and renders blank.
  give_size(s, 11, 4);
  EXPECT_EQ(rows(s, 4), (Lines{"alpha beta", "gamma", "delta", ""}));
  // The markup became styles, not text.
  EXPECT_TRUE(s.render_line(0).segments().front().style.bold());
}

TEST(StaticTest, EmptyTextIsOneBlankLine) {
  // A default Static still takes one row, but it adds no width to an auto-sized layout.
  Static s;
  EXPECT_EQ(s.get_content_height(20), 1);
  EXPECT_EQ(s.get_content_width(20), 0);
}

TEST(StaticTest, UpdateReplacesTheRenderedLines) {
  Static s("one");
  give_size(s, 12, 1);
  EXPECT_EQ(s.render_line(0).text(), "one");
  // A string passed to update is parsed as markup. "two words" is 9 cells, so at width 5 it wraps
  // onto 2 lines.
  s.update("[red]two[/] words");
  EXPECT_EQ(s.render_line(0).text(), "two words");
  EXPECT_EQ(s.get_content_height(5), 2);
  // A Text passed to update is taken as it is, so its brackets stay literal.
  s.update(Text("[not markup]"));
  EXPECT_EQ(s.render_line(0).text(), "[not markup]");
  EXPECT_EQ(s.renderable().plain(), "[not markup]");
}

TEST(StaticTest, MarkupCanBeSwitchedOffAndMalformedMarkupThrows) {
  // The third constructor argument switches markup off. It stays off for later string updates too,
  // so "[b]y", an unclosed tag, does not throw.
  Static plain("[bold]x[/]", {}, false);
  EXPECT_EQ(plain.renderable().plain(), "[bold]x[/]");
  plain.update("[b]y");
  EXPECT_EQ(plain.renderable().plain(), "[b]y");
  // A closing tag that does not match the open one is rejected in the constructor.
  EXPECT_THROW(Static("[bold]x[/italic]"), richtext::MarkupError);
}

TEST(StaticTest, ControlCharactersNeverReachTheLines) {
  // Markup is off, so the bracketed sequence is not read as a tag. Only the escape and bell bytes
  // must be gone from the rendered row.
  Static s("a\x1b[31mb\x07", {}, false);
  give_size(s, 20, 1);
  const std::string row = s.render_line(0).text();
  EXPECT_EQ(row.find('\x1b'), std::string::npos);
  EXPECT_EQ(row.find('\x07'), std::string::npos);
}

// --- Container ---------------------------------------------------------------

TEST(ContainerTest, ComposeHandsOverTheChildrenOnce) {
  // The raw pointer is kept so the test can check that compose hands over the same object, not a
  // copy. The second compose call then yields nothing.
  auto a = std::make_unique<Static>("a");
  auto* a_ptr = a.get();
  tui::Vertical v({"box", {}}, tui::make_children(std::move(a), std::make_unique<Static>("b")));
  auto children = v.compose();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].get(), a_ptr);
  EXPECT_TRUE(v.compose().empty());
  EXPECT_EQ(v.type_info().base, &tui::Container::TYPE);
}

// --- RichLog: layout of writes -------------------------------------------------

struct WidthCase {
  // Used in test output and as the suffix of each generated test name.
  const char* name;
  bool wrap;
  // When set, the log gets this width before the write. When unset, it has no size, and its
  // min_width (12 in the test) is the width guessed.
  std::optional<int> widget_width;  // nullopt: never laid out
  std::optional<int> write_width;
  // Cell width of the widest expected line. The virtual width is this value or the widget width,
  // whichever is larger.
  Lines expected;
  int widest;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class RichLogWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(RichLogWidthTest, LaysTextOutOnce) {
  const auto& c = GetParam();
  RichLogOptions o;
  o.wrap = c.wrap;
  o.min_width = 12;
  RichLog log(o);
  // Height 5 is more than any case needs, so only the width shapes the layout.
  if (c.widget_width) give_size(log, *c.widget_width, 5);
  WriteOptions w;
  w.width = c.write_width;
  log.write(Text("the quick brown fox jumps"), w);
  EXPECT_EQ(texts(log.lines()), c.expected);
  // With no layout the widget width is taken to be 0, so the widest line alone sets the virtual
  // width. For example, "explicit_width_before_layout" gives 19.
  EXPECT_EQ(log.virtual_size().width, std::max(c.widest, log.size().width));
}

// At width 12 or 10, "the quick brown" (15) does not fit, so the text breaks into 9-cell lines. At
// 16 or 20, longer lines fit. With wrap off, every width is ignored and the line stays 25 cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, RichLogWidthTest,
    ::testing::Values(
        WidthCase{"wrap_at_widget_width", true, 10, std::nullopt, {"the quick", "brown fox", "jumps"}, 9},
        WidthCase{"explicit_width_wins", true, 10, 16, {"the quick brown", "fox jumps"}, 15},
        WidthCase{"min_width_before_layout", true, std::nullopt, std::nullopt, {"the quick", "brown fox", "jumps"}, 9},
        WidthCase{"explicit_width_before_layout", true, std::nullopt, 20, {"the quick brown fox", "jumps"}, 19},
        WidthCase{"no_wrap_keeps_line_whole", false, 10, std::nullopt, {"the quick brown fox jumps"}, 25},
        WidthCase{"no_wrap_ignores_width", false, 10, 5, {"the quick brown fox jumps"}, 25}),
    [](const auto& c) { return std::string(c.param.name); });

// Width of a write without an explicit width: the text's own width,
// widened (expand) or narrowed (shrink) to the view, never below min_width.
// Right-justified text shows the width it was laid out at.
TEST(RichLogTest, WriteWidthFollowsExpandShrinkAndMinWidth) {
  // Right justification makes the layout width visible as leading spaces. With expand, "ab cd" (5)
  // fills view 12, giving 7 spaces. With shrink in view 6, "aaaa bbbb" (9) wraps, and each word is
  // padded to 6. A min_width of 10 overrides that shrink and gives " aaaa bbbb". A min_width of 8
  // widens "ab" to 8, giving 6 spaces.
  const struct {
    const char* name;
    int view, min_width;
    bool expand, shrink;
    const char* text;
    Lines expected;
  } cases[] = {
      {"narrow_text_keeps_its_width", 12, 1, false, true, "ab cd", {"ab cd"}},
      {"expand_widens_to_the_view", 12, 1, true, true, "ab cd", {"       ab cd"}},
      {"shrink_narrows_to_the_view", 6, 1, false, true, "aaaa bbbb", {"  aaaa", "  bbbb"}},
      {"no_shrink_keeps_the_text_width", 6, 1, false, false, "aaaa bbbb", {"aaaa bbbb"}},
      {"min_width_wins_over_shrink", 6, 10, false, true, "aaaa bbbb", {" aaaa bbbb"}},
      {"min_width_wins_over_a_narrow_text", 12, 8, false, true, "ab", {"      ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RichLogOptions o;
    o.wrap = true;
    o.min_width = c.min_width;
    RichLog log(o);
    give_size(log, c.view, 5);
    WriteOptions w;
    w.expand = c.expand;
    w.shrink = c.shrink;
    richtext::TextOptions right;
    right.justify = richtext::Justify::right;
    // The justification travels inside the Text, so the log's write width is all these cases vary.
    log.write(Text(c.text, right), w);
    EXPECT_EQ(texts(log.lines()), c.expected);
  }
}

TEST(RichLogTest, RowsSpanTheViewOnTheLogsBackground) {
  RichLog log;
  tui::css::Styles st;
  st.background = richtext::Color::parse("#102030");
  st.color = richtext::Color::parse("#e0e0e0");
  log.set_styles(st);
  // The scrollable part is 6 wide: the size holds the scrollbar column too.
  log.set_layout_region({0, 0, 7, 3}, {0, 0, 6, 3}, Size{6, 3}, Size{1, 0});
  EXPECT_EQ(log.size(), (Size{7, 3}));
  log.write(Text("ab"));
  log.write(Text("abcdefghij"));
  const struct {
    int row;
    const char* text;
    bool padded;
  } cases[] = {{0, "ab    ", true}, {1, "abcdef", false}, {2, "      ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const Strip row = log.render_line(c.row);
    EXPECT_EQ(row.text(), c.text);
    EXPECT_EQ(row.cell_length(), 6);
    // A row fully filled with content has no padding segment whose style could be checked.
    if (!c.padded) continue;
    EXPECT_EQ(row.segments().back().style.bgcolor(), st.background);
    EXPECT_EQ(row.segments().back().style.color(), st.color);
  }
}

// A log with a width rule of its own, as a transcript has.
class HalfWidthLog : public RichLog {
 public:
  using RichLog::RichLog;
  using RichLog::write;
  // Before the first layout, scrollable_size().width is 0, so no width is set and the base class
  // picks one. Once laid out, a write with no explicit width uses half the scrollable width. An
  // explicit width is always kept.
  RichLog& write(const tui::LogContent& content, const WriteOptions& options) override {
    WriteOptions o = options;
    if (!o.width && scrollable_size().width > 0) o.width = scrollable_size().width / 2;
    return RichLog::write(content, o);
  }
};

// The first write comes before any size is known, so the text stays on one line. After the 14-wide
// layout and on_resize, the log replays it through the overridden write. It is then laid out at
// 14/2 = 7, which splits it into "aaa bbb" and "ccc".
TEST(RichLogTest, WritesBeforeTheFirstLayoutGoThroughTheSubclassWriteAgain) {
  RichLogOptions o;
  o.wrap = true;
  HalfWidthLog log(o);
  log.write(Text("aaa bbb ccc"));
  EXPECT_EQ(texts(log.lines()), (Lines{"aaa bbb ccc"}));
  give_size(log, 14, 4);
  log.on_resize();
  EXPECT_EQ(texts(log.lines()), (Lines{"aaa bbb", "ccc"}));
}

TEST(RichLogTest, PushedThemesRestyleRenderablesWrittenAfterwards) {
  // One Markdown object is written twice, with a theme pushed in between. Any difference between
  // the two lines comes from the theme alone.
  const auto code = std::make_shared<richtext::Markdown>("a `b` c");
  RichLog log;
  give_size(log, 20, 4);
  log.write(tui::LogContent(code));
  log.push_theme(richtext::Theme({{"markdown.code_inline", "#d72b6b on #2a2a2a"}}));
  log.write(tui::LogContent(code));
  // Returns the style of the first segment that contains a 'b', which is the inline code span in
  // these lines. A line with no such segment gives a default style.
  auto style_of_b = [](const Strip& line) {
    for (const auto& seg : line.segments())
      if (seg.text.find('b') != std::string::npos) return seg.style;
    return richtext::Style();
  };
  const auto pink = richtext::Style::parse("#d72b6b on #2a2a2a");
  // ASSERT guards the front() and back() calls below. The first line predates the theme, and the
  // last line follows it.
  ASSERT_GE(log.lines().size(), 2u);
  EXPECT_NE(style_of_b(log.lines().front()).bgcolor(), pink.bgcolor());
  EXPECT_EQ(style_of_b(log.lines().back()).color(), pink.color());
  EXPECT_EQ(style_of_b(log.lines().back()).bgcolor(), pink.bgcolor());
}

// no_wrap overrides the log's wrapping. The 12 characters are then cut to the 8-cell view as 7
// characters plus the ellipsis mark.
TEST(RichLogTest, TextThatRefusesToWrapIsCutPerItsOverflow) {
  RichLogOptions o;
  o.wrap = true;
  o.min_width = 4;
  RichLog log(o);
  give_size(log, 8, 3);
  richtext::TextOptions to;
  to.no_wrap = true;
  to.overflow = richtext::Overflow::ellipsis;
  log.write(Text("abcdefghijkl", to));
  EXPECT_EQ(texts(log.lines()), (Lines{"abcdefg\xE2\x80\xA6"}));
}

// A renderable that records the width it was laid out at.
struct WidthProbe : richtext::Renderable {
  // Mutable because render_lines is const. It records each width in call order.
  mutable std::vector<int> widths;
  // Each render returns two lines: a row of width '=' characters, which shows the layout width in
  // the output, and "end".
  std::vector<Strip> render_lines(const richtext::Console& console, int width) const override {
    widths.push_back(width);
    EXPECT_EQ(console.width(), width);
    return {Strip({richtext::Segment(std::string(static_cast<std::size_t>(width), '='))}),
            Strip({richtext::Segment("end")})};
  }
};

// The first write has no width, so it uses the 30-wide view, since 30 is more than min_width 10.
// The second uses its explicit 12. Both must also hand the renderable a console of that same
// width.
TEST(RichLogTest, RenderablesGetAConsoleOfTheWriteWidth) {
  auto probe = std::make_shared<WidthProbe>();
  RichLogOptions o;
  o.min_width = 10;
  RichLog log(o);
  give_size(log, 30, 4);
  log.write(tui::LogContent(probe));
  WriteOptions w;
  w.width = 12;
  log.write(tui::LogContent(probe), w);
  EXPECT_EQ(probe->widths, (std::vector<int>{30, 12}));
  EXPECT_EQ(texts(log.lines()), (Lines{std::string(30, '='), "end", std::string(12, '='), "end"}));
}

// Before layout, "aaa bbb ccc" wraps at min_width 5, one word per line. The write with a fixed
// width of 3 wraps "ddd eee" on its own terms.
TEST(RichLogTest, WritesBeforeTheFirstLayoutAreLaidOutAgainAtTheRealWidth) {
  RichLogOptions o;
  o.wrap = true;
  o.min_width = 5;  // the width guessed before the first layout
  RichLog log(o);
  log.write(Text("aaa bbb ccc"));
  WriteOptions fixed;
  fixed.width = 3;
  log.write(Text("ddd eee"), fixed);
  EXPECT_EQ(texts(log.lines()), (Lines{"aaa", "bbb", "ccc", "ddd", "eee"}));
  give_size(log, 7, 10);
  // A write that comes before the widget hears of its size keeps its place.
  log.write(Text("fff"));
  EXPECT_EQ(texts(log.lines()), (Lines{"aaa bbb", "ccc", "ddd", "eee", "fff"}));
  log.on_resize();
  // The pending writes were already re-laid out, so on_resize does not replay them a second time;
  // the count stays 5.
  EXPECT_EQ(log.lines().size(), 5u);
  // Once laid out, a later resize leaves written lines alone.
  give_size(log, 3, 10);
  // Resizing to 3 after the first layout wraps nothing again. Lines keep the width they were
  // written at.
  log.on_resize();
  EXPECT_EQ(texts(log.lines()), (Lines{"aaa bbb", "ccc", "ddd", "eee", "fff"}));
}

TEST(RichLogTest, StringsAreMarkupOnlyWhenAsked) {
  RichLogOptions o;
  o.markup = true;
  RichLog marked(o);
  RichLog plain;
  give_size(marked, 20, 2);
  give_size(plain, 20, 2);
  // Markup on a log applies only to plain strings. It turns the tags into a bold style and removes
  // them from the text.
  marked.write("[bold]hi[/]");
  plain.write("[bold]hi[/]");
  EXPECT_EQ(marked.lines().at(0).text(), "hi");
  EXPECT_TRUE(marked.lines().at(0).segments().front().style.bold());
  EXPECT_EQ(plain.lines().at(0).text(), "[bold]hi[/]");
}

TEST(RichLogTest, MaxLinesDropsTheOldest) {
  RichLogOptions o;
  o.max_lines = 3;
  RichLog log(o);
  give_size(log, 10, 2);
  // Capped at 3 lines, five one-line writes keep l2, l3 and l4.
  for (int i = 0; i < 5; ++i) log.write(Text("l" + std::to_string(i)));
  EXPECT_EQ(texts(log.lines()), (Lines{"l2", "l3", "l4"}));
  // The cap also applies within a single write: only its last 3 lines survive. The scroll offset
  // must stay inside the new, shorter range.
  log.write(Text("a\nb\nc\nd"));  // one write larger than the cap
  EXPECT_EQ(texts(log.lines()), (Lines{"b", "c", "d"}));
  EXPECT_LE(log.scroll_offset().y, log.max_scroll_y());
}

TEST(RichLogTest, WriteReturnsTheLogForChaining) {
  RichLog log;
  give_size(log, 10, 2);
  RichLog& same = log.write(Text("a")).write(Text("b"));
  EXPECT_EQ(&same, &log);
  EXPECT_EQ(log.lines().size(), 2u);
}

// --- RichLog: scrolling -----------------------------------------------------------

TEST(RichLogTest, FollowsTheEndOnlyWhenTheViewWasAtTheEnd) {
  RichLog log;
  give_size(log, 10, 3);
  // With 5 lines in a 3-row view, the log stays at the end after each write. The maximum scroll is
  // 5 - 3 = 2.
  for (int i = 0; i < 5; ++i) log.write(Text(std::to_string(i)));
  EXPECT_EQ(log.scroll_offset().y, 2);
  EXPECT_EQ(rows(log, 3), (Lines{"2", "3", "4"}));

  log.scroll_to(0, false);
  log.write(Text("5"));
  // The view is at the top, not the end, so this write leaves the offset at 0.
  EXPECT_EQ(log.scroll_offset().y, 0) << "a reader scrolled up is not yanked down";

  WriteOptions force;
  force.scroll_end = true;
  log.write(Text("6"), force);
  // scroll_end forces the view to the end even when it was scrolled away. 7 lines in 3 rows give
  // offset 4. The fourth rendered row lies below the view and is blank.
  EXPECT_EQ(log.scroll_offset().y, 4);
  EXPECT_EQ(rows(log, 4), (Lines{"4", "5", "6", ""}));

  WriteOptions stay;
  stay.scroll_end = false;
  // With 8 lines the end would be 5. scroll_end false keeps 4, although the view was at the end
  // before this write.
  log.write(Text("7"), stay);
  EXPECT_EQ(log.scroll_offset().y, 4);
}

TEST(RichLogTest, AutoScrollOffNeverFollows) {
  RichLogOptions o;
  o.auto_scroll = false;
  RichLog log(o);
  give_size(log, 10, 2);
  // Six lines overflow the 2-row view, but with auto_scroll off the offset stays at 0.
  for (int i = 0; i < 6; ++i) log.write(Text(std::to_string(i)));
  EXPECT_EQ(log.scroll_offset().y, 0);
  EXPECT_EQ(rows(log, 2), (Lines{"0", "1"}));
}

TEST(RichLogTest, RowsAreCroppedAtTheHorizontalScroll) {
  RichLog log;  // wrap off: long lines stay whole
  give_size(log, 4, 3);
  // Wrap is off, so the virtual width is the 8-cell line and the view shows only its first 4
  // cells.
  log.write(Text("abcdefgh\nxy"));
  EXPECT_EQ(log.virtual_size(), (Size{8, 2}));
  EXPECT_EQ(rows(log, 3), (Lines{"abcd", "xy", ""}));
  // Scrolling 3 columns shows cells 3–6 of the long line. "xy" has nothing past column 2, so its
  // row is blank.
  log.scroll_to(3, std::nullopt, false);
  EXPECT_EQ(rows(log, 2), (Lines{"defg", ""}));
  // A row index above the view still renders a blank row, 4 cells wide.
  EXPECT_EQ(log.render_line(-1).text(), "    ");
}

TEST(RichLogTest, ClearEmptiesAndScrollsHome) {
  RichLog log;
  give_size(log, 4, 2);
  log.write(Text("0123456789\n1\n2\n3"));
  // Offsets are set on both axes so clear has something to reset.
  log.scroll_to(2, 1, false);
  log.clear();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(log.scroll_offset(), (tui::Offset{0, 0}));
  // With no lines, the virtual size keeps the view width 4 and has height 0.
  EXPECT_EQ(log.virtual_size(), (Size{4, 0}));
  EXPECT_EQ(log.render_line(0).text(), "    ");
  log.write(Text("x"));
  EXPECT_EQ(texts(log.lines()), (Lines{"x"}));
}

TEST(RichLogTest, HeightIsItsLineCount) {
  RichLog log;
  // Unlike Static, an empty log takes no rows.
  EXPECT_EQ(log.get_content_height(10), 0);
  log.write(Text("a\nb\nc"));
  EXPECT_EQ(log.get_content_height(10), 3);
}

// --- RichLog in an App: what reaches the terminal --------------------------------

// A log between a header and a footer, so its rows are a band of the screen.
std::unique_ptr<tui::Pilot> log_app(tui::Size size) {
  // The header and footer dock on rows 0 and 9 of the 10-row screen. The log's 1fr height takes
  // rows 1–8, so row 8 is its last visible row.
  auto pilot = std::make_unique<tui::Pilot>(size);
  pilot->app().add_css("#log { height: 1fr; } #top { dock: top; } #bottom { dock: bottom; }", "test");
  pilot->app().install_screen("s", [] {
    return std::make_unique<tui::testing::TestScreen>([] {
      return tui::make_children(std::make_unique<Static>("[bold]header[/]", tui::WidgetOptions{"top", {}}),
                                std::make_unique<RichLog>(RichLogOptions{{"log", {}}}),
                                std::make_unique<Static>("footer", tui::WidgetOptions{"bottom", {}}));
    });
  });
  pilot->start("s");
  return pilot;
}

// The number is styled, and 30 copies of a letter that changes with i mod 26 follow it. Each line
// therefore differs from its neighbours in both cells and styles.
Text numbered(int i) {
  Text t;
  t.append(std::to_string(i), "bold #5f87ff");
  t.append(" " + std::string(30, static_cast<char>('a' + i % 26)));
  return t;
}

TEST(RichLogTest, FollowingTheEndScrollsTheTerminalNotTheWholeLog) {
  auto pilot = log_app({40, 10});
  auto& log = pilot->app().screen().query_one<RichLog>("#log");
  for (int i = 0; i < 20; ++i) log.write(numbered(i));
  pilot->run_until_idle();
  // The virtual terminal is first fed the output of the initial paint and 20 writes. After that,
  // each fed chunk must bring it exactly to the pilot's frame.
  tui::testing::VirtualTerminal vt(40, 10);
  vt.feed(pilot->driver().take_output());

  // Holds the most bytes any single one-line append cost. It is the yardstick for the repaint
  // below.
  std::size_t one_line_bytes = 0;
  for (int i = 20; i < 25; ++i) {
    SCOPED_TRACE(i);
    log.write(numbered(i));
    pilot->run_until_idle();
    const std::string bytes = pilot->driver().take_output();
    one_line_bytes = std::max(one_line_bytes, bytes.size());
    vt.feed(bytes);
    EXPECT_EQ(vt.mismatch(pilot->frame(), richtext::ColorSystem::truecolor), "");
    // Screen row 8 is the log's last row, so the newest number (20–24, two digits) must appear
    // there.
    EXPECT_EQ(tui::testing::screen_rows(pilot->screen_text()).at(8).substr(0, 2), std::to_string(i));
  }
  // For scale: the same band repainted after a jump of many lines.
  log.scroll_to(3, false);
  pilot->run_until_idle();
  const std::string jump = pilot->driver().take_output();
  vt.feed(jump);
  EXPECT_EQ(vt.mismatch(pilot->frame(), richtext::ColorSystem::truecolor), "");
  // A one-line follow must cost less than a third of that repaint.
  EXPECT_LT(one_line_bytes * 3, jump.size()) << "a one-line scroll cost nearly a repaint";
}

}  // namespace
