// Glob patterns compiled once: a comparison for plain names and `*.ext`, RE2 for the rest.
#include "app/agent/path_pattern.hpp"

#include <re2/re2.h>

namespace app::agent {

namespace {

// Marks the characters that make a glob more than a plain name. The backslash counts too, so a
// quoted character sends the pattern to RE2 rather than to a direct comparison.
bool is_meta(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Escapes every byte except ASCII letters, digits, `_` and bytes from 0x80 up, so the regex reads
// it literally. UTF-8 sequences pass through unchanged.
void quote(char c, std::string& out) {
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        static_cast<unsigned char>(c) >= 0x80)) {
    out += '\\';
  }
  out += c;
}

// The regular expression of a glob, anchored at both ends by FullMatch.
std::string to_regex(std::string_view g) {
  std::string re;
  std::size_t i = 0;
  while (i < g.size()) {
    const char c = g[i];
    if (c == '*') {
      if (i + 1 < g.size() && g[i + 1] == '*') {
        const bool seg_start = i == 0 || g[i - 1] == '/';
        std::size_t j = i + 2;
        while (j < g.size() && g[j] == '*') ++j;
        if (seg_start && j < g.size() && g[j] == '/') {
          re += "(?:.*/)?";  // zero or more whole folders
          i = j + 1;
        } else {
          // A `**` that is not a whole segment, as in "a**b", becomes ".*" and may cross folders.
          re += ".*";
          i = j;
        }
      } else {
        re += "[^/]*";
        ++i;
      }
    } else if (c == '?') {
      re += "[^/]";
      ++i;
    } else if (c == '[') {
      // A class up to its closing bracket; an unclosed one is a literal '['.
      std::size_t j = i + 1;
      if (j < g.size() && (g[j] == '!' || g[j] == '^')) ++j;
      // A `]` right after `[` or `[!` belongs to the class, so "[]a]" holds `]` and `a`.
      if (j < g.size() && g[j] == ']') ++j;
      while (j < g.size() && g[j] != ']') ++j;
      if (j >= g.size()) {
        quote('[', re);
        ++i;
        continue;
      }
      std::string cls = "[";
      std::size_t k = i + 1;
      if (g[k] == '!' || g[k] == '^') {
        cls += '^';
        ++k;
      }
      for (; k < j; ++k) {
        const char d = g[k];
        // `-` is left unescaped so ranges such as a-z keep working.
        if (d == '\\' || d == '[' || d == ']' || d == '^') cls += '\\';
        cls += d;
      }
      // Traced: "[!a]" becomes "[^a/]".
      if (cls[1] == '^') cls += '/';  // a class never matches a slash
      cls += ']';
      re += cls;
      i = j + 1;
    } else if (c == '\\' && i + 1 < g.size()) {
      quote(g[i + 1], re);
      i += 2;
    } else {
      quote(c, re);
      ++i;
    }
  }
  return re;
}

}  // namespace

PathPattern::PathPattern(std::string_view glob) {
  // Leading folders free of wildcards let a walk start below them.
  std::size_t cut = 0;
  // The cut stops at the first wildcard. A glob with none still cuts at its last slash: "a/b"
  // gives "a/".
  for (std::size_t i = 0; i < glob.size(); ++i) {
    if (is_meta(glob[i])) break;
    if (glob[i] == '/') cut = i + 1;
  }
  prefix_ = std::string(glob.substr(0, cut));

  bool meta = false;
  for (char c : glob) meta = meta || is_meta(c);
  if (glob == "**") {
    kind_ = Kind::Everything;
  } else if (!meta) {
    kind_ = Kind::Literal;
    literal_ = std::string(glob);
  } else if (glob.size() > 1 && glob[0] == '*' && glob[1] != '*' && glob.find('/') == std::string_view::npos) {
    bool rest_plain = true;
    for (char c : glob.substr(1)) rest_plain = rest_plain && !is_meta(c);
    if (rest_plain) {
      kind_ = Kind::Suffix;
      literal_ = std::string(glob.substr(1));
    }
  }
  // A regex that fails to compile stores its error, so ok() turns false and matches() returns
  // false.
  if (meta && kind_ != Kind::Suffix && glob != "**") {
    kind_ = Kind::Regex;
    RE2::Options options;
    options.set_log_errors(false);
    // Lets `.` in ".*" match a newline inside a name.
    options.set_dot_nl(true);
    re_ = std::make_unique<RE2>(to_regex(glob), options);
    if (!re_->ok()) error_ = re_->error();
  }
}

PathPattern::PathPattern() = default;
PathPattern::PathPattern(PathPattern&&) noexcept = default;
PathPattern& PathPattern::operator=(PathPattern&&) noexcept = default;
PathPattern::~PathPattern() = default;

bool PathPattern::matches(std::string_view path) const {
  switch (kind_) {
    case Kind::Everything:
      return true;
    case Kind::Literal:
      return path == literal_;
    case Kind::Suffix:
      // Rejecting a slash keeps `*` within one folder, as `[^/]*` does in the regex form.
      return path.size() >= literal_.size() && path.find('/') == std::string_view::npos &&
             path.compare(path.size() - literal_.size(), literal_.size(), literal_) == 0;
    case Kind::Regex:
      return re_ && re_->ok() && RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *re_);
  }
  return false;
}

}  // namespace app::agent
