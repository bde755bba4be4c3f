// Markdown rendering: headings, lists, quotes, code blocks, tables and links.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/sanitize.hpp"
#include "richtext/syntax/syntax.hpp"
#include "richtext/theme.hpp"

namespace richtext {
namespace {

using Lines = std::vector<std::string>;

// Repeats a glyph n times. The glyph is a string because rule and box characters are multi-byte
// UTF-8.
std::string rep(std::string_view glyph, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += glyph;
  return s;
}

// Drops trailing spaces only, since leading spaces carry indentation and alignment.
std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The plain text of each rendered line; trailing padding is dropped here
// and checked on its own where it matters (code blocks).
Lines plain(const std::vector<Strip>& strips) {
  Lines out;
  // Strip::text joins the segments' texts without their styles.
  for (const auto& s : strips) out.push_back(rstrip(s.text()));
  return out;
}

// The theme the transcript pushes for assistant replies.
Theme transcript_theme() {
  // Code and inline code get the same colours, and h1 to h4 are all bold white. h5, h6 and every
  // other name fall through to the default theme.
  return Theme{{"markdown.code", "#d72b6b on #2a2a2a"}, {"markdown.code_inline", "#d72b6b on #2a2a2a"},
               {"markdown.h1", "bold white"},          {"markdown.h2", "bold white"},
               {"markdown.h3", "bold white"},          {"markdown.h4", "bold white"}};
}

// Only "\n", SGR sequences and OSC 8 hyperlinks with a safe target (a
// followable one in `targets`, or none to close) may appear among the bytes
// below 0x20 (and no DEL, no C1 control).
::testing::AssertionResult terminal_safe(const std::string& out, std::vector<std::string>* targets = nullptr) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b && out.compare(i, 5, "\x1b]8;;") == 0) {
      const std::size_t st = out.find("\x1b\\", i + 5);
      if (st == std::string::npos) return ::testing::AssertionFailure() << "unterminated OSC 8 at " << i;
      const std::string target = out.substr(i + 5, st - i - 5);
      if (!target.empty() && !is_safe_link_target(target))
        return ::testing::AssertionFailure() << "unsafe link target at " << i << ": " << printable(target);
      if (!target.empty() && targets) targets->push_back(target);
      // Lands on the terminator's backslash so that the loop's ++i steps past it.
      i = st + 1;
      continue;
    }
    if (c == 0x1b) {
      std::size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') return ::testing::AssertionFailure() << "bare ESC at " << i;
      ++j;
      while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';')) ++j;
      if (j >= out.size() || out[j] != 'm') return ::testing::AssertionFailure() << "non-SGR sequence at " << i;
      // Leaves i on the 'm' for the loop increment to step past.
      i = j;
    } else if ((c < 0x20 && c != '\n') || c == 0x7f) {
      return ::testing::AssertionFailure() << "control byte " << int(c) << " at " << i;
    } else if (c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(out[i + 1]) < 0xa0) {
      // The pair 0xC2 followed by 0x80 to 0x9F is the UTF-8 form of the C1 controls U+0080 to
      // U+009F.
      return ::testing::AssertionFailure() << "C1 control at " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

// One rendering case: the Markdown source, the width it is rendered at, and the lines it should
// produce after trailing spaces are dropped.
struct DocCase {
  const char* name;
  std::string markdown;
  int width;
  Lines expected;
};

// Mixes emphasis, strong, strikethrough and inline code, so the paragraph cases show that the
// markers vanish and that wrapping counts only visible text.
const std::string kParagraph =
    "Models write *Markdown* in **nearly every** reply, and ~~most~~ much of it holds `code` that users read all day.";
// Three columns aligned left, right and centre, with a note long enough to wrap inside its cell at
// the narrow width.
const std::string kTable =
    "| Name | Qty | Note |\n|:--|--:|:-:|\n| apple | 3 | a long note that wraps when the table is narrow |\n"
    "| kiwi | 12 | ok |";

// The reference renderer's look with its default styles: blocks one blank
// line apart, h1 centred and the other headings plain lines, " • " bullets
// and right-aligned numbers with a hanging indent, "▌ " quotes four columns
// narrower, a rule of '-' with a blank line after it, code blocks padded on
// their background, tables in a simple box.
TEST(MarkdownRender, EachBlockKindAtBothWidths) {
  // Worked widths. h1 "Release notes" is 13 cells, centred after (40-13)/2 = 13 spaces at width 40
  // and (92-13)/2 = 39 at 92. Item 11's wrapped text hangs four columns in, the width of " 11 ". A
  // tab in a code block takes four columns after the one-column pad. The table rule is 38 cells at
  // width 40, and 59 at 92, the width of the widest row. In the table wider than the console, "10"
  // folds onto a second line.
  const std::vector<DocCase> cases = {
      {"h1", "# Release notes", 40, {"             Release notes"}},
      {"h1", "# Release notes", 92, {std::string(39, ' ') + "Release notes"}},
      {"h2", "## Install\n\ntext", 40, {"Install", "", "text"}},
      {"h3-h6", "### Usage\n\n#### Flags\n\n##### Minor\n\n###### Least", 40,
       {"Usage", "", "Flags", "", "Minor", "", "Least"}},
      {"paragraph", kParagraph, 40,
       {"Models write Markdown in nearly every", "reply, and most much of it holds code",
        "that users read all day."}},
      {"paragraph", kParagraph, 92,
       {"Models write Markdown in nearly every reply, and most much of it holds code that users read",
        "all day."}},
      {"links", "See [the docs](https://example.com/docs) or <https://example.com> and www.example.org.", 40,
       {"See the docs (https://example.com/docs)", "or https://example.com and", "www.example.org."}},
      {"quote", "> Quoted text that is long enough to wrap at forty columns.\n>\n> Second paragraph.", 40,
       {"▌ Quoted text that is long enough to", "▌ wrap at forty columns.", "▌ Second paragraph."}},
      {"quote", "> Quoted text that is long enough to wrap at forty columns.\n>\n> Second paragraph.", 92,
       {"▌ Quoted text that is long enough to wrap at forty columns.", "▌ Second paragraph."}},
      {"nested quote", "> outer\n>\n> > inner", 40, {"▌ outer", "▌ ▌ inner"}},
      {"ordered list", "1. one\n2. two\n3. three", 40, {" 1 one", " 2 two", " 3 three"}},
      {"nine items", "1. a\n2. b\n3. c\n4. d\n5. e\n6. f\n7. g\n8. h\n9. i", 40,
       {"  1 a", "  2 b", "  3 c", "  4 d", "  5 e", "  6 f", "  7 g", "  8 h", "  9 i"}},
      {"ordered list", "9. nine\n10. ten\n11. eleven with a longer text that must wrap under its hanging indent", 40,
       {"  9 nine", " 10 ten", " 11 eleven with a longer text that must", "    wrap under its hanging indent"}},
      {"ordered list", "9. nine\n10. ten\n11. eleven with a longer text that must wrap under its hanging indent", 92,
       {"  9 nine", " 10 ten", " 11 eleven with a longer text that must wrap under its hanging indent"}},
      {"nested list", "- one\n  - two\n    - three\n- four", 40, {" • one", "    • two", "       • three", " • four"}},
      {"loose list", "Loose:\n\n- a\n\n- b\n  - nested", 40, {"Loose:", "", " • a", " • b", "    • nested"}},
      {"bullet wraps under its text", "- a bullet item long enough to wrap at forty columns", 40,
       {" • a bullet item long enough to wrap at", "   forty columns"}},
      {"task list", "- [ ] open task\n- [x] done task\n\n1. [X] numbered task", 40,
       {" ☐ open task", " ☒ done task", "", " 1 ☒ numbered task"}},
      {"fenced code", "```python\ndef f(x):\n    return x * 2\n```", 40, {"", " def f(x):", "     return x * 2", ""}},
      {"indented code", "Text:\n\n    indented code\n    more", 40, {"Text:", "", "", " indented code", " more", ""}},
      {"table", kTable, 40,
       {"", " Name   Qty             Note", " " + rep("─", 38), " apple    3    a long note that wraps",
        "              when the table is narrow", " kiwi    12              ok", ""}},
      {"table", kTable, 92,
       {"", " Name   Qty                       Note", " " + rep("─", 59),
        " apple    3  a long note that wraps when the table is narrow", " kiwi    12                        ok", ""}},
      {"thematic break", "above\n\n---\n\nbelow", 40, {"above", "", rep("-", 40), "", "below"}},
      {"thematic break last", "above\n\n***", 20, {"above", "", rep("-", 20), ""}},
      {"line breaks", "soft\nbreak and hard  \nbreak\\\nand backslash", 40,
       {"soft break and hard", "break", "and backslash"}},
      {"raw html and entities",
       "<div class=\"x\">\nraw <b>html</b>\n</div>\n\ninline <span>x</span> &amp; &copy; &#65; &#x1F600; &nosuch;", 40,
       {"<div class=\"x\">", "raw <b>html</b>", "</div>", "", "inline <span>x</span> & © A 😀 &nosuch;"}},
      {"code in list item", "1. Install:\n\n   ```sh\n   make install PREFIX=/usr/local/with/a/long/path\n   ```\n2. Run it",
       30, {" 1 Install:", "", "    make install", "    PREFIX=/usr/local/with/a/", "    long/path", "", " 2 Run it"}},
      {"list in quote", "> Quote:\n> - first\n> - second item long enough to wrap here", 30,
       {"▌ Quote:", "▌  • first", "▌  • second item long enough", "▌    to wrap here"}},
      {"wide characters in a table", "| 名前 | Emoji |\n|---|---|\n| 日本語のテキスト | 😀🎉 |\n| abc | x |", 24,
       {"", " 名前             Emoji", " " + rep("─", 22), " 日本語のテキス   😀🎉", " ト", " abc              x", ""}},
      {"header cells sit at the bottom, body cells at the top",
       "| Quantity on hand today | Id |\n|---|---|\n| 5 | 1 2 |", 16,
       {"", " Quantity", " on hand", " today       Id", " " + rep("─", 14), " 5           1", "             2", ""}},
      {"table wider than the console",
       "| a | b | c | d | e | f | g | h | i | j |\n|---|---|---|---|---|---|---|---|---|---|\n"
       "| 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 |",
       20, {"", " a b c d e f g h i j", " " + rep("─", 19), " 1 2 3 4 5 6 7 8 9 1", "                   0", ""}},
      {"unterminated fence", "Before\n\n```py\ndef f():\n    return 1\n\nafter fence", 30,
       {"Before", "", "", " def f():", "     return 1", "", " after fence", ""}},
      {"code with tabs", "```\n\tif x:\n\t\ty()\n```", 20, {"", "     if x:", "         y()", ""}},
      {"empty document", "", 40, {}},
  };
  // The trace names both the case and its width, since several cases share a name.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.width));
    const Console console;
    // A default console is enough here, because render_lines takes the width as an argument.
    const auto strips = Markdown(c.markdown).render_lines(console, c.width);
    EXPECT_EQ(plain(strips), c.expected);
    // Every line must fit the width in terminal cells, whatever it holds.
    for (const auto& s : strips) EXPECT_LE(s.cell_length(), c.width) << s.text();
  }
}

