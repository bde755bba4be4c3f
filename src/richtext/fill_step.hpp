// The greedy word fill's inner workings, shared by the one-piece fill
// (textops) and the fill of a paragraph that arrives in pieces
// (paragraph_fill): the chunking and the filling of one line.
#pragma once
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "richtext/textops.hpp"

namespace richtext::detail {

// Character classes of the chunking: `word` is an alphanumeric character or
// '_', `letter` a word character that is not a decimal digit, `punct_word`
// what may stand before an em-dash.
enum : std::uint8_t { kWord = 1, kLetter = 2, kPunctWord = 4 };

inline std::uint8_t classify_slow(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return kWord | kLetter | kPunctWord;
    case UTF8PROC_CATEGORY_ND:
      return kWord | kPunctWord;
    default:
      return 0;
  }
}

struct AsciiClasses {
  std::uint8_t table[128]{};
  constexpr AsciiClasses() {
    for (int c = 0; c < 128; ++c) {
      std::uint8_t v = 0;
      const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      if (alpha) v = kWord | kLetter | kPunctWord;
      if (c >= '0' && c <= '9') v = kWord | kPunctWord;
      if (c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?') v = kPunctWord;
      table[c] = v;
    }
  }
};
inline constexpr AsciiClasses kAscii;

inline std::uint8_t classify(char32_t c) { return c < 128 ? kAscii.table[c] : classify_slow(c); }
inline std::uint8_t classify(char c) { return kAscii.table[static_cast<unsigned char>(c) & 0x7F]; }
template <typename C> bool is_word(C c) { return (classify(c) & kWord) != 0; }
template <typename C> bool is_letter(C c) { return (classify(c) & kLetter) != 0; }
template <typename C> bool is_punct_word(C c) { return (classify(c) & kPunctWord) != 0; }

inline bool is_space_char(char c) { return is_unicode_space(static_cast<unsigned char>(c)); }
inline bool is_space_char(char32_t c) { return is_unicode_space(c); }

struct Chunk {
  std::size_t start, end;
  std::size_t size() const { return end - start; }
};

// Where the chunk starting at `i` ends in the munged paragraph `t` (its
// only ASCII whitespace is ' '). Chunks are runs of spaces, em-dashes
// between words, and words, which end at whitespace, before an em-dash, or
// after a hyphen that joins letters ("goof-|ball", but not "-b", "1-2" or
// "a-b"); they are exactly the pieces that the greedy fill treats as
// unbreakable. The result depends on `i` alone, never on the chunks before
// it, which is what lets the fill start chunking anywhere after a space.
// `C` is char for ASCII text, else char32_t.
template <typename C>
inline std::size_t chunk_end(std::basic_string_view<C> t, std::size_t i) {
  const std::size_t n = t.size();
  auto at = [&](std::size_t k) -> C { return k < n ? t[k] : C(0); };
  auto letter_at = [&](std::size_t k) { return k < n && is_letter(t[k]); };
  // Length of the hyphen run at k when two or more hyphens are followed by
  // a word character, else 0.
  auto em_dash_at = [&](std::size_t k) -> std::size_t {
    std::size_t j = k;
    while (j < n && t[j] == C('-')) ++j;
    if (j - k < 2 || j >= n || !is_word(t[j])) return 0;
    return j - k;
  };

  if (t[i] == C(' ')) {
    std::size_t j = i + 1;
    while (j < n && t[j] == C(' ')) ++j;
    return j;
  }
  if (t[i] == C('-') && i > 0 && is_punct_word(t[i - 1])) {
    if (const std::size_t len = em_dash_at(i)) return i + len;
  }
  // A word: the shortest run of non-spaces that ends at a space, before an
  // em-dash, or just after a joining hyphen.
  std::size_t p = i + 1;
  for (;; ++p) {
    while (p < n && t[p] != C(' ') && t[p] != C('-')) ++p;
    if (p >= n || t[p] == C(' ')) return p;
    const bool joined = (p >= 2 && letter_at(p - 2) && letter_at(p - 1)) ||
                        (p >= 3 && letter_at(p - 3) && t[p - 2] == C('-') && letter_at(p - 1));
    if (joined && letter_at(p + 1) && (letter_at(p + 2) || (at(p + 2) == C('-') && letter_at(p + 3))))
      return p + 1;  // the hyphen stays with the first part
    if (is_punct_word(t[p - 1]) && em_dash_at(p)) return p;
  }
}


// Where the fill stands between two lines.
struct FillState {
  std::size_t pos = 0;  // start of the next chunk
  Chunk rest{0, 0};     // when it starts at pos: what is left of a cut chunk
  bool first = true;    // the next line is the paragraph's first
};

// One line of the fill.
struct FillStep {
  bool has_line = false;
  Chunk line{0, 0};  // its range of `t`
  // The first chunk that did not fit on the line; it alone decided where
  // the line ends. Starts at t.size() when everything left fitted.
  Chunk next{0, 0};
};

// Fills the line that starts at `st` with `avail` columns and moves `st`
// past it. A line's chunks are consecutive in `t` (only the ones at its
// ends are dropped or cut), so the line is one range of it and its length
// is the distance from its start. A step may produce no line (only
// blanks were left).
template <typename C>
FillStep fill_step(std::basic_string_view<C> t, long avail, FillState& st) {
  const std::size_t n = t.size();
  auto blank = [&](const Chunk& c) {
    for (std::size_t k = c.start; k < c.end; ++k)
      if (!is_space_char(t[k])) return false;
    return true;
  };
  Chunk& rest = st.rest;
  auto chunk_at = [&](std::size_t p) -> Chunk {
    return rest.start == p && rest.end > p ? rest : Chunk{p, chunk_end(t, p)};
  };
  FillStep step;
  std::size_t pos = st.pos;

  if (!st.first && is_space_char(t[pos])) {
    if (const Chunk c = chunk_at(pos); blank(c)) pos = c.end;
  }

  // Chunks ending at or before `limit` fit on the line.
  const std::size_t line_start = pos;
  const std::size_t limit = std::min(n, line_start + static_cast<std::size_t>(std::max(avail, 0L)));
  Chunk last{line_start, line_start};  // last chunk on the line, if not empty
  std::size_t p = pos;                 // start of the first chunk that does not fit
  std::size_t p_end = n;               // and its end, when p < n
  bool fitting = true;
  if (rest.start == p && rest.end > p) {
    if (rest.end <= limit) {
      last = rest;
      p = rest.end;
    } else {
      p_end = rest.end;
      fitting = false;
    }
    rest = {0, 0};
  }
  if (fitting && p < n) {
    // A word that follows a space starts a chunk wherever the chunking
    // began, so skip to the last one at or before the limit; every chunk
    // in between fits.
    std::size_t r = p;
    for (std::size_t k = std::min(limit, n - 1); k > p; --k) {
      if (t[k - 1] == C(' ') && t[k] != C(' ')) {
        r = k;
        break;
      }
    }
    if (r > p) {
      std::size_t q = r - 1;
      while (q > p && t[q - 1] == C(' ')) --q;
      last = {q, r};
      p = r;
    }
    while (p < n) {
      const std::size_t e = chunk_end(t, p);
      if (e > limit) {
        p_end = e;
        break;
      }
      last = {p, e};
      p = e;
    }
  }
  step.next = p < n ? Chunk{p, p_end} : Chunk{n, n};

  if (p < n && static_cast<long>(p_end - p) > avail) {
    // A chunk too long for any line: fill the rest of this one with its
    // head, preferably up to its last hyphen that follows a non-hyphen.
    // An indent wider than the line still takes one character per line.
    const Chunk c{p, p_end};
    const long space_left = avail < 1 ? 1 : avail - static_cast<long>(p - line_start);
    auto end = static_cast<std::size_t>(space_left);
    if (c.size() > end) {
      for (std::size_t h = end; h-- > 1;) {
        if (t[c.start + h] != C('-')) continue;
        bool has_word = false;
        for (std::size_t k = 0; k < h && !has_word; ++k) has_word = t[c.start + k] != C('-');
        if (has_word) end = h + 1;
        break;
      }
    }
    end = std::min(end, c.size());
    // An empty head adds nothing, so spaces before it still count as
    // trailing and are dropped below.
    if (end > 0) {
      last = {c.start, c.start + end};
      p = last.end;
    }
    if (p < c.end) rest = {p, c.end};
  }

  if (last.size() > 0 && blank(last)) last.end = last.start;
  if (last.end > line_start) {
    step.has_line = true;
    step.line = Chunk{line_start, last.end};
    st.first = false;
  }
  st.pos = p;
  return step;
}

}  // namespace richtext::detail
