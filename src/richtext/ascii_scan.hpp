// Internal to the styled-text library: the word-at-a-time test behind the
// ASCII fast paths of sanitising and measuring.
#pragma once
#include <cstdint>
#include <cstring>

namespace richtext::detail {

// True when all eight bytes at p are printable ASCII (0x20..0x7E). Within
// a word of good bytes neither the add nor the subtract carries across
// bytes; in a bad word the lowest bad byte sets its own high bit (0x80 and
// up as is, below 0x20 by the borrow, 0x7F by the add) before any carry
// from it can matter.
inline bool printable_ascii_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  return ((w | (w - ones * 0x20) | (w + ones)) & highs) == 0;
}

}  // namespace richtext::detail
