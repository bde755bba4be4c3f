// Terminal safety for untrusted text. Clean text (the vast majority) is
// recognised by one scan and copied as is; only dirty text pays for a
// rebuild.
#include "richtext/sanitize.hpp"

#include "richtext/ascii_scan.hpp"
#include "richtext/cells.hpp"

namespace richtext {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool ascii_unsafe(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }

}  // namespace

bool is_unsafe_codepoint(char32_t cp) {
  if (cp < 0x20) return cp != '\n' && cp != '\t';
  if (cp >= 0x7F && cp <= 0x9F) return true;
  if (cp >= 0x202A && cp <= 0x202E) return true;
  if (cp >= 0x2066 && cp <= 0x2069) return true;
  return false;
}

bool is_clean(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (pos + 8 <= n) {
      if (detail::printable_ascii_word(s.data() + pos)) {
        pos += 8;
        continue;
      }
    } else if (n >= 8 && detail::printable_ascii_word(s.data() + n - 8)) {
      return true;  // the last word overlaps bytes already checked
    }
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      if (ascii_unsafe(c)) return false;
      ++pos;
      continue;
    }
    // Two- and three-byte sequences (accents, punctuation, box drawing,
    // CJK) are checked in place; anything else takes the full decoder.
    const auto c1 = pos + 1 < n ? static_cast<unsigned char>(s[pos + 1]) : 0u;
    if (c >= 0xC2 && c <= 0xDF && (c1 & 0xC0) == 0x80) {
      if (c == 0xC2 && c1 <= 0x9F) return false;  // C1 controls
      pos += 2;
      continue;
    }
    if (c >= 0xE1 && c <= 0xEC && (c1 & 0xC0) == 0x80 && pos + 2 < n) {
      // U+1000..U+CFFF: never overlong, never a surrogate.
      const auto c2 = static_cast<unsigned char>(s[pos + 2]);
      if ((c2 & 0xC0) == 0x80) {
        // Bidirectional overrides (E2 80 AA..AE) and isolates (E2 81 A6..A9).
        if (c == 0xE2 && ((c1 == 0x80 && c2 >= 0xAA && c2 <= 0xAE) || (c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9)))
          return false;
        pos += 3;
        continue;
      }
    }
    char32_t cp;
    const std::size_t len = decode_utf8(s, pos, cp);
    // U+FFFD that is really in the text is fine; a decoding failure is not.
    if (cp == kReplacement && len == 1) return false;
    if (is_unsafe_codepoint(cp)) return false;
    pos += len;
  }
  return true;
}

namespace {

enum class Mode { text, message, decoded };

std::string rebuild(std::string_view untrusted, Mode mode) {
  std::string out;
  out.reserve(untrusted.size() + 16);
  const std::size_t n = untrusted.size();
  std::size_t pos = 0;
  while (pos < n) {
    const auto c = static_cast<unsigned char>(untrusted[pos]);
    if (c < 0x80) {
      if (mode == Mode::message && c < 0x20) {
        append_utf8(out, 0x2400 + c);
      } else if (c == '\r') {
        // CR LF and a lone CR both end a line.
        out.push_back('\n');
        pos += (pos + 1 < n && untrusted[pos + 1] == '\n') ? 2 : 1;
        continue;
      } else if (c == 0x7F) {
        append_utf8(out, 0x2421);
      } else if (ascii_unsafe(c)) {
        append_utf8(out, 0x2400 + c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++pos;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode_utf8(untrusted, pos, cp);
    const bool invalid = cp == kReplacement && len == 1;
    if (invalid && mode == Mode::decoded && c <= 0x9F) {
      // An 8-bit C1 control (or a stray continuation byte): nothing to show.
    } else if (invalid || is_unsafe_codepoint(cp)) {
      append_utf8(out, kReplacement);
    } else {
      out.append(untrusted.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

}  // namespace

std::string sanitize(std::string_view untrusted) {
  if (is_clean(untrusted)) return std::string(untrusted);
  return rebuild(untrusted, Mode::text);
}

std::string printable(std::string_view untrusted) {
  bool plain = true;
  for (const char c : untrusted) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (plain && is_clean(untrusted)) return std::string(untrusted);
  return rebuild(untrusted, Mode::message);
}

namespace detail {

std::string sanitize_decoded(std::string_view untrusted) {
  if (is_clean(untrusted)) return std::string(untrusted);
  return rebuild(untrusted, Mode::decoded);
}

}  // namespace detail

}  // namespace richtext
