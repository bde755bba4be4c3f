// The fill of a paragraph that arrives in pieces: when a line is handed out
// (exactly once the chunk that ended it can no longer change), and what is
// left open meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/paragraph_fill.hpp"
#include "richtext/textops.hpp"

namespace richtext {
namespace {

using Lines = std::vector<std::string>;

TEST(ParagraphFill, ALineIsHandedOutOnceTheChunkThatEndedItIsSettled) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;  // the lines settled after each piece
    std::vector<Lines> settled;
    Lines open;  // after the last piece
  } cases[] = {
      // "cc" could still grow too long for a line and be cut into this one.
      {"a_growing_word_keeps_the_line_open", {"aaaa bbbb cc", " "}, {{}, {"aaaa bbbb"}}, {"cc"}},
      // The line ended at the space run; the word after it cannot reach back.
      {"a_settled_space_run_ends_the_line", {"aaaa bbbbb ", "c"}, {{}, {"aaaa bbbbb"}}, {"c"}},
      // "goof-b" is one chunk, "goof-ba" two: the break moves.
      {"a_hyphen_may_still_break", {"aaaa goof-b", "all", " "}, {{}, {}, {"aaaa goof-"}}, {"ball"}},
      // Too long for any line and without a hyphen: it is cut, and its head is here.
      {"a_word_too_long_is_cut_at_once", {"aa xxxxxxxx", "xxxx"}, {{}, {"aa xxxxxxx"}}, {"xxxxx"}},
      // With a hyphen its head may still end at the hyphen.
      {"a_long_word_with_a_hyphen_waits", {"aa xxxx-xxxx", "xxxx"}, {{}, {}}, {"aa xxxx-", "xxxxxxxx"}},
      {"a_blank_paragraph_settles_nothing", {std::string(25, ' ')}, {{}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParagraphFill fill;
    Lines all;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      fill.append(c.pieces[i]);
      Lines now;
      fill.take_settled(10, now);
      EXPECT_EQ(now, c.settled[i]) << "after \"" << c.pieces[i] << "\"";
    }
    EXPECT_EQ(fill.open_lines(10), c.open);
    EXPECT_EQ(fill.open_count(10), static_cast<int>(c.open.size()));
  }
}

TEST(ParagraphFill, ACharacterCutBetweenPiecesWaitsForItsLastByte) {
  ParagraphFill fill;
  fill.append("caf\xC3");
  EXPECT_EQ(fill.open_lines(10), (Lines{"caf"}));
  fill.append("\xA9 ok");
  EXPECT_EQ(fill.open_lines(10), (Lines{"caf\xC3\xA9 ok"}));
  // A paragraph that ends inside a character ends in U+FFFD, as in one piece.
  fill.append(" \xE2\x80");
  Lines out;
  fill.finish(10, out);
  EXPECT_EQ(out, (Lines{"caf\xC3\xA9 ok \xEF\xBF\xBD\xEF\xBF\xBD"}));
  EXPECT_EQ(out, word_wrap("caf\xC3\xA9 ok \xE2\x80", 10));
}

}  // namespace
}  // namespace richtext