// Code blocks sit on the code theme's background with one line and one
// column of it around the code, also inside a list item; a long line
// breaks at a space, and only a word wider than the block folds.
TEST(MarkdownRender, CodeBlocksArePaddedAndBreakAtSpaces) {
  struct Case {
    const char* name;
    std::string markdown;
    int width;
    Lines expected;
    int indent;  // unstyled hanging indent before the block
  };
  // At width 30 a block is 30 cells: one pad column on each side and 28 for code. A 49-character
  // word therefore folds into 28 and then 21, while other long lines break at a space, and the
  // first keeps its four-space indentation.
  const std::vector<Case> cases = {
      {"breaks at a space",
       "```python\n    raise TimeoutError(f\"no answer after {timeout}s\") from error\n```", 40,
       {"", "     raise TimeoutError(f\"no answer", " after {timeout}s\") from error", ""}, 0},
      {"inside a list item", "- item\n\n  ```rust\n  fn main() { let s = \"a string long enough to fold\"; }\n  ```", 30,
       {" • item", "", "    fn main() { let s = \"a", "    string long enough to", "    fold\"; }", ""}, 3},
      {"a word wider than the block folds", "```\n" + std::string(49, 'a') + "\n```", 30,
       {"", " " + std::string(28, 'a'), " " + std::string(21, 'a'), ""}, 0},
      {"trailing blank lines dropped", "```\nx\n\n\n```", 10, {"", " x", ""}, 0},
  };
  // The checks below expect the default code theme's background to equal the base background of
  // monokai_theme.
  const Console console;
  const SyntaxTheme& monokai = monokai_theme();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto strips = Markdown(c.markdown).render_lines(console, c.width);
    EXPECT_EQ(plain(strips), c.expected);
    for (const auto& s : strips) {
      if (s.text().find(" • ") == 0) continue;  // the item's own line
      // The whole block width is on the background, the padding included.
      EXPECT_EQ(s.cell_length(), c.width) << s.text();
      ASSERT_FALSE(s.segments().empty());
      std::size_t first = 0;
      // Inside a list item, the first segment is the unstyled indent, three spaces under " • ",
      // and only what follows sits on the code background.
      if (c.indent > 0) {
        EXPECT_EQ(s.segments()[0].text, std::string(static_cast<std::size_t>(c.indent), ' '));
        EXPECT_TRUE(s.segments()[0].style.is_null());
        first = 1;
      }
      // Each segment after the indent, whether code or padding, must share the base background.
      for (std::size_t i = first; i < s.segments().size(); ++i)
        EXPECT_EQ(s.segments()[i].style.bgcolor(), monokai.base.bgcolor()) << s.segments()[i].text;
    }
  }
  // Highlighting survives the wrapping: the keyword keeps its colour.
  bool keyword = false;
  // A declaration token's style is the base style with the declaration class's style layered over
  // it, so a segment starting "fn" must equal that sum.
  for (const auto& s : Markdown(cases[1].markdown).render_lines(console, 30))
    for (const auto& seg : s.segments())
      keyword = keyword || (seg.text.starts_with("fn") && seg.style == monokai.base + monokai.style_of(TokenClass::declaration));
  EXPECT_TRUE(keyword);
}

