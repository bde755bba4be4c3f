// Tool calls: merging streamed pieces, checking arguments, capping results.
#include "app/agent/tool_calls.hpp"

#include "app/agent/tool.hpp"

#include <cmath>

namespace app::agent {

using nlohmann::json;

void ToolCallMerger::add(const StreamEvent& piece) {
  // `operator[]` makes an empty ToolCall the first time an index is seen, and each field is
  // appended, so pieces join in the order they arrive. For example, two events for index 0
  // carrying "{\"a\"" and ":1}" give the arguments "{\"a\":1}".
  ToolCall& call = calls_[piece.index];
  call.id += piece.id;
  call.name += piece.name;
  call.arguments += piece.text;
}

std::vector<ToolCall> ToolCallMerger::calls() const {
  std::vector<ToolCall> out;
  out.reserve(calls_.size());
  // The map iterates in ascending index. The fallback id is set on the copy, so `calls_` is left
  // unchanged and repeated calls give the same ids: a call at index 3 with no id becomes "call_3".
  for (const auto& [index, call] : calls_) {
    out.push_back(call);
    if (out.back().id.empty()) out.back().id = "call_" + std::to_string(index);
  }
  return out;
}

namespace {

// Empty text also counts as blank, since `find_first_not_of` returns npos on it.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Whether `value` is of the JSON-schema type `type` (a name or a list of
// names); an unknown or absent type accepts anything.
bool of_type(const json& value, const json& type) {
  // A list of types accepts the value if any listed type matches. An empty list matches nothing in
  // the loop, so it falls through to `type.empty()` and accepts.
  if (type.is_array()) {
    for (const auto& t : type)
      if (of_type(value, t)) return true;
    return type.empty();
  }
  // A "type" that is neither a list nor a string, such as an object, accepts any value.
  if (!type.is_string()) return true;
  const auto& t = type.get_ref<const std::string&>();
  if (t == "string") return value.is_string();
  if (t == "integer") {
    if (value.is_number_integer()) return true;
    // A value that is not a number gets 0.5, which fails the whole-number test, so strings and
    // booleans are rejected. A float of 2.0 passes and 2.5 fails; the bound is 2^53.
    const double d = value.is_number_float() ? value.get<double>() : 0.5;
    // 2.0 is a whole number too; one past what a double holds exactly is
    // no count a tool can take.
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0;
  }
  if (t == "number") return value.is_number();
  if (t == "boolean") return value.is_boolean();
  if (t == "array") return value.is_array();
  if (t == "object") return value.is_object();
  if (t == "null") return value.is_null();
  return true;
}

// A single type name reads as itself, and a list is written as its JSON, e.g. ["string","null"].
std::string type_words(const json& type) { return type.is_string() ? type.get<std::string>() : type.dump(); }

}  // namespace

CheckedArguments check_arguments(const Tool& tool, std::string_view arguments) {
  CheckedArguments out;
  // Blank arguments become {}, so a tool with no required fields can be called with no text at
  // all.
  if (blank(arguments)) {
    out.args = json::object();
  } else {
    try {
      out.args = json::parse(arguments);
    } catch (const json::parse_error& e) {
      std::string what = e.what();
      // Whatever precedes "parse error" in the library's message is dropped, so the model sees
      // only the description of the fault.
      if (const auto colon = what.find("parse error"); colon != std::string::npos) what.erase(0, colon);
      out.error = "The arguments are not valid JSON (" + excerpt(what, 160) +
                  "). Call " + tool.name() + " again with a JSON object as its arguments.";
      return out;
    }
  }
  // Text that parses but is not an object, such as "[1,2]" or "3", stops here.
  if (!out.args.is_object()) {
    out.error = "The arguments must be a JSON object, not " + excerpt(out.args.dump(), 60) + ". Call " +
                tool.name() + " again with a JSON object as its arguments.";
    return out;
  }
  const json schema = tool.parameters();
  // Required fields are checked before types. Every missing name goes into one message, in the
  // schema's order: missing "path" and "old_string" gives "fields \"path\", \"old_string\"" and
  // "them.".
  if (const auto r = schema.find("required"); r != schema.end() && r->is_array()) {
    std::vector<std::string> missing;
    for (const auto& name : *r)
      if (name.is_string() && !out.args.contains(name.get<std::string>())) missing.push_back(name.get<std::string>());
    if (!missing.empty()) {
      std::string list;
      for (const auto& m : missing) list += (list.empty() ? "\"" : ", \"") + m + "\"";
      out.error = std::string("The arguments miss the required field") + (missing.size() > 1 ? "s " : " ") + list +
                  ". Call " + tool.name() + " again with " + (missing.size() > 1 ? "them." : "it.");
      return out;
    }
  }
  // Only fields the model gave are checked. A field the schema does not list, or a property
  // without "type", passes. The first mismatch found in the object's key order ends the check.
  if (const auto p = schema.find("properties"); p != schema.end() && p->is_object()) {
    for (const auto& [name, value] : out.args.items()) {
      const auto property = p->find(name);
      if (property == p->end() || !property->is_object()) continue;
      const auto type = property->find("type");
      if (type == property->end() || of_type(value, *type)) continue;
      // The replace handler writes invalid UTF-8 in the value as U+FFFD rather than throwing while
      // the error is built.
      out.error = "The field \"" + excerpt(name, 60) + "\" must be of type " + type_words(*type) + ", not " +
                  excerpt(value.dump(-1, ' ', false, json::error_handler_t::replace), 40) + ". Call " + tool.name() +
                  " again with that field corrected.";
      return out;
    }
  }
  return out;
}

namespace {

// A UTF-8 continuation byte has the form 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset just past the first `n` code points.
std::size_t after_chars(std::string_view s, std::size_t n) {
  // Each step moves past one lead byte and then all continuation bytes after it. For "aé" (61 C3
  // A9), n=1 gives 1, n=2 gives 3, and any larger n gives the size.
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && continuation(s[i])) ++i;
    --n;
  }
  return i;
}

// The byte offset where the last `n` code points start.
std::size_t before_last_chars(std::string_view s, std::size_t n) {
  // Each step walks back to the nearest non-continuation byte. For "aé", n=1 gives 1, the start of
  // "é".
  std::size_t i = s.size();
  while (i > 0 && n > 0) {
    --i;
    while (i > 0 && continuation(s[i])) --i;
    --n;
  }
  return i;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  // Only lead bytes are counted, so each code point counts once and each stray byte that is not a
  // continuation counts as one.
  for (const char c : s) n += continuation(c) ? 0 : 1;
  return n;
}

}  // namespace

std::string cap_for_model(std::string_view text, std::size_t max_chars) {
  const std::size_t total = count_chars(text);
  // Text within the cap is returned unchanged, with no notice added.
  if (total <= max_chars) return std::string(text);
  // The notice itself is not counted against the cap: it is short, and
  // the model needs to know the middle is missing.
  const std::size_t head = after_chars(text, max_chars / 2);
  const std::size_t tail = before_last_chars(text, max_chars - max_chars / 2);
  // The cut is counted from what was kept. For example, a total of 10 with a cap of 7 reports 3.
  const std::size_t cut = total - count_chars(text.substr(0, head)) - count_chars(text.substr(tail));
  std::string out(text.substr(0, head));
  out += "\n[… " + std::to_string(cut) + " characters cut from the middle of this output …]\n";
  out += text.substr(tail);
  return out;
}

}  // namespace app::agent
