// The chat endpoint of the inference server, as the chat screen uses it:
// POST base_url + "/v1/chat/completions" with "stream": true, read back as
// server-sent events. The decoder turns bytes (split anywhere) into events:
// reasoning pieces (llama-server's "reasoning_content", or "reasoning"),
// answer pieces, pieces of tool calls, the finish reason, the usage
// figures, the end marker, and what went wrong. A server that ignores
// "stream" (or a request sent without it) answers with one JSON object,
// which decodes to the same events.
//
// Everything here runs on the chat worker; nothing touches the UI.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A call of a tool as the model asked for it: `arguments` is the JSON text
// the model wrote (untrusted, possibly not JSON at all).
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ChatMessage {
  std::string role;  // "system", "user", "assistant", "tool"
  std::string content;
  std::vector<ToolCall> tool_calls{};  // assistant: the calls it made
  std::string tool_call_id{};          // tool: the call this result answers
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatRequest {
  std::string url;  // the full chat completions URL
  std::string model;
  std::vector<ChatMessage> messages;
  bool enable_thinking = false;
  // The "tools" array as JSON text (the OpenAI function-calling form);
  // empty: no tools offered. Offered tools come with "tool_choice": "auto".
  std::string tools;
  // false: one JSON reply instead of server-sent events.
  bool stream = true;
};

// The JSON body: "model", "messages", "stream": true and "stream_options"
// asking for usage (left out for a whole reply), "chat_template_kwargs"
// with "enable_thinking", and "tools" with "tool_choice" when offered.
std::string chat_request_body(const ChatRequest& request);

// base_url without trailing '/' followed by "/v1/chat/completions".
std::string chat_completions_url(std::string_view base_url);

struct Usage {
  long prompt_tokens = -1;      // -1: not reported
  long completion_tokens = -1;
  double tokens_per_second = 0;  // the server's own figure (llama-server "timings"), 0 when absent
};

struct StreamEvent {
  enum class Kind {
    reasoning,  // text: a piece of reasoning
    content,    // text: a piece of the answer
    tool_call,  // index, id, name: a piece of a tool call; text: a piece of its arguments
    finish,     // text: the finish reason ("stop", "length", …)
    usage,      // usage
    done,       // "[DONE]", or the end of a whole-JSON reply
    error,      // text: the server's own error message
    malformed,  // text: an excerpt of what could not be read
  };
  Kind kind;
  std::string text;
  Usage usage;
  // tool_call: which call of the reply the piece belongs to, and the id and
  // name when this piece carries them (they may come in pieces too).
  int index = 0;
  std::string id{};
  std::string name{};
  friend bool operator==(const StreamEvent& a, const StreamEvent& b) {
    return a.kind == b.kind && a.text == b.text && a.usage.prompt_tokens == b.usage.prompt_tokens &&
           a.usage.completion_tokens == b.usage.completion_tokens &&
           a.usage.tokens_per_second == b.usage.tokens_per_second && a.index == b.index && a.id == b.id &&
           a.name == b.name;
  }
};

// Server-sent events in, decoded events out. Lines may end in LF, CRLF or
// CR; "data:" lines are joined until a blank line; ":" lines are comments;
// an "error:" field (llama-server's) is an error event.
class StreamDecoder {
 public:
  // Appends the events that the bytes complete to `out`.
  void feed(std::string_view bytes, std::vector<StreamEvent>& out);
  // The body has ended: whatever is pending is dispatched.
  void finish(std::vector<StreamEvent>& out);

 private:
  void line(std::string_view line, std::vector<StreamEvent>& out);
  void dispatch(std::vector<StreamEvent>& out);

  std::string buffer_;
  bool skip_lf_ = false;  // the previous chunk ended in CR
  std::vector<std::string> data_;
  std::string error_;
  bool has_error_ = false;
};

// Decodes one JSON chunk (a streamed "data:" payload or a whole reply).
void decode_chunk(std::string_view json, std::vector<StreamEvent>& out);

// The server's error message in an error body ({"error":{"message":…}} or
// {"error":"…"}), else a short excerpt of the body.
std::string error_message_of(std::string_view body);

// Whether a server's error says the request no longer fits the model's
// context (llama-server's "exceeds the available context size" and
// "larger than the max context size", OpenAI's "context_length_exceeded").
bool is_context_full(std::string_view message, std::string_view code = {});

// A short single-line excerpt of untrusted bytes for a message.
std::string excerpt(std::string_view text, std::size_t max_chars = 60);

struct StreamOutcome {
  enum class Kind {
    completed,  // the transfer ended normally (the events say how the reply ended)
    http_error, // the server answered with an error status
    failed,     // no connection, lost connection, time-out
    cancelled,
  };
  Kind kind = Kind::completed;
  long status = 0;
  std::string error;  // failed: what the transport said; http_error: the server's message
  std::string error_code;  // http_error: the error's "code" or "type" when it is a text
};

struct StreamOptions {
  double connect_timeout = 5.0;   // seconds
  double idle_timeout = 180.0;    // seconds without a byte ends the reply
  double whole_reply_timeout = 900.0;  // the same for a request without "stream"
  double poll_interval = 0.05;    // how often cancellation is looked at
};

// Sends the request and hands each batch of decoded events to `on_events`
// as the bytes arrive. Returns when the body ends, on a failure, or within
// a poll interval of `cancelled` turning true.
StreamOutcome stream_chat(const ChatRequest& request, const std::function<bool()>& cancelled,
                          const std::function<void(std::vector<StreamEvent>)>& on_events,
                          const StreamOptions& options = {});

}  // namespace app
