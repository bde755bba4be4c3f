// Cell widths and code point arithmetic. ASCII never reaches utf8proc: most
// text the transcript shows is ASCII, and a byte test is far cheaper than a
// property lookup.
#include "richtext/cells.hpp"

#include <utf8proc.h>

#include "richtext/ascii_scan.hpp"

namespace richtext {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kVs16 = 0xFE0F;

inline bool is_ascii(unsigned char c) { return c < 0x80; }

inline bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Width of one code point on its own: control and combining marks take no
// cell, East Asian wide and emoji-presentation characters take two.
int codepoint_width(char32_t cp) {
  if (cp < 0x80) return (cp < 0x20 || cp == 0x7F) ? 0 : 1;
  if (cp < 0xA0) return 0;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

}  // namespace

std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp) {
  const std::size_t n = s.size();
  if (pos >= n) {
    cp = kReplacement;
    return 0;
  }
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    cp = kReplacement;
    return 1;
  }
  if (pos + len > n) {
    cp = kReplacement;
    return 1;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      cp = kReplacement;
      return 1;
    }
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    cp = kReplacement;
    return 1;
  }
  cp = value;
  return len;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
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

std::size_t next_grapheme(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  if (pos >= n) return n;
  // ASCII followed by ASCII (or the end) is a cluster of its own, except
  // CR LF, which Unicode keeps together.
  if (is_ascii(static_cast<unsigned char>(s[pos])) &&
      (pos + 1 == n || is_ascii(static_cast<unsigned char>(s[pos + 1])))) {
    if (s[pos] == '\r' && pos + 1 < n && s[pos + 1] == '\n') return pos + 2;
    return pos + 1;
  }
  char32_t prev;
  std::size_t len = decode_utf8(s, pos, prev);
  // An invalid byte is a cluster by itself.
  if (prev == kReplacement && len == 1 && static_cast<unsigned char>(s[pos]) >= 0x80) return pos + 1;
  std::size_t at = pos + len;
  utf8proc_int32_t state = 0;
  while (at < n) {
    const auto b = static_cast<unsigned char>(s[at]);
    // Nothing ASCII extends a cluster (CR LF was handled above).
    if (is_ascii(b)) break;
    char32_t cp;
    const std::size_t l = decode_utf8(s, at, cp);
    if (cp == kReplacement && l == 1 && b >= 0x80) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                         static_cast<utf8proc_int32_t>(cp), &state))
      break;
    prev = cp;
    at += l;
  }
  return at;
}

int grapheme_width(std::string_view cluster) {
  if (cluster.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(cluster[0]);
  if (cluster.size() == 1 && is_ascii(b0)) return (b0 < 0x20 || b0 == 0x7F) ? 0 : 1;
  char32_t first;
  std::size_t at = decode_utf8(cluster, 0, first);
  int width = codepoint_width(first);
  if (width == 2) return 2;
  std::size_t count = 1;
  bool zwj = false;
  while (at < cluster.size()) {
    char32_t cp;
    at += decode_utf8(cluster, at, cp);
    ++count;
    // VS16 asks for emoji presentation, which terminals draw two cells wide.
    if (cp == kVs16) return 2;
    if (cp == kZwj) zwj = true;
    else if (zwj && codepoint_width(cp) == 2) return 2;
  }
  if (is_regional_indicator(first) && count >= 2) return 2;  // a flag
  return width;
}

int cell_width(std::string_view s) {
  const std::size_t n = s.size();
  int width = 0;
  std::size_t pos = 0;
  while (pos < n) {
    // Eight printable ASCII bytes not followed by a mark that could join the
    // last of them: eight cells.
    if (pos + 8 <= n && detail::printable_ascii_word(s.data() + pos) &&
        (pos + 8 == n || is_ascii(static_cast<unsigned char>(s[pos + 8])))) {
      width += 8;
      pos += 8;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[pos]);
    if (is_ascii(b) && (pos + 1 == n || is_ascii(static_cast<unsigned char>(s[pos + 1])))) {
      width += (b < 0x20 || b == 0x7F) ? 0 : 1;
      ++pos;
      continue;
    }
    const std::size_t next = next_grapheme(s, pos);
    width += grapheme_width(s.substr(pos, next - pos));
    pos = next;
  }
  return width;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  std::size_t pos = 0;
  const std::size_t n = s.size();
  while (pos < n) {
    if (is_ascii(static_cast<unsigned char>(s[pos]))) {
      ++pos;
    } else {
      char32_t cp;
      pos += decode_utf8(s, pos, cp);
    }
    ++count;
  }
  return count;
}

std::size_t char_offset(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  const std::size_t size = s.size();
  while (n > 0 && pos < size) {
    if (is_ascii(static_cast<unsigned char>(s[pos]))) {
      ++pos;
    } else {
      char32_t cp;
      pos += decode_utf8(s, pos, cp);
    }
    --n;
  }
  return pos;
}

std::string_view first_chars(std::string_view s, std::size_t n) { return s.substr(0, char_offset(s, n)); }

std::string_view last_chars(std::string_view s, std::size_t n) {
  const std::size_t total = char_count(s);
  if (n >= total) return s;
  return s.substr(char_offset(s, total - n));
}

std::string_view fit_cells(std::string_view s, int cells, int* width) {
  int used = 0;
  std::size_t pos = 0;
  const std::size_t n = s.size();
  while (pos < n && used < cells) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (is_ascii(b) && (pos + 1 == n || is_ascii(static_cast<unsigned char>(s[pos + 1])))) {
      used += (b < 0x20 || b == 0x7F) ? 0 : 1;
      ++pos;
      continue;
    }
    const std::size_t next = next_grapheme(s, pos);
    const int w = grapheme_width(s.substr(pos, next - pos));
    if (used + w > cells) break;
    used += w;
    pos = next;
  }
  // Zero-width clusters right at the cut still belong to the kept part.
  while (pos < n && !is_ascii(static_cast<unsigned char>(s[pos]))) {
    const std::size_t next = next_grapheme(s, pos);
    if (grapheme_width(s.substr(pos, next - pos)) != 0) break;
    pos = next;
  }
  if (width) *width = used;
  return s.substr(0, pos);
}

}  // namespace richtext
