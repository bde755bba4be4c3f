// The Console: rendering Text and renderables to lines and ANSI at a width.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "richtext/cells.hpp"
#include "richtext/console.hpp"
#include "richtext/markup.hpp"
#include "richtext/sanitize.hpp"
#include "richtext/printers.hpp"

namespace richtext {
namespace {

Style st(const char* s) { return Style::parse(s); }

Console make_console(ColorSystem system, int width = 80, bool force_terminal = true) {
  ConsoleOptions o;
  o.width = width;
  o.color_system = system;
  o.force_terminal = force_terminal;
  return Console(o);
}

// Renders one markup line under each colour system. On a terminal, attributes such as bold, dim
// and italic survive every system, while colours are converted to that system's codes or dropped.
// A console that is not a terminal gets plain text.
TEST(ConsolePrint, StyledTextAsExactAnsiPerColorSystem) {
  const Text text = Text::from_markup("[bold]Setup[/] [#5f87ff]ok[/] [dim italic]x[/] [#d72b6b on #2a2a2a]c[/]");
  struct Case {
    const char* name;
    ColorSystem system;
    bool force_terminal;
    std::string expected;
  };
  // In truecolor, each hex colour appears as its decimal channels: #5f87ff becomes
  // 38;2;95;135;255, and the background #2a2a2a becomes 48;2;42;42;42. The other systems give the
  // same colours as palette codes instead.
  const std::vector<Case> cases = {
      {"truecolor", ColorSystem::truecolor, true,
       "\x1b[1mSetup\x1b[0m \x1b[38;2;95;135;255mok\x1b[0m \x1b[2;3mx\x1b[0m "
       "\x1b[38;2;215;43;107;48;2;42;42;42mc\x1b[0m\n"},
      {"256", ColorSystem::eight_bit, true,
       "\x1b[1mSetup\x1b[0m \x1b[38;5;69mok\x1b[0m \x1b[2;3mx\x1b[0m \x1b[38;5;161;48;5;235mc\x1b[0m\n"},
      {"standard", ColorSystem::standard, true,
       "\x1b[1mSetup\x1b[0m \x1b[94mok\x1b[0m \x1b[2;3mx\x1b[0m \x1b[91;40mc\x1b[0m\n"},
      {"no colour keeps attributes", ColorSystem::none, true, "\x1b[1mSetup\x1b[0m ok \x1b[2;3mx\x1b[0m c\n"},
      {"not a terminal", ColorSystem::truecolor, false, "Setup ok x c\n"},
  };
  // Each case builds a fresh console, so no case's buffer carries into the next, and SCOPED_TRACE
  // names the failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Console console = make_console(c.system, 80, c.force_terminal);
    // print renders the text and appends it, followed by a newline, to the console's buffer.
    console.print(text);
    EXPECT_EQ(console.buffer(), c.expected);
  }
}

// Checks how render_ansi moves from one segment's style to the next. It emits only the codes that
// are added, switches colours in place (39 and 49 restore the default colours), and falls back to
// a full reset followed by the remaining style when an attribute has to go.
TEST(ConsolePrint, MinimalTransitionsBetweenSegments) {
  struct Case {
    const char* markup;
    std::string expected;
  };
  // Trace of "[red][bold]a[/bold]b[/red]": a is bold red (1;31), and dropping bold is done by a
  // reset (0) followed by 31 again before b. Two segments with the same style merge into one run
  // with no codes between them.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"[bold]a[red]b[/][/]", "\x1b[1ma\x1b[31mb\x1b[0m"},                       // only adding
      {"[red]a[/][blue]b[/]", "\x1b[31ma\x1b[34mb\x1b[0m"},                      // colour change
      {"[bold][red]a[/red]b[/bold]", "\x1b[1;31ma\x1b[39mb\x1b[0m"},            // back to default colour
      {"[on red]a[/][on blue]b[/]", "\x1b[41ma\x1b[44mb\x1b[0m"},
      {"[on red]a[/]b", "\x1b[41ma\x1b[0mb"},                                    // nothing styled after
      {"[red][bold]a[/bold]b[/red]", "\x1b[1;31ma\x1b[0m\x1b[31mb\x1b[0m"},     // attribute off: reset
      {"[bold][italic]a[/italic]b[/bold]", "\x1b[1;3ma\x1b[0m\x1b[1mb\x1b[0m"},
      {"[red]a[/][red]b[/]", "\x1b[31mab\x1b[0m"},                               // same style: no change
      {"[default]a[/]", "a"},                                                    // default colour is no colour
      {"[bold dim italic underline blink reverse strike #ffffff on #ffffff]a[/]",  // the longest change
       "\x1b[1;2;3;4;5;7;9;38;2;255;255;255;48;2;255;255;255ma\x1b[0m"},
      {"[#010203 on #0a0b0c][bold]a[/bold]b[/]",  // after a reset both colours come back
       "\x1b[1;38;2;1;2;3;48;2;10;11;12ma\x1b[0m\x1b[38;2;1;2;3;48;2;10;11;12mb\x1b[0m"},
      {"[bold][red on blue]a[/]b[/bold]", "\x1b[1;31;44ma\x1b[39;49mb\x1b[0m"},
      {"[bold][on blue]a[/]b[/bold]", "\x1b[1;44ma\x1b[49mb\x1b[0m"},
  };
  // Lines are rendered first and turned into ANSI separately, which tests render_ansi on its own;
  // it adds no trailing newline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    const Console console = make_console(ColorSystem::truecolor);
    const auto lines = console.render_lines(Text::from_markup(c.markup));
    // Stops the case before lines[0] could index an empty result.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(console.render_ansi(lines[0]), c.expected);
  }
}