// Returns the style of the first segment whose text matches exactly. A miss records a failure and
// returns a null Style, so any comparison that follows fails as well.
Style style_of(const std::vector<Strip>& strips, std::string_view text) {
  for (const auto& s : strips)
    for (const auto& seg : s.segments())
      if (seg.text == text) return seg.style;
  ADD_FAILURE() << "no segment " << text;
  return {};
}

// The renderer looks up each style by name through the console's theme stack, so a pushed theme
// changes only the names it defines and leaves the rest at their defaults.
TEST(MarkdownRender, StylesResolveThroughTheConsoleThemeStack) {
  const std::string doc =
      "# Head\n\n##### Five\n\n###### Six\n\nsay `code` and [site](http://x.io)\n\n> q\n\n- b\n\n1. n\n\n---\n\n"
      "```nolang\nplain\n```";
  Console plain_console;
  const auto base = Markdown(doc).render_lines(plain_console, 40);
  EXPECT_EQ(style_of(base, "Head"), plain_console.get_style("markdown.h1"));
  EXPECT_EQ(style_of(base, "code"), plain_console.get_style("markdown.code_inline"));
  // The address after a link's text is dim whatever the theme, while the text itself takes
  // markdown.link_url with the target attached.
  EXPECT_EQ(style_of(base, " (http://x.io)"), Style::parse("dim"));
  EXPECT_EQ(style_of(base, "site"), plain_console.get_style("markdown.link_url").with_link("http://x.io"));
  EXPECT_EQ(style_of(base, "▌ "), plain_console.get_style("markdown.block_quote"));
  EXPECT_EQ(style_of(base, " • "), plain_console.get_style("markdown.item.bullet"));
  EXPECT_EQ(style_of(base, " 1 "), plain_console.get_style("markdown.item.number"));
  EXPECT_EQ(style_of(base, rep("-", 40)), plain_console.get_style("markdown.hr"));

  Console themed;
  themed.push_theme(transcript_theme());
  const auto styled = Markdown(doc).render_lines(themed, 40);
  EXPECT_EQ(style_of(styled, "Head"), Style::parse("bold white"));
  EXPECT_EQ(style_of(styled, "code"), Style::parse("#d72b6b on #2a2a2a"));
  // h5 is missing from transcript_theme, so it comes from the default theme, where it is italic.
  EXPECT_EQ(style_of(styled, "Five"), Style::parse("italic"));  // not in the pushed theme

  // Without a known code theme, code blocks fall back to markdown.code_block.
  themed.push_theme(Theme{{"markdown.code_block", "green on black"}});
  // Every segment of the block is checked, the padding lines included.
  MarkdownOptions opts;
  opts.code_theme = "no-such-theme";
  const auto fallback = Markdown("```py\nx = 1\n```", opts).render_lines(themed, 20);
  for (const auto& s : fallback)
    for (const auto& seg : s.segments()) EXPECT_EQ(seg.style, Style::parse("green on black")) << seg.text;
}

