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
#include "richtext/fill_step.hpp"

namespace richtext {
namespace {

using detail::Chunk;

// Greedy fill of the munged paragraph `t`; calls line_fn(first, range) for
// every produced line, `first` telling which indent it takes.
template <typename C, typename LineFn>
void fill_lines(std::basic_string_view<C> t, int width, long first_indent_len, long next_indent_len,
                LineFn&& line_fn) {
  const long total_width = std::max(width, 1);
  detail::FillState st;
  while (st.pos < t.size()) {
    const bool first = st.first;
    const detail::FillStep step =
        detail::fill_step(t, total_width - (first ? first_indent_len : next_indent_len), st);
    if (step.has_line) line_fn(first, step.line);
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

std::string join_breaks(std::string_view text, std::string_view joiner) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // with its LF
    if (c == '\n') out.append(joiner);
    else if (c == '\r') out.append("\u240D");
    else out.push_back(c);
  }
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
