// Markup -> Text -> ANSI (Console) -> Text::from_ansi gives back the same
// styled text, and no appended text can make a Console emit a control.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "richtext/ansi.hpp"
#include "richtext/console.hpp"
#include "richtext/markup.hpp"
#include "richtext/text.hpp"
#include "richtext/printers.hpp"

namespace richtext {
namespace {

// What a terminal shows of a style: the attributes that are on and the
// colours that are not the default. "not bold" or "default" show as nothing.
Style effective(const Style& s) {
  // Each attribute is kept only if its bit is set, so a style such as "not bold" collapses to the
  // empty style.
  Style out;
  for (Attr a : {Attr::bold, Attr::dim, Attr::italic, Attr::underline, Attr::strike, Attr::reverse, Attr::blink})
    if ((s.attributes() & static_cast<std::uint8_t>(a)) != 0) out = out.with(a, true);
  // A colour counts only when present and not the default, so "default" and no colour compare
  // equal.
  if (s.color() && !s.color()->is_default()) out = out.with_color(s.color());
  if (s.bgcolor() && !s.bgcolor()->is_default()) out = out.with_bgcolor(s.bgcolor());
  return out;
}

using Line = std::vector<std::pair<std::string, Style>>;

// The text as lines of (text, effective style) runs, adjacent equal runs
// merged: two texts that look the same on a terminal compare equal.
std::vector<Line> normalise(const Text& t) {
  // There is one line from the start, so text before the first '\n' has somewhere to go. A
  // trailing '\n' leaves an empty last line.
  std::vector<Line> lines(1);
  auto add = [&](std::string_view text, const Style& style) {
    // Empty pieces are skipped, so a '\n' at a segment's edge adds no run. Where segments split
    // the text then cannot change the result.
    if (text.empty()) return;
    Line& line = lines.back();
    // A run equal in style to the previous one is merged into it. Texts that differ only in how
    // their segments are split therefore normalise alike.
    if (!line.empty() && line.back().second == style) line.back().first.append(text);
    else line.emplace_back(std::string(text), style);
  };
  for (const auto& seg : t.segments()) {
    const Style style = effective(seg.style);
    std::string_view rest = seg.text;
    // remove_prefix(nl + 1) drops the newline itself; the text before it was added to the line
    // just ended.
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
      add(rest.substr(0, nl), style);
      lines.emplace_back();
    }
    add(rest, style);
  }
  return lines;
}

TEST(RoundTrip, MarkupThroughTruecolorAnsiAndBack) {
  const std::vector<const char*> cases = {
      "[bold]Setup[/]\n\n  [green]\u2713[/] Check inference server\n  [bold yellow]\u280b[/] Download model "
      "(~10GB)...\n  [dim]\u25cb[/] Start server",
      "[bold #5f87ff]\u25b6 Quillmere[/] [dim italic]thinking\u2026[/]",
      "[#d72b6b on #2a2a2a]- removed line[/]\n[dim #32cd32]+ added line[/]",
      "[bold]a [italic]b [underline]c[/] d[/] e[/] f",
      "[red]r[/][blue]b[/][red]r[/]",
      "[reverse blink strike]x[/] [color(208) on color(17)]y[/] [bright_cyan on black]z[/]",
      "[bold]bold [not bold]plain[/] bold[/]",
      "\\[not a tag] [dim]\u65e5\u672c \U0001F389[/] [1]",
      "[white on #000000] [/][on red]   [/]",
      "no styles at all",
  };
  // Truecolor keeps hex colours exact, and a width of 200 keeps every case on its unwrapped lines.
  Console console(ConsoleOptions{.width = 200, .color_system = ColorSystem::truecolor});
  for (const char* markup : cases) {
    SCOPED_TRACE(markup);
    const Text original = Text::from_markup(markup);
    console.print(original);
    // The one console serves every case, and take_buffer gives this case's output.
    const std::string ansi = console.take_buffer();
    const Text decoded = Text::from_ansi(ansi);
    // print ends its output with one '\n', so the decoded text has one more byte and one more,
    // empty, line.
    EXPECT_EQ(decoded.plain(), original.plain() + "\n");
    auto want = normalise(original);
    want.emplace_back();  // the line end that print adds
    EXPECT_EQ(normalise(decoded), want) << testing::PrintToString(ansi);
  }
}

// Empty when `out` holds nothing but valid UTF-8 text without controls,
// line feeds, and SGR sequences (ESC '[' digits and ';' 'm'); else what
// was found where.
std::string terminal_safety_problem(std::string_view out) {
  // The first problem found is returned, with its byte offset.
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    // Only ESC '[' digits or ';' then 'm' is allowed, so "\x1b[2J", OSC and a lone ESC are all
    // reported.
    if (b == 0x1B) {
      std::size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') return "ESC without '[' at " + std::to_string(i);
      ++j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      if (j >= out.size() || out[j] != 'm') return "non-SGR sequence at " + std::to_string(i);
      i = j + 1;
      continue;
    }
    // LF and printable ASCII pass here, so tab and CR fall through to the control check below.
    if (b == '\n' || (b >= 0x20 && b < 0x7F)) {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) return "control byte " + std::to_string(b) + " at " + std::to_string(i);
    // A lead byte from 0x80 to 0xC1 gets length 0 and is rejected. So is a sequence cut off by the
    // end, such as "\xe2\x82".
    const int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > out.size()) return "bad UTF-8 at " + std::to_string(i);
    // The mask 0x7F >> len keeps the lead byte's payload bits. For "\xc2\x9b": 0xC2 & 0x1F is 2,
    // and (2 << 6) | 0x1B is 0x9B, which is reported as a C1 control.
    char32_t cp = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(out[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return "bad UTF-8 at " + std::to_string(i);
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp >= 0x80 && cp <= 0x9F) return "C1 control at " + std::to_string(i);
    // This rejects the bidi embeddings and overrides U+202A..U+202E and the isolates
    // U+2066..U+2069.
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
      return "bidi override at " + std::to_string(i);
    i += static_cast<std::size_t>(len);
  }
  return {};
}

// The validator is checked first, so a pass in the fuzz test below means something.
TEST(TerminalSafety, ValidatorRejectsWhatItMust) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain \xe2\x9c\x93 text\n", true},
      {"\x1b[1;38;2;1;2;3mx\x1b[0m", true},
      {"\x1b[2J", false},
      {"\x1b]0;t\x07", false},
      {"a\rb", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"\xc2\x9b" "1m", false},
      {"\xe2\x80\xae", false},
      {"\xff", false},
      {"\xe2\x82", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(terminal_safety_problem(text).empty(), ok);
  }
}