// On a console with no theme of its own, replies look as the reference
// renderer's defaults make them look.
TEST(MarkdownRender, DefaultStylesAreTheReferenceDefaults) {
  // One of each element, each with a text that style_of can find on its own.
  const std::string doc =
      "# H1\n\n## H2\n\n### H3\n\n#### H4\n\n##### H5\n\n###### H6\n\n- b\n\n1. n\n\n> q\n\n---\n\n"
      "`code`\n\n| Head |\n|---|\n| cell |";
  // At width 30 the rule is 30 dashes. The one-column table's rule is found as a single segment:
  // four box characters with a space on each side.
  const auto lines = Markdown(doc).render_lines(Console(), 30);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"H1", "bold underline"},     {"H2", "magenta underline"}, {"H3", "magenta bold"},
      {"H4", "magenta italic"},     {"H5", "italic"},            {"H6", "dim"},
      {" • ", "bold"},              {" 1 ", "cyan"},             {"▌ ", "magenta"},
      {"q", "magenta"},             {rep("-", 30), "dim"},       {"code", "bold cyan on black"},
      {"Head", "not bold cyan"},    {" " + rep("─", 4) + " ", "cyan"}};
  // Each expectation goes through Style::parse, so styles are compared as values rather than as
  // strings.
  for (const auto& [text, style] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(style_of(lines, text), Style::parse(style));
  }
}

