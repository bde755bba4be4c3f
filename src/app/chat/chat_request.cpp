// The chat request's body: the conversation, the tools and the options as JSON text.
#include "app/chat/chat_stream.hpp"

#include "richtext/cells.hpp"

namespace app {

std::string chat_completions_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/v1/chat/completions";
}

namespace {

// A JSON string of untrusted bytes: escaped as JSON wants, and each byte
// that is not part of valid UTF-8 made U+FFFD, so a stray byte from a paste
// or a tool's output never makes the server refuse the whole request.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run copied as it is
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.substr(plain, i - plain));
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
    } else {
      char32_t cp = 0;
      const std::size_t len = richtext::decode_utf8(s, i, cp);
      if (len == 1) out += "\xEF\xBF\xBD";  // not UTF-8: U+FFFD
      else out.append(s.substr(i, len));
      i += len;
    }
    plain = i;
  }
  out.append(s.substr(plain));
  out += '"';
}

}  // namespace

std::string chat_request_body(const ChatRequest& request) {
  // Written by hand rather than through a JSON tree: the whole conversation
  // goes out with every request of a turn, tool results and all.
  std::size_t size = 256 + request.tools.size() + request.model.size();
  for (const auto& m : request.messages) {
    size += m.content.size() + 64;
    for (const auto& c : m.tool_calls) size += c.id.size() + c.name.size() + c.arguments.size() + 80;
  }
  std::string out;
  out.reserve(size + size / 8);
  out += "{\"model\":";
  append_json_string(out, request.model);
  out += ",\"messages\":[";
  for (std::size_t k = 0; k < request.messages.size(); ++k) {
    const ChatMessage& m = request.messages[k];
    if (k > 0) out += ',';
    out += "{\"role\":";
    append_json_string(out, m.role);
    out += ",\"content\":";
    append_json_string(out, m.content);
    if (!m.tool_calls.empty()) {
      out += ",\"tool_calls\":[";
      for (std::size_t i = 0; i < m.tool_calls.size(); ++i) {
        const ToolCall& c = m.tool_calls[i];
        if (i > 0) out += ',';
        out += "{\"id\":";
        append_json_string(out, c.id);
        out += ",\"type\":\"function\",\"function\":{\"name\":";
        append_json_string(out, c.name);
        out += ",\"arguments\":";
        append_json_string(out, c.arguments);
        out += "}}";
      }
      out += ']';
    }
    if (m.role == "tool") {
      out += ",\"tool_call_id\":";
      append_json_string(out, m.tool_call_id);
    }
    out += '}';
  }
  out += ']';
  if (request.stream) out += ",\"stream\":true,\"stream_options\":{\"include_usage\":true}";
  out += ",\"chat_template_kwargs\":{\"enable_thinking\":";
  out += request.enable_thinking ? "true}" : "false}";
  if (!request.tools.empty()) {
    // Made into JSON once a session by the one who offers them.
    out += ",\"tools\":";
    out += request.tools;
    out += ",\"tool_choice\":\"auto\"";
  }
  out += '}';
  return out;
}

}  // namespace app
