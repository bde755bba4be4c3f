// Streaming a reply: completed lines are written at once, wrapped to the
// screen and indented; the rest waits; the reply is stored once at the end.
#include <gtest/gtest.h>

#include <random>

#include "richtext/cells.hpp"
#include "roll_fixture.hpp"

namespace talk_roll_test {
namespace {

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
  }
}

}  // namespace
}  // namespace talk_roll_test
