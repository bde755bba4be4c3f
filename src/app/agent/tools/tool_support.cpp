// Argument reading, failure outcomes and text helpers shared by the built-in tools.
#include "app/agent/tools/tool_support.hpp"

#include <cmath>
#include <cstdlib>

#include "app/agent/workspace.hpp"

namespace app::agent::tools {

// Keeps a reference to the caller's JSON, so that JSON must outlive this object. A non-object
// records its error at once, and every later read then finds no field and returns its default.
Args::Args(const nlohmann::json& args) : args_(args) {
  if (!args_.is_object()) fail("the arguments must be a JSON object");
}

// Only the first message is kept. `error()` therefore names the earliest problem in the order the
// tool read its arguments, and later failures cannot overwrite it.
void Args::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

// JSON null counts as absent, so `"path": null` reads as a missing argument. The returned pointer
// points into the caller's JSON.
const nlohmann::json* Args::field(const char* name) {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

// An empty string is returned both on failure and for a real empty value, so callers must test
// `ok()` rather than the string.
std::string Args::required_string(const char* name) {
  const nlohmann::json* v = field(name);
  if (v == nullptr) {
    fail(std::string("missing required argument `") + name + "`");
    return {};
  }
  if (!v->is_string()) {
    fail(std::string("argument `") + name + "` must be a string, not " + v->type_name());
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> Args::optional_string(const char* name) {
  const nlohmann::json* v = field(name);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    fail(std::string("argument `") + name + "` must be a string, not " + v->type_name());
    return std::nullopt;
  }
  return v->get<std::string>();
}

// A quoted number counts only if strtod consumes the whole string and the result is finite. "120"
// gives 120, but "12abc", "nan" and "inf" fall through to the type check below and fail as a
// string.
std::optional<double> Args::optional_number(const char* name) {
  const nlohmann::json* v = field(name);
  if (v == nullptr) return std::nullopt;
  // Models sometimes quote numbers: "120" is taken as 120.
  if (v->is_string()) {
    const std::string s = v->get<std::string>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size() && std::isfinite(d)) return d;
  }
  if (!v->is_number()) {
    fail(std::string("argument `") + name + "` must be a number, not " + v->type_name());
    return std::nullopt;
  }
  return v->get<double>();
}

// Only the exact strings "true" and "false" are accepted; "True" fails as a string and the
// fallback is returned.
bool Args::optional_bool(const char* name, bool fallback) {
  const nlohmann::json* v = field(name);
  if (v == nullptr) return fallback;
  if (v->is_string()) {
    if (*v == "true") return true;
    if (*v == "false") return false;
  }
  if (!v->is_boolean()) {
    fail(std::string("argument `") + name + "` must be true or false, not " + v->type_name());
    return fallback;
  }
  return v->get<bool>();
}

// The pointer is into the caller's JSON and is valid only while that JSON lives.
const nlohmann::json* Args::required_array(const char* name) {
  const nlohmann::json* v = field(name);
  if (v == nullptr) {
    fail(std::string("missing required argument `") + name + "`");
    return nullptr;
  }
  if (!v->is_array()) {
    fail(std::string("argument `") + name + "` must be an array, not " + v->type_name());
    return nullptr;
  }
  return v;
}

// Every failure gets the fixed summary "failed"; the explanation goes in `result`.
ToolOutcome failure(std::string message) {
  ToolOutcome o;
  o.error = true;
  o.summary = "failed";
  o.result = std::move(message);
  return o;
}

namespace {

// The length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  // The caller must ensure i < s.size(). The lead byte sets the length and the minimum code point.
  // Stray continuation bytes and 0xF8 and above return 0, as do overlong forms (C0 80 decodes to
  // 0, below 0x80), values above U+10FFFF and surrogates.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  unsigned min;
  unsigned cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// After a bad byte, decoding restarts at the very next byte. A trailing "\xE2\x82" therefore
// becomes two U+FFFD: E2 lacks its third byte, and 0x82 is a lone continuation byte. The reserve
// is only a starting size, since each replacement adds 3 bytes.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII go through whole.
    std::size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    out.append(text.substr(i, j - i));
    i = j;
    if (i >= text.size()) break;
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// `max_chars` counts characters, valid sequences or replaced bytes, not bytes, so 200 characters
// may take up to 800 bytes. Text is cut silently, with no marker.
std::string one_line(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size() && chars < max_chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (n == 1) {
      if (c == '\n' || c == '\r' || c == '\t') {
        out += ' ';
      } else if (c < 0x20 || c == 0x7F) {
        out += '?';
      } else {
        out += static_cast<char>(c);
      }
      ++i;
    } else {
      // C1 controls (U+0080..U+009F) and the line and paragraph separators.
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      const bool control = n == 2 && c == 0xC2 && c1 < 0xA0;
      const bool separator = n == 3 && c == 0xE2 && c1 == 0x80 &&
                             (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                              static_cast<unsigned char>(text[i + 2]) == 0xA9);
      if (control) {
        out += '?';
      } else if (separator) {
        out += ' ';
      } else {
        out.append(text.substr(i, n));
      }
      i += n;
    }
    ++chars;
  }
  return out;
}

// A comma goes before each digit whose remaining digit count is a multiple of 3. For "4980000" (7
// digits) that happens at index 1 (6 left) and index 4 (3 left), giving "4,980,000". 0 gives "0".
std::string with_commas(std::uintmax_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Only 1 takes the singular; 0 gives "0 lines".
std::string count_of(std::uintmax_t n, const char* singular, const char* plural) {
  return with_commas(n) + " " + (n == 1 ? singular : plural);
}

// Values that are not strings are dumped on one line, with invalid UTF-8 replaced instead of
// throwing. An explicit null therefore previews as "null".
std::string preview_field(const nlohmann::json& args, const char* name) {
  if (!args.is_object()) return {};
  const auto it = args.find(name);
  if (it == args.end()) return {};
  return one_line(it->is_string() ? it->get<std::string>()
                                  : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// With no folder the preview is just the pattern, e.g. "*.cpp"; with one it is "*.cpp in src".
std::string pattern_in_folder_preview(const nlohmann::json& args) {
  std::string p = preview_field(args, "pattern");
  const std::string folder = preview_field(args, "path");
  if (!folder.empty()) p += " in " + folder;
  return p;
}

// Malformed arguments or a missing `path` give false. Only a well-formed folder string that
// path_inside rejects makes the call ask.
bool search_folder_outside(const nlohmann::json& args, const Workspace& workspace) {
  Args a(args);
  const auto folder = a.optional_string("path");
  return a.ok() && folder && !path_inside(workspace, *folder);
}

}  // namespace app::agent::tools
