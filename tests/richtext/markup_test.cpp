// Console markup: tags to styles, escapes, malformed markup.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "richtext/markup.hpp"
#include "richtext/sanitize.hpp"
#include "richtext/printers.hpp"

namespace richtext {
namespace {

// Expected styles go through the same parser as the tags, so a span's style compares equal
// whenever the tag text parses to the same style.
Style st(const char* s) { return Style::parse(s); }

// Spans are half-open byte ranges [start, end) into the plain text. They are listed by start, with
// the outer tag first when two share a start. For example, in "[bold]a[red]b[/]c[/]" the plain
// text is "abc", bold covers 0..3 and red covers 1..2.
TEST(Markup, TagsBecomeSpans) {
  struct Case {
    const char* name;
    std::string markup;
    std::string plain;
    std::vector<Span> spans;
  };
  // These cases show that '[' followed by a digit, a space, a capital letter or ']' stays literal
  // text. A '\\' escapes only the character after it when that is '[' or another '\\'. A tag left
  // unclosed runs to the end of the text.
  const std::vector<Case> cases = {
      {"plain", "no tags here", "no tags here", {}},
      {"simple", "[bold]Setup[/]", "Setup", {{0, 5, st("bold")}}},
      {"colour then text", "[red]x[/] y", "x y", {{0, 1, st("red")}}},
      {"two words", "[bold yellow]\u280B[/] step", "\u280B step", {{0, 3, st("bold yellow")}}},
      {"dim hint", "[dim]Press 1 or 2[/]", "Press 1 or 2", {{0, 12, st("dim")}}},
      {"hex and background", "[#d72b6b on #2a2a2a]code[/]", "code", {{0, 4, st("#d72b6b on #2a2a2a")}}},
      {"nested, outer first", "[bold]a[red]b[/]c[/]", "abc", {{0, 3, st("bold")}, {1, 2, st("red")}}},
      {"same start, outer first", "[bold][red]ab[/]c[/]", "abc", {{0, 3, st("bold")}, {0, 2, st("red")}}},
      {"close by name", "[bold]a[red]b[/bold]c[/]", "abc", {{0, 2, st("bold")}, {1, 3, st("red")}}},
      {"close by name with spaces", "[bold red]x[/bold red]y", "xy", {{0, 1, st("bold red")}}},
      {"unclosed tags close at the end", "[bold]ab[red]c", "abc", {{0, 3, st("bold")}, {2, 3, st("red")}}},
      {"empty content makes no span", "[bold][/]x", "x", {}},
      {"escaped bracket", "\\[bold]x", "[bold]x", {}},
      {"escaped backslash then tag", "\\\\[bold]x[/]", "\\x", {{1, 2, st("bold")}}},
      {"three backslashes", "\\\\\\[bold]x", "\\[bold]x", {}},
      {"backslash elsewhere stays", "a\\b \\[1]", "a\\b \\[1]", {}},
      {"digit is not a tag", "[1] item", "[1] item", {}},
      {"space is not a tag", "[ x] y", "[ x] y", {}},
      {"capital is not a tag", "[Bold]x", "[Bold]x", {}},
      {"empty brackets", "x[]", "x[]", {}},
      {"unterminated", "a[bold", "a[bold", {}},
      {"bracket inside breaks the tag", "[bo[red]x[/]", "[box", {{3, 4, st("red")}}},
      {"lone closing bracket", "a]b", "a]b", {}},
      {"link tags carry no style", "[link=https://x.y]site[/link]", "site", {}},
      {"text is sanitised", "[red]\x1b[2J[/]", "\u241B[2J", {{0, 6, st("red")}}},
      {"wide text offsets are bytes", "日[b]本[/]", "日本", {{3, 6, st("bold")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Text t = Text::from_markup(c.markup);
    EXPECT_EQ(t.plain(), c.plain);
    // The byte offsets in the wide-text case count UTF-8 bytes, so "日" moves the span to start at
    // 3.
    EXPECT_EQ(t.spans(), c.spans);
  }
}

// The second argument is a base style that becomes the text's own style, and each tag's style is
// layered on top of it. That is why "a" comes out as "dim bold" and not plain bold.
TEST(Markup, BaseStyleIsTheTextStyle) {
  const Text t = render_markup("[bold]a[/]b", st("dim"));
  EXPECT_EQ(t.style(), st("dim"));
  const std::vector<Segment> expected = {{"a", st("dim bold")}, {"b", st("dim")}};
  EXPECT_EQ(t.segments(), expected);
}

TEST(Markup, ResolverLooksUpTagNames) {
  const StyleResolver resolve = [](std::string_view tag) {
    return tag == "accent" ? Style::parse("bold #5f87ff") : Style::parse(tag);
  };
  // Each tag name is passed to the resolver. Here "accent" maps to its own style, and every other
  // name falls back to parsing.
  const Text t = render_markup("[accent]a[/][red]b[/]", Style(), &resolve);
  const std::vector<Span> expected = {{0, 1, st("bold #5f87ff")}, {1, 2, st("red")}};
  EXPECT_EQ(t.spans(), expected);
}

// A tag that names no style styles nothing, as the reference markup does:
// text such as "[bold]" in a server log or a theme name the console lacks
// must not make the whole text fail.
TEST(Markup, TagsThatNameNoStyleStyleNothing) {
  struct Case {
    const char* name;
    std::string markup;
    std::string plain;
    std::vector<Span> spans;
  };
  // In the log line, "[server]" is consumed as a tag but styles nothing. "[bold]" opens at plain
  // offset 11, after "2024-05-01" and one space, and is closed at the end, at 21. That end is 10 +
  // 1 + " starting " (10 bytes).
  const std::vector<Case> cases = {
      {"unknown name", "[notastyle]x[/]", "x", {}},
      {"unknown name closed by name", "[notastyle]x[/notastyle]y", "xy", {}},
      {"unknown words in a style", "ok [nonsense]x[/] [bold]y[/]", "ok x y", {{5, 6, st("bold")}}},
      {"bad colour", "[#zzzzzz]x", "x", {}},
      {"on without a colour", "[bold on]x", "x", {}},
      {"theme name without a console", "[markdown.h1]x[/]", "x", {}},
      {"unknown tag around a known one", "[nope]a[red]b[/red]c[/nope]", "abc", {{1, 2, st("red")}}},
      {"log line", "2024-05-01 [bold] starting [server]", "2024-05-01  starting ", {{11, 21, st("bold")}}},
      {"parameters of an unknown tag", "[x=1]y[/x]", "y", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Text t = Text::from_markup(c.markup);
    EXPECT_EQ(t.plain(), c.plain);
    EXPECT_EQ(t.spans(), c.spans);
  }
  // A console's lookup that fails styles nothing either.
  const StyleResolver strict = [](std::string_view tag) -> Style {
    if (tag == "accent") return st("#5f87ff");
    throw StyleError("no such style");
  };
  const Text t = render_markup("[accent]a[/][missing]b[/]", Style(), &strict);
  EXPECT_EQ(t.plain(), "ab");
  const std::vector<Span> expected = {{0, 1, st("#5f87ff")}};
  EXPECT_EQ(t.spans(), expected);
}

// Closing tags match their opening tag as a style, whatever the spelling.
TEST(Markup, ClosingTagsMatchByStyle) {
  struct Case {
    const char* name;
    std::string markup;
    std::vector<Span> spans;
  };
  // In the last case, red opens at 0, bold at 1 and red again at 2. The first "[/red]", at offset
  // 3, closes the inner red (2..3). The second, at 4, closes the outer red (0..4), and bold stays
  // open to the end (5).
  const std::vector<Case> cases = {
      {"abbreviation", "[b]x[/bold]", {{0, 1, st("bold")}}},
      {"word order", "[bold red]x[/red bold]", {{0, 1, st("bold red")}}},
      {"spacing and case", "[bold  italic]x[/ BOLD italic]", {{0, 1, st("bold italic")}}},
      {"closes the latest of that name", "[red]a[bold]b[red]c[/red]d[/red]e",
       {{0, 4, st("red")}, {1, 5, st("bold")}, {2, 3, st("red")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text::from_markup(c.markup).spans(), c.spans);
  }
}

// A closing tag finds its tag under any number of tags opened since.
TEST(Markup, ClosingTagsFindTheirTagUnderManyOthers) {
  // Plain offsets: 'a' is 0, the twelve 'x' are 1..12, 'y' 13, 'z' 14, the twelve 'w' 15..26, 'v'
  // 27, and the total length is 28. "[/red]" at 13 reaches red under twelve open bolds. "[/bold]"
  // at 14 closes only the latest bold, the one from 12.
  std::string markup = "[red]a";
  for (int i = 0; i < 12; ++i) markup += "[b]x";
  markup += "[/red]y[/bold]z[notastyle]";
  for (int i = 0; i < 12; ++i) markup += "[i]w";
  // "[/NotAStyle]" closes the unknown "[notastyle]" under twelve italics despite the different
  // case. The bare "[/]" then closes the top italic, which opened at 26, at 27. Everything still
  // open ends at 28.
  markup += "[/NotAStyle][/]v";
  const Text t = Text::from_markup(markup);
  EXPECT_EQ(t.plain(), "a" + std::string(12, 'x') + "yz" + std::string(12, 'w') + "v");
  std::vector<Span> expected = {{0, 13, st("red")}};
  for (std::size_t i = 1; i <= 11; ++i) expected.push_back({i, 28, st("bold")});
  expected.push_back({12, 14, st("bold")});
  for (std::size_t i = 15; i <= 25; ++i) expected.push_back({i, 28, st("italic")});
  expected.push_back({26, 27, st("italic")});
  EXPECT_EQ(t.spans(), expected);
}

// Positions are byte offsets of the '[' in the markup input, not in the plain text. A bare "[/]"
// with nothing open and a named close with no match give different messages.
TEST(Markup, ClosingTagsThatCloseNothingAreAClearError) {
  struct Case {
    std::string markup;
    std::string message;  // the whole message
  };
  const std::vector<Case> cases = {
      {"Hello[/]", "closing tag '[/]' at position 5 has nothing to close"},
      {"[bold]x[/][/]", "closing tag '[/]' at position 10 has nothing to close"},
      {"[bold]x[/red]", "closing tag '[/red]' at position 7 doesn't match any open tag"},
      {"[/bold]", "closing tag '[/bold]' at position 0 doesn't match any open tag"},
      {"[red]x[/red][/red]", "closing tag '[/red]' at position 12 doesn't match any open tag"},
      // The message quotes the input: its controls are shown, never sent.
      {"[/\x07\x1b(B]", "closing tag '[/\u2407\u241B(B]' at position 0 doesn't match any open tag"},
      {"x[/a\tb\r\nc\xc2\x9b\xff]", "closing tag '[/a\u2409b\u240D\u240Ac\uFFFD\uFFFD]' at position 1 doesn't match any open tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.markup));
    try {
      Text::from_markup(c.markup);
      // Only a MarkupError is caught. Any other exception escapes and fails the test on its own.
      ADD_FAILURE() << "accepted";
    } catch (const MarkupError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Errors about style strings quote their input safely too.
TEST(Markup, StyleErrorsArePrintable) {
  // Every bad style string must throw StyleError whose message holds no byte below 0x20 and no
  // DEL.
  for (const std::string bad : {"bold \x1b[31m", "on \x07", "not \x1b[0m", "#12\n45"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    try {
      Style::parse(bad);
      ADD_FAILURE() << "accepted";
    } catch (const StyleError& e) {
      const std::string what = e.what();
      for (const char c : what) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << what;
    }
  }
  // Besides C0 controls and DEL, printable also replaces the C1 control NEL and the bidi override
  // U+202E, each with U+FFFD.
  EXPECT_EQ(printable("a\x1b[1m\tb\n\x7f\xc2\x85\u202e"), "a\u241B[1m\u2409b\u240A\u2421\uFFFD\uFFFD");
  EXPECT_EQ(printable("plain \u65e5"), "plain \u65e5");
}

// Escaping and then parsing must give back the exact input with no spans. That includes a trailing
// backslash, runs of backslashes before '[', and the empty string.
TEST(Markup, EscapedTextShowsLiterally) {
  const std::vector<std::string> cases = {"[bold]",  "a\\[b]",      "[1] [x]", "x\\",        "[[red]]",
                                          "\\\\[b]", "[/]",         "][",      "a[b]c[/d]e", "plain",
                                          "",        "\\[bold]\\\\"};
  for (const auto& s : cases) {
    SCOPED_TRACE(s);
    const Text t = Text::from_markup(escape_markup(s));
    EXPECT_EQ(t.plain(), s);
    EXPECT_TRUE(t.spans().empty());
  }
  // A fixed seed makes any failing string repeat on every run.
  std::mt19937 rng(3);
  // The alphabet is mostly markup syntax, plus ESC so that sanitising is exercised too.
  const char alphabet[] = {'[', ']', '\\', '/', 'a', 'b', '1', ' ', '#', '@', '\x1b'};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) s.push_back(alphabet[rng() % sizeof alphabet]);
    SCOPED_TRACE(testing::PrintToString(s));
    // The result is compared with sanitize(s) rather than s, because ESC shows as U+241B in plain
    // text, as the "text is sanitised" case above shows.
    ASSERT_EQ(Text::from_markup(escape_markup(s)).plain(), sanitize(s));
  }
}

}  // namespace
}  // namespace richtext