// With hyperlinks (the default) a followable link's text carries its
// target in the link style, blue and underlined, and the address follows,
// dim; without, the text is only coloured and the address follows in the
// link style. An address is never repeated after text that shows it.
TEST(MarkdownRender, LinksCarryTheirTargetAndShowTheirAddress) {
  // followable is the link style for text with a usable target; unfollowable only colours text
  // that has none.
  const Style followable = Style::parse("underline blue"), unfollowable = Style::parse("bright_blue"),
              dim = Style::parse("dim");
  struct Piece {
    std::string text;
    Style style;
  };
  struct Case {
    const char* markdown;
    bool hyperlinks;
    std::vector<Piece> pieces;  // the line's segments
  };
  const std::vector<Case> cases = {
      {"[docs](https://d.io/x)", true,
       {{"docs", followable.with_link("https://d.io/x")}, {" (https://d.io/x)", dim}}},
      {"[docs](https://d.io/x)", false, {{"docs", unfollowable}, {" (https://d.io/x)", followable}}},
      {"<https://d.io/x>", true, {{"https://d.io/x", followable.with_link("https://d.io/x")}}},
      {"<https://d.io/x>", false, {{"https://d.io/x", unfollowable}}},
      {"www.d.io", true, {{"www.d.io", followable.with_link("http://www.d.io")}}},
      {"<me@d.io>", true, {{"me@d.io", followable.with_link("mailto:me@d.io")}}},
      {"[**bold** link](https://d.io)", true,
       {{"bold", followable.with_link("https://d.io") + Style::parse("bold")},
        {" link", followable.with_link("https://d.io")}, {" (https://d.io)", dim}}},
      {"[relative](u)", true, {{"relative", unfollowable}, {" (u)", dim}}},
      {"[script](javascript:alert(1))", true, {{"script", unfollowable}, {" (javascript:alert(1))", dim}}},
      {"![alt text](https://d.io/i.png)", true,
       {{"alt text", followable.with_link("https://d.io/i.png")}, {" (https://d.io/i.png)", dim}}},
      {"[a &amp; b](http://x.io/?a=1&amp;b=2)", true,
       {{"a & b", followable.with_link("http://x.io/?a=1&b=2")}, {" (http://x.io/?a=1&b=2)", dim}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.markdown) + (c.hyperlinks ? " with" : " without") + " hyperlinks");
    MarkdownOptions opts;
    opts.hyperlinks = c.hyperlinks;
    // Width 60 keeps each case on a single line, so its segments can be compared in full.
    const auto lines = Markdown(c.markdown, opts).render_lines(Console(), 60);
    ASSERT_EQ(lines.size(), 1u);
    const auto& segs = lines[0].segments();
    // Checking the count first keeps the index loop below in range.
    ASSERT_EQ(segs.size(), c.pieces.size()) << lines[0].text();
    for (std::size_t i = 0; i < segs.size(); ++i) {
      EXPECT_EQ(segs[i].text, c.pieces[i].text);
      EXPECT_EQ(segs[i].style, c.pieces[i].style) << segs[i].text << " links to '" << segs[i].style.link() << "'";
    }
  }
}