// At width 10, "hello world again" wraps at its spaces into three lines. The space that ends
// "hello " goes with the break, so only "hello" is wrapped in bold codes. An empty Text still
// prints one newline.
TEST(ConsolePrint, WrapsAtItsWidthOneLineEach) {
  Console console = make_console(ColorSystem::truecolor, 10);
  Text t;
  t.append("hello ", st("bold")).append("world again");
  console.print(t);
  console.print(Text());
  EXPECT_EQ(console.buffer(), "\x1b[1mhello\x1b[0m\nworld\nagain\n\n");
  // take_buffer returns the accumulated output and empties it, while buffer() only reads it.
  EXPECT_EQ(console.take_buffer(), "\x1b[1mhello\x1b[0m\nworld\nagain\n\n");
  EXPECT_EQ(console.buffer(), "");
}

// A markup tag is looked up in the pushed theme first: "accent" expands to bold plus #5f87ff,
// while "red" is not a theme name and is parsed as a style.
TEST(ConsolePrint, MarkupResolvesThemeNames) {
  Console console = make_console(ColorSystem::truecolor);
  console.push_theme(Theme{{"accent", "bold #5f87ff"}});
  console.print_markup("[accent]A[/] [red]b[/]");
  EXPECT_EQ(console.buffer(), "\x1b[1;38;2;95;135;255mA\x1b[0m \x1b[31mb\x1b[0m\n");
  // A name that is neither a theme style nor a style styles nothing.
  console.take_buffer();
  // An unknown name, dotted or not, renders its text unstyled instead of throwing, and so does a
  // tag left unclosed at the end.
  console.print_markup("[nope]x[/nope] [markdown.nope]y");
  EXPECT_EQ(console.buffer(), "x y\n");
}

// Fills exactly the width it is given with dim dashes, so the printed length shows which width the
// console passed in.
class Lines : public Renderable {
 public:
  std::vector<Strip> render_lines(const Console&, int width) const override {
    return {Strip({{std::string(static_cast<std::size_t>(width), '-'), Style::parse("dim")}})};
  }
};

// The console passes its own width of 4 to render_lines, so four dashes are printed between the
// dim and reset codes.
TEST(ConsolePrint, RenderablesGetTheConsoleWidth) {
  Console console = make_console(ColorSystem::truecolor, 4);
  console.print(Lines());
  EXPECT_EQ(console.buffer(), "\x1b[2m----\x1b[0m\n");
}

// A console starts on the default theme. A push overrides the names it defines and inherits the
// rest unless inherit is false, each pop restores the earlier view, and popping the base throws
// std::logic_error.
TEST(ConsoleThemes, StackPushPopInherit) {
  Console console;
  EXPECT_EQ(console.get_style("markdown.h1"), *default_theme().get("markdown.h1"));
  // Captured before any push so that the pops below can be checked against it.
  const Style code = console.get_style("markdown.code");

  console.push_theme(Theme{{"markdown.h1", "bold white"}, {"markdown.code", "#d72b6b on #2a2a2a"}});
  EXPECT_EQ(console.get_style("markdown.h1"), st("bold white"));
  EXPECT_EQ(console.get_style("markdown.code"), st("#d72b6b on #2a2a2a"));
  EXPECT_EQ(console.lookup_style("markdown.hr"), default_theme().get("markdown.hr"));  // inherited

  // With inherit set to false the new top hides every lower theme, so even default names resolve
  // to nullopt.
  console.push_theme(Theme({{"only", "red"}}, /*inherit=*/false));
  EXPECT_EQ(console.lookup_style("markdown.hr"), std::nullopt);
  EXPECT_EQ(console.get_style("only"), st("red"));
  console.pop_theme();
  console.pop_theme();
  EXPECT_EQ(console.get_style("markdown.code"), code);
  // Only the base theme is left here, and it cannot be popped.
  EXPECT_THROW(console.pop_theme(), std::logic_error);

  // get_style parses any string that is not a theme name as a style definition. A string that is
  // neither a name nor a valid style throws StyleError, and Theme checks its definitions when it
  // is built.
  EXPECT_EQ(console.get_style("bold red"), st("bold red"));  // not a name: parsed
  EXPECT_THROW(console.get_style("no.such.name"), StyleError);
  EXPECT_THROW((Theme{{"bad", "bold nonsense"}}), StyleError);
}

