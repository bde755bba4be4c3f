// Streaming a reply: display lines are written as soon as later text
// settles them, wrapped to the screen and indented; the lines that may still
// change show live below them; the reply is stored once at the end.
#include <gtest/gtest.h>

#include <random>

#include "richtext/cells.hpp"
#include "richtext/textops.hpp"
#include "roll_fixture.hpp"
#include "tui/test_widgets.hpp"

namespace talk_roll_test {
namespace {

// What streaming `text` and then finishing writes, by the one-piece rule:
// a blank line, then every line of the text word-filled to `width` and
// indented (a blank line as it came); a blank unfinished last line writes
// nothing.
Lines one_piece_lines(const std::string& text, int width) {
  Lines out{""};
  const auto pieces = richtext::split_lf(text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string line(pieces[i]);
    if (richtext::is_blank(line)) {
      if (i + 1 < pieces.size()) out.push_back("  " + line);
      continue;
    }
    for (const auto& w : richtext::word_wrap(line, width)) out.push_back("  " + w);
  }
  return out;
}

bool is_prefix(const Lines& a, const Lines& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Whether `text` ends inside a UTF-8 character.
bool ends_mid_character(const std::string& text) {
  std::size_t i = text.size();
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) --i;
  if (i == 0) return false;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (i - 1) < need;
}

// Streams `reply` into `roll` in random pieces of up to `max_piece` bytes
// (cut anywhere, even inside a character). After every piece the lines
// written must be a prefix of the final ones, the counter must count just
// them, and, at a character boundary, the written and the open lines
// together must be those of the reply so far in one piece.
// (The lines are read as written, before the log folds one wider than
// itself.)
void stream_in_pieces(RecordingRoll& roll, const std::string& reply, std::mt19937& rng, std::size_t max_piece) {
  const int width = roll._stream_avail_width();
  const Lines final_lines = one_piece_lines(reply, width);
  roll.written.clear();
  const int counter = roll._line_counter;
  std::size_t pos = 0;
  while (pos < reply.size()) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_piece)(rng);
    roll.stream_token(reply.substr(pos, n));
    pos = std::min(reply.size(), pos + n);
    const Lines& written = roll.written;
    ASSERT_TRUE(is_prefix(written, final_lines))
        << "after byte " << pos << " of " << ::testing::PrintToString(reply) << "\nwritten "
        << ::testing::PrintToString(written) << "\nfinal " << ::testing::PrintToString(final_lines);
    ASSERT_EQ(roll._line_counter, counter + static_cast<int>(written.size()));
    const std::string so_far = reply.substr(0, pos);
    if (ends_mid_character(so_far)) continue;
    Lines shown = written;
    for (const auto& line : roll._open_lines()) shown.push_back("  " + line);
    ASSERT_EQ(shown, one_piece_lines(so_far, width)) << "after byte " << pos << " of " << ::testing::PrintToString(reply);
  }
  roll.finish_stream(reply);
  ASSERT_EQ(roll.written, final_lines);
  EXPECT_TRUE(roll._open_lines().empty());
}

// The rows of the screen as the transcript shows them: the padding column
// and the scrollbar cut off, trailing spaces dropped.
Lines shown_rows(const tui::Pilot& pilot) {
  Lines rows;
  const std::string screen = pilot.screen_text(true);
  for (std::size_t at = 0; at <= screen.size();) {
    std::size_t end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    std::string row = screen.substr(at, end - at);
    row = std::string(richtext::first_chars(row, richtext::char_count(row) - 1));  // the scrollbar
    if (!row.empty()) row.erase(0, 1);                                            // the padding
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
    at = end + 1;
  }
  return rows;
}