// A link target from the reply reaches the terminal only inside an OSC 8
// sequence and only when it is a plain http, https or mailto address; any
// other is shown (sanitised) after the text and never opens a link.
TEST(MarkdownRender, HostileLinkTargetsNeverReachTheBytes) {
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<std::string> targets;  // the links the output may open
  };
  // Only the first three cases may open a link. Entity-encoded or raw control bytes, a non-ASCII
  // host, DEL, non-web schemes, an empty host and a 3000-character address must open none.
  const std::vector<Case> cases = {
      {"plain", "[a](https://ok.io/p?q=1#f)", {"https://ok.io/p?q=1#f"}},
      {"percent-encoded", "[a](https://ok.io/%E4%B8%AD%1B)", {"https://ok.io/%E4%B8%AD%1B"}},
      {"upper-case scheme", "[a](HTTPS://OK.IO)", {"HTTPS://OK.IO"}},
      {"ESC as an entity", "[a](https://x.io/&#27;]8;;https://evil.io&#27;)", {}},
      {"BEL as an entity", "[a](https://x.io/&#7;)", {}},
      {"C1 ST as an entity", "[a](https://x.io/&#x9c;)", {}},
      {"C1 CSI in UTF-8", "[a](https://x.io/\xc2\x9b31m)", {}},
      {"raw ESC", "[a](<https://x.io/\x1b]0;t\x07>)", {}},
      {"non-ASCII", "[a](https://ex\xc3\xa4mple.io)", {}},
      {"DEL", "[a](https://x.io/\x7f)", {}},
      {"javascript", "[a](javascript:alert(1))", {}},
      {"file", "[a](file:///etc/passwd)", {}},
      {"no host", "[a](http://)", {}},
      {"data", "![a](data:text/html,<script>)", {}},
      {"overlong", "[a](https://x.io/" + std::string(3000, 'a') + ")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleOptions opts;
    opts.width = 60;
    // Printing through a console checks the final bytes rather than the strips.
    Console console(opts);
    console.print(Markdown(c.markdown));
    std::vector<std::string> opened;
    EXPECT_TRUE(terminal_safe(console.buffer(), &opened));
    // The opened targets must match exactly and in order; an empty list means no OSC 8 sequence
    // carried a target.
    EXPECT_EQ(opened, c.targets);
  }
}

// Named references map to their characters. Numeric ones decode in decimal, or in hex after x or
// X, and 0, a surrogate or a value past U+10FFFF gives U+FFFD. An unknown name, an upper-case
// name, empty digits, stray letters or a missing '&' leaves the input unchanged.
TEST(DecodeEntity, NamedAndNumericReferences) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"&amp;", "&"},        {"&lt;", "<"},          {"&gt;", ">"},           {"&quot;", "\""},
      {"&apos;", "'"},       {"&nbsp;", "\u00a0"},   {"&copy;", "©"},         {"&reg;", "®"},
      {"&trade;", "™"},      {"&hellip;", "…"},      {"&mdash;", "—"},        {"&ndash;", "–"},
      {"&laquo;", "«"},      {"&raquo;", "»"},       {"&ldquo;", "“"},        {"&rsquo;", "’"},
      {"&times;", "×"},      {"&divide;", "÷"},      {"&deg;", "°"},          {"&plusmn;", "±"},
      {"&middot;", "·"},     {"&bull;", "•"},        {"&euro;", "€"},         {"&pound;", "£"},
      {"&yen;", "¥"},        {"&cent;", "¢"},        {"&sect;", "§"},         {"&para;", "¶"},
      {"&larr;", "←"},       {"&rarr;", "→"},        {"&uarr;", "↑"},         {"&darr;", "↓"},
      {"&harr;", "↔"},       {"&check;", "✓"},       {"&#123;", "{"},         {"&#x1F600;", "😀"},
      {"&#X41;", "A"},       {"&#0;", "\uFFFD"},     {"&#xD800;", "\uFFFD"},  {"&#x110000;", "\uFFFD"},
      {"&nosuch;", "&nosuch;"}, {"&#;", "&#;"},      {"&#x;", "&#x;"},        {"&#12a;", "&#12a;"},
      {"amp", "amp"},        {"&AMP;", "&AMP;"},
  };
  for (const auto& [ref, expected] : cases) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(decode_entity(ref), expected);
  }
}