// Consoles share the default theme's map: what one pushes is seen by no
// other console and leaves the default theme as it was.
TEST(ConsoleThemes, PushedThemesStayWithTheirConsole) {
  // Taken up front so that console a's changes can be compared with the untouched default.
  const Style h1 = *default_theme().get("markdown.h1");
  Console a, b;
  a.push_theme(Theme{{"markdown.h1", "red"}});
  // Even an empty theme is a level of its own on the stack and needs its own pop, as the pop below
  // shows by leaving red in force.
  a.push_theme(Theme{});  // adds nothing, hides nothing
  EXPECT_EQ(a.get_style("markdown.h1"), st("red"));
  EXPECT_EQ(a.lookup_style("markdown.hr"), default_theme().get("markdown.hr"));
  EXPECT_EQ(b.get_style("markdown.h1"), h1);
  // A newly built console also sees only the default.
  EXPECT_EQ(Console().get_style("markdown.h1"), h1);
  EXPECT_EQ(default_theme().get("markdown.h1"), h1);
  a.pop_theme();
  EXPECT_EQ(a.get_style("markdown.h1"), st("red"));
  a.pop_theme();
  EXPECT_EQ(a.get_style("markdown.h1"), h1);

  // A copied theme is the same theme.
  const Theme original{{"x", "bold"}};
  // Copying a Theme keeps its whole style map, compared here through styles().
  const Theme copy = original;
  EXPECT_EQ(copy.styles(), original.styles());
  EXPECT_EQ(copy.get("x"), st("bold"));
}

// Uses a ThemeStack on its own, over an empty base. An inheriting push merges over what lies
// below, and the latest definition of a name wins, so "a" turns italic. A non-inheriting push
// hides everything below it.
TEST(ConsoleThemes, StackOnAnEmptyBaseMergesInheritingThemes) {
  ThemeStack stack{Theme{}};
  EXPECT_EQ(stack.get("a"), std::nullopt);
  stack.push_theme(Theme{{"a", "bold"}});
  stack.push_theme(Theme{{"b", "red"}, {"a", "italic"}});
  EXPECT_EQ(stack.get("a"), st("italic"));
  EXPECT_EQ(stack.get("b"), st("red"));
  stack.push_theme(Theme({{"c", "dim"}}, /*inherit=*/false));
  EXPECT_EQ(stack.get("a"), std::nullopt);
  EXPECT_EQ(stack.get("c"), st("dim"));
  stack.pop_theme();
  stack.pop_theme();
  EXPECT_EQ(stack.get("a"), st("bold"));
  EXPECT_EQ(stack.get("b"), std::nullopt);
  // Popping back to the empty base loses "a", and the base itself cannot be popped.
  stack.pop_theme();
  EXPECT_EQ(stack.get("a"), std::nullopt);
  EXPECT_THROW(stack.pop_theme(), std::logic_error);
}

// Every name the Markdown renderer looks up must exist in the default theme, and the six heading
// styles must differ pairwise so that levels stay distinguishable.
TEST(ConsoleThemes, DefaultThemeCoversTheMarkdownNames) {
  const char* names[] = {"markdown.code",       "markdown.code_inline", "markdown.code_block", "markdown.block_quote",
                         "markdown.em",         "markdown.strong",      "markdown.s",          "markdown.link",
                         "markdown.link_url",   "markdown.item.bullet", "markdown.item.number", "markdown.hr",
                         "markdown.table.border", "markdown.table.header", "markdown.paragraph", "markdown.text"};
  for (const char* name : names) EXPECT_TRUE(default_theme().get(name).has_value()) << name;
  std::vector<Style> headings;
  for (int level = 1; level <= 6; ++level) {
    const auto style = default_theme().get("markdown.h" + std::to_string(level));
    ASSERT_TRUE(style.has_value()) << level;
    // Each level is compared with all earlier levels, so any two equal headings fail, not just
    // neighbouring ones.
    for (const auto& earlier : headings) EXPECT_NE(*style, earlier) << "h" << level;
    headings.push_back(*style);
  }
}

