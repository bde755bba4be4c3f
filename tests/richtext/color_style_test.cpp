// Colours and styles: parsing style strings, combining, and their SGR codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/color.hpp"
#include "richtext/style.hpp"
#include "richtext/printers.hpp"
#include "richtext/sanitize.hpp"

namespace richtext {
namespace {

// A style with only bold set on, used as the base the link tests attach targets to.
Style bold() { return Style().with(Attr::bold, true); }

TEST(ColorParse, AcceptsEveryNotation) {
  struct Case {
    const char* text;
    Color expected;
  };
  // Names ignore case ("Bright_Blue"), "default" is the default Color(), and color(3) parses equal
  // to standard(3).
  const std::vector<Case> cases = {
      {"red", Color::standard(1)},
      {"black", Color::standard(0)},
      {"white", Color::standard(7)},
      {"bright_black", Color::standard(8)},
      {"bright_white", Color::standard(15)},
      {"Bright_Blue", Color::standard(12)},
      {"default", Color()},
      {"#5f87ff", Color::rgb(0x5f, 0x87, 0xff)},
      {"#D72B6B", Color::rgb(0xd7, 0x2b, 0x6b)},
      {"color(208)", Color::eight_bit(208)},
      {"color(3)", Color::standard(3)},
      {"rgb(1,2,3)", Color::rgb(1, 2, 3)},
      {"rgb( 10, 20 , 30 )", Color::rgb(10, 20, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Color::parse(c.text), c.expected);
    // Printing and parsing again must give back the same colour, so to_string's output is itself a
    // valid colour string.
    EXPECT_EQ(Color::parse(c.expected.to_string()), c.expected);
  }
}

TEST(ColorParse, RejectsNonColoursNamingTheText) {
  // Examples: "#12345" and "#1234567" have the wrong digit count, color(256) and rgb(256,0,0)
  // exceed 255, and "bright_" names no colour.
  for (const char* text : {"", "reddish", "#12345", "#1234567", "#gg0000", "color(256)", "color(-1)", "color()",
                           "color(x)", "rgb(1,2)", "rgb(1,2,3,4)", "rgb(256,0,0)", "bright_"}) {
    SCOPED_TRACE(text);
    try {
      Color::parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const StyleError& e) {
      // The message must quote the exact input in single quotes, so a user can see which text was
      // refused.
      EXPECT_NE(std::string(e.what()).find("'" + std::string(text) + "'"), std::string::npos) << e.what();
    }
  }
}

TEST(ColorSgr, ParamsPerKindAndGround) {
  struct Case {
    Color color;
    const char* fg;
    const char* bg;
  };
  // Standard 0 to 7 map to 30+n and 40+n, and 8 to 15 to 90+(n-8) and 100+(n-8), so 9 gives 91 and
  // 101. An eight_bit colour keeps the 38;5 / 48;5 form even for indices below 16.
  const std::vector<Case> cases = {
      {Color(), "39", "49"},
      {Color::standard(1), "31", "41"},
      {Color::standard(7), "37", "47"},
      {Color::standard(9), "91", "101"},
      {Color::standard(15), "97", "107"},
      {Color::eight_bit(208), "38;5;208", "48;5;208"},
      {Color::rgb(1, 2, 3), "38;2;1;2;3", "48;2;1;2;3"},
      {Color::eight_bit(0), "38;5;0", "48;5;0"},
      {Color::eight_bit(16), "38;5;16", "48;5;16"},
      {Color::eight_bit(255), "38;5;255", "48;5;255"},
      {Color::rgb(0, 95, 255), "38;2;0;95;255", "48;2;0;95;255"},
      {Color::rgb(100, 10, 109), "38;2;100;10;109", "48;2;100;10;109"},
      {Color::rgb(255, 255, 255), "38;2;255;255;255", "48;2;255;255;255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color.to_string());
    EXPECT_EQ(c.color.sgr_params(true), c.fg);
    EXPECT_EQ(c.color.sgr_params(false), c.bg);
  }
}

TEST(ColorDowngrade, NearestColourOfEachSystem) {
  struct Case {
    Color from;
    ColorSystem system;
    Color expected;
  };
  // Cube levels are 0, 95, 135, 175, 215, 255. For #5f87ff, 95→1, 135→2, 255→5, giving
  // 16+36·1+6·2+5 = 69. For #d72b6b, 215→4, 43→0, 107→1, giving 16+144+0+1 = 161. Greys use 232+k
  // at level 8+10k, so 128 gives k=12 → 244, and 42 gives k=3 → 235.
  const std::vector<Case> cases = {
      // 256 colours: exact cube and grey entries, never the terminal-defined 0..15.
      {Color::rgb(0x5f, 0x87, 0xff), ColorSystem::eight_bit, Color::eight_bit(69)},
      {Color::rgb(0, 0, 0), ColorSystem::eight_bit, Color::eight_bit(16)},
      {Color::rgb(255, 255, 255), ColorSystem::eight_bit, Color::eight_bit(231)},
      {Color::rgb(128, 128, 128), ColorSystem::eight_bit, Color::eight_bit(244)},
      {Color::rgb(0x2a, 0x2a, 0x2a), ColorSystem::eight_bit, Color::eight_bit(235)},
      {Color::rgb(0xd7, 0x2b, 0x6b), ColorSystem::eight_bit, Color::eight_bit(161)},
      {Color::standard(3), ColorSystem::eight_bit, Color::standard(3)},
      // 16 colours.
      {Color::rgb(0x5f, 0x87, 0xff), ColorSystem::standard, Color::standard(12)},
      {Color::rgb(10, 10, 10), ColorSystem::standard, Color::standard(0)},
      {Color::rgb(250, 250, 250), ColorSystem::standard, Color::standard(15)},
      {Color::rgb(0, 0, 180), ColorSystem::standard, Color::standard(4)},
      {Color::rgb(0x32, 0xcd, 0x32), ColorSystem::standard, Color::standard(10)},
      {Color::eight_bit(9), ColorSystem::standard, Color::standard(9)},
      {Color::eight_bit(196), ColorSystem::standard, Color::standard(1)},
      // Unchanged where the system can show it; gone without colour.
      {Color::rgb(1, 2, 3), ColorSystem::truecolor, Color::rgb(1, 2, 3)},
      {Color::eight_bit(208), ColorSystem::truecolor, Color::eight_bit(208)},
      {Color::rgb(1, 2, 3), ColorSystem::none, Color()},
      {Color(), ColorSystem::standard, Color()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.to_string() + " system " + std::to_string(static_cast<int>(c.system)));
    EXPECT_EQ(c.from.downgrade(c.system), c.expected);
  }
}

TEST(ColorSystemName, ParsesKnownNamesOnly) {
  // "256" is the only accepted name for eight_bit; the empty string means none, and "16" is
  // refused with StyleError.
  EXPECT_EQ(parse_color_system("truecolor"), ColorSystem::truecolor);
  EXPECT_EQ(parse_color_system("256"), ColorSystem::eight_bit);
  EXPECT_EQ(parse_color_system("standard"), ColorSystem::standard);
  EXPECT_EQ(parse_color_system(""), ColorSystem::none);
  EXPECT_EQ(parse_color_system("none"), ColorSystem::none);
  EXPECT_THROW(parse_color_system("16"), StyleError);
}

TEST(StyleParse, StyleStrings) {
  const Color accent = Color::rgb(0x5f, 0x87, 0xff);
  struct Case {
    const char* text;
    Style expected;
  };
  // Style strings ignore case and extra spaces, accept the one-letter forms b, i, u, s, d, r, and
  // let the last colour win. "not bold" records bold as set to false, which differs from leaving
  // it unset.
  const std::vector<Case> cases = {
      {"", Style()},
      {"none", Style()},
      {"bold #5f87ff", bold().with_color(accent)},
      {"dim italic cyan", Style::fg(Color::standard(6)).with(Attr::dim, true).with(Attr::italic, true)},
      {"#d72b6b on #2a2a2a", Style::fg(Color::rgb(0xd7, 0x2b, 0x6b)).with_bgcolor(Color::rgb(0x2a, 0x2a, 0x2a))},
      {"dim #32cd32", Style::fg(Color::rgb(0x32, 0xcd, 0x32)).with(Attr::dim, true)},
      {"bold white", bold().with_color(Color::standard(7))},
      {"on red", Style::bg(Color::standard(1))},
      {"not bold", Style().with(Attr::bold, false)},
      {"b i u s d r", Style()
                          .with(Attr::bold, true)
                          .with(Attr::italic, true)
                          .with(Attr::underline, true)
                          .with(Attr::strike, true)
                          .with(Attr::dim, true)
                          .with(Attr::reverse, true)},
      {"blink strike underline reverse", Style()
                                             .with(Attr::blink, true)
                                             .with(Attr::strike, true)
                                             .with(Attr::underline, true)
                                             .with(Attr::reverse, true)},
      {"  BOLD   Red  ", bold().with_color(Color::standard(1))},
      {"color(208) on rgb(1, 2, 3)", Style::fg(Color::eight_bit(208)).with_bgcolor(Color::rgb(1, 2, 3))},
      {"red blue", Style::fg(Color::standard(4))},  // the last colour wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Style s = Style::parse(c.text);
    EXPECT_EQ(s, c.expected) << s.to_string();
    // Round trip: the printed form of every parsed style must parse back to an equal style.
    EXPECT_EQ(Style::parse(s.to_string()), s) << s.to_string();
  }
}

TEST(StyleParse, AttributeQueries) {
  const Style s = Style::parse("bold not italic");
  // get() has three answers: set on (true), set off (false), or unset (nullopt). attributes()
  // holds only the bits that are on, while set_mask() holds every bit set either way.
  EXPECT_EQ(s.get(Attr::bold), std::optional<bool>(true));
  EXPECT_EQ(s.get(Attr::italic), std::optional<bool>(false));
  EXPECT_EQ(s.get(Attr::dim), std::nullopt);
  EXPECT_TRUE(s.bold());
  EXPECT_FALSE(s.italic());
  EXPECT_EQ(s.attributes(), static_cast<std::uint8_t>(Attr::bold));
  EXPECT_EQ(s.set_mask(), static_cast<std::uint8_t>(Attr::bold) | static_cast<std::uint8_t>(Attr::italic));
  EXPECT_TRUE(Style::parse("").is_null());
  // A style that turns an attribute off still sets something, so it is not null.
  EXPECT_FALSE(Style::parse("not bold").is_null());
}

TEST(StyleParse, MalformedStringsNameTheWholeString) {
  // Each string has one bad part, such as "on" or "not" with nothing valid after it, or "none"
  // mixed with other words. The error must still quote the whole string, not just the bad word.
  for (const char* text : {"bold xyz", "on", "bold on", "not", "not red", "#12345 bold", "dim on #zzzzzz",
                           "none bold", "color(300)", "italic 42"}) {
    SCOPED_TRACE(text);
    try {
      Style::parse(text);
      ADD_FAILURE() << "accepted";
    } catch (const StyleError& e) {
      EXPECT_NE(std::string(e.what()).find("'" + std::string(text) + "'"), std::string::npos) << e.what();
    }
  }
}

TEST(StyleLayering, OverWinsWhereItSetsSomething) {
  struct Case {
    const char* under;
    const char* over;
    const char* expected;
  };
  // The style over wins only where it sets something, and "not bold" counts as setting bold. So
  // "bold red" + "not bold" gives "not bold red", and an empty over keeps the under unchanged.
  const std::vector<Case> cases = {
      {"bold red", "", "bold red"},
      {"", "italic", "italic"},
      {"bold red", "blue", "bold blue"},
      {"bold red", "not bold", "not bold red"},
      {"dim on black", "italic on white", "dim italic on white"},
      {"#5f87ff", "bold", "bold #5f87ff"},
      {"not italic", "italic", "italic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.under) + " + " + c.over);
    EXPECT_EQ(Style::parse(c.under) + Style::parse(c.over), Style::parse(c.expected));
  }
  Style s = Style::parse("bold");
  s += Style::parse("red");
  EXPECT_EQ(s, Style::parse("bold red"));
}

// A link is part of a style only with a target a terminal may be handed:
// an http, https or mailto address in printable ASCII.
TEST(StyleLink, OnlySafeTargetsAttachAndTheyLayerAndCompare) {
  struct Case {
    std::string target;
    bool safe;
  };
  // Only http, https and mailto targets with a non-empty rest are accepted. Length matters: the
  // same prefix with 2000 'a's passes but with 2048 is refused. Any space, control, DEL, raw or
  // UTF-8 C1 byte, non-ASCII letter or NUL refuses the target; percent-encoded bytes are fine.
  const std::vector<Case> cases = {
      {"https://example.io/a?b=c#d", true},
      {"http://example.io", true},
      {"mailto:me@example.io", true},
      {"HTTPS://EXAMPLE.IO/%1B%9C", true},
      {"https://example.io/" + std::string(2000, 'a'), true},
      {"https://example.io/" + std::string(2048, 'a'), false},
      {"", false},
      {"example.io", false},
      {"ftp://example.io", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"http://", false},
      {"http:example.io", false},
      {"mailto:", false},
      {"https://example.io/a b", false},
      {"https://example.io/\x1b]8;;https://evil.io\x1b\\", false},
      {"https://example.io/\x07", false},
      {"https://example.io/\x7f", false},
      {"https://example.io/\xc2\x9c", false},
      {"https://example.io/\x9b", false},
      {"https://ex\xc3\xa4mple.io", false},
      {std::string("https://example.io/\0", 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.target.substr(0, 60)));
    EXPECT_EQ(is_safe_link_target(c.target), c.safe);
    // with_link given a refused target attaches nothing; the style stays equal to bold alone, as
    // without_link shows.
    const Style s = bold().with_link(c.target);
    EXPECT_EQ(s.has_link(), c.safe);
    EXPECT_EQ(s.link(), c.safe ? c.target : "");
    EXPECT_EQ(s.without_link(), bold());
  }
  const Style a = Style().with_link("https://a.io"), b = bold().with_link("https://b.io");
  EXPECT_EQ((a + bold()).link(), "https://a.io");  // over sets no link: the one below stays
  EXPECT_EQ((a + b).link(), "https://b.io");
  EXPECT_FALSE(a.is_null());
  EXPECT_NE(a, Style());
  EXPECT_NE(a, Style().with_link("https://b.io"));
  EXPECT_EQ(a, Style().with_link(std::string("https://a.io")));  // equal targets, separate copies
  // A linked style that loses its link unsafely keeps no stale target.
  EXPECT_FALSE(a.with_link("javascript:x").has_link());
}

TEST(StyleSgr, FullParamsFromResetPerSystem) {
  struct Case {
    const char* style;
    ColorSystem system;
    const char* expected;
  };
  // Params are built from a reset, so unset and turned-off attributes emit nothing ("not bold"
  // gives ""), while an explicit default colour emits 39 or 49. Attributes come out in the fixed
  // order 1;2;3;4;5;7;9 whatever order the string used. Under standard, #5f87ff becomes bright
  // blue (12), so 90+4 = 94.
  const std::vector<Case> cases = {
      {"", ColorSystem::truecolor, ""},
      {"not bold", ColorSystem::truecolor, ""},
      {"bold #5f87ff", ColorSystem::truecolor, "1;38;2;95;135;255"},
      {"bold #5f87ff", ColorSystem::eight_bit, "1;38;5;69"},
      {"bold #5f87ff", ColorSystem::standard, "1;94"},
      {"bold #5f87ff", ColorSystem::none, "1"},
      {"#d72b6b on #2a2a2a", ColorSystem::truecolor, "38;2;215;43;107;48;2;42;42;42"},
      {"#d72b6b on #2a2a2a", ColorSystem::eight_bit, "38;5;161;48;5;235"},
      {"strike blink reverse underline italic dim bold", ColorSystem::truecolor, "1;2;3;4;5;7;9"},
      {"on red", ColorSystem::standard, "41"},
      {"default on default", ColorSystem::truecolor, "39;49"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(Style::parse(c.style).sgr_params(c.system), c.expected);
  }
}

}  // namespace
}  // namespace richtext
