// Renderers of user, queued, assistant, info, error and approval entries:
// the lines they write, their glyphs and styles, and the widths they read.
#include <gtest/gtest.h>

#include <memory>

#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/textops.hpp"
#include "roll_fixture.hpp"

namespace talk_roll_test {
namespace {

using richtext::Text;

// Four entries make seven lines: the user, queued and info entries each start with a blank spacer
// line, while the error follows the info line with none; the counter of 7 shows each of the seven
// lines was counted once.
TEST(TalkRollMessages, ShortEntriesWithTheirGlyphsAndStyles) {
  auto roll = detached();
  roll->append_user("hello there");
  roll->append_queued("next one");
  roll->append_info("a note");
  roll->append_error("it broke");
  EXPECT_EQ(texts(*roll), (Lines{"", "\u276F hello there", "", "  \u21BB next one  (queued)", "", "  a note",
                                 "  \u2717 it broke"}));
  const auto& l = roll->lines();
  EXPECT_EQ(style_of(l[1], "\u276F"), parse("bold #5f87ff"));
  EXPECT_EQ(style_of(l[1], "hello"), parse("bold white"));
  EXPECT_EQ(style_of(l[3], "\u21BB"), parse("dim yellow"));
  EXPECT_EQ(style_of(l[3], "next"), parse("dim italic"));
  EXPECT_EQ(style_of(l[3], "(queued)"), parse("dim yellow"));
  // The needle "  a" matches at byte 0, so this checks the style of the indent segment as well as
  // the text after it.
  EXPECT_EQ(style_of(l[5], "  a"), parse("dim"));
  EXPECT_EQ(style_of(l[6], "\u2717"), parse("bold red"));
  EXPECT_EQ(style_of(l[6], "it broke"), parse("red"));
  EXPECT_EQ(roll->_line_counter, 7);
}

// The message takes two lines but advances the counter by one for the message plus one for its
// spacer; the second line carries neither the glyph nor an indent.
TEST(TalkRollMessages, AMultiLineMessageTakesSeveralLinesButCountsOne) {
  auto roll = detached();
  roll->append_user("first\nsecond");
  EXPECT_EQ(texts(*roll), (Lines{"", "\u276F first", "second"}));
  EXPECT_EQ(roll->_line_counter, 2);
}

// Each true case holds a single marker (backtick, a dash between spaces, a double asterisk, a
// heading hash, a fence, or a digit, dot and space); the false case shows that a dash inside a
// word, a decimal point and single asterisks do not choose Markdown.
TEST(TalkRollMessages, MarkdownIsChosenByAnyOfSixMarkers) {
  const struct {
    const char* text;
    bool markdown;
  } cases[] = {
      {"Use `ls` here", true},        {"wait - what", true},        {"**bold** start", true},
      {"### Title", true},            {"```\ncode\n```", true},     {"Steps: 1. first", true},
      {"Plain words only.", false},   {"A-b and 1.5 and *x*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh App for each case, so `written` starts empty for every text.
    RollApp app({80, 10});
    RecordingRoll& roll = app.roll();
    roll.append_assistant(c.text);
    // The Markdown path always ends with the indent-only line of the
    // console's final line break.
    ASSERT_GE(roll.written.size(), 2u);
    EXPECT_EQ(roll.written.back() == "  ", c.markdown) << roll.written.back();
    if (!c.markdown) {
      // The plain path writes exactly the spacer and the text indented by two spaces, with no
      // trailing indent-only line.
      EXPECT_EQ(roll.written, (Lines{"", std::string("  ") + c.text}));
    }
  }
}

TEST(TalkRollMessages, PlainRepliesAreWordFilledParagraphByParagraph) {
  RollApp app({30, 10});  // content width 38 (the floor of 40, less 2)
  RecordingRoll& roll = app.roll();
  roll.append_assistant(
      "The first paragraph is long enough to wrap onto a second line.\n\n   \nSecond paragraph.");
  // At 38 columns "The first paragraph is long enough to" takes 37 and adding " wrap" would need
  // 42, so the break falls there; the empty line and the whitespace-only line each become an
  // indent-only line.
  EXPECT_EQ(roll.written, (Lines{"", "  The first paragraph is long enough to", "  wrap onto a second line.", "  ", "  ",
                                 "  Second paragraph."}));
  // Six writes and a counter of six: the spacer and each of the five lines were counted one by
  // one.
  EXPECT_EQ(roll._line_counter, 6);
}

// The Markdown path writes the console's output, line by line, decoded
// back from ANSI and indented by two spaces: checked against the same
// console run here, whatever the Markdown layout itself looks like.
TEST(TalkRollMessages, MarkdownLinesAreTheConsoleOutputIndented) {
  // The reply mixes a heading, inline styles, a list, a fenced block with a tab and a raw escape
  // byte, a quote with a link, a table, a rule and an ordered list, plus non-ASCII bytes, so the
  // decode back from ANSI meets most kinds of output.
  const std::string reply =
      "# Plan\n\nSome **bold** and `code` in a paragraph that is long enough to wrap at the narrower "
      "widths of this test, so that the console width shows in the line breaks.\n\n- one\n- *two* ~~x~~\n\n"
      "```python\ndef f(x):\n\treturn x * 2  # \x1b[31m\n```\n\n> quoted [link](http://x.y) \xe4\xb8\xad\n\n"
      "| a | b |\n|---|---|\n| 1 | `2` |\n\n---\n\n1. first\n2. second \xc2\x9b";
  const struct {
    const char* name;
    std::optional<int> screen;  // nullopt: no App
    int console_width;
  } cases[] = {{"narrow_screen_has_a_floor", 30, 38}, {"wide_screen", 100, 92}, {"no_app", std::nullopt, 74}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollOnScreen on(c.screen, 20);
    RecordingRoll* roll = on.roll;
    roll->append_assistant(reply);

    richtext::ConsoleOptions options;
    options.width = c.console_width;
    options.force_terminal = true;
    options.color_system = richtext::ColorSystem::truecolor;
    richtext::Console console(options);
    console.print(richtext::Markdown(reply));
    const auto pieces = richtext::split_lf(console.buffer());
    // The first write is the spacer; the rest match the pieces one to one, the last piece being
    // the empty text after the console's final line break.
    ASSERT_EQ(roll->written.size(), pieces.size() + 1);
    EXPECT_EQ(roll->written.front(), "");
    EXPECT_EQ(roll->written.back(), "  ");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(i);
      // Links are kept while decoding, so the expected line holds the same link data as the roll's
      // line.
      const Text expected = Text::from_ansi("  " + std::string(pieces[i]), richtext::AnsiLinks::keep);
      EXPECT_EQ(roll->written[i + 1], expected.plain());
      EXPECT_EQ(roll->written[i + 1].substr(0, 2), "  ");
      // The same styled line: laid out, the two give equal segments.
      EXPECT_EQ(roll->written_texts[i + 1].render(200), expected.render(200));
    }
    EXPECT_EQ(roll->_line_counter, static_cast<int>(pieces.size()) + 1);
    // Styles survive the trip through ANSI: the inline code keeps its colours.
    bool found = false;
    for (const auto& line : roll->lines()) {
      const auto at = line.text().find("code");
      // A line that still shows a backtick is skipped, so only a rendered inline-code span is
      // tested.
      if (at == std::string::npos || line.text().find("`") != std::string::npos) continue;
      const auto style = style_at(line, at);
      // Inline code is recognised by its background colour alone.
      found = found || style.bgcolor().has_value();
    }
    EXPECT_TRUE(found) << "inline code lost its background";
  }
}

TEST(TalkRollMessages, ReplayingTwiceDrawsTheSameLines) {
  RollApp app({60, 10});
  TalkRoll& roll = app.roll();
  roll.append_assistant("Text with `code` and\n\n- a list item");
  roll.append_assistant("plain words that wrap somewhere around the width of sixty columns or so");
  roll.append_approval("bash", "make test");
  // The first replay sets the baseline, so the check compares two replays with each other.
  roll._rerender();
  const Lines once = texts(roll);
  roll._rerender();
  EXPECT_EQ(texts(roll), once);
}

// A replay reuses a reply's Markdown lines only while the width they were
// laid out at holds: after a resize the reply is laid out anew.
TEST(TalkRollMessages, AReplayAfterAResizeLaysMarkdownOutAtTheNewWidth) {
  // The reply is long enough to wrap differently at 140 and at 80 columns, which the final
  // inequality needs.
  const std::string reply =
      "Some `code` in a paragraph long enough to wrap differently at eighty and at one hundred and forty "
      "columns, which it surely does by now.";
  RollApp app({140, 10});
  RecordingRoll& roll = app.roll();
  roll.append_assistant(reply);
  const Lines wide = roll.written;
  app.pilot.resize(80, 10);
  // Emptied first so that `written` holds only what the replay writes after the resize.
  roll.written.clear();
  roll._rerender();
  // A new App laid out at 80 from the start gives the lines the replay must match.
  RollApp fresh({80, 10});
  fresh.roll().append_assistant(reply);
  EXPECT_EQ(roll.written, fresh.roll().written);
  EXPECT_NE(roll.written, wide);
  roll.clear();
  EXPECT_TRUE(roll.lines().empty());
}

// The command is cut to the screen width less 12 but never below 40 (100 gives 88, 50 gives 38,
// raised to 40), or to 70 without an App; the trim comes after joining, so "  cd x\nmake\n"
// becomes "cd x ↵ make ↵ " and then "cd x ↵ make ↵".
TEST(TalkRollMessages, ApprovalShowsTheCommandOnOneLineCutToTheScreen) {
  const std::string long_command(120, 'c');
  const struct {
    const char* name;
    std::optional<int> screen;
    std::string command;
    std::string shown;
  } cases[] = {
      {"two_lines_joined", 100, "cd x\nmake", "cd x \u21B5 make"},
      {"trimmed_after_joining", 100, "  cd x\nmake\n", "cd x \u21B5 make \u21B5"},
      {"cr_lf_is_one_break", 100, "cd x\r\nmake\r\n", "cd x \u21B5 make \u21B5"},
      {"lone_cr_is_shown", 100, "cd x\rmake", "cd x\u240Dmake"},
      {"cut_at_screen_less_12", 100, long_command, std::string(88, 'c')},
      {"cut_never_below_40", 50, long_command, std::string(40, 'c')},
      {"no_app_cuts_at_70", std::nullopt, long_command, std::string(70, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollOnScreen on(c.screen);
    RecordingRoll* roll = on.roll;
    roll->append_approval("bash", c.command);
    // Three writes (spacer, prompt, hint), and three laid-out lines prove the prompt did not wrap.
    ASSERT_EQ(roll->written.size(), 3u);
    ASSERT_EQ(roll->lines().size(), 3u) << "the prompt is one line";
    EXPECT_EQ(roll->written[0], "");
    EXPECT_EQ(roll->written[1], "  Allow bash? " + c.shown);
    EXPECT_EQ(roll->written[2], "  Press 1 to allow, 2 to deny");
    const auto& prompt = roll->lines()[1];
    EXPECT_EQ(style_of(prompt, "Allow"), parse("bold yellow"));
    EXPECT_EQ(style_of(prompt, "bash"), parse("bold yellow"));
    // "  Allow bash? " is 14 bytes, so byte 14 is the first byte of the command, which is dim.
    EXPECT_EQ(style_at(prompt, 14), parse("dim"));
    const auto& hint = roll->lines()[2];
    EXPECT_EQ(style_of(hint, "1"), parse("bold white"));
    EXPECT_EQ(style_of(hint, " to deny"), parse("dim"));
  }
}

TEST(TalkRollMessages, ALongPromptEndsInAnEllipsisInsteadOfWrapping) {
  RollApp app({60, 10});
  TalkRoll& roll = app.roll();
  roll.append_approval("bash", std::string(200, 'z'));
  ASSERT_EQ(roll.lines().size(), 3u);
  const std::string prompt = roll.lines()[1].text();
  // The ellipsis is three bytes in UTF-8, hence the last three bytes of the text.
  EXPECT_EQ(prompt.substr(prompt.size() - 3), "\u2026");
  // The cut prompt fills the widget's width less two cells and stays on one line.
  EXPECT_EQ(roll.lines()[1].cell_length(), roll.size().width - 2);
}

// The custom theme goes on the log's own consoles when it is mounted, so
// renderables written to the log show code and headings in its styles.
TEST(TalkRollMessages, MountingPushesTheCustomTheme) {
  RollApp app({60, 10});
  TalkRoll& roll = app.roll();
  // The Markdown goes to write directly, not through append_assistant, so its styles come only
  // from the theme on the log's consoles.
  roll.write(tui::LogContent(std::make_shared<richtext::Markdown>("see `x`")));
  const auto& line = roll.lines().front();
  EXPECT_EQ(style_of(line, "x"), parse("#d72b6b on #2a2a2a"));
  EXPECT_EQ(vesk::talk_roll::_CUSTOM_THEME.get("markdown.h1"), parse("bold white"));
  EXPECT_EQ(vesk::talk_roll::_CUSTOM_THEME.get("markdown.code"), parse("#d72b6b on #2a2a2a"));
}

}  // namespace
}  // namespace talk_roll_test