TEST(TerminalSafety, NoAppendedBytesReachTheTerminalAsControls) {
  std::mt19937 rng(20240517);
  // The pieces mix escape sequences, C1 controls in UTF-8, stray and truncated bytes, CR and tab,
  // bidi marks, combining marks, and text that looks like markup or SGR.
  const std::vector<std::string> pieces = {
      "\x1b", "\x1b[31m", "\x1b[2J", "\x1b]0;title\x07", "\x1b]8;;u\x1b\\", "\x1bP", "\x1b\\", "\xc2\x9b",
      "\xc2\x9d", "\xc2\x85", "\x9b", "\x9c", "\xff", "\xe2\x82", "\xed\xa0\x80", "\r", "\r\n", "\n", "\t",
      "\x07", "\x08", "\x7f", "\u202e", "\u2066", "word ", "\u65e5\u672c", "\U0001F389", "e\u0301", "[bold]",
      ";", "m", "["};
  const std::vector<std::string> styles = {"", "bold", "dim italic cyan", "#d72b6b on #2a2a2a",
                                           "color(208) on color(17)", "reverse blink strike underline",
                                           "not bold", "bright_red on default"};
  const ColorSystem systems[] = {ColorSystem::none, ColorSystem::standard, ColorSystem::eight_bit,
                                 ColorSystem::truecolor};
  auto random_bytes = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      // One draw in four is a random byte rather than a piece.
      if (rng() % 4 == 0) s.push_back(static_cast<char>(rng() & 0xFF));
      else s += pieces[rng() % pieces.size()];
    }
    return s;
  };
  for (int iter = 0; iter < 300; ++iter) {
    TextOptions options;
    options.no_wrap = rng() % 3 == 0;
    options.overflow = static_cast<Overflow>(rng() % 3);
    options.style = Style::parse(styles[rng() % styles.size()]);
    Text text(options);
    // k starts in 0..3 and the loop runs down to 0 inclusive, so there are one to four styled
    // appends.
    for (int k = static_cast<int>(rng() % 4); k >= 0; --k) text.append(random_bytes(), styles[rng() % styles.size()]);
    // The decoder's output is appended as well, so anything from_ansi lets through is printed too.
    text.append(Text::from_ansi(random_bytes()));
    for (ColorSystem system : systems) {
      // Widths from 1 to 30 force wrapping and folding. Every colour system is checked, including
      // none.
      Console console(ConsoleOptions{.width = 1 + static_cast<int>(rng() % 30), .color_system = system});
      console.print(text);
      const std::string problem = terminal_safety_problem(console.buffer());
      EXPECT_TRUE(problem.empty()) << problem << " in " << testing::PrintToString(console.buffer())
                                   << " from " << testing::PrintToString(text.plain());
    }
  }
}

}  // namespace
}  // namespace richtext