TEST(TalkRollStream, LinesAppearAsTheirBreaksArrive) {
  RollApp app({80, 24});
  TalkRoll& roll = app.roll();
  for (int i = 0; i < 30; ++i) roll.append_info("filler " + std::to_string(i));
  app.settle();
  roll.scroll_to(0, false);
  app.settle();
  const auto start = roll.lines().size();
  const int counter = roll._line_counter;

  roll.stream_token("Hel");
  EXPECT_EQ(texts_from(roll, start), (Lines{""}));
  EXPECT_EQ(roll.scroll_offset().y, 0) << "no line completed: the view stays";
  roll.stream_token("lo\nWor");
  EXPECT_EQ(texts_from(roll, start), (Lines{"", "  Hello"}));
  EXPECT_EQ(roll.scroll_offset().y, roll.max_scroll_y());
  EXPECT_EQ(roll._stream_text, "Wor");
  roll.stream_token("ld");
  roll.scroll_to(0, false);
  roll.finish_stream("Hello\nWorld");
  EXPECT_EQ(texts_from(roll, start), (Lines{"", "  Hello", "  World"}));
  EXPECT_EQ(roll.scroll_offset().y, roll.max_scroll_y());
  EXPECT_EQ(roll._line_counter, counter + 3);
  EXPECT_EQ(roll._history.back().kind, "assistant");
  EXPECT_EQ(roll._history.back().payload, (std::vector<std::string>{"Hello\nWorld"}));
  EXPECT_EQ(roll._history.size(), 31u);
  EXPECT_EQ(roll._stream_text, "");
  EXPECT_FALSE(roll._stream_started);
}

