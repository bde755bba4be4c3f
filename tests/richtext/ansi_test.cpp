// The ANSI decoder: SGR styles, hostile sequences dropped, round trips through Console.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "richtext/ansi.hpp"
#include "richtext/console.hpp"
#include "richtext/sanitize.hpp"
#include "richtext/text.hpp"
#include "richtext/printers.hpp"

namespace richtext {
namespace {

using Runs = std::vector<std::pair<std::string, Style>>;

// Flattens a Text into (text, style) pairs in segment order so one EXPECT_EQ compares the whole
// styled result; the cases below show that neighbouring runs of equal style come back as one pair,
// e.g. "e" and "f" under the same style become "ef".
Runs runs_of(const Text& t) {
  Runs out;
  for (const auto& seg : t.segments()) out.emplace_back(seg.text, seg.style);
  return out;
}

// ("text", "style string") pairs, the style parsed so that equal styles
// compare equal whatever their spelling.
Runs expect(std::initializer_list<std::pair<const char*, const char*>> runs) {
  Runs out;
  // Style::parse throws StyleError on a malformed string, so a mistyped expectation fails the test
  // at once rather than comparing against some other style.
  for (const auto& [text, style] : runs) out.emplace_back(text, Style::parse(style));
  return out;
}

// What the decoder produced: its plain text and its spans, exactly.
struct Decoded {
  std::string plain;
  std::vector<Span> spans;
  // Copies the plain text and spans out of the Text, so the Text may be a temporary; the defaulted
  // == then needs both the plain text and every span to match.
  explicit Decoded(const Text& t) : plain(t.plain()), spans(t.spans()) {}
  friend bool operator==(const Decoded&, const Decoded&) = default;
  // Found by gtest through argument-dependent lookup, so a failed comparison prints the quoted
  // plain text and the spans instead of raw object bytes.
  friend void PrintTo(const Decoded& d, std::ostream* os) {
    *os << testing::PrintToString(d.plain) << " " << testing::PrintToString(d.spans);
  }
};

// Feeds one decoder the bytes in pieces split at the given offsets, then the rest. Cuts must
// ascend and stay within bytes.size(). For example, cuts {2, 5} on "abcdefg" feed "ab", "cde",
// "fg". Equal or zero cuts feed empty chunks, and the chunk-boundary test relies on these being
// harmless.
Decoded decode_chunks(std::string_view bytes, const std::vector<std::size_t>& cuts,
                      AnsiLinks links = AnsiLinks::drop) {
  AnsiDecoder d(links);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    d.feed(bytes.substr(at, cut - at));
    at = cut;
  }
  d.feed(bytes.substr(at));
  // Only finish() yields the Text, so anything still held after the last chunk is settled here, as
  // it would be for a single whole input.
  return Decoded(d.finish());
}

TEST(AnsiDecode, SgrBecomesSpans) {
  struct Case {
    const char* name;
    std::string in;
    Runs out;
  };
  // Worked cases: "38;5;300;1" skips the whole out-of-range 256-colour group, and the trailing 1
  // still sets bold. "0000000031" reads as 31 (red), then "38;2;0255;001;2" overrides it with
  // #ff0102. 4294967327 is 2^32 + 31; if it wrapped to 32 bits it would read as 31 and set red,
  // but it saturates, so only the later 1 takes effect.
  const std::vector<Case> cases = {
      {"plain", "hello", expect({{"hello", ""}})},
      {"bold then reset", "\x1b[1mbold\x1b[0m plain", expect({{"bold", "bold"}, {" plain", ""}})},
      {"empty reset", "\x1b[1ma\x1b[mb", expect({{"a", "bold"}, {"b", ""}})},
      {"empty first parameter resets", "\x1b[1ma\x1b[;3mb", expect({{"a", "bold"}, {"b", "italic"}})},
      {"every attribute", "\x1b[1;2;3;4;5;7;9mx", expect({{"x", "bold dim italic underline blink reverse strike"}})},
      {"rapid blink is blink", "\x1b[6mx", expect({{"x", "blink"}})},
      {"21 ends bold", "\x1b[1;3ma\x1b[21mb", expect({{"a", "bold italic"}, {"b", "italic"}})},
      {"22 ends bold and dim", "\x1b[1;2;3ma\x1b[22mb", expect({{"a", "bold dim italic"}, {"b", "italic"}})},
      {"23 24 25 27 29", "\x1b[3;4;5;7;9;1ma\x1b[23mb\x1b[24mc\x1b[25md\x1b[27me\x1b[29mf",
       expect({{"a", "bold italic underline blink reverse strike"},
               {"b", "bold underline blink reverse strike"},
               {"c", "bold blink reverse strike"},
               {"d", "bold reverse strike"},
               {"e", "bold strike"},
               {"f", "bold"}})},
      {"underline off by sub-parameter", "\x1b[4ma\x1b[4:0mb\x1b[4:3mc",
       expect({{"a", "underline"}, {"b", ""}, {"c", "underline"}})},
      {"standard and bright foreground", "\x1b[31ma\x1b[97mb\x1b[39mc",
       expect({{"a", "red"}, {"b", "bright_white"}, {"c", ""}})},
      {"standard and bright background", "\x1b[40ma\x1b[103mb\x1b[49mc",
       expect({{"a", "on black"}, {"b", "on bright_yellow"}, {"c", ""}})},
      {"256 colours", "\x1b[38;5;208;48;5;17mx", expect({{"x", "color(208) on color(17)"}})},
      {"truecolor", "\x1b[1;38;2;215;43;107;48;2;42;42;42mx", expect({{"x", "bold #d72b6b on #2a2a2a"}})},
      {"colon truecolor with colour space", "\x1b[38:2::95:135:255mx", expect({{"x", "#5f87ff"}})},
      {"colon truecolor without colour space", "\x1b[48:2:1:2:3mx", expect({{"x", "on #010203"}})},
      {"colon 256", "\x1b[38:5:208mx", expect({{"x", "color(208)"}})},
      {"out of range index ignored", "\x1b[38;5;300;1mx", expect({{"x", "bold"}})},
      {"short truecolor ignored", "\x1b[38;2;1;2mx", expect({{"x", ""}})},
      {"underline colour skipped with its arguments", "\x1b[58;5;9;1mx\x1b[58;2;1;2;3;3my",
       expect({{"x", "bold"}, {"y", "bold italic"}})},
      {"unknown codes ignored", "\x1b[8;53;1mx", expect({{"x", "bold"}})},
      {"style runs across lines", "\x1b[32ma\nb\x1b[0m\n", expect({{"a\nb", "green"}, {"\n", ""}})},
      {"ESC restarts an unfinished CSI", "\x1b[3\x1b[1mb", expect({{"b", "bold"}})},
      {"private marker is no SGR", "\x1b[>4;2mx\x1b[?1mx", expect({{"xx", ""}})},
      {"intermediate byte is no SGR", "\x1b[1 mx", expect({{"x", ""}})},
      {"a repeated sequence acts on the state it meets",
       "\x1b[1;31ma\x1b[22mb\x1b[2;3mc\x1b[22md\x1b[39;44me\x1b[39;44mf",
       expect({{"a", "bold red"}, {"b", "red"}, {"c", "dim italic red"}, {"d", "italic red"},
               {"ef", "italic on blue"}})},
      {"a repeated private sequence stays no SGR", "\x1b[?1ma\x1b[1m\x1b[?1mb", expect({{"a", ""}, {"b", "bold"}})},
      {"leading zeros", "\x1b[0000000031;38;2;0255;001;2mx", expect({{"x", "#ff0102"}})},
      {"huge parameters saturate, never wrap", "\x1b[4294967327;100031;1mx", expect({{"x", "bold"}})},
      {"unsafe text replaced, spans on the replaced text", "\x1b[31m\xff" "a\x1b[1mb\u202E\x1b[0mc",
       expect({{"\uFFFD" "a", "red"}, {"b\uFFFD", "bold red"}, {"c", ""}})},
  };
  for (const auto& c : cases) {
    // Names the case, because all cases share one loop and a bare failure would not say which
    // input broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runs_of(Text::from_ansi(c.in)), c.out);
  }
}

// Plain text is scanned several bytes at a time: a control or a sequence is
// found wherever it sits, among ASCII and multi-byte characters alike.
TEST(AnsiDecode, ControlsAndSequencesAreFoundAtEveryOffset) {
  // Mixes ASCII, three-byte box-drawing characters and two-byte Latin letters, so an insert point
  // falls next to every kind of character, including inside any block a multi-byte scan reads at
  // once.
  const std::string text = "ab\u2501\u2501cd \u00e9\u00b7xyz 0123456789 tail";
  struct Insert {
    std::string bytes;
    bool kept;
  };
  // C0 controls and DEL must vanish from the output, while LF and TAB are kept as text.
  const std::vector<Insert> inserts = {{std::string(1, '\0'), false}, {"\x01", false}, {"\x07", false},
                                       {"\x18", false}, {"\x1f", false}, {"\x7f", false},
                                       {"\n", true}, {"\t", true}};
  // Uses <= so inserting after the last byte is tried too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // A byte of the form 10xxxxxx is a UTF-8 continuation byte. Inserting there would split a
    // character and test invalid UTF-8 instead of control detection.
    if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    SCOPED_TRACE(i);
    for (const auto& ins : inserts) {
      const std::string input = text.substr(0, i) + ins.bytes + text.substr(i);
      const Text t = Text::from_ansi(input);
      // A kept insert must appear exactly where it was put; a dropped one must leave the original
      // text byte for byte.
      EXPECT_EQ(t.plain(), ins.kept ? input : text) << testing::PrintToString(ins.bytes);
      EXPECT_TRUE(t.spans().empty());
    }
    // The SGR sequence itself must vanish, and its style must cover everything from offset i to
    // the end.
    const Text styled = Text::from_ansi(text.substr(0, i) + "\x1b[1;38;2;1;2;3m" + text.substr(i));
    EXPECT_EQ(styled.plain(), text);
    // Spans are byte ranges [start, end). When the sequence is at the very end it styles no text,
    // so no empty span may be left behind.
    const std::vector<Span> spans =
        i < text.size() ? std::vector<Span>{Span{i, text.size(), Style::parse("bold #010203")}} : std::vector<Span>{};
    EXPECT_EQ(styled.spans(), spans);
  }
}

