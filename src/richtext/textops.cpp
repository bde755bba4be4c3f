// Word fill, trimming, line splitting and tab expansion. The fill counts
// code points: an ASCII paragraph is filled in place as bytes, any other is
// decoded once. Chunking is memoryless (where a chunk ends depends only on
// where it starts), so a line never walks its chunks one by one: it jumps to
// its width limit, backs up to the nearest word that follows a space and
// chunks forward from there. A paragraph costs about one copy of its bytes
// plus a few chunks per line.
#include "richtext/textops.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "richtext/cells.hpp"

namespace richtext {
namespace {

// Character classes of the chunking: `word` is an alphanumeric character or
// '_', `letter` a word character that is not a decimal digit, `punct_word`
// what may stand before an em-dash.
enum : std::uint8_t { kWord = 1, kLetter = 2, kPunctWord = 4 };

std::uint8_t classify_slow(char32_t c) {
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
constexpr AsciiClasses kAscii;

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
std::size_t chunk_end(std::basic_string_view<C> t, std::size_t i) {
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

// Greedy fill of the munged paragraph `t`; calls line_fn(first, range) for
// every produced line, `first` telling which indent it takes. A line's
// chunks are consecutive in `t` (only the ones at its ends are dropped or
// cut), so the line is one range of it and its length is the distance from
// its start.
template <typename C, typename LineFn>
void fill_lines(std::basic_string_view<C> t, int width, long first_indent_len, long next_indent_len,
                LineFn&& line_fn) {
  const std::size_t n = t.size();
  const long total_width = std::max(width, 1);
  auto blank = [&](const Chunk& c) {
    for (std::size_t k = c.start; k < c.end; ++k)
      if (!is_space_char(t[k])) return false;
    return true;
  };

  bool first = true;
  std::size_t pos = 0;  // start of the next chunk
  Chunk rest{0, 0};     // when it starts at pos: what is left of a cut chunk
  auto chunk_at = [&](std::size_t p) -> Chunk {
    return rest.start == p && rest.end > p ? rest : Chunk{p, chunk_end(t, p)};
  };
  while (pos < n) {
    const long avail = total_width - (first ? first_indent_len : next_indent_len);

    if (!first && is_space_char(t[pos])) {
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
    if (fitting) {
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
      line_fn(first, Chunk{line_start, last.end});
      first = false;
    }
    pos = p;
  }
}

// Tabs to stops of 8, every ASCII whitespace character to one space, then
// the fill on bytes when the text is ASCII (the common case) or else on
// code points. line_fn(indent, append_line) is called for every line;
// append_line(out) appends the line's text after the indent.
template <typename LineFn>
void fill(std::string_view text, int width, std::string_view initial_indent, std::string_view subsequent_indent,
          LineFn&& line_fn) {
  std::string munged = expand_tabs(text, 8);
  unsigned char high = 0;
  for (char& c : munged) {  // branch-free, so the compiler can vectorise it
    const auto u = static_cast<unsigned char>(c);
    high |= u;
    c = (u >= '\t' && u <= '\r') ? ' ' : c;
  }
  const auto first_len = static_cast<long>(char_count(initial_indent));
  const auto next_len = static_cast<long>(char_count(subsequent_indent));
  auto indent = [&](bool first) { return first ? initial_indent : subsequent_indent; };
  if (high < 0x80) {
    const std::string_view t = munged;
    fill_lines(t, width, first_len, next_len, [&](bool first, Chunk line) {
      line_fn(indent(first), [&](std::string& out) { out.append(t.data() + line.start, line.size()); });
    });
  } else {
    std::u32string wide;
    wide.reserve(munged.size());
    for (std::size_t i = 0; i < munged.size();) {
      char32_t cp = static_cast<unsigned char>(munged[i]);
      i += cp < 0x80 ? 1 : decode_utf8(munged, i, cp);
      wide.push_back(cp);
    }
    const std::u32string_view t = wide;
    fill_lines(t, width, first_len, next_len, [&](bool first, Chunk line) {
      line_fn(indent(first), [&](std::string& out) {
        for (std::size_t k = line.start; k < line.end; ++k) {
          if (t[k] < 0x80) out.push_back(static_cast<char>(t[k]));
          else append_utf8(out, t[k]);
        }
      });
    });
  }
}

}  // namespace

bool is_unicode_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string> word_wrap(std::string_view text, int width, std::string_view initial_indent,
                                   std::string_view subsequent_indent) {
  std::vector<std::string> lines;
  fill(text, width, initial_indent, subsequent_indent, [&](std::string_view indent, auto&& append_line) {
    append_line(lines.emplace_back(indent));
  });
  return lines;
}

std::string word_fill(std::string_view text, int width, std::string_view initial_indent,
                      std::string_view subsequent_indent) {
  std::string out;
  // Each line's break space becomes its newline; indents and tab stops
  // add the rest.
  const auto lines = text.size() / static_cast<std::size_t>(std::max(width, 8)) + 1;
  out.reserve(text.size() + text.size() / 16 + initial_indent.size() + lines * subsequent_indent.size());
  bool first = true;
  fill(text, width, initial_indent, subsequent_indent, [&](std::string_view indent, auto&& append_line) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(indent);
    append_line(out);
  });
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const std::size_t len = decode_utf8(s, i, cp);
    if (!is_unicode_space(cp)) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!is_unicode_space(b)) break;
      --end;
      continue;
    }
    // Back to the lead byte; a sequence that does not decode to exactly the
    // bytes up to `end` is invalid, hence no space.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    const std::size_t len = decode_utf8(s, start, cp);
    if (start + len != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Bytes that may begin a line terminator (the rest of a line is skipped a
// byte at a time through this table).
constexpr auto kTerminatorStart = [] {
  std::array<bool, 256> t{};
  for (const unsigned char b : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) t[b] = true;
  return t;
}();

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !kTerminatorStart[static_cast<unsigned char>(s[i])]) ++i;
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t term = 0;  // bytes of the terminator at i
    if (b == '\n' || b == '\v' || b == '\f' || (b >= 0x1C && b <= 0x1E)) {
      term = 1;
    } else if (b == '\r') {
      term = (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    } else if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      term = 2;
    } else if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      term = 3;
    }
    if (term == 0) {
      ++i;
      continue;
    }
    out.push_back(s.substr(start, i - start));
    i += term;
    start = i;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> split_lf(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) break;
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

std::string expand_tabs(std::string_view s, int tabsize) {
  if (s.find('\t') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  long column = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\t') {
      if (tabsize > 0) {
        const long spaces = tabsize - column % tabsize;
        out.append(static_cast<std::size_t>(spaces), ' ');
        column += spaces;
      }
      continue;
    }
    out.push_back(c);
    if (c == '\n' || c == '\r') column = 0;
    else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;  // count lead bytes only
  }
  return out;
}

}  // namespace richtext
