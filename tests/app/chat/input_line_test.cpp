// The chat input: the editing keys, history, paste cleaning and how the
// line shows a long or multi-line text.
#include "app/chat/input_line.hpp"

#include <gtest/gtest.h>

#include "tui/testing/pilot.hpp"
#include "tui/screen.hpp"

namespace {

// Tests the chat input widget by driving it through a pilot app whose only screen holds one
// InputLine. Fixture starts that screen at a given width and three rows high. It turns a list of
// key names into presses and typed text, then reads the value back with the cursor marked. A
// parameterised suite checks the editing keys, and separate tests check sending and history, paste
// cleaning, and how the row scrolls and renders.
class InputScreen : public tui::Screen {
 public:
  // The raw pointer is taken before the unique_ptr moves into the vector, because the moved-from
  // unique_ptr is null afterwards.
  std::vector<std::unique_ptr<tui::Widget>> compose() override {
    std::vector<std::unique_ptr<tui::Widget>> v;
    auto line = std::make_unique<app::InputLine>(tui::WidgetOptions{"line", {}});
    input = line.get();
    v.push_back(std::move(line));
    return v;
  }
  // This relies on compose having set input already; focus sends the pilot's keys to the line, and
  // sent records each submitted text in order.
  void on_mount() override {
    set_focus(input);
    input->on_submit = [this](const std::string& t) { sent.push_back(t); };
  }
  app::InputLine* input = nullptr;
  std::vector<std::string> sent;
};

struct Fixture {
  // The screen pointer is kept before ownership passes to the app, which then starts the screen
  // under the name "s".
  explicit Fixture(int width = 20) : pilot(tui::Size{width, 3}) {
    auto s = std::make_unique<InputScreen>();
    screen = s.get();
    pilot.app().install_screen("s", std::move(s));
    pilot.start("s");
  }
  // Keys by name; "'text" types the text.
  void keys(const std::vector<std::string>& ks) {
    for (const auto& k : ks) {
      // Typed text loses its leading apostrophe, so "'ab" types ab, while an empty string or any
      // other name is pressed as a key.
      if (!k.empty() && k.front() == '\'') pilot.type(k.substr(1));
      else pilot.press(k);
    }
  }
  // The value with the cursor shown as '|'.
  std::string shown() const {
    std::string v = screen->input->value();
    // cursor() is used as a byte index into the value, so "abcd" with cursor 1 shows "a|bcd".
    v.insert(screen->input->cursor(), "|");
    return v;
  }
  tui::Pilot pilot;
  InputScreen* screen = nullptr;
};

struct EditCase {
  const char* name;
  std::vector<std::string> keys;
  const char* want;  // value with '|' at the cursor
};

class InputLineEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(InputLineEditing, Keys) {
  Fixture f;
  f.keys(GetParam().keys);
  EXPECT_EQ(f.shown(), GetParam().want);
}

// Each case's name becomes its test name. Trace of CtrlU: after "one two", two lefts put the
// cursor before "wo", ctrl+u kills "one t", end leaves "wo|", and ctrl+y yanks to give "woone t|".
INSTANTIATE_TEST_SUITE_P(
    Keys, InputLineEditing,
    ::testing::Values(
        EditCase{"Typing", {"'hello world"}, "hello world|"},
        EditCase{"LeftRightInsert", {"'helo", "left", "'l", "right", "'!"}, "hello!|"},
        EditCase{"HomeEndAndCtrlAE", {"'abc", "home", "'<", "end", "'>", "ctrl+a", "'[", "ctrl+e", "']"}, "[<abc>]|"},
        EditCase{"BackspaceAndDelete", {"'abcd", "left", "left", "backspace", "delete"}, "a|d"},
        EditCase{"BackspaceTakesAWholeCluster", {"'e\xCC\x81t\xC3\xA9", "left", "backspace"}, "e\xCC\x81|\xC3\xA9"},
        EditCase{"CtrlUKillsToTheStartAndCtrlYYanks", {"'one two", "left", "left", "ctrl+u", "end", "ctrl+y"},
                 "woone t|"},
        EditCase{"CtrlKKillsToTheEnd", {"'one two", "home", "right", "ctrl+k"}, "o|"},
        EditCase{"CtrlWKillsTheWordBefore", {"'git commit  ", "ctrl+w"}, "git |"},
        EditCase{"WordMoves", {"'one two three", "ctrl+left", "ctrl+left", "'X", "alt+f", "'Y"}, "one XtwoY| three"},
        EditCase{"AltDKillsTheWordAfter", {"'one two", "home", "alt+d"}, "| two"},
        EditCase{"AltEnterBreaksTheLine", {"'a", "alt+enter", "'b"}, "a\nb|"},
        EditCase{"CtrlDDeletesUnderTheCursor", {"'ab", "home", "ctrl+d"}, "|b"},
        EditCase{"EditingAtTheEdgesIsHarmless", {"backspace", "delete", "left", "ctrl+w", "ctrl+k", "'x"}, "x|"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(InputLine, EnterSendsTrimmedTextAndHistoryWalksBackAndForth) {
  Fixture f;
  // The trailing spaces of "first  " are trimmed before sending.
  f.keys({"'first  ", "enter", "'second", "enter", "enter"});  // an empty Enter sends nothing
  EXPECT_EQ(f.screen->sent, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(f.shown(), "|");
  // The unsent "draft" is kept while history is walked, newest entry first.
  f.keys({"'draft", "up"});
  EXPECT_EQ(f.shown(), "second|");
  f.keys({"up", "up"});  // stops at the oldest
  EXPECT_EQ(f.shown(), "first|");
  f.keys({"down", "down"});
  EXPECT_EQ(f.shown(), "draft|") << "the draft comes back";
  f.keys({"down"});
  EXPECT_EQ(f.shown(), "draft|");
}

TEST(InputLine, PasteKeepsLinesAndDropsControls) {
  Fixture f;
  // The expected value shows the rules: CRLF and lone CR become LF, the escape byte, BEL and the
  // C1 byte are dropped, the tab stays, and the invalid byte becomes U+FFFD.
  f.pilot.app().post_event(tui::Paste{"a\r\nb\rc\x1b[31md\x07\xC2\x9B\ttab\xFF"});
  f.pilot.run_until_idle();
  EXPECT_EQ(f.screen->input->value(), "a\nb\nc[31md\ttab\xEF\xBF\xBD");
  f.pilot.press("enter");
  ASSERT_EQ(f.screen->sent.size(), 1u);
  EXPECT_EQ(f.screen->sent[0], "a\nb\nc[31md\ttab\xEF\xBF\xBD");
}

TEST(InputLine, ShowsBreaksAsGlyphsAndScrollsToKeepTheCursorInView) {
  // A width of 12 leaves 10 text cells after the two-cell prompt.
  Fixture f(12);
  EXPECT_EQ(f.pilot.screen_text(true).substr(0, std::string("❯").size()), "❯");
  f.pilot.app().post_event(tui::Paste{"ab\ncd"});
  f.pilot.run_until_idle();
  EXPECT_EQ(f.pilot.screen_text().substr(0, f.pilot.screen_text().find('\n')), "❯ ab↵cd");
  // Nine characters plus the reversed cursor cell at column 11 fill the 10 cells.
  f.keys({"'efghijklmn"});  // 15 characters in 10 cells: the start scrolls away
  std::string row = f.pilot.screen_text().substr(0, f.pilot.screen_text().find('\n'));
  EXPECT_EQ(row, "❯ fghijklmn") << "the cursor cell stays visible at the end";
  EXPECT_TRUE(f.pilot.style_at(11, 0).reverse());
  f.keys({"home"});
  row = f.pilot.screen_text().substr(0, f.pilot.screen_text().find('\n'));
  EXPECT_EQ(row, "❯ ab↵cdefghi");
  EXPECT_TRUE(f.pilot.style_at(2, 0).reverse());
}

TEST(InputLine, WideCharactersNeverSplitAtTheEdge) {
  // Wide characters take two cells each; with one cell for the cursor, only two fit, and the odd
  // cell left over stays blank instead of holding half a character.
  Fixture f(8);  // 6 cells for text
  f.keys({"'日本語テキスト"});
  const std::string row = f.pilot.screen_text().substr(0, f.pilot.screen_text().find('\n'));
  EXPECT_EQ(row, "❯ スト") << "whole wide characters only, then the cursor cell";
}

}  // namespace