TEST(TalkRollStream, EdgeCasesOfOneReply) {
  const struct {
    const char* name;
    std::vector<std::string> tokens;
    std::string full_text;
    Lines written;
    bool stored;
  } cases[] = {
      {"empty_lines_are_two_spaces", {"a\n\nb"}, "a\n\nb", {"", "  a", "  ", "  b"}, true},
      {"trailing_spaces_are_dropped", {"a\n", "   "}, "a", {"", "  a"}, true},
      {"first_piece_empty", {""}, "", {""}, false},
      {"blank_reply_is_not_stored", {"  \n"}, " \n ", {"", "    "}, false},
      {"tab_expands_to_the_next_stop", {"\tx\n"}, "\tx", {"", "          x"}, true},
      {"carriage_return_is_whitespace", {"a\r b\n"}, "a b", {"", "  a  b"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto roll = detached();
    for (const auto& t : c.tokens) roll->stream_token(t);
    roll->finish_stream(c.full_text);
    EXPECT_EQ(texts(*roll), c.written);
    EXPECT_EQ(roll->_history.size(), c.stored ? 1u : 0u);
    EXPECT_EQ(roll->_line_counter, static_cast<int>(c.written.size()));
  }
}

TEST(TalkRollStream, AStoredReplyIsDrawnOnlyAtTheNextReplay) {
  auto roll = detached();
  roll->finish_stream("shown later");
  EXPECT_TRUE(roll->lines().empty());
  ASSERT_EQ(roll->_history.size(), 1u);
  roll->_rerender();
  EXPECT_EQ(texts(*roll), (Lines{"", "  shown later"}));
}

TEST(TalkRollStream, WrapWidthFollowsTheScreen) {
  const std::string word(100, 'w');
  const struct {
    int screen;
    int wrap;  // the screen width less 8, never below 38
  } cases[] = {{30, 38}, {100, 92}, {120, 112}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    RollApp app({c.screen, 10});
    RecordingRoll& roll = app.roll();
    EXPECT_EQ(roll._stream_avail_width(), c.wrap);
    roll.stream_token("the quick brown fox jumps over the lazy dog " + word + "\n");
    ASSERT_GT(roll.written.size(), 2u);
    for (const auto& line : Lines(roll.written.begin() + 1, roll.written.end())) {
      EXPECT_LE(richtext::char_count(line), static_cast<std::size_t>(c.wrap + 2)) << line;
      EXPECT_EQ(line.substr(0, 2), "  ");
    }
  }
  auto unattached = detached();
  EXPECT_EQ(unattached->_stream_avail_width(), 74);
}

TEST(TalkRollStream, ALongWordIsCutAtTheWrapWidth) {
  RollApp app({30, 10});
  RecordingRoll& roll = app.roll();
  roll.stream_token(std::string(100, 'x') + "\n");
  EXPECT_EQ(Lines(roll.written.begin() + 1, roll.written.end()),
            (Lines{"  " + std::string(38, 'x'), "  " + std::string(38, 'x'), "  " + std::string(24, 'x')}));
}

// A paragraph without a line break shows line by line while it streams:
// every display line as soon as later text settles it, the rest live on the
// rows below; the screen always shows the newest word.
TEST(TalkRollStream, ALongParagraphShowsAsItStreams) {
  RollApp app({100, 12});
  RecordingRoll& roll = app.roll();
  std::string paragraph;
  for (int i = 0; i < 120; ++i) {
    const std::string word = (i == 0 ? "" : " ") + std::string(i % 7 == 3 ? "well-known" : "word") + std::to_string(i);
    paragraph += word;
    roll.stream_token(word);
    app.settle();
    SCOPED_TRACE(paragraph);
    const Lines expected = one_piece_lines(paragraph, 92);
    const Lines rows = shown_rows(app.pilot);
    // The view follows the stream: once the screen is full, its last rows
    // are the newest lines.
    ASSERT_EQ(rows.size(), 12u);
    if (expected.size() < rows.size()) {
      ASSERT_EQ(Lines(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    } else {
      ASSERT_EQ(rows, Lines(expected.end() - 12, expected.end()));
    }
    // The settled lines alone are in the log and counted; the history waits.
    const Lines written = texts(roll);
    ASSERT_TRUE(is_prefix(written, expected));
    ASSERT_GE(written.size() + 2, expected.size()) << "at most two lines are open";
    ASSERT_EQ(roll._line_counter, static_cast<int>(written.size()));
    ASSERT_TRUE(roll._history.empty());
  }
  EXPECT_GT(roll.lines().size(), 10u);
  roll.finish_stream(paragraph);
  app.settle();
  EXPECT_EQ(texts(roll), one_piece_lines(paragraph, 92));
  EXPECT_EQ(shown_rows(app.pilot).back(), texts(roll).back()) << "the open line was replaced, not repeated";
  EXPECT_EQ(roll._history.size(), 1u);
}

TEST(TalkRollStream, TheOpenLineIsRedrawnOnEachPieceAndReplacedAtTheEnd) {
  RollApp app({60, 8});
  RecordingRoll& roll = app.roll();
  roll.stream_token("Hello wor");
  app.settle();
  EXPECT_EQ(shown_rows(app.pilot)[0], "");
  EXPECT_EQ(shown_rows(app.pilot)[1], "  Hello wor");
  roll.stream_token("ld");
  app.settle();
  EXPECT_EQ(shown_rows(app.pilot)[1], "  Hello world");
  EXPECT_EQ(texts(roll), (Lines{""}));
  EXPECT_EQ(roll._line_counter, 1);
  EXPECT_EQ(roll.virtual_size().height, 2);
  roll.finish_stream("Hello world");
  app.settle();
  EXPECT_EQ(texts(roll), (Lines{"", "  Hello world"}));
  const Lines rows = shown_rows(app.pilot);
  EXPECT_EQ(Lines(rows.begin(), rows.begin() + 3), (Lines{"", "  Hello world", ""}));
  EXPECT_EQ(roll.virtual_size().height, 2);
}

// A resize mid-reply fills the open lines anew to the new width, and a view
// at its end still shows the newest word on its last row.
TEST(TalkRollStream, AResizeMidReplyRefillsTheOpenLines) {
  RollApp app({100, 12});
  RecordingRoll& roll = app.roll();
  // Enough for a full screen, and an open line longer than the new width.
  int i = 0;
  while (i < 150 || roll._open_lines().back().size() < 60) roll.stream_token(" word" + std::to_string(i++));
  const std::string newest = "word" + std::to_string(i - 1);
  app.settle();
  const auto settled = roll.lines().size();
  app.pilot.resize(50, 12);  // wrap width 42
  app.settle();
  for (const auto& line : roll._open_lines()) EXPECT_LE(richtext::char_count(line), 42u) << line;
  EXPECT_EQ(roll.virtual_size().height, static_cast<int>(settled + roll._open_lines().size()));
  EXPECT_EQ(roll.scroll_offset().y, roll.max_scroll_y());
  const Lines rows = shown_rows(app.pilot);
  EXPECT_EQ(rows.back(), "  " + roll._open_lines().back());
  EXPECT_GE(roll._open_lines().size(), 2u);
  EXPECT_NE(rows.back().find(newest), std::string::npos);
}

// A replay (the first size of a widget written to early, or a reasoning
// block toggled mid-reply) draws what arrived of a streaming reply again.
TEST(TalkRollStream, AReplayKeepsTheLinesOfAStreamingReply) {
  {
    SCOPED_TRACE("written before the first layout");
    tui::Pilot pilot({60, 20});
    auto early = std::make_unique<TalkRoll>(quiet_options());
    early->append_tool("bash", "ls");
    early->stream_token("first line\n");
    auto holder = std::make_shared<std::unique_ptr<tui::Widget>>(std::move(early));
    pilot.app().install_screen("s", [holder] {
      return std::make_unique<tui::testing::TestScreen>([holder] { return tui::testing::kids(std::move(*holder)); });
    });
    pilot.start("s");
    auto& roll = pilot.app().screen().query_one<TalkRoll>("TalkRoll");
    roll.stream_token("second line\n");
    roll.finish_stream("first line\nsecond line");
    EXPECT_EQ(texts(roll), (Lines{"  \u25CF Bash(ls)", "", "  first line", "  second line"}));
    EXPECT_EQ(roll._line_counter, 4);
  }
  {
    SCOPED_TRACE("replayed mid-reply");
    RollApp app({60, 20});
    RecordingRoll& roll = app.roll();
    roll.append_info("note");
    roll.stream_token("one two\nthree fo");
    const Lines before = texts(roll);
    roll._rerender();
    EXPECT_EQ(texts(roll), before);
    EXPECT_EQ(roll._open_lines(), (Lines{"three fo"}));
    roll.stream_token("ur\n");
    roll.finish_stream("one two\nthree four");
    EXPECT_EQ(texts(roll), (Lines{"", "  note", "", "  one two", "  three four"}));
    EXPECT_EQ(roll._line_counter, 5);
  }
}

// However a reply is cut into pieces (even inside a UTF-8 character), the
// lines written are those of the reply streamed in one piece, and no line
// is written before it is final. The texts gather what can move a line
// break: words growing past the width, hyphens that may or may not break,
// em-dashes, runs of spaces longer than a line, tabs, carriage returns,
// wide and non-ASCII characters.
TEST(TalkRollStream, PiecesSplitAnywhereWriteOnlyFinalLines) {
  const std::vector<std::string> parts = {
      "a",     "bb",        "word",   "goof-ball", "a-b",  "1-2",         "x--y",    "--",     "-",
      "re-re-run", "well-", "-known", "\u00e9t\u00e9", "\u4e2d\u6587", "\u2014", "e\u0301",
      std::string(37, 'L'), std::string(75, 'M') + "-" + std::string(20, 'n'), std::string(40, '-') + "z",
      std::string(170, 'Q'), std::string(90, 'R') + "--" + std::string(50, 'r'),
      "\u3000", "\xff",
  };
  const std::vector<std::string> gaps = {" ", " ", " ", "  ", "\t", "\r", " \r ", std::string(45, ' '), "\n"};
  std::mt19937 rng(20261213);
  RollApp narrow({44, 10});  // wrap width 38
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string reply;
    const int count = std::uniform_int_distribution<int>(1, 60)(rng);
    for (int i = 0; i < count; ++i) {
      reply += parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(rng)];
      if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) continue;  // parts run together
      const int g = std::uniform_int_distribution<int>(0, 9)(rng);
      reply += g < 9 ? gaps[static_cast<std::size_t>(g)] : "";
    }
    if (round % 2 == 0) {
      RollOnScreen alone(std::nullopt);  // wrap width 74
      stream_in_pieces(*alone.roll, reply, rng, 1 + static_cast<std::size_t>(round % 9));
    } else {
      stream_in_pieces(narrow.roll(), reply, rng, 1 + static_cast<std::size_t>(round % 9));
      narrow.roll().clear();
    }
    if (HasFatalFailure()) return;
  }
}

// However the reply is cut into pieces (even inside a UTF-8 character),
// the lines written are those of the reply streamed in one piece.
TEST(TalkRollStream, PiecesSplitAnywhereGiveTheSameLines) {
  const std::string reply =
      "Here is the plan:\n\n1. Read the file \u2014 carefully.\n\tIndented \u00e9t\u00e9 line with a "
      "verylongwordthatdoesnotfitanywhereatallinthiswidth and more words to wrap around\n  \n"
      "\u4e2d\u6587 text \u2502 done\nlast line without a break";
  auto whole = detached();
  whole->stream_token(reply);
  whole->finish_stream(reply);
  const Lines expected = texts(*whole);
  ASSERT_GT(expected.size(), 5u);

  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    auto roll = detached();
    std::size_t pos = 0;
    while (pos < reply.size()) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 12)(rng);
      roll->stream_token(reply.substr(pos, n));
      pos += n;
    }
    roll->finish_stream(reply);
    ASSERT_EQ(texts(*roll), expected);
    EXPECT_EQ(roll->_line_counter, whole->_line_counter);
    ASSERT_EQ(roll->_history.size(), 1u);
    EXPECT_EQ(roll->_history[0].payload, whole->_history.at(0).payload);
  }
}

}  // namespace
}  // namespace talk_roll_test