// Escape sequences and control characters in the reply show as harmless
// glyphs; the only escapes on the way out are our own SGR.
TEST(MarkdownRender, UntrustedTextCannotReachTheTerminal) {
  // Each kind of block carries escapes, C0 and C1 bytes, a bidi override and DEL, so every
  // rendering path must clean its own text.
  const std::string doc =
      "# \x1b]0;title\x07 head\n\npara \x1b[2J clear \x9b\x31m c1 \xe2\x80\xae bidi \x7f del \x01\n\n"
      "```py\nprint('\x1b[31m')\x08\n```\n\n| a\x1b | b |\n|---|---|\n| \x1b[5m | x |\n\n- item \x1bP dcs\n\n"
      "[l\x1b](http://\x1b[1m)\n\n`\x1b[0m`";
  ConsoleOptions opts;
  opts.width = 50;
  Console console(opts);
  console.print(Markdown(doc));
  EXPECT_TRUE(terminal_safe(console.buffer()));
  EXPECT_NE(console.buffer().find("\u241b"), std::string::npos);  // ESC as its Control Picture
}

// A fixed-seed generator of Markdown-like documents.
std::string random_document(std::mt19937& rng) {
  // The fragments cover block openers, inline markers, tables (one of them 11 columns wide), wide
  // and combining text, emoji sequences, raw escapes and broken bytes. Joined at random, they
  // collide in unusual ways.
  static const std::vector<std::string> fragments = {
      "# ", "## ", "### ", "#### ", "- ", "* ", "1. ", "10. ", "- [ ] ", "- [x] ", "```py\n", "```\n", "```js\n",
      "~~~\n", "|a|b|\n|-|-|\n", "| x | y |\n|---|:-:|\n| 1 | 2 |\n",
      "|a|b|c|d|e|f|g|h|i|j|k|\n|---|---|---|---|---|---|---|---|---|---|---|\n|1|2|3|4|5|6|7|8|9|10|11|\n", "> ", ">> ", "**", "*", "_", "~~", "`",
      "[x](y)", "<http://a.b>", "&amp;", "&#x1F600;", "---\n", "\n", "\n\n", "  ", "    ", "\t", "word", "longer",
      "supercalifragilisticexpialidocious", "日本語", "テキスト", "😀", "👍🏽", "🇯🇵", "e\u0301", "\x1b[31m", "\x07",
      "\x1b]8;;x\x07", "\x9b", "\xff", "\r\n", "<b>", "</b>", "<div>\n", "\\", "  \n", "1)", "+ "};
  std::string doc;
  // Between 1 and 40 fragments per document.
  const int parts = 1 + static_cast<int>(rng() % 40);
  for (int i = 0; i < parts; ++i) doc += fragments[rng() % fragments.size()];
  return doc;
}

TEST(MarkdownProperty, RandomDocumentsFitAreSafeAndDeterministic) {
  // A fixed seed makes every failing round reproducible, and the trace shows its width and
  // document.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const std::string doc = random_document(rng);
    // Widths run from 20 to 200.
    const int width = 20 + static_cast<int>(rng() % 181);
    SCOPED_TRACE("width " + std::to_string(width) + " doc: " + doc);
    ConsoleOptions opts;
    opts.width = width;
    // Two consoles with the same theme, one printing a reused Markdown object and the other a
    // fresh one, must give identical bytes. This shows that rendering carries no state between
    // calls.
    Console first(opts), second(opts);
    first.push_theme(transcript_theme());
    second.push_theme(transcript_theme());
    const Markdown md(doc);
    first.print(md);
    second.print(Markdown(doc));
    ASSERT_EQ(first.buffer(), second.buffer());
    ASSERT_TRUE(terminal_safe(first.buffer()));
    // Decoded back as the transcript does, no line is wider than the console.
    std::size_t start = 0;
    const std::string& out = first.buffer();
    // Each printed line is decoded back through Text::from_ansi and measured, which checks the
    // bytes as well as the strips.
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      const Text line = Text::from_ansi(std::string_view(out).substr(start, end - start));
      ASSERT_LE(line.cell_length(), width) << line.plain();
      start = end + 1;
    }
    // The reused object is rendered again after being printed, and its strips must still fit the
    // width.
    for (const auto& strip : md.render_lines(first, width)) ASSERT_LE(strip.cell_length(), width);
  }
}

}  // namespace
}  // namespace richtext
