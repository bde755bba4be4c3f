// Word fill, trimming, line splitting and tab expansion. The fill counts
// code points: an ASCII paragraph is filled in place as bytes, any other is
// decoded once; chunks are index ranges and each finished line is copied out
// in one piece.
#include "richtext/textops.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>

namespace richtext {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; invalid or truncated sequences yield
// U+FFFD and consume one byte, as a UTF-8 decoder with replacement does.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(decode_at(s, i));
  return out;
}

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

// Cuts the munged paragraph (its only ASCII whitespace is ' ') into runs of
// spaces, em-dashes between words, and words, which end at whitespace, before
// an em-dash, or after a hyphen that joins letters ("goof-|ball", but not
// "-b", "1-2" or "a-b"). These are exactly the pieces that the greedy fill
// treats as unbreakable. `C` is char for ASCII text, else char32_t.
template <typename C>
std::vector<Chunk> split_chunks(std::basic_string_view<C> t) {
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

  std::vector<Chunk> chunks;
  chunks.reserve(n / 4 + 1);
  std::size_t i = 0;
  while (i < n) {
    if (t[i] == C(' ')) {
      std::size_t j = i;
      while (j < n && t[j] == C(' ')) ++j;
      chunks.push_back({i, j});
      i = j;
      continue;
    }
    if (t[i] == C('-') && i > 0 && is_punct_word(t[i - 1])) {
      if (const std::size_t len = em_dash_at(i)) {
        chunks.push_back({i, i + len});
        i += len;
        continue;
      }
    }
    // A word: the shortest run of non-spaces that ends at a space, before
    // an em-dash, or just after a joining hyphen.
    std::size_t p = i + 1;
    for (;; ++p) {
      while (p < n && t[p] != C(' ') && t[p] != C('-')) ++p;
      if (p >= n || t[p] == C(' ')) break;
      const bool joined = (p >= 2 && letter_at(p - 2) && letter_at(p - 1)) ||
                          (p >= 3 && letter_at(p - 3) && t[p - 2] == C('-') && letter_at(p - 1));
      if (joined && letter_at(p + 1) && (letter_at(p + 2) || (at(p + 2) == C('-') && letter_at(p + 3)))) {
        ++p;  // the hyphen stays with the first part
        break;
      }
      if (is_punct_word(t[p - 1]) && em_dash_at(p)) break;
    }
    chunks.push_back({i, p});
    i = p;
  }
  return chunks;
}

// Greedy fill of the munged paragraph `t`; calls line_fn(indent, range) for
// every produced line. A line's chunks are consecutive in `t` (only the
// ones at its ends are dropped or cut), so the line is one range of it.
template <typename C, typename LineFn>
void fill_lines(std::basic_string_view<C> t, int width, std::string_view initial_indent,
                std::string_view subsequent_indent, LineFn&& line_fn) {
  std::vector<Chunk> chunks = split_chunks(t);
  const auto first_indent_len = static_cast<long>(decode(initial_indent).size());
  const auto next_indent_len = static_cast<long>(decode(subsequent_indent).size());
  const long total_width = std::max(width, 1);
  auto blank = [&](const Chunk& c) {
    for (std::size_t k = c.start; k < c.end; ++k)
      if (!is_space_char(t[k])) return false;
    return true;
  };

  bool first = true;
  std::vector<Chunk> line;  // chunks of the current line, or the head of one
  std::size_t ci = 0;       // next chunk; chunks[ci] may be the rest of a cut one
  while (ci < chunks.size()) {
    line.clear();
    long cur_len = 0;
    const long avail = total_width - (first ? first_indent_len : next_indent_len);

    if (!first && blank(chunks[ci])) ++ci;
    while (ci < chunks.size()) {
      const auto len = static_cast<long>(chunks[ci].size());
      if (cur_len + len > avail) break;
      line.push_back(chunks[ci++]);
      cur_len += len;
    }

    if (ci < chunks.size() && static_cast<long>(chunks[ci].size()) > avail) {
      // A chunk too long for any line: fill the rest of this one with its
      // head, preferably up to its last hyphen that follows a non-hyphen.
      // An indent wider than the line still takes one character per line.
      Chunk& c = chunks[ci];
      const long space_left = avail < 1 ? 1 : avail - cur_len;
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
        line.push_back({c.start, c.start + end});
        c.start += end;
        if (c.size() == 0) ++ci;
      }
    }

    if (!line.empty() && blank(line.back())) line.pop_back();
    if (!line.empty()) {
      line_fn(first ? initial_indent : subsequent_indent, Chunk{line.front().start, line.back().end});
      first = false;
    }
  }
}

void append_chunk(std::string& out, std::string_view t, const Chunk& c) { out.append(t.data() + c.start, c.size()); }
void append_chunk(std::string& out, std::u32string_view t, const Chunk& c) {
  for (std::size_t k = c.start; k < c.end; ++k) encode(out, t[k]);
}

// Tabs to stops of 8, every ASCII whitespace character to one space, then
// the fill on bytes when the text is ASCII (the common case) or else on
// code points.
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
  if (high < 0x80) {
    const std::string_view t = munged;
    fill_lines(t, width, initial_indent, subsequent_indent,
               [&](std::string_view indent, Chunk line) { line_fn(t, indent, line); });
  } else {
    const std::u32string wide = decode(munged);
    const std::u32string_view t = wide;
    fill_lines(t, width, initial_indent, subsequent_indent,
               [&](std::string_view indent, Chunk line) { line_fn(t, indent, line); });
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
  fill(text, width, initial_indent, subsequent_indent,
       [&](auto t, std::string_view indent, Chunk line) {
         std::string& out = lines.emplace_back(indent);
         append_chunk(out, t, line);
       });
  return lines;
}

std::string word_fill(std::string_view text, int width, std::string_view initial_indent,
                      std::string_view subsequent_indent) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool first = true;
  fill(text, width, initial_indent, subsequent_indent,
       [&](auto t, std::string_view indent, Chunk line) {
         if (!first) out.push_back('\n');
         first = false;
         out.append(indent);
         append_chunk(out, t, line);
       });
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_unicode_space(decode_at(s, j))) break;
    i = j;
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
    std::size_t next = start;
    const char32_t cp = decode_at(s, next);
    if (next != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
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
