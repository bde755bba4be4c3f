// Sanitising: control characters and escape sequences made inert in all text.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "richtext/ascii_scan.hpp"
#include "richtext/cells.hpp"
#include "richtext/sanitize.hpp"

namespace richtext {
namespace {

// Each case pairs an input with its expected sanitised form. C0 controls other than tab and line
// feed become their Control Picture at U+2400 plus the byte (ESC 0x1B gives U+241B), and DEL
// becomes U+2421. C1 controls, bidi embeddings, overrides and isolates, and every undecodable byte
// become U+FFFD. CR and CRLF both become a single LF.
TEST(Sanitize, MakesControlsVisibleAndHarmless) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"clean ascii", "hello world", "hello world"},
      {"clean unicode", "日本 \U0001F44D e\u0301 \uFFFD", "日本 \U0001F44D e\u0301 \uFFFD"},
      {"newline and tab kept", "a\tb\nc", "a\tb\nc"},
      {"escape sequence", "a\x1b[31mb", "a\u241B[31mb"},
      {"bell and nul", std::string("\x07x\0y", 4), "\u2407x\u2400y"},
      {"other C0", "\x01\x08\x0b\x0c\x1f", "\u2401\u2408\u240B\u240C\u241F"},
      {"DEL", "a\x7f" "b", "a\u2421b"},
      {"C1 CSI", "a\xc2\x9b" "31m", "a\uFFFD31m"},
      {"C1 NEL and APC", "\xc2\x85\xc2\x9f", "\uFFFD\uFFFD"},
      {"bidi override", "abc\u202Edef", "abc\uFFFDdef"},
      {"bidi embedding and pop", "\u202A\u202B\u202C\u202D", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"bidi isolates", "\u2066x\u2067y\u2068z\u2069", "\uFFFDx\uFFFDy\uFFFDz\uFFFD"},
      {"invalid byte", "a\xff" "b", "a\uFFFDb"},
      {"truncated sequence at end", "ab\xe2\x82", "ab\uFFFD\uFFFD"},
      {"overlong slash", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"lone cr", "a\rb\r", "a\nb\n"},
      {"cr cr lf", "a\r\r\nb", "a\n\nb"},
      {"left-to-right mark is harmless", "a\u200Eb", "a\u200Eb"},
  };
  // SCOPED_TRACE names the failing case, since all cases share one test body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize(c.in), c.out);
    // is_clean must be true exactly when sanitize leaves the input unchanged, so the checker and
    // the rewriter cannot drift apart.
    EXPECT_EQ(is_clean(c.in), c.in == c.out);
    // Sanitised output must itself pass the checker, whatever the input was.
    EXPECT_TRUE(is_clean(c.out));
  }
}

// Clean text is scanned a word at a time: an unsafe byte is found at any
// offset, and the printable edges (space, tilde) are no false alarm.
TEST(Sanitize, FindsAnUnsafeByteAtEveryOffset) {
  // Space and tilde are the lowest and highest printable ASCII bytes, so a range test that is off
  // by one at either end would flag this string.
  const std::string base = "the quick brown fox ~ jumps";
  EXPECT_TRUE(is_clean(base));
  // Eighty bytes of nothing but the two edge bytes span several eight-byte words.
  EXPECT_TRUE(is_clean(std::string(40, ' ') + std::string(40, '~')));
  // 0x80 is the first byte outside ASCII, and CR counts as unsafe because sanitize rewrites it to
  // LF.
  for (const char bad : {'\x1b', '\x7f', '\x00', '\x1f', '\r', '\x80'}) {
    // Each offset of the 27-byte base is replaced in turn, so the bad byte lands at every position
    // of the string.
    for (std::size_t i = 0; i < base.size(); ++i) {
      std::string s = base;
      s[i] = bad;
      EXPECT_FALSE(is_clean(s)) << "byte " << static_cast<int>(static_cast<unsigned char>(bad)) << " at " << i;
    }
  }
}

// The eight-byte test behind the ASCII fast paths, with up to two bad
// bytes anywhere in the word: a carry or borrow from one byte must neither
// hide nor invent another.
TEST(Sanitize, PrintableWordTest) {
  // Bytes on both sides of each printable boundary (0x1F/0x20 and 0x7E/0x7F), plus line feed, tab
  // and several high bytes.
  const unsigned char edge[] = {0x00, 0x01, 0x09, 0x0A, 0x1F, 0x20, 0x21, 0x41, 0x7E,
                                0x7F, 0x80, 0x9B, 0xC2, 0xE0, 0xFE, 0xFF};
  auto printable = [](unsigned char b) { return b >= 0x20 && b <= 0x7E; };
  // Fills at the bottom, middle and top of the printable range, so neighbouring bytes sit right at
  // the edges.
  for (const char fill : {' ', 'a', '~'}) {
    for (std::size_t i = 0; i < 8; ++i) {
      // j starts at i, so the i == j case writes y over x and leaves a single odd byte in the
      // word.
      for (std::size_t j = i; j < 8; ++j) {
        for (const unsigned char x : edge) {
          for (const unsigned char y : edge) {
            char word[8];
            std::fill(std::begin(word), std::end(word), fill);
            word[i] = static_cast<char>(x);
            word[j] = static_cast<char>(y);
            // The expected value is read back from the word rather than from x and y, so the i ==
            // j case judges only the byte that stayed.
            const bool expected = printable(static_cast<unsigned char>(word[i])) &&
                                  printable(static_cast<unsigned char>(word[j]));
            // ASSERT stops at the first mismatch, so a broken word test reports one failure rather
            // than every failing combination.
            ASSERT_EQ(detail::printable_ascii_word(word), expected)
                << "bytes " << int(x) << " at " << i << ", " << int(y) << " at " << j;
          }
        }
      }
    }
  }
}

