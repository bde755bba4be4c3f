#pragma once
// Internal to the styled-text library: the word-at-a-time test behind the
// ASCII fast paths of sanitising and measuring.
#include <cstdint>
#include <cstring>

namespace richtext::detail {

// True when all eight bytes at p are printable ASCII (0x20..0x7E).
inline bool printable_ascii_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const bool high = (w & highs) != 0;
  const bool below_space = ((w - ones * 0x20) & ~w & highs) != 0;
  const std::uint64_t x = w ^ (ones * 0x7F);
  const bool del = ((x - ones) & ~x & highs) != 0;
  return !(high || below_space || del);
}

}  // namespace richtext::detail
