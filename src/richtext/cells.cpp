// Cell widths and code point arithmetic. ASCII never reaches utf8proc: most
// text the transcript shows is ASCII, and a byte test is far cheaper than a
// property lookup.
#include "richtext/cells.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

#include "richtext/ascii_scan.hpp"

namespace richtext {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kVs16 = 0xFE0F;

inline bool is_ascii(unsigned char c) { return c < 0x80; }

inline bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
inline bool is_skin_tone(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
// Bases of keycap sequences ("1️⃣", "#️⃣").
inline bool is_keycap_base(char32_t cp) { return (cp >= '0' && cp <= '9') || cp == '#' || cp == '*'; }

int bound_class(char32_t cp) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass;
}

// Emoji_Modifier_Base: the emoji a skin tone modifies into one glyph.
// Anything else followed by a skin tone is drawn as two glyphs.
bool is_modifier_base(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x261D, 0x261D},   {0x26F9, 0x26F9},   {0x270A, 0x270D},   {0x1F385, 0x1F385}, {0x1F3C2, 0x1F3C4},
      {0x1F3C7, 0x1F3C7}, {0x1F3CA, 0x1F3CC}, {0x1F442, 0x1F443}, {0x1F446, 0x1F450}, {0x1F466, 0x1F469},
      {0x1F46B, 0x1F46E}, {0x1F470, 0x1F478}, {0x1F47C, 0x1F47C}, {0x1F481, 0x1F483}, {0x1F485, 0x1F487},
      {0x1F48F, 0x1F48F}, {0x1F491, 0x1F491}, {0x1F4AA, 0x1F4AA}, {0x1F574, 0x1F575}, {0x1F57A, 0x1F57A},
      {0x1F590, 0x1F590}, {0x1F595, 0x1F596}, {0x1F645, 0x1F647}, {0x1F64B, 0x1F64F}, {0x1F6A3, 0x1F6A3},
      {0x1F6B4, 0x1F6B6}, {0x1F6C0, 0x1F6C0}, {0x1F6CC, 0x1F6CC}, {0x1F90C, 0x1F90C}, {0x1F90F, 0x1F90F},
      {0x1F918, 0x1F91F}, {0x1F926, 0x1F926}, {0x1F930, 0x1F939}, {0x1F93C, 0x1F93E}, {0x1F977, 0x1F977},
      {0x1F9B5, 0x1F9B6}, {0x1F9B8, 0x1F9B9}, {0x1F9BB, 0x1F9BB}, {0x1F9CD, 0x1F9CF}, {0x1F9D1, 0x1F9DD},
      {0x1FAC3, 0x1FAC5}, {0x1FAF0, 0x1FAF8}};
  if (cp < 0x261D) return false;
  for (const auto& [lo, hi] : kRanges)
    if (cp >= lo && cp <= hi) return true;
  return false;
}

bool is_pictographic(char32_t cp) {
  if (cp < 0xA9) return false;
  const int c = bound_class(cp);
  return c == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC || c == UTF8PROC_BOUNDCLASS_E_ZWG;
}

// Cells a code point takes where a terminal draws it. Controls and
// combining marks take none; East Asian wide and emoji-presentation
// characters take two. Three corrections to the property tables: a
// regional indicator on its own is drawn two wide (as half a flag would
// be), a spacing mark that the tables give no width advances the cursor
// (terminals have no notion of marks that are not combining), and the
// medial vowels and final consonants of Hangul jamo combine with the
// syllable before them.
int codepoint_width(char32_t cp) {
  if (cp < 0x80) return (cp < 0x20 || cp == 0x7F) ? 0 : 1;
  if (cp < 0xA0) return 0;
  if (is_regional_indicator(cp)) return 2;
  const int c = bound_class(cp);
  if (c == UTF8PROC_BOUNDCLASS_V || c == UTF8PROC_BOUNDCLASS_T) return 0;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  if (c == UTF8PROC_BOUNDCLASS_SPACINGMARK && w <= 0) return 1;
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

// Whether `cp`, which Unicode keeps in the cluster that ends in `prev`,
// is drawn by terminals in a cell of its own. Only emoji sequences (a
// skin tone on the emoji it modifies, emoji joined by ZWJ, the two halves
// of a flag) share a cell between characters that have a width; a Hangul
// leading consonant after another, a spacing vowel sign, a halfwidth sound
// mark or a skin tone after a skin tone each take their own cells.
bool starts_own_cell(char32_t prev, char32_t cp) {
  if (is_skin_tone(cp)) return !is_modifier_base(prev);
  if (prev == kZwj && is_pictographic(cp)) return false;
  if (is_regional_indicator(cp) && is_regional_indicator(prev)) return false;
  return codepoint_width(cp) > 0;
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
  bool has_cell = codepoint_width(prev) > 0;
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
    // Unicode's cluster, cut where a terminal moves to a new cell: what a
    // cluster covers must be what one cell (of one or two columns) shows.
    if (has_cell && starts_own_cell(prev, cp)) break;
    has_cell = has_cell || codepoint_width(cp) > 0;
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
  const bool emoji_base = is_pictographic(first) || is_keycap_base(first);
  char32_t prev = first;
  while (at < cluster.size()) {
    char32_t cp;
    at += decode_utf8(cluster, at, cp);
    // VS16 asks for emoji presentation, which terminals draw two cells
    // wide; after a character that has no emoji form it does nothing.
    if (cp == kVs16 && emoji_base) return 2;
    // A skin tone or a ZWJ-joined emoji that shares the cell makes it an
    // emoji cell.
    if (is_skin_tone(cp) || (prev == kZwj && codepoint_width(cp) == 2)) return 2;
    // A cluster that began with no width (a prepended mark) takes the
    // width of what follows.
    width = std::max(width, codepoint_width(cp));
    prev = cp;
  }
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