// Every one- and two-byte sequence, three- and four-byte ones with a spread
// of last bytes,
// alone and between ASCII: the checker agrees with decoding code point by
// code point.
TEST(Sanitize, IsCleanAgreesWithTheDecoder) {
  // Reference checker: decode one code point at a time. A U+FFFD that consumed one byte marks an
  // undecodable byte, and a three-byte U+FFFD in the text stays clean.
  auto decoded_clean = [](std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
      char32_t cp;
      const std::size_t n = decode_utf8(s, pos, cp);
      if ((cp == 0xFFFD && n == 1) || is_unsafe_codepoint(cp)) return false;
      pos += n;
    }
    return true;
  };
  auto check = [&](const std::string& seq) {
    // Each sequence is tried alone and again at offset 10, after ten ASCII digits and before a
    // trailing 'z', so it sits off an eight-byte boundary with ASCII on both sides.
    for (const std::string& s : {seq, "0123456789" + seq + "z"}) {
      ASSERT_EQ(is_clean(s), decoded_clean(s)) << testing::PrintToString(s);
    }
  };
  // Third bytes inside and outside the continuation range 0x80–0xBF, spread across that range.
  const unsigned char tails[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x9F, 0xA0, 0xA5, 0xA6,
                                 0xA9, 0xAA, 0xAE, 0xAF, 0xBF, 0xC0, 0xE2, 0xFF};
  // All 256 single bytes and all 65,536 byte pairs are checked.
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      check(two);
      // Only lead bytes 0xE0–0xF7 get a third byte; those from 0xF0 up also get a fourth byte,
      // 0x80.
      if (a < 0xE0 || a > 0xF7) continue;
      for (const unsigned char c : tails) {
        check(two + static_cast<char>(c));
        if (a >= 0xF0) check(two + static_cast<char>(c) + '\x80');
      }
    }
  }
}

// The unsafe list covers NUL, ESC, CR and DEL, both ends of the C1 range 0x80–0x9F, a bidi
// override and a bidi isolate.
TEST(Sanitize, UnsafeCodePoints) {
  for (char32_t cp : {char32_t{0}, char32_t{0x1B}, char32_t{0x0D}, char32_t{0x7F}, char32_t{0x80},
                      char32_t{0x9F}, char32_t{0x202E}, char32_t{0x2066}})
    EXPECT_TRUE(is_unsafe_codepoint(cp)) << std::hex << static_cast<unsigned>(cp);
  // Line feed, tab and space stay safe, as does 0xA0, just past the C1 range, along with U+FFFD
  // and a four-byte code point.
  for (char32_t cp : {char32_t{'\n'}, char32_t{'\t'}, char32_t{' '}, char32_t{0xA0}, char32_t{0x2026},
                      char32_t{0x200D}, char32_t{0xFFFD}, char32_t{0x1F44D}})
    EXPECT_FALSE(is_unsafe_codepoint(cp)) << std::hex << static_cast<unsigned>(cp);
}

// Whatever bytes come in, what goes out decodes cleanly and holds no control
// other than line feed and tab.
TEST(Sanitize, RandomBytesComeOutSafe) {
  // A fixed seed makes every run generate the same 2000 inputs, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // The pieces mix controls, a whole C1 CSI, lone lead and continuation bytes, truncated
  // multi-byte sequences, bidi controls, a CJK character and a NUL. NUL is built with
  // std::string(1, '\0') because a literal would end at the NUL.
  const std::string alphabet[] = {"a", " ", "\x1b", "[", "\r", "\n", "\t", "\x7f", "\xc2\x9b", "\xc2", "\x80",
                                  "\xff", "\u202E", "\u2069", "日", "\xe2\x82", "\xf0\x9f", std::string(1, '\0')};
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    // Zero to 23 pieces, so the empty input is also generated.
    const int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) {
      // About one piece in three is a fully random byte, reaching bytes the alphabet lacks.
      if (rng() % 3 == 0) {
        in.push_back(static_cast<char>(rng() & 0xFF));
      } else {
        in += alphabet[rng() % std::size(alphabet)];
      }
    }
    const std::string out = sanitize(in);
    SCOPED_TRACE(testing::PrintToString(in));
    ASSERT_TRUE(is_clean(out));
    // sanitize must change nothing in its own output.
    ASSERT_EQ(sanitize(out), out);
    for (std::size_t pos = 0; pos < out.size();) {
      char32_t cp;
      const std::size_t n = decode_utf8(out, pos, cp);
      // A one-byte U+FFFD from the decoder means the output still holds an undecodable byte.
      ASSERT_FALSE(cp == 0xFFFD && n == 1) << "invalid UTF-8 at " << pos;
      ASSERT_FALSE(is_unsafe_codepoint(cp)) << "code point " << static_cast<unsigned>(cp);
      pos += n;
    }
  }
}

}  // namespace
}  // namespace richtext
