// A small, forgiving HTML-to-text pass: one scan, no tree.
#include "app/agent/tools/html_text.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace app::agent::tools {

namespace {

// ASCII case-insensitive comparison, byte by byte; views of different lengths are never equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A plain scan that tries every offset from from onward; it returns the first case-insensitive
// hit, or npos when the needle no longer fits.
std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (iequals(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Encodes cp as 1 to 4 UTF-8 bytes, with 0, surrogates and values above 0x10FFFF replaced by
// U+FFFD. For example, 0x2014 becomes E2 80 94.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A named entity, spelled without its & and ;.
struct Entity {
  const char* name;
  std::uint32_t cp;
};
// The named entities that are decoded, matched case-sensitively; any other name is left as text.
constexpr Entity kEntities[] = {{"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
                                {"apos", '\''},   {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},
                                {"mdash", 0x2014}, {"ndash", 0x2013}, {"hellip", 0x2026}, {"rsquo", 0x2019},
                                {"lsquo", 0x2018}, {"rdquo", 0x201D}, {"ldquo", 0x201C}, {"middot", 0xB7},
                                {"times", 0xD7},  {"laquo", 0xAB},   {"raquo", 0xBB},   {"bull", 0x2022}};

// Decodes the entity at text[i] == '&'; returns the bytes consumed (0: not one).
std::size_t decode_entity(std::string_view text, std::size_t i, std::string& out) {
  // The ';' must come within 10 bytes of the '&', so a name longer than 9 characters is not
  // treated as an entity: "&amp;" has semi - i = 4.
  const std::size_t semi = text.find(';', i);
  if (semi == std::string_view::npos || semi - i > 10) return 0;
  const std::string_view name = text.substr(i + 1, semi - i - 1);
  // Numeric form: "#" then decimal digits, or "#x"/"#X" then hex digits. For example, "&#x2014;"
  // yields 0x2014.
  if (name.size() >= 2 && name[0] == '#') {
    std::uint32_t cp = 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    // "&#;" and "&#x;" are not entities.
    if (digits.empty()) return 0;
    for (char c : digits) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                            : -1;
      // Any other character makes the whole sequence plain text.
      if (d < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      // Resetting to 0xFFFD once past 0x10FFFF keeps cp small, so a long string of digits cannot
      // overflow it.
      if (cp > 0x10FFFF) cp = 0xFFFD;
    }
    append_utf8(out, cp);
    // Bytes consumed include both the '&' and the ';'.
    return semi - i + 1;
  }
  for (const Entity& e : kEntities) {
    if (name == e.name) {
      append_utf8(out, e.cp);
      return semi - i + 1;
    }
  }
  // An unknown name returns 0, so the caller copies the '&' as text.
  return 0;
}

// Tags that put their content on a line of its own, compared case-insensitively.
bool is_block(std::string_view tag) {
  static constexpr const char* kBlocks[] = {"p",     "div",   "br",     "li",      "ul",     "ol",    "tr",
                                            "table", "h1",    "h2",     "h3",      "h4",     "h5",    "h6",
                                            "pre",   "hr",    "section", "article", "header", "footer", "nav",
                                            "main",  "aside", "blockquote", "dt",  "dd",     "dl",    "title",
                                            "form",  "figure", "figcaption", "td", "th"};
  for (const char* b : kBlocks) {
    if (iequals(tag, b)) return true;
  }
  return false;
}

// The value of attribute `name` in a tag's text.
std::string attribute(std::string_view tag, std::string_view name) {
  // The name is found case-insensitively, but a hit counts only when whitespace precedes it and
  // '=' follows. In `a data-href="x" href="y"`, the first hit follows '-' and is skipped, so the
  // result is "y".
  std::size_t at = ifind(tag, name, 0);
  while (at != std::string_view::npos) {
    std::size_t i = at + name.size();
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    const bool starts_word = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    if (starts_word && i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      // A quoted value runs to the matching quote, or to the end of the tag when the quote is
      // unclosed.
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const std::size_t end = tag.find(tag[i], i + 1);
        return std::string(tag.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
      }
      // An unquoted value runs to whitespace or '>'.
      std::size_t end = i;
      while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
      return std::string(tag.substr(i, end - i));
    }
    // Tries the next occurrence after this one.
    at = ifind(tag, name, at + 1);
  }
  // Empty when the attribute is absent or has no '='.
  return {};
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string out;
  // Nesting depth of <pre>; whitespace is kept verbatim while it is above zero.
  int pre = 0;
  bool space = false;  // a collapsed space is due before the next word
  // Address of the last opened <a>, written after the link text when </a> arrives.
  std::string pending_href;
  // Trims trailing spaces, then adds newlines until the output ends with count of them. With count
  // 2, "text" becomes "text\n\n" and "text\n" gains one.
  auto newline = [&](int count) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    int have = 0;
    for (std::size_t k = out.size(); k > 0 && out[k - 1] == '\n' && have < count; --k) ++have;
    // Nothing is added while the output is empty, so it never starts with blank lines.
    if (out.empty()) return;
    for (; have < count; ++have) out += '\n';
    space = false;
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      // A comment is skipped whole; an unclosed one drops the rest of the input.
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const std::size_t close = html.find('>', i);
      // A '<' with no later '>' ends the conversion.
      if (close == std::string_view::npos) break;
      const std::string_view tag = html.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      // The tag name is the run of letters and digits after an optional '/': "br/" gives "br",
      // "/div" gives "div".
      std::size_t name_end = closing ? 1 : 0;
      while (name_end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[name_end])))) ++name_end;
      const std::string_view name = tag.substr(closing ? 1 : 0, name_end - (closing ? 1 : 0));
      // The content of these elements is skipped up to the next "</name", found
      // case-insensitively; with no closing tag, the rest is dropped.
      if (!closing && (iequals(name, "script") || iequals(name, "style") || iequals(name, "noscript") ||
                       iequals(name, "svg") || iequals(name, "template"))) {
        const std::size_t end = ifind(html, std::string("</") + std::string(name), i);
        if (end == std::string_view::npos) break;
        const std::size_t gt = html.find('>', end);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
        continue;
      }
      // Counts <pre> depth, clamped at zero so a stray </pre> cannot make it negative.
      if (iequals(name, "pre")) pre += closing ? -1 : 1;
      if (pre < 0) pre = 0;
      if (iequals(name, "a")) {
        if (!closing) {
          pending_href = attribute(tag, "href");
        } else if (!pending_href.empty() && pending_href.compare(0, 11, "javascript:") != 0 &&
                   pending_href[0] != '#') {
          out += " (" + pending_href + ")";
          pending_href.clear();
        }
        // Links never break the line.
        continue;
      }
      if (is_block(name)) {
        const bool heading = name.size() == 2 && (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6';
        // Row, cell, item and line-break tags end the line; other blocks leave a blank line.
        newline(iequals(name, "br") || iequals(name, "li") || iequals(name, "tr") || iequals(name, "td") ||
                        iequals(name, "th") || iequals(name, "dd") || iequals(name, "dt")
                    ? 1
                    : 2);
        if (!closing && iequals(name, "li")) out += "- ";
        // The heading level becomes that many '#': <h3> gives "### ".
        if (!closing && heading) out += std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " ";
        if (!closing && (iequals(name, "td") || iequals(name, "th"))) out += "| ";
      }
      // Other tags are dropped and their text kept.
      continue;
    }
    // Outside <pre>, a run of whitespace becomes one pending space.
    if (pre == 0 && std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      ++i;
      continue;
    }
    // The pending space is written only between words, never at a line start or after another
    // space.
    if (space && !out.empty() && out.back() != '\n' && out.back() != ' ') out += ' ';
    space = false;
    if (c == '&') {
      // Writes the decoded character into out; when the '&' starts no entity, it falls through and
      // is copied as is.
      const std::size_t used = decode_entity(html, i, out);
      if (used > 0) {
        i += used;
        continue;
      }
    }
    out += c;
    ++i;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (!out.empty()) out += '\n';
  // nbsp as a plain space
  std::string clean;
  clean.reserve(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Matches the two UTF-8 bytes of U+00A0, whether decoded from an entity or present in the
    // input; k then skips the second byte.
    if (out.compare(k, 2, "\xC2\xA0") == 0) {
      clean += ' ';
      ++k;
    } else {
      clean += out[k];
    }
  }
  return clean;
}

}  // namespace app::agent::tools
