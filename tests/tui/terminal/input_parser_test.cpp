// The input parser: keys, mouse, paste and split or hostile sequences.
#include "tui/terminal/input_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tui/clock.hpp"

namespace tui {
namespace {

using Events = std::vector<InputEvent>;
using K = MouseEvent::Kind;

// Formats an event for failure messages. Only the alternative the variant holds prints, and any
// other alternative yields an empty string.
std::string show(const InputEvent& e) {
  std::ostringstream o;
  if (auto* k = std::get_if<Key>(&e)) o << "Key(" << k->key << ", '" << k->character << "')";
  if (auto* m = std::get_if<MouseEvent>(&e))
    o << "Mouse(kind " << static_cast<int>(m->kind) << ", " << m->x << "," << m->y << ", button "
      << static_cast<int>(m->button) << (m->shift ? " shift" : "") << (m->meta ? " meta" : "")
      << (m->ctrl ? " ctrl" : "") << ")";
  if (auto* p = std::get_if<Paste>(&e)) o << "Paste(" << p->text << ")";
  if (auto* f = std::get_if<FocusChange>(&e)) o << "Focus(" << f->focused << ")";
  return o.str();
}

std::string show(const Events& es) {
  std::string s;
  for (const auto& e : es) s += show(e) + " ";
  return s;
}

// key builds a named key with an optional character, and ch a key whose name and character are the
// same text.
Key key(std::string k, std::string c = {}) { return Key{std::move(k), std::move(c)}; }
Key ch(std::string c) { return Key{c, c}; }
// Sets the position and the screen position to the same values, the form the parser must produce.
MouseEvent mouse(K kind, int x, int y, MouseButton b, bool shift = false, bool meta = false, bool ctrl = false) {
  MouseEvent m;
  m.kind = kind;
  m.x = m.screen_x = x;
  m.y = m.screen_y = y;
  m.button = b;
  m.shift = shift;
  m.meta = meta;
  m.ctrl = ctrl;
  return m;
}

// Everything fed at once, then the escape timeout allowed to pass.
Events parse_all(std::string_view bytes) {
  InputParser p;
  Events out = p.feed(bytes, 0.0);
  // A tick at 1.0 lets a trailing lone ESC expire as an escape key, as the lone-escape case
  // expects.
  for (auto& e : p.tick(1.0)) out.push_back(std::move(e));
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  Events want;
};

TEST(InputParser, BytesBecomeEvents) {
  // SGR mouse reports are 1-based and events 0-based, so ;10;5 becomes (9, 4). In the button
  // field, 32 marks motion and 3 with motion means no button. 64 and 65 are the wheel, and 4, 8
  // and 16 add shift, meta and ctrl, so 28 is a left press with all three. A carriage return is
  // enter, while a line feed is ctrl+j.
  const std::vector<Case> cases = {
      // characters and control keys
      {"ascii", "aZ1", {ch("a"), ch("Z"), ch("1")}},
      {"space", " ", {key("space", " ")}},
      {"utf-8", "é中🙂", {ch("é"), ch("中"), ch("🙂")}},
      {"ctrl letters", "\x01\x03\x1a", {key("ctrl+a"), key("ctrl+c"), key("ctrl+z")}},
      {"enter tab backspace", "\r\t\x7f\x08", {key("enter"), key("tab"), key("backspace"), key("backspace")}},
      {"ctrl+j is not enter", "\n", {key("ctrl+j")}},
      // CSI and SS3 keys
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {key("up"), key("down"), key("right"), key("left")}},
      {"ss3 arrows", "\x1bOA\x1bOD", {key("up"), key("left")}},
      {"home end", "\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {key("home"), key("end"), key("home"), key("home"), key("end"), key("home"), key("end")}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {key("insert"), key("delete"), key("pageup"), key("pagedown")}},
      {"f1-f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {key("f1"), key("f2"), key("f3"), key("f4")}},
      {"f5-f12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {key("f5"), key("f6"), key("f7"), key("f8"), key("f9"), key("f10"), key("f11"), key("f12")}},
      {"linux console f1", "\x1b[[A", {key("f1")}},
      {"modifiers", "\x1b[1;5A\x1b[1;2B\x1b[1;3C\x1b[1;6D\x1b[3;5~\x1b[1;5P",
       {key("ctrl+up"), key("shift+down"), key("alt+right"), key("ctrl+shift+left"), key("ctrl+delete"),
        key("ctrl+f1")}},
      {"shift+tab", "\x1b[Z", {key("shift+tab")}},
      {"keypad enter", "\x1bOM", {key("enter")}},
      // alt
      {"alt+key", "\x1bx\x1bX\x1b\r\x1b\x7f\x1bé",
       {key("alt+x"), key("alt+X"), key("alt+enter"), key("alt+backspace"), key("alt+é")}},
      {"alt+arrow as ESC ESC", "\x1b\x1b[A", {key("alt+up")}},
      {"escape then escape", "\x1b\x1b", {key("escape"), key("escape")}},
      {"lone escape at the end", "a\x1b", {ch("a"), key("escape")}},
      // mouse
      {"press release", "\x1b[<0;1;1M\x1b[<0;10;5m",
       {mouse(K::down, 0, 0, MouseButton::left), mouse(K::up, 9, 4, MouseButton::left)}},
      {"middle right", "\x1b[<1;3;4M\x1b[<2;3;4M",
       {mouse(K::down, 2, 3, MouseButton::middle), mouse(K::down, 2, 3, MouseButton::right)}},
      {"drag", "\x1b[<32;7;8M", {mouse(K::move, 6, 7, MouseButton::left)}},
      {"motion without button", "\x1b[<35;7;8M", {mouse(K::move, 6, 7, MouseButton::none)}},
      {"wheel", "\x1b[<64;2;3M\x1b[<65;2;3M",
       {mouse(K::scroll_up, 1, 2, MouseButton::none), mouse(K::scroll_down, 1, 2, MouseButton::none)}},
      {"modifier bits", "\x1b[<28;200;100M",
       {mouse(K::down, 199, 99, MouseButton::left, true, true, true)}},
      // paste and focus
      {"paste", "\x1b[200~hi \x1b[A there\r\n\x1b[201~x", {Paste{"hi \x1b[A there\r\n"}, ch("x")}},
      {"empty paste", "\x1b[200~\x1b[201~", {Paste{""}}},
      {"focus", "\x1b[I\x1b[O", {FocusChange{true}, FocusChange{false}}},
      // dropped whole, neighbours intact
      {"device attributes reply", "a\x1b[?1;2cb", {ch("a"), ch("b")}},
      {"cursor position report", "a\x1b[12;40Rb", {ch("a"), ch("b")}},
      {"unknown tilde", "a\x1b[99~b", {ch("a"), ch("b")}},
      {"too many params", "a\x1b[1;2;3A\x1b[5;5Ab", {ch("a"), ch("b")}},
      {"intermediate byte", "a\x1b[1 qb", {ch("a"), ch("b")}},
      {"broken mouse", "a\x1b[<0;1Mb\x1b[<0;0;0M", {ch("a"), ch("b")}},
      {"horizontal wheel", "\x1b[<66;1;1Mb", {ch("b")}},
      {"stray paste end", "\x1b[201~b", {ch("b")}},
      {"C1 and invalid bytes", "a\xc2\x9b\xff\x80" "b", {ch("a"), ch("b")}},
      {"truncated utf-8 before ascii", "\xe4\xb8z", {ch("z")}},
      {"csi cut by a control", "\x1b[12\x01", {key("ctrl+a")}},
  };
  // Replies, unknown keys, extra parameters and malformed mouse reports are dropped whole, leaving
  // the characters around them. A CSI cut by a control byte yields only that control's key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Events got = parse_all(c.bytes);
    EXPECT_EQ(got, c.want) << "got " << show(got) << "\nwant " << show(c.want);
  }
}

// The same events whether the bytes arrive at once, split in two at any
// position, or one byte at a time.
TEST(InputParser, ChunksSplitAnywhereGiveTheSameEvents) {
  // Mixes CSI, SS3, multibyte UTF-8, SGR mouse, a device reply, focus, an ESC ESC alt sequence and
  // the wheel. It also holds a paste containing a near-miss end marker, so cuts fall inside every
  // kind of sequence.
  const std::string sample =
      "ab\x1b[1;5A\x1bOP\xe4\xb8\xad\x1b[<32;120;40M\x1b[<0;3;4m\x1b[200~pasted \x1b[201 text\x1b[201~"
      "\x1bx\x1b[15;2~\r\x1b[?1;2c\x1b[I\xf0\x9f\x99\x82\x1b\x1b[B\x1b[<64;1;1M\x7f\x1b[Z";
  const Events whole = parse_all(sample);
  // The lower bound keeps the comparisons from passing on a sample that parses to almost nothing.
  ASSERT_GE(whole.size(), 15u) << show(whole);
  // Every cut from 1 to size - 1 is tried with both chunks fed at time 0, then a tick flushes
  // anything pending.
  for (std::size_t cut = 1; cut < sample.size(); ++cut) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    InputParser p;
    Events got = p.feed(sample.substr(0, cut), 0.0);
    for (auto& e : p.feed(sample.substr(cut), 0.0)) got.push_back(std::move(e));
    for (auto& e : p.tick(1.0)) got.push_back(std::move(e));
    ASSERT_EQ(got, whole) << "got " << show(got);
  }
  InputParser p;
  Events got;
  // No final tick here: the sample ends in a complete sequence, so nothing may be left waiting.
  for (char c : sample)
    for (auto& e : p.feed(std::string(1, c), 0.0)) got.push_back(std::move(e));
  EXPECT_EQ(got, whole) << "byte by byte: " << show(got);
}

TEST(InputParser, LoneEscapeWaitsForTheTimeoutOnTheClock) {
  ManualClock clock;
  InputParser p(0.1);
  EXPECT_TRUE(p.feed("\x1b", clock.now()).empty());
  ASSERT_TRUE(p.deadline().has_value());
  // The deadline is the ESC's arrival time plus the 0.1-second timeout.
  EXPECT_DOUBLE_EQ(*p.deadline(), 0.1);
  clock.advance(0.05);
  EXPECT_TRUE(p.tick(clock.now()).empty());
  clock.advance(0.05);
  // At exactly the deadline, the ESC becomes an escape key and nothing stays pending.
  EXPECT_EQ(p.tick(clock.now()), (Events{key("escape")}));
  EXPECT_FALSE(p.deadline().has_value());
  EXPECT_FALSE(p.pending());

  // The rest of a sequence within the timeout completes it.
  EXPECT_TRUE(p.feed("\x1b", clock.now()).empty());
  clock.advance(0.02);
  EXPECT_EQ(p.feed("[A", clock.now()), (Events{key("up")}));

  // A key after the timeout, with no tick in between: escape, then the key.
  EXPECT_TRUE(p.feed("\x1b", clock.now()).empty());
  clock.advance(0.5);
  // A key arriving after the deadline first flushes the expired ESC, with no tick needed.
  EXPECT_EQ(p.feed("a", clock.now()), (Events{key("escape"), ch("a")}));

  // The timeout runs from the arrival of the ESC, not of earlier input.
  EXPECT_TRUE(p.feed("\x1b", clock.now()).empty());
  clock.advance(0.01);
  EXPECT_EQ(p.feed("[Bc\x1b", clock.now()), (Events{key("down"), ch("c")}));
  // The trailing ESC sets a fresh deadline from this feed's time.
  EXPECT_DOUBLE_EQ(*p.deadline(), clock.now() + 0.1);

  // A sequence cut short by the timeout is dropped, not typed.
  p = InputParser(0.1);
  EXPECT_TRUE(p.feed("\x1b[1;5", 0.0).empty());
  // The unfinished CSI expires silently: no escape key, and none of its bytes as characters.
  EXPECT_TRUE(p.tick(0.2).empty());
  EXPECT_FALSE(p.pending());
}

TEST(InputParser, PasteHasNoTimeoutAndSpansChunks) {
  InputParser p;
  EXPECT_TRUE(p.feed("\x1b[200~first \x1b", 0.0).empty());
  // Inside a paste an ESC sets no deadline, so even a tick at 10 seconds emits nothing.
  EXPECT_FALSE(p.deadline().has_value());
  EXPECT_TRUE(p.tick(10.0).empty());
  EXPECT_TRUE(p.feed("[20", 10.0).empty());
  EXPECT_TRUE(p.feed("0~ second\x1b[2", 11.0).empty());
  // A start marker inside the paste stays text, and the end marker split across chunks still
  // closes it.
  EXPECT_EQ(p.feed("01~", 12.0), (Events{Paste{"first \x1b[200~ second"}}));
  EXPECT_FALSE(p.pending());
}

}  // namespace
}  // namespace tui