// Every case must give no spans at all. Non-SGR CSI, OSC, DCS and the other string sequences are
// removed with all of their bytes, and none of their payload leaks into the text.
TEST(AnsiDecode, EveryOtherSequenceIsDroppedWhole) {
  struct Case {
    const char* name;
    std::string in;
    std::string plain;
  };
  // Examples: in "ESC inside a string", the ESC ends the OSC and starts a CSI that is itself
  // dropped, so only "b" is left. Lone 0xC2 before 'a' is no C1 control, so it becomes U+FFFD and
  // 'a' stays. The C0 case passes length 11 so that the embedded NUL stays in the std::string.
  // Each "cut off" input ends mid-sequence: finish() drops the unfinished sequence, but a bare
  // lead byte still becomes U+FFFD.
  const std::vector<Case> cases = {
      {"erase display", "a\x1b[2Jb", "ab"},
      {"cursor position", "a\x1b[12;40Hb", "ab"},
      {"private mode", "a\x1b[?25l\x1b[?1049hb", "ab"},
      {"CSI with intermediate", "a\x1b[2 qb", "ab"},
      {"OSC ended by BEL", "a\x1b]0;title\x07" "b", "ab"},
      {"OSC 8 link ended by ST", "a\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\b", "alinkb"},
      {"OSC 52 clipboard", "a\x1b]52;c;aGVsbG8=\x07" "b", "ab"},
      {"DCS", "a\x1bPq#0;2;0;0;0\x07#1\x1b\\b", "ab"},
      {"SOS PM APC", "a\x1bXs\x1b\\b\x1b^p\x1b\\c\x1b_Gf=1;AAAA\x1b\\d", "abcd"},
      {"ESC inside a string starts a new sequence", "\x1b]0;x\x1b[2Jb", "b"},
      {"charset selection", "a\x1b(Bb\x1b)0c", "abc"},
      {"two-byte sequences", "a\x1b" "7b\x1b" "8c\x1b=d\x1b>e\x1b" "Mf", "abcdef"},
      {"ESC ESC", "a\x1b\x1b[2Jb", "ab"},
      {"other C1 controls", "a\xc2\x85\xc2\x8e\xc2\x9c" "b", "ab"},
      {"C2 before an ordinary byte is a character", "\xc2\xa9 \xc2" "a", "\u00a9 \uFFFD" "a"},
      {"C0 controls vanish, LF and TAB stay", std::string("a\x07\x00\x7f" "b\tc\r\nd", 11), "ab\tc\nd"},
      {"CAN cancels a sequence", "a\x1b[31\x18" "b", "ab"},
      {"controls inside CSI", "a\x1b[2\aJb", "ab"},
      {"non-ASCII ends a broken CSI", "\x1b[3\xc3\xa9", "\u00e9"},
      {"invalid UTF-8", "a\xff" "b\xe2\x82", "a\uFFFD" "b\uFFFD"},
      {"cut off: ESC", "a\x1b", "a"},
      {"cut off: CSI", "a\x1b[38;2;1", "a"},
      {"cut off: OSC", "a\x1b]0;tit", "a"},
      {"cut off: DCS after ESC", "a\x1bPx\x1b", "a"},
      {"cut off: charset", "a\x1b(", "a"},
      {"cut off: C1 lead", "a\xc2", "a\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Text t = Text::from_ansi(c.in);
    EXPECT_EQ(t.plain(), c.plain);
    EXPECT_TRUE(t.spans().empty());
  }
}

// A C1 control means one thing whichever way it is written (two bytes of
// UTF-8, or the 8-bit byte): nothing. The control is dropped and the text
// after it kept, never read as the start of a sequence that would swallow
// or restyle what follows.
TEST(AnsiDecode, C1ControlsAreDroppedAloneInBothEncodings) {
  struct Case {
    const char* name;
    std::string utf8, raw;
    std::string plain;
  };
  // Each control is given as C2 xx UTF-8 and as the single raw byte. Both forms must drop only the
  // control itself. The bytes after it stay as text, so "a" CSI "1mb" gives "a1mb", with no bold
  // "b".
  const std::vector<Case> cases = {
      {"CSI", "a\xc2\x9b" "1mb", "a\x9b" "1mb", "a1mb"},
      {"CSI that would clear the screen", "a\xc2\x9b" "2Jb", "a\x9b" "2Jb", "a2Jb"},
      {"OSC up to a BEL", "a\xc2\x9d" "0;title\x07" "b", "a\x9d" "0;title\x07" "b", "a0;titleb"},
      {"OSC and ST", "a\xc2\x9d" "0;t\xc2\x9c" "b", "a\x9d" "0;t\x9c" "b", "a0;tb"},
      {"DCS, SOS, PM, APC", "\xc2\x90" "d\xc2\x98" "s\xc2\x9e" "p\xc2\x9f" "a", "\x90" "d\x98" "s\x9e" "p\x9f" "a",
       "dspa"},
      {"NEL, SS2", "a\xc2\x85\xc2\x8e" "b", "a\x85\x8e" "b", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Text utf8 = Text::from_ansi(c.utf8), raw = Text::from_ansi(c.raw);
    EXPECT_EQ(utf8.plain(), c.plain);
    EXPECT_EQ(raw.plain(), c.plain);
    EXPECT_TRUE(utf8.spans().empty());
    EXPECT_TRUE(raw.spans().empty());
  }
  // The decoder's SGR state is untouched by them.
  EXPECT_EQ(runs_of(Text::from_ansi("\x1b[1ma\xc2\x9b" "0mb\x9b" "0mc")), expect({{"a0mb0mc", "bold"}}));
  // Bytes 0x80..0x9F inside a character are the character.
  EXPECT_EQ(Text::from_ansi("\u0080\u20ac\u0100").plain(), "\u20ac\u0100");
}

// Tool output read line by line as a terminal shows it: a carriage return
// goes back to the start of the line, so only what follows the last CR of
// a line is left (progress bars collapse to their final state), and a
// backspace takes back the character before it.
TEST(AnsiDecode, CarriageReturnAndBackspaceEditTheLine) {
  struct Case {
    const char* name;
    std::string in;
    Runs out;
  };
  const std::vector<Case> cases = {
      {"progress", "10%\r20%\rdone", expect({{"done", ""}})},
      {"never glued together", "rm -rf /\rls", expect({{"ls", ""}})},
      {"only the current line", "kept\n10%\rdone\nnext", expect({{"kept\ndone\nnext", ""}})},
      {"CR LF ends the line", "a\r\nb\r\n", expect({{"a\nb\n", ""}})},
      {"CR at the end keeps the line", "100%\r", expect({{"100%", ""}})},
      {"styles of the rewritten text go with it",
       "\x1b[31m10%\x1b[0m\r\x1b[32mdone\x1b[0m", expect({{"done", "green"}})},
      {"style set before the CR carries on", "\x1b[1mold\rnew", expect({{"new", "bold"}})},
      {"styled start of the line survives", "\x1b[1mkept\x1b[0m\nx\ry", expect({{"kept", "bold"}, {"\ny", ""}})},
      {"backspace", "abc\bd", expect({{"abd", ""}})},
      {"backspaces take one character each", "ab\b\b\bc", expect({{"c", ""}})},
      {"backspace stops at the line start", "a\n\b\bb", expect({{"a\nb", ""}})},
      {"backspace takes a whole character", "x\u00e9\b\u65e5\b!", expect({{"x!", ""}})},
      {"backspace after a CR stays at the start", "abc\r\bx", expect({{"x", ""}})},
      {"backspace into a styled run", "\x1b[1mab\x1b[0mc\b\bd", expect({{"a", "bold"}, {"d", ""}})},
      {"overstrike", "_\ba", expect({{"a", ""}})},
      {"backspace over invalid UTF-8", "a\xff\bb", expect({{"ab", ""}})},
      {"inside a sequence as outside", "10%\x1b[\r3mdone", expect({{"done", "italic"}})},
      {"tab is text after a CR", "abc\r\tx", expect({{"\tx", ""}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runs_of(Text::from_ansi(c.in)), c.out);
  }
}

// Inputs that exercise every state of the decoder, including multi-byte
// characters and sequences that straddle any cut.
const std::vector<std::string>& tricky_inputs() {
  // Built once as a function-local static and returned by reference. Some inputs end mid-sequence
  // (a trailing ESC, a lone 0xC2) so that finish() has pending bytes to settle under every
  // chunking.
  static const std::vector<std::string> inputs = {
      "\x1b[1;38;2;95;135;255mSetup\x1b[0m \xe2\x9c\x93 caf\xc3\xa9 \xf0\x9f\x8e\x89\x1b[38:5:208mX\x1b[m\n",
      "a\x1b]8;;http://x/\x1b\\link\x1b]8;;\x07" "b\xc2\x9b" "3mi\xc2\x9d" "0;t\xc2\x9c" "c\x1bPq\x1b\\d",
      "\xc2\xa9\xc2\x85\xe2\x82\xff\x1b(B\x1b" "7\r\n\t\x1b[2 q\x1b[?25l\x1b[4:0m\x1b[48;5;17me\x1b",
      "x\xc2",
      "\x1b[31m10%\r\x1b[1m20\xc3\xa9%\b\b\rdone\r\n\xe2\x82\b\x9b" "1m\x1b[0mz\r",
  };
  return inputs;
}

TEST(AnsiDecode, ChunkBoundariesDoNotMatter) {
  for (const auto& input : tricky_inputs()) {
    SCOPED_TRACE(input);
    const Decoded whole(Text::from_ansi(input));
    // Tries every pair of cuts with i <= j, which means three chunks, any of them possibly empty.
    // That is quadratic in the input length, which stays affordable because the inputs are short.
    for (std::size_t i = 0; i <= input.size(); ++i) {
      for (std::size_t j = i; j <= input.size(); ++j) {
        const Decoded split = decode_chunks(input, {i, j});
        if (!(split == whole)) {
          ADD_FAILURE() << "cut at " << i << " and " << j;
          // Leaves the whole test at the first mismatch so one bug does not print thousands of
          // failures; the remaining inputs then go unchecked.
          return;
        }
      }
    }
    std::vector<std::size_t> every;
    // Cuts at every inner offset, so each byte arrives in its own chunk.
    for (std::size_t i = 1; i < input.size(); ++i) every.push_back(i);
    EXPECT_EQ(decode_chunks(input, every), whole) << "one byte at a time";
  }
}

// Our own console writes a linked segment inside OSC 8 and closes it before
// the line ends; decoded with links kept, the text gets its link back, in
// any chunking. By default, as for any untrusted text, every OSC 8 is
// dropped whole; kept, one with an unsafe target still links nothing.
TEST(AnsiLinks, OurConsoleWritesThemAndOnlyAKeepingDecoderReadsThem) {
  ConsoleOptions options;
  // At 40 cells the rendered line is expected in full, as one line.
  options.width = 40;
  const Console console(options);
  const Style blue = Style::parse("underline blue");
  const Strip line({Segment("see "), Segment("docs", blue.with_link("https://d.io/x")),
                    Segment(" and ", Style::parse("dim")), Segment("mail", Style().with_link("mailto:a@d.io")),
                    Segment(" end")});
  const std::string ansi = console.render_ansi(line);
  // The console emits each segment's SGR, then opens OSC 8 with the target and ST. It closes the
  // link with an empty OSC 8 after the linked text: after the reset and the next SGR for "docs",
  // but straight after the text for "mail". The SGR codes are the reset-based ones StyleSgr
  // checks, e.g. "4;34" for underline blue.
  EXPECT_EQ(ansi,
            "see \x1b[4;34m\x1b]8;;https://d.io/x\x1b\\docs\x1b[0m\x1b[2m\x1b]8;;\x1b\\ and \x1b[0m"
            "\x1b]8;;mailto:a@d.io\x1b\\mail\x1b]8;;\x1b\\ end");

  const Text kept = Text::from_ansi(ansi, AnsiLinks::keep);
  EXPECT_EQ(kept.plain(), "see docs and mail end");
  // Style equality includes the link, so these runs check both the restored targets and that the
  // unlinked segments got none.
  EXPECT_EQ(runs_of(kept), (Runs{{"see ", Style()},
                                 {"docs", blue.with_link("https://d.io/x")},
                                 {" and ", Style::parse("dim")},
                                 {"mail", Style().with_link("mailto:a@d.io")},
                                 {" end", Style()}}));
  // Splits at every byte, so a cut falls inside each OSC 8 target and terminator. ASSERT stops at
  // the first bad cut.
  for (std::size_t cut = 1; cut < ansi.size(); ++cut) {
    AnsiDecoder d(AnsiLinks::keep);
    d.feed(std::string_view(ansi).substr(0, cut));
    d.feed(std::string_view(ansi).substr(cut));
    ASSERT_EQ(Decoded(d.finish()), Decoded(kept)) << "cut at " << cut;
  }

  const Text dropped = Text::from_ansi(ansi);
  EXPECT_EQ(dropped.plain(), "see docs and mail end");
  // The default decoder must yield the same text as the keeping one, but with no link on any span.
  for (const auto& span : dropped.spans()) EXPECT_FALSE(span.style.has_link()) << span.start;

  struct Case {
    const char* name;
    std::string in;
  };
  // Each input must come out as plain "x" with no link. In "cancelled", CAN aborts the OSC, so the
  // "x" after it is shown unlinked. In "unterminated", the open OSC takes the rest of the input
  // and only the "x" before it is left. In "overlong", the target is far longer than the
  // 2048-character suffix that StyleLink already rejects.
  const std::vector<Case> hostile = {
      {"javascript", "\x1b]8;;javascript:alert(1)\x1b\\x\x1b]8;;\x1b\\"},
      {"control in target, BEL ended", "\x1b]8;;https://a.io/\x01\x07x\x1b]8;;\x07"},
      {"C1 in target", "\x1b]8;;https://a.io/\xc2\x9b\x1b\\x"},
      {"non-ASCII target", "\x1b]8;;https://\xc3\xa4.io\x1b\\x"},
      {"cancelled", "\x1b]8;;https://a.io\x18x"},
      {"unterminated", "x\x1b]8;;https://a.io"},
      {"overlong", "\x1b]8;;https://a.io/" + std::string(5000, 'a') + "\x1b\\x"},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.name);
    const Text t = Text::from_ansi(c.in, AnsiLinks::keep);
    EXPECT_EQ(t.plain(), "x");
    for (const auto& span : t.spans()) EXPECT_FALSE(span.style.has_link());
  }
}

TEST(AnsiDecode, DecoderStartsAfreshAfterFinish) {
  AnsiDecoder d;
  // Leaves both an SGR state (bold) and an unfinished OSC pending when finish() is called.
  d.feed("\x1b[1mbold\x1b]0;unfinished");
  EXPECT_EQ(runs_of(d.finish()), expect({{"bold", "bold"}}));
  // Bold was never reset and the OSC never closed, yet "plain" comes out unstyled and whole. So
  // finish() clears the style state and any partial sequence as well as returning the text.
  d.feed("plain");
  EXPECT_EQ(runs_of(d.finish()), expect({{"plain", ""}}));
}

TEST(AnsiDecode, RandomBytesGiveCleanTextAndSameResultInChunks) {
  // A fixed seed makes every failing input reproducible from the trace.
  std::mt19937 rng(12345);
  // Fragments of real sequences, so random joins often form near-valid SGR, OSC 8 and C1 sequences
  // rather than only noise.
  const std::vector<std::string> pieces = {"\x1b", "[", "]", "m", ";", "38", "2", "5", "\x07", "\x1b\\",
                                           "\xc2", "\x9b", "\x9c", "\x9d", "\xe2\x82", "\xff", "\n", "\r",
                                           "\b", "\t", "\x18", "P", "a", "\xc3\xa9", ":", "0", "1",
                                           "\x1b]8;;", "https://a.io", "mailto:b@c", "8;id=x;"};
  for (int iter = 0; iter < 800; ++iter) {
    // Half the inputs go to a decoder that keeps links: still clean text,
    // the same in chunks, and only safe targets as links.
    const AnsiLinks links = iter % 2 ? AnsiLinks::keep : AnsiLinks::drop;
    std::string input;
    // Builds 0 to 59 items; about one in three is a fully random byte, and the rest are pieces.
    const int n = static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) {
      if (rng() % 3 == 0) input.push_back(static_cast<char>(rng() & 0xFF));
      else input += pieces[rng() % pieces.size()];
    }
    SCOPED_TRACE(testing::PrintToString(input));
    const Decoded whole(Text::from_ansi(input, links));
    // is_clean from the sanitize header is the same check applied to all decoded text; the byte
    // loop below adds an explicit C0 test on top.
    EXPECT_TRUE(is_clean(whole.plain));
    for (const auto& span : whole.spans)
      if (span.style.has_link()) EXPECT_TRUE(links == AnsiLinks::keep && is_safe_link_target(span.style.link()));
    for (char c : whole.plain) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 || b == '\n' || b == '\t') << "control byte " << int(b);
    }
    std::vector<std::size_t> cuts;
    // The first cut is at 0 to 3, and each next one is 1 to 5 bytes later. The cuts ascend, and a
    // cut at 0 gives an empty first chunk.
    for (std::size_t at = rng() % 4; at < input.size(); at += 1 + rng() % 5) cuts.push_back(at);
    EXPECT_EQ(decode_chunks(input, cuts, links), whole);
  }
}

}  // namespace
}  // namespace richtext
