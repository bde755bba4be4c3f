// Cell widths: wide, combining and zero-width characters, cropping and padding by cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "richtext/cells.hpp"

namespace richtext {
namespace {

TEST(CellWidth, PerGraphemeCluster) {
  struct Case {
    const char* name;
    std::string text;
    int width;
  };
  // Widths count per grapheme cluster: CJK and emoji take 2, and combining marks, ZWJ joins and
  // modifiers add nothing to their cluster. VS16 turns the one-cell text heart into a two-cell
  // emoji. Regional indicators count as one two-cell flag per pair, so two flags are 4.
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"cjk", "日本語", 6},
      {"mixed", "a日b", 4},
      {"precomposed", "\u00e9", 1},
      {"combining mark", "e\u0301", 1},
      {"two combining marks", "a\u0301\u0323b", 2},
      {"emoji", "\U0001F44D", 2},
      {"skin tone modifier", "\U0001F44D\U0001F3FD", 2},
      {"zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      {"flag", "\U0001F1EB\U0001F1F7", 2},
      {"two flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 4},
      {"text heart", "\u2764", 1},
      {"heart with VS16", "\u2764\uFE0F", 2},
      {"rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", 2},
      {"keycap", "#\uFE0F\u20E3", 2},
      {"zero width space", "a\u200Bb", 2},
      {"hangul syllable", "\uD55C", 2},
      {"ellipsis", "\u2026", 1},
      {"box drawing", "\u2500\u2500", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_width(c.text), c.width);
    // The same width whether measured whole or cluster by cluster.
    int sum = 0;
    for (std::size_t pos = 0; pos < c.text.size();) {
      const std::size_t next = next_grapheme(c.text, pos);
      // Guards the loop: if next_grapheme ever failed to advance, pos would never reach the end.
      ASSERT_GT(next, pos);
      sum += grapheme_width(std::string_view(c.text).substr(pos, next - pos));
      pos = next;
    }
    EXPECT_EQ(sum, c.width);
  }
}

TEST(Graphemes, Boundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> clusters;
  };
  // Worked: CR LF forms one cluster. Regional indicators pair strictly in twos, so four make two
  // flags. Invalid or truncated bytes each stand alone as a one-byte cluster, so a scan never
  // stalls or swallows a following valid character.
  const std::vector<Case> cases = {
      {"ascii", "ab", {"a", "b"}},
      {"combining after ascii", "e\u0301x", {"e\u0301", "x"}},
      {"crlf", "a\r\nb", {"a", "\r\n", "b"}},
      {"flags pair up", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", {"\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA"}},
      {"zwj sequence", "\U0001F468\u200D\U0001F469x", {"\U0001F468\u200D\U0001F469", "x"}},
      {"invalid bytes stand alone", "a\xff\xfe" "b", {"a", "\xff", "\xfe", "b"}},
      {"truncated sequence", "\xe2\x82", {"\xe2", "\x82"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (std::size_t pos = 0; pos < c.text.size();) {
      const std::size_t next = next_grapheme(c.text, pos);
      got.push_back(c.text.substr(pos, next - pos));
      pos = next;
    }
    EXPECT_EQ(got, c.clusters);
  }
  // A position at or past the end returns size(), so callers never get an offset beyond the
  // string.
  EXPECT_EQ(next_grapheme("abc", 3), 3u);
  EXPECT_EQ(next_grapheme("abc", 10), 3u);
}

TEST(CharCounts, CodePointsNotBytesOrCells) {
  const std::string s = "a日\U0001F44De\u0301";  // 5 code points
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(char_count(""), 0u);
  // Each invalid byte counts as one character, matching how decode_utf8 consumes one byte per
  // malformed sequence.
  EXPECT_EQ(char_count("\xff\xfe"), 2u);
  EXPECT_EQ(char_offset(s, 0), 0u);
  EXPECT_EQ(char_offset(s, 2), 4u);
  EXPECT_EQ(char_offset(s, 3), 8u);
  EXPECT_EQ(char_offset(s, 99), s.size());
  EXPECT_EQ(first_chars(s, 2), "a日");
  EXPECT_EQ(first_chars(s, 0), "");
  EXPECT_EQ(first_chars(s, 9), s);
  EXPECT_EQ(last_chars(s, 2), "e\u0301");
  EXPECT_EQ(last_chars(s, 9), s);
  EXPECT_EQ(last_chars(s, 0), "");
}

TEST(Utf8, DecodeRejectsMalformedSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;
    char32_t cp;
  };
  // decode_utf8 returns the bytes consumed and writes the code point. Any malformed form consumes
  // exactly one byte and yields U+FFFD, so decoding resumes at the next byte. A genuine U+FFFD is
  // told apart by its length of 3.
  const std::vector<Case> cases = {
      {"ascii", "A", 1, U'A'},
      {"two bytes", "\u00e9", 2, 0xE9},
      {"three bytes", "\u20ac", 3, 0x20AC},
      {"four bytes", "\U0001F44D", 4, 0x1F44D},
      {"genuine replacement", "\uFFFD", 3, 0xFFFD},
      {"overlong", "\xc0\x80", 1, 0xFFFD},
      {"overlong three", "\xe0\x80\xaf", 1, 0xFFFD},
      {"surrogate", "\xed\xa0\x80", 1, 0xFFFD},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", 1, 0xFFFD},
      {"truncated", "\xe2\x82", 1, 0xFFFD},
      {"bad continuation", "\xe2\x28\xa1", 1, 0xFFFD},
      {"lone continuation", "\x80", 1, 0xFFFD},
      {"invalid lead", "\xff", 1, 0xFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8(c.bytes, 0, cp), c.length);
    EXPECT_EQ(cp, c.cp);
  }
}

TEST(Utf8, EncodeRoundTrips) {
  // Code points at each edge of the UTF-8 lengths: 0x7F/0x80 (1 to 2 bytes), 0x7FF/0x800 (2 to 3),
  // 0xFFFF/0x10000 (3 to 4), and 0x10FFFF, the last valid code point.
  for (char32_t cp : {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                      char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string s;
    append_utf8(s, cp);
    char32_t back = 0;
    EXPECT_EQ(decode_utf8(s, 0, back), s.size());
    EXPECT_EQ(back, cp);
  }
  std::string s;
  append_utf8(s, 0xD800);  // not encodable: replaced
  EXPECT_EQ(s, "\uFFFD");
}

TEST(FitCells, LongestPrefixAtClusterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    int cells;
    std::string prefix;
    int width;
  };
  // fit_cells returns the longest prefix whose width is at most the given cells, cutting only at
  // cluster boundaries, and writes that width. With 3 cells, "日" (2) fits but "日本" (4) does not.
  // The two-cell ZWJ cluster cannot fit in 1 cell, so nothing does.
  const std::vector<Case> cases = {
      {"ascii", "abcdef", 3, "abc", 3},
      {"fits whole", "abc", 10, "abc", 3},
      {"zero", "abc", 0, "", 0},
      {"wide char not split", "日本語", 3, "日", 2},
      {"combining mark kept with its base", "e\u0301f", 1, "e\u0301", 1},
      {"zwj sequence whole or nothing", "\U0001F468\u200D\U0001F469x", 1, "", 0},
      {"emoji then ascii", "\U0001F44Dab", 3, "\U0001F44Da", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at -1, so a call that never wrote the width cannot pass for any expected width.
    int width = -1;
    EXPECT_EQ(fit_cells(c.text, c.cells, &width), c.prefix);
    EXPECT_EQ(width, c.width);
  }
}

}  // namespace
}  // namespace richtext