// Checks that the output holds no control byte but "\n" and complete SGR
// sequences, and no C1 or bidi code point.
void expect_terminal_safe(const std::string& out) {
  // A single pass. An ESC must open a CSI made only of digits and ';' that ends in 'm'. Any other
  // byte must be a newline or printable, and must then decode as valid UTF-8 to a code point that
  // is_unsafe_codepoint does not flag.
  for (std::size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b) {
      ASSERT_LT(i + 1, out.size());
      ASSERT_EQ(out[i + 1], '[') << "at " << i;
      std::size_t j = i + 2;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      ASSERT_LT(j, out.size());
      ASSERT_EQ(out[j], 'm') << "at " << i;
      i = j + 1;
      continue;
    }
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "byte " << static_cast<int>(c) << " at " << i;
    char32_t cp;
    // decode_utf8 returns how many bytes it used. A U+FFFD produced from a single byte marks
    // invalid input, while a literal U+FFFD in the text takes three bytes and passes.
    const std::size_t n = decode_utf8(out, i, cp);
    ASSERT_FALSE(cp == 0xFFFD && n == 1) << "invalid UTF-8 at " << i;
    ASSERT_FALSE(is_unsafe_codepoint(cp) && cp != '\n') << "code point " << static_cast<unsigned>(cp);
    i += n;
  }
}

// Builds text from escape fragments, C0 and C1 controls, bidi isolates and overrides, broken UTF-8
// and random bytes. The text is printed at a random width and colour system, and the output must
// always pass expect_terminal_safe.
TEST(ConsoleSafety, NoAppendedTextCanEmitAControl) {
  // A fixed seed keeps every one of the 600 rounds reproducible.
  std::mt19937 rng(99);
  const std::string pieces[] = {"a", " ", "\x1b", "[31m", "\x1b]52;c;", "\x07", "\r", "\n", "\t", "\x7f",
                                "\xc2\x9b", "\xc2\x9d", "\xff", "\xe2\x80", "\u202E", "\u2066", "日", "\x9b"};
  const char* styles[] = {"", "bold", "red on blue", "dim italic #5f87ff", "reverse"};
  const ColorSystem systems[] = {ColorSystem::none, ColorSystem::standard, ColorSystem::eight_bit,
                                 ColorSystem::truecolor};
  for (int round = 0; round < 600; ++round) {
    Text t;
    const int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      std::string s;
      const int len = static_cast<int>(rng() % 4);
      for (int k = 0; k < len; ++k) {
        // About one piece in four is a random byte of any value, including lone UTF-8 continuation
        // and lead bytes.
        if (rng() % 4 == 0) {
          s.push_back(static_cast<char>(rng() & 0xff));
        } else {
          s += pieces[rng() % std::size(pieces)];
        }
      }
      t.append(s, styles[rng() % std::size(styles)]);
    }
    ConsoleOptions o;
    // Width runs from 1 to 20, so wide characters meet widths narrower than themselves.
    o.width = 1 + static_cast<int>(rng() % 20);
    o.color_system = systems[rng() % std::size(systems)];
    Console console(o);
    console.print(t);
    // PrintToString escapes the plain text so that the trace shows the offending input legibly.
    SCOPED_TRACE(testing::PrintToString(t.plain()));
    expect_terminal_safe(console.buffer());
  }
}

// Strips built by hand never pass through Text, so render_ansi must expand tabs and replace
// controls itself. ESC shows as U+241B and BEL as U+2407, while a lone C1 byte and a bidi override
// each become U+FFFD.
TEST(ConsoleSafety, HandBuiltStripsAreCleanedOnTheWayOut) {
  struct Case {
    const char* name;
    Strip line;
    std::string expected;
  };
  // Tab stops fall every 8 cells. In "a\tb" the tab after one cell pads 7 spaces. After 日本 (4
  // cells) and é (1 cell) the tab pads 3 spaces to reach cell 8, and the dirty segment's picture
  // counts as one cell, so 7 spaces follow it.
  const std::vector<Case> cases = {
      {"controls", Strip({{"a\tb", Style()}, {"\x1b[2J\x9b", st("red")}}),
       "a       b\x1b[31m\u241B[2J\uFFFD\x1b[0m"},
      // A tab's stop counts the cells of everything before it on the line.
      {"tab after wide text", Strip({{"日本", st("bold")}, {"é\tx", Style()}}), "\x1b[1m日本\x1b[0mé   x"},
      {"tab after a dirty segment", Strip({{"\x07", Style()}, {"\tx", Style()}}), "\u2407       x"},
      {"no tab: text as is", Strip({{"日本 é\n", Style()}, {"\u202E", Style()}}), "日本 é\n\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a terminal, the expected text is the terminal expectation with its SGR removed by
    // Text::from_ansi, so one table serves both paths.
    for (const bool terminal : {true, false}) {
      const Console console = make_console(ColorSystem::truecolor, 80, terminal);
      const std::string out = console.render_ansi(c.line);
      if (terminal) EXPECT_EQ(out, c.expected);
      else EXPECT_EQ(out, Text::from_ansi(c.expected).plain());
      expect_terminal_safe(out);
    }
  }
}

}  // namespace
}  // namespace richtext
