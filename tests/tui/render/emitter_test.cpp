// The emitter: minimal bytes for a changed frame, inside synchronized output.
#include "tui/render/emitter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "tui/vterm_screen.hpp"

namespace tui {
namespace {

using richtext::Color;
using richtext::ColorSystem;
using richtext::Segment;
using richtext::Strip;
using richtext::Style;
using testing::VirtualTerminal;

// Mode 2026 set and reset. Every non-empty frame the emitter writes is expected to start with the
// first and end with the second.
constexpr std::string_view kSyncOn = "\x1b[?2026h", kSyncOff = "\x1b[?2026l";

// The bytes between the synchronized-output markers.
std::string body(const std::string& out) {
  // Output too short to hold both markers returns a tagged string instead. That includes the empty
  // string an unchanged frame gives. The length subtraction below then can't wrap, and the
  // comparing assertion fails with readable text.
  if (out.size() < kSyncOn.size() + kSyncOff.size()) return "<no frame: " + out + ">";
  EXPECT_EQ(out.substr(0, kSyncOn.size()), kSyncOn);
  EXPECT_EQ(out.substr(out.size() - kSyncOff.size()), kSyncOff);
  return out.substr(kSyncOn.size(), out.size() - kSyncOn.size() - kSyncOff.size());
}

// Paints one single-segment strip at (x, y), clipped to the whole buffer.
void put(CellBuffer& b, int x, int y, std::string text, Style style = {}) {
  b.paint(x, y, Strip({Segment(std::move(text), style)}), {0, 0, b.width(), b.height()});
}

// An emitter whose every byte goes to a virtual terminal.
struct Replay {
  explicit Replay(int w, int h, ColorSystem system = ColorSystem::truecolor) : emitter(system), vt(w, h) {}
  // Renders the frame and feeds every byte to the virtual terminal, then returns the bytes. A test
  // can then check both the bytes and the screen they produce.
  std::string show(const CellBuffer& frame, std::optional<ScrollHint> hint = std::nullopt) {
    std::string out = emitter.render(frame, hint);
    vt.feed(out);
    return out;
  }
  Emitter emitter;
  VirtualTerminal vt;
};

TEST(Emitter, FirstFrameRepaintsAndAnUnchangedFrameWritesNothing) {
  Replay r(10, 3);
  CellBuffer f(10, 3);
  put(f, 2, 1, "hello", Style::parse("bold"));
  const std::string first = r.show(f);
  // rfind with position 0 matches only at the start. The first frame must begin with an SGR reset,
  // a home move and a full clear.
  EXPECT_EQ(body(first).rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_TRUE(r.emitter.last_stats().full_repaint);
  EXPECT_EQ(r.vt.mismatch(f, ColorSystem::truecolor), "");
  // An unchanged frame gives an empty string, without even the synchronized-output markers.
  EXPECT_EQ(r.show(f), "");

  // Another size, or an invalidated emitter, repaints everything.
  CellBuffer bigger(12, 3);
  put(bigger, 0, 0, "x");
  // A 12x3 frame after 10x3 frames is a size change and clears the screen.
  EXPECT_NE(r.emitter.render(bigger).find("\x1b[2J"), std::string::npos);
  // After invalidate, the same frame rendered again is repainted in full, clear and text included.
  r.emitter.invalidate();
  const std::string again = r.emitter.render(bigger);
  EXPECT_NE(again.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(again.find('x'), std::string::npos);
}

TEST(Emitter, CursorMovesAreTheCheapestAvailable) {
  struct Change {
    int x, y;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    const char* want;
  };
  // Each case starts from a blank 20x5 frame that is already rendered, so only its changes are
  // diffed and the cursor starts at home. Wanted positions are 1-based, so (4, 2) becomes row 3,
  // column 5. A one-cell gap costs one space, against three bytes for a forward move. A
  // nine-column gap costs four bytes as a move, against nine spaces.
  const std::vector<Case> cases = {
      {"one cell: absolute", {{4, 2, "x"}}, "\x1b[3;5Hx"},
      {"already there", {{0, 0, "x"}}, "x"},
      {"first column", {{0, 3, "x"}}, "\x1b[4Hx"},
      {"a run continues", {{4, 2, "xy"}}, "\x1b[3;5Hxy"},
      {"a short gap is rewritten", {{4, 2, "x"}, {6, 2, "z"}}, "\x1b[3;5Hx z"},
      {"a long gap is skipped", {{2, 2, "x"}, {12, 2, "z"}}, "\x1b[3;3Hx\x1b[9Cz"},
      {"next line", {{5, 1, "x"}, {0, 2, "z"}}, "\x1b[2;6Hx\r\nz"},
      {"down and left: a tie goes to the absolute move", {{10, 3, "x"}, {2, 4, "z"}}, "\x1b[4;11Hx\x1b[5;3Hz"},
      {"next line, a little right", {{1, 3, "x"}, {2, 2, "z"}}, "\x1b[3;3Hz\r\n\x1b[Cx"},
      {"after the last column", {{19, 1, "x"}, {0, 2, "z"}}, "\x1b[2;20Hx\x1b[3Hz"},
      {"wide character after blanks cheaper than a move", {{3, 0, "中"}, {5, 0, "x"}}, "   中x"},
  };
  // Tie case: after x the cursor is at column 11 of row 3 (0-based). Carriage return, newline and
  // a two-column forward move cost six bytes, as does the absolute move to row 5, column 3, and
  // the absolute move wins. Row-order case: z on row 2 is written before x on row 3. Carriage
  // return, newline and one forward column cost five bytes, which beats six for an absolute move.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After a write to the row's last column, the wanted bytes reach the next row with an absolute
    // move, not carriage return and newline.
    Emitter e;
    CellBuffer f(20, 5);
    e.render(f);
    for (const auto& ch : c.changes) put(f, ch.x, ch.y, ch.text);
    // Wide-character case: three spaces cost less than any move to column 3. x then follows the
    // two-cell glyph with no move at all.
    EXPECT_EQ(body(e.render(f)), c.want);
  }
}

TEST(Emitter, SgrTransitionsAreMinimal) {
  struct Case {
    const char* from;
    const char* to;
    const char* want;
  };
  // Each case writes a in the from style and then b in the to style. The wanted bytes are the pen
  // change before b. Adding attributes or a background writes only the new parameters, and equal
  // styles write nothing. Where dropping an attribute needs a parameter that clears more, a reset
  // is chosen when it costs no more. Bold to italic as 0;3 (seven bytes) beats 22;3 (eight).
  // Parameter 22 clears both bold and dim, so leaving dim alone from bold dim takes a reset and
  // re-setting dim.
  const Case cases[] = {
      {"", "bold", "\x1b[1m"},
      {"bold red", "bold blue", "\x1b[34m"},
      {"bold", "italic", "\x1b[0;3m"},
      {"bold #ff0000", "#ff0000", "\x1b[22m"},
      {"bold dim", "dim", "\x1b[0;2m"},
      {"dim italic #102030", "italic #102030", "\x1b[22m"},
      {"red on blue", "", "\x1b[0m"},
      {"underline", "underline on #010203", "\x1b[48;2;1;2;3m"},
      {"color(208)", "color(208) reverse", "\x1b[7m"},
      {"bright_red", "bright_red on color(17) strike blink", "\x1b[9;5;48;5;17m"},
      {"italic", "italic", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    Replay r(4, 1);
    CellBuffer f(4, 1);
    put(f, 0, 0, "a", Style::parse(c.from));
    // The first frame leaves the pen in the from style after a, so the second frame's diff is only
    // b and the change to its style.
    r.show(f);
    put(f, 1, 0, "b", Style::parse(c.to));
    EXPECT_EQ(body(r.show(f)), std::string(c.want) + "b");
    EXPECT_EQ(r.vt.mismatch(f, ColorSystem::truecolor), "");
  }
}

TEST(Emitter, ColoursAreDownConvertedForTheTerminal) {
  struct Case {
    ColorSystem system;
    std::vector<std::string> present, absent;
  };
  // In truecolor the hex colours stay 24-bit while color(208) stays a 256-colour index. In
  // eight_bit the hex colours must appear as indices 208 and 24, with no 24-bit form. standard
  // allows neither extended form. none allows no foreground or background parameter at all, basic
  // or bright.
  const Case cases[] = {
      {ColorSystem::truecolor, {"38;2;255;135;0", "48;2;0;95;135", "38;5;208"}, {}},
      {ColorSystem::eight_bit, {"38;5;208", "48;5;24"}, {"38;2", "48;2"}},
      {ColorSystem::standard, {}, {"38;", "48;"}},
      {ColorSystem::none, {}, {"38;", "48;", "[3", "[4", ";3", ";4", "[9", ";9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.system));
    Replay r(6, 2, c.system);
    CellBuffer f(6, 2);
    put(f, 0, 0, "ab", Style::parse("#ff8700 on #005f87"));
    put(f, 0, 1, "cd", Style::parse("color(208)"));
    put(f, 2, 1, "ef", Style::parse("bold green on red"));
    const std::string out = r.show(f);
    for (const auto& p : c.present) EXPECT_NE(out.find(p), std::string::npos) << p;
    for (const auto& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a;
    EXPECT_EQ(r.vt.mismatch(f, c.system), "");
  }
}

TEST(Emitter, ControlBytesInCellTextNeverReachTheTerminal) {
  // Cell text is assigned directly through at rather than painted, so each string reaches the
  // emitter as it stands.
  const std::vector<std::string> hostile = {"\x1b", "\x07", "\x9b", "\xc2\x9b", "\x7f", "\xff", "\u202e", "a\x1b[31m",
                                            "\r", "\n", std::string(1, '\0')};
  // One cell for each hostile string, plus a last plain cell.
  Replay r(static_cast<int>(hostile.size()) + 1, 1);
  CellBuffer f(static_cast<int>(hostile.size()) + 1, 1);
  for (std::size_t i = 0; i < hostile.size(); ++i) f.at(static_cast<int>(i), 0).text = hostile[i];
  f.at(static_cast<int>(hostile.size()), 0).text = "z";
  const std::string out = r.show(f);
  // ESC itself is not searched for, because the emitter's own sequences contain it. The red SGR
  // text that followed it is searched for instead.
  for (const char* bad : {"\x07", "\x9b", "\x7f", "\xff", "\u202e", "[31m", "\n", "\r"})
    EXPECT_EQ(out.find(bad), std::string::npos) << "leaked byte " << static_cast<int>(static_cast<unsigned char>(bad[0]));
  EXPECT_EQ(out.find('\0'), std::string::npos);
  // Every hostile cell must show as U+FFFD on the replayed screen.
  for (std::size_t i = 0; i < hostile.size(); ++i) EXPECT_EQ(r.vt.cell(static_cast<int>(i), 0).text, "\uFFFD") << i;
  const auto z = r.vt.cell(static_cast<int>(hostile.size()), 0);
  EXPECT_EQ(z.text, "z");
  // z carries no foreground, so the SGR embedded in a cell never took effect.
  EXPECT_FALSE(z.fg.has_value());
}

// A 200x60 screen: a title row, a log in rows [1, 59), a status row.
struct LogScreen {
  static constexpr int kW = 200, kH = 60;
  // Pads the label to exactly kW bytes with letters that depend on n and position. Neighbouring
  // rows differ, and a frame started one line later holds the same rows moved up by one.
  static std::string line(int n) {
    std::string s = "line " + std::to_string(n) + ": ";
    while (static_cast<int>(s.size()) < kW) s += static_cast<char>('a' + (n + static_cast<int>(s.size())) % 26);
    return s;
  }
  CellBuffer frame(int first_line) const {
    // The default style has a dark background, so blank cells carry a colour too.
    CellBuffer f(kW, kH, Style::parse("on #1e1e1e"));
    put(f, 0, 0, " Quillmere", Style::parse("bold #ffffff on #005f87"));
    // Log rows 1 to 58 show lines first_line + 1 onward, with the first 12 cells in one colour and
    // the rest in another.
    for (int y = 1; y < kH - 1; ++y) {
      const std::string l = line(first_line + y);
      f.paint(0, y,
              Strip({Segment(l.substr(0, 12), Style::parse("#87d7ff on #1e1e1e")),
                     Segment(l.substr(12), Style::parse("#d0d0d0 on #1e1e1e"))}),
              {0, 0, kW, kH});
    }
    put(f, 0, kH - 1, " ready", Style::parse("italic #a0a0a0 on #303030"));
    return f;
  }
};

TEST(Emitter, SpinnerFrameCostsAtMost40Bytes) {
  LogScreen s;
  Replay r(LogScreen::kW, LogScreen::kH);
  CellBuffer f = s.frame(0);
  r.show(f);
  const char* spinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  // The first step changes the pen from whatever the frame ended with; from
  // then on each step is a cursor move and one glyph.
  put(f, LogScreen::kW - 2, LogScreen::kH - 1, "⠏", Style::parse("bold #ff8700 on #303030"));
  // This step is not measured; only the steps in the loop are.
  r.show(f);
  for (const char* glyph : spinner) {
    SCOPED_TRACE(glyph);
    put(f, LogScreen::kW - 2, LogScreen::kH - 1, glyph, Style::parse("bold #ff8700 on #303030"));
    const std::string out = r.show(f);
    // The 40-byte limit includes both eight-byte synchronized-output markers. That leaves 24 bytes
    // for the move, the pen and a three-byte braille glyph.
    EXPECT_LE(out.size(), 40u);
    // Each glyph differs from the one before it, so exactly one cell changes per step.
    EXPECT_EQ(r.emitter.last_stats().cells_written, 1);
  }
  EXPECT_EQ(r.vt.mismatch(f, ColorSystem::truecolor), "");
}

TEST(Emitter, ScrolledLogCostsAboutOneLine) {
  LogScreen s;
  // frame(1) moves every log row up by one and adds a new last log row. The title and status rows
  // stay the same.
  const CellBuffer before = s.frame(0), after = s.frame(1);
  // One row of the log painted on its own, for scale.
  Emitter alone;
  CellBuffer one_row_before(LogScreen::kW, 1, Style::parse("on #1e1e1e")), one_row = one_row_before;
  // Rendering the blank row first makes the next render a diff to one full log row, not a
  // first-frame repaint.
  alone.render(one_row_before);
  one_row.paint(0, 0, Strip({Segment(LogScreen::line(59), Style::parse("#d0d0d0 on #1e1e1e"))}), {0, 0, 200, 1});
  // line_bytes includes the synchronized-output markers.
  const std::size_t line_bytes = alone.render(one_row).size();

  // The hint {1, 59, 1} names log rows [1, 59) moved up by one. With detection on and no hint, the
  // emitter must find the same shift itself. With neither, every log row differs and is rewritten.
  struct Case {
    const char* name;
    std::optional<ScrollHint> hint;
    bool detect;
    bool scrolls;
  } cases[] = {
      {"with the compositor's hint", ScrollHint{1, 59, 1}, false, true},
      {"detected from the rows", std::nullopt, true, true},
      {"neither: repaint", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Replay r(LogScreen::kW, LogScreen::kH);
    r.emitter.set_detect_scroll(c.detect);
    r.show(before);
    const std::string out = r.show(after, c.hint);
    EXPECT_EQ(r.emitter.last_stats().scrolled, c.scrolls);
    if (c.scrolls) {
      // Scroll region rows 2 to 59 (1-based) is the log's [1, 59). Then comes one scroll up and a
      // reset of the region, after which only the new bottom log row needs writing.
      EXPECT_NE(out.find("\x1b[2;59r\x1b[S\x1b[r"), std::string::npos);
      EXPECT_LE(out.size(), line_bytes + 80) << "one line alone costs " << line_bytes;
    } else {
      // Without a scroll all 58 log rows change, so the cost is many times one line.
      EXPECT_GT(out.size(), 20 * line_bytes);
    }
    EXPECT_EQ(r.vt.mismatch(after, ColorSystem::truecolor), "");
    // And back down again.
    r.show(before, c.hint ? std::optional<ScrollHint>(ScrollHint{1, 59, -1}) : std::nullopt);
    EXPECT_EQ(r.emitter.last_stats().scrolled, c.scrolls);
    EXPECT_EQ(r.vt.mismatch(before, ColorSystem::truecolor), "");
  }
}

TEST(Emitter, AWrongHintStillGivesTheRightScreen) {
  LogScreen s;
  Replay r(LogScreen::kW, LogScreen::kH);
  CellBuffer f = s.frame(0);
  r.show(f);
  int n = 0;
  // Only row 30 changes in each frame, so none of these hints describes the change. Rows 1 to 59
  // or 0 to 60 moved do not turn one screen into the next. A top after its bottom, a bottom past
  // 60 and a negative top are out of range. A shift of five exceeds the two-row region 10 to 12.
  // Each hint must be rejected, and the diff alone must reach the right screen.
  for (ScrollHint h : {ScrollHint{1, 59, 1}, ScrollHint{0, 60, -3}, ScrollHint{5, 4, 1}, ScrollHint{0, 99, 1},
                       ScrollHint{10, 12, 5}, ScrollHint{-1, 3, 1}}) {
    // The text changes with n, so row 30 differs in every frame.
    put(f, 0, 30, "changed " + std::to_string(++n));
    r.show(f, h);
    EXPECT_FALSE(r.emitter.last_stats().scrolled);
    EXPECT_EQ(r.vt.mismatch(f, ColorSystem::truecolor), "");
  }
}

// Random frames: strips of mixed widths and styles, fills and scrolls (with
// right, wrong or no hints). After every frame the virtual terminal must
// show exactly the frame.
TEST(Emitter, ReplayEqualsTheLastFrameAfterRandomFrames) {
  // Mixes one-cell and two-cell graphemes, including a precomposed and a combining form of the
  // same letter.
  const std::vector<std::string> glyphs = {"a", "b", "Z", " ", "-", "中", "文", "字", "é", "e\u0301", "~"};
  int scrolled_frames = 0;
  for (ColorSystem system : {ColorSystem::truecolor, ColorSystem::eight_bit, ColorSystem::standard}) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE("system " + std::to_string(static_cast<int>(system)) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      // Draws uniformly enough from [0, n); n must be positive.
      auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
      // No colour, the default colour, a standard, a 256-colour or an RGB colour, each one time in
      // five.
      auto colour = [&]() -> std::optional<Color> {
        switch (pick(5)) {
          case 0: return std::nullopt;
          case 1: return Color();
          case 2: return Color::standard(static_cast<std::uint8_t>(pick(16)));
          case 3: return Color::eight_bit(static_cast<std::uint8_t>(pick(256)));
          default:
            return Color::rgb(static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256)),
                              static_cast<std::uint8_t>(pick(256)));
        }
      };
      auto style = [&]() {
        Style s = Style().with_color(colour()).with_bgcolor(colour());
        for (auto a : {richtext::Attr::bold, richtext::Attr::dim, richtext::Attr::italic, richtext::Attr::underline,
                       richtext::Attr::strike, richtext::Attr::reverse, richtext::Attr::blink})
          if (pick(4) == 0) s = s.with(a, pick(3) != 0);
        if (pick(3) == 0) s = s.with_link(pick(2) ? "https://a.io/x" : "mailto:b@c.io");
        return s;
      };
      // Width 16 to 35 and height 4 to 11.
      const int w = 16 + pick(20), h = 4 + pick(8);
      Replay r(w, h, system);
      CellBuffer f(w, h);
      for (int frame = 0; frame < 40; ++frame) {
        std::optional<ScrollHint> hint;
        const int ops = 1 + pick(4);
        for (int op = 0; op < ops; ++op) {
          const int kind = pick(10);
          // Six draws in ten paint a strip, two fill a rectangle and two scroll.
          if (kind < 6) {
            std::vector<Segment> segs;
            for (int n = 1 + pick(4); n > 0; --n) {
              std::string text;
              for (int k = 1 + pick(6); k > 0; --k) text += glyphs[static_cast<std::size_t>(pick(static_cast<int>(glyphs.size())))];
              segs.emplace_back(text, style());
            }
            const Region clip{pick(w), 0, 1 + pick(w), h};
            // The strip may start up to four columns left of the screen. It is clipped to a column
            // band of random start and width, which may run past the right edge.
            f.paint(pick(w + 4) - 4, pick(h), Strip(std::move(segs)), clip);
          } else if (kind < 8) {
            f.fill({pick(w), pick(h), 1 + pick(w), 1 + pick(3)}, style());
          } else {
            // top is at most h - 2 and bottom runs from top + 2 to h, so the region holds at least
            // two rows.
            const int top = pick(h - 1), bottom = top + 2 + pick(h - top - 1);
            // The shift runs from one to one less than the region's height, in either direction.
            const int dy = (pick(2) ? 1 : -1) * (1 + pick(std::max(1, bottom - top - 1)));
            f.scroll(top, std::min(bottom, h), dy);
            // Three times in four the hint names the real scroll; otherwise it is a random one.
            // Then, one time in three, no hint is passed. With several scrolls in a frame, only
            // the last hint is kept, and it describes only part of the change.
            hint = pick(4) ? ScrollHint{top, std::min(bottom, h), dy} : ScrollHint{pick(h), pick(h + 1), 1 + pick(2)};
            if (pick(3) == 0) hint.reset();
          }
        }
        r.show(f, hint);
        scrolled_frames += r.emitter.last_stats().scrolled;
        const std::string bad = r.vt.mismatch(f, system);
        // ASSERT ends the test at the first frame whose replay differs from the frame.
        ASSERT_EQ(bad, "") << "frame " << frame;
        ASSERT_EQ(r.vt.open_link(), "") << "frame " << frame << " left a link open";
      }
    }
  }
  // More than 20 scrolled frames across all runs shows the scroll-region path was taken, not just
  // repaints.
  EXPECT_GT(scrolled_frames, 20);  // the scroll-region path was taken, not just repaints
}

// A link is open exactly while its cells are written: opened again when a
// diff rewrites part of a linked run, closed before a move, at each row's
// end and at the frame's end, and never stretched over the cells a move
// rewrites instead of jumping.
TEST(Emitter, LinksCoverExactlyTheirCells) {
  const Style link = Style::parse("underline blue").with_link("https://d.io/x");
  // open is OSC 8 with empty parameters and this URI, ended by ST. close is OSC 8 with an empty
  // URI.
  const std::string open = "\x1b]8;;https://d.io/x\x1b\\", close = "\x1b]8;;\x1b\\";
  Replay r(12, 3);
  CellBuffer f(12, 3);
  put(f, 0, 0, "see ");
  put(f, 4, 0, "docs", link);
  put(f, 8, 0, " now");
  put(f, 9, 1, "lin", link);  // a link that runs to the end of a row…
  put(f, 0, 2, "k", link);    // …and on at the next
  const std::string first = body(r.show(f));
  // Each linked run is wrapped on its own. The link spanning rows 1 and 2 is closed at the end of
  // row 1, so lin appears between open and close.
  EXPECT_NE(first.find(open + "docs" + close), std::string::npos) << first;
  EXPECT_NE(first.find(open + "lin" + close), std::string::npos) << first;
  EXPECT_EQ(r.vt.mismatch(f, ColorSystem::truecolor), "");
  EXPECT_EQ(r.vt.open_link(), "");

  struct Step {
    const char* name;
    int x, y;
    const char* text;
    bool linked;
  };
  // O at column 5 rewrites part of docs and must reopen the link. ! at column 11 lies past the
  // plain cells 8 to 10, which must not be covered by the link if they are rewritten. S at column
  // 7 with W at column 10 puts plain cells 8 and 9 between two changes. N ends row 1 inside the
  // link.
  const std::vector<Step> steps = {
      {"middle of the run: opened again", 5, 0, "O", true},
      {"after the run: the cells between are not linked", 11, 0, "!", false},
      {"in the run, then past plain cells", 7, 0, "S", true},
      {"the run's last cell on its row", 11, 1, "N", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    put(f, step.x, step.y, step.text, step.linked ? link : Style());
    if (step.x == 7) put(f, 10, 0, "W");  // a second change two plain cells on
    const std::string out = body(r.show(f));
    // Only linked steps check for an open sequence. The screen check and open_link cover the rest.
    if (step.linked) {
      EXPECT_NE(out.find(open), std::string::npos) << out;
    }
    EXPECT_EQ(r.vt.mismatch(f, ColorSystem::truecolor), "");
    EXPECT_EQ(r.vt.open_link(), "");
  }
}

// Link targets from a reply reach the bytes only when they are plain http,
// https or mailto addresses: painted from the Markdown renderer, a hostile
// one opens no link and no byte of it reaches the terminal as a control.
TEST(Emitter, HostileLinkTargetsNeverReachTheBytes) {
  // Six links. Their targets carry character references, a script scheme, a non-ASCII host, a raw
  // UTF-8 C1 byte, and, last, a plain https address whose percent escape stays as text.
  const std::string doc =
      "[a](https://x.io/&#27;]8;;https://evil.io&#27;) [b](javascript:alert(1)) [c](https://x.io/&#7;) "
      "[d](https://ex\xc3\xa4mple.io) [e](https://x.io/\xc2\x9b" "31m) [ok](https://ok.io/%1B)";
  const richtext::Console console;
  const auto lines = richtext::Markdown(doc).render_lines(console, 60);
  // One buffer row for each rendered Markdown line, 60 cells wide.
  CellBuffer f(60, static_cast<int>(lines.size()));
  for (std::size_t y = 0; y < lines.size(); ++y) f.paint(0, static_cast<int>(y), lines[y], {0, 0, 60, f.height()});
  Replay r(60, f.height());
  const std::string out = r.show(f);
  EXPECT_EQ(r.vt.mismatch(f, ColorSystem::truecolor), "");
  // Every OSC 8 the bytes hold names the one safe target or closes; with
  // those taken out, every other escape is a CSI.
  std::vector<std::string> targets;
  std::string rest;
  std::size_t from = 0;
  // Walks each OSC 8 start. The bytes between sequences gather into rest, and nonempty targets are
  // collected.
  for (std::size_t at = out.find("\x1b]8;;"); at != std::string::npos; at = out.find("\x1b]8;;", from)) {
    const std::size_t st = out.find("\x1b\\", at);
    ASSERT_NE(st, std::string::npos);
    // The target starts five bytes past the start, the length of ESC ] 8 ; ;, and ends at the ST.
    const std::string target = out.substr(at + 5, st - at - 5);
    if (!target.empty()) targets.push_back(target);
    rest += out.substr(from, at - from);
    // Resumes after the two-byte ST.
    from = st + 2;
  }
  rest += out.substr(from);
  // Only the percent-encoded target survives, kept as written.
  EXPECT_EQ(targets, std::vector<std::string>{"https://ok.io/%1B"});
  // Every ESC left outside OSC 8 must begin a CSI.
  for (std::size_t i = rest.find('\x1b'); i != std::string::npos; i = rest.find('\x1b', i + 1))
    EXPECT_EQ(rest.substr(i + 1, 1), "[") << "escape at " << i << " of the bytes without links";
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    // Below 0x20 only ESC, CR and LF may appear.
    EXPECT_TRUE(c >= 0x20 || c == 0x1b || c == '\r' || c == '\n') << "control byte " << int(c) << " at " << i;
    // 0xC2 followed by 0x80 to 0x9F encodes a C1 control in UTF-8.
    EXPECT_FALSE(c == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(out[i + 1]) < 0xa0)
        << "C1 control at " << i;
  }
}

TEST(Emitter, ColorSystemForDepth) {
  const std::pair<int, ColorSystem> cases[] = {
      {24, ColorSystem::truecolor}, {32, ColorSystem::truecolor}, {256, ColorSystem::eight_bit},
      {8, ColorSystem::eight_bit},  {16, ColorSystem::standard},  {4, ColorSystem::standard},
      {1, ColorSystem::none},       {0, ColorSystem::none},
  };
  // Depths 24 and 32 give truecolor, 256 and 8 give eight_bit, 16 and 4 give standard, and 1 and 0
  // give none.
  for (auto [depth, want] : cases) EXPECT_EQ(color_system_for_depth(depth), want) << depth;
}

}  // namespace
}  // namespace tui
