// The chat endpoint: the streaming request and the server-sent-event decoder.
#include "app/chat/chat_stream.hpp"

#include "vesk/host/curl_loader.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "richtext/cells.hpp"
#include "vesk/host/http_client.hpp"

namespace app {

using nlohmann::json;

namespace {

// A line longer than this without a break is not an event stream.
constexpr std::size_t kMaxLine = 4u << 20;
// What is kept of a whole-JSON reply or an error body.
constexpr std::size_t kMaxBody = 8u << 20;

// Returns the named member, or null when `object` is not an object, lacks the member or holds JSON
// null there, so every caller treats an explicit null exactly like an absent member.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Gives -1, the "not reported" value of Usage, for a missing, non-numeric or negative value; a
// fractional count is cut towards zero, so 12.7 becomes 12.
long count_of(const json* v) {
  if (v == nullptr || !v->is_number()) return -1;
  const double d = v->get<double>();
  return d < 0 ? -1 : static_cast<long>(d);
}

// A tool call's pieces: "delta.tool_calls" of a stream, or the whole
// "message.tool_calls" of a reply (whose entries may lack "index": their
// position is then the index, and "arguments" may be an object). False
// when the member is not what it should be.
bool decode_tool_calls(const json& calls, bool whole_reply, std::vector<StreamEvent>& out) {
  // Any non-array, any non-object entry or any ill-typed field rejects the whole member, and the
  // caller then reports the chunk as malformed; an empty array is accepted and adds nothing.
  if (!calls.is_array()) return false;
  int position = 0;
  for (const json& call : calls) {
    if (!call.is_object()) return false;
    StreamEvent e{StreamEvent::Kind::tool_call, {}, {}};
    // The entry's position is the default index, so two whole-reply calls without "index" get 0
    // and 1. An explicit "index" overrides it, but only an integer from 0 to 1023 is accepted.
    e.index = position++;
    if (const json* i = member(call, "index")) {
      if (!i->is_number_integer() || i->get<long long>() < 0 || i->get<long long>() > 1023) return false;
      e.index = static_cast<int>(i->get<long long>());
    }
    if (const json* id = member(call, "id")) {
      if (!id->is_string()) return false;
      e.id = id->get<std::string>();
    }
    if (const json* f = member(call, "function")) {
      if (!f->is_object()) return false;
      if (const json* n = member(*f, "name")) {
        if (!n->is_string()) return false;
        e.name = n->get<std::string>();
      }
      if (const json* a = member(*f, "arguments")) {
        // Streamed arguments must be text, since they are pieces to be concatenated later. Only a
        // whole reply may carry an object, which is written out compactly, with invalid UTF-8
        // replaced rather than thrown on.
        if (a->is_string()) e.text = a->get<std::string>();
        else if (whole_reply && a->is_object()) e.text = a->dump(-1, ' ', false, json::error_handler_t::replace);
        else return false;
      }
    }
    // An event is pushed even when the piece carries only its index, since id, name and arguments
    // may each arrive in separate pieces.
    out.push_back(std::move(e));
  }
  return true;
}

std::string message_of(const json& error) {
  // The error may be a plain string, an object with a "message" string, or anything else, which is
  // dumped as JSON; each form is cut to 300 characters.
  if (error.is_string()) return excerpt(error.get<std::string>(), 300);
  if (const json* m = member(error, "message"); m && m->is_string()) return excerpt(m->get<std::string>(), 300);
  return excerpt(error.dump(), 300);
}

}  // namespace

std::string excerpt(std::string_view text, std::size_t max_chars) {
  std::string one_line;
  // Reserves for the worst case of four bytes per character, since the cut below counts
  // characters, not bytes.
  one_line.reserve(std::min(text.size(), max_chars * 4));
  // Newlines, carriage returns and tabs become spaces so the excerpt stays on one line.
  for (const char c : text) one_line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  const std::string_view cut = richtext::first_chars(one_line, max_chars);
  std::string out(cut);
  // The ellipsis is added only when the cut dropped something, so short text comes back unchanged
  // apart from its whitespace.
  if (cut.size() < one_line.size()) out += "\xE2\x80\xA6";  // …
  return out;
}

bool is_context_full(std::string_view message, std::string_view code) {
  // A plain, case-sensitive substring search of both the message and the code; a match in either
  // one is enough.
  for (const std::string_view words :
       {"exceeds the available context size", "larger than the max context size", "context_length_exceeded",
        "maximum context length", "exceed_context_size"}) {
    if (message.find(words) != std::string_view::npos || code.find(words) != std::string_view::npos) return true;
  }
  return false;
}

std::string error_message_of(std::string_view body) {
  // Parses without exceptions, so a body that is not JSON falls through to the raw excerpt below.
  const json j = json::parse(body, nullptr, false);
  if (!j.is_discarded()) {
    if (const json* e = member(j, "error")) return message_of(*e);
    if (const json* m = member(j, "message"); m && m->is_string()) return excerpt(m->get<std::string>(), 300);
  }
  // Also reached for valid JSON that has neither an "error" nor a string "message", and the
  // excerpt is then shorter, at 120 characters.
  return excerpt(body, 120);
}

void decode_chunk(std::string_view text, std::vector<StreamEvent>& out) {
  using K = StreamEvent::Kind;
  // Events come out in a fixed order: reasoning, content, tool-call pieces, finish, usage, then
  // done for a whole reply. Any malformed field stops the chunk with the events pushed so far plus
  // one malformed event.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    out.push_back({K::malformed, excerpt(text), {}});
    return;
  }
  // An "error" member makes the chunk a single error event; nothing else in it is read.
  if (const json* e = member(j, "error")) {
    out.push_back({K::error, message_of(*e), {}});
    return;
  }
  bool whole_reply = false;
  // A chunk without "choices", such as a final usage-only chunk, still reaches the usage step
  // below. Only the first choice is ever read.
  if (const json* choices = member(j, "choices")) {
    if (!choices->is_array()) {
      out.push_back({K::malformed, excerpt(text), {}});
      return;
    }
    if (!choices->empty()) {
      const json& choice = choices->front();
      const json* delta = member(choice, "delta");
      // Having no "delta" but a "message" marks a whole reply; that decides whether tool-call
      // arguments may be objects and whether a done event ends the chunk.
      if (delta == nullptr) {
        delta = member(choice, "message");
        whole_reply = delta != nullptr;
      }
      if (delta != nullptr) {
        if (!delta->is_object()) {
          out.push_back({K::malformed, excerpt(text), {}});
          return;
        }
        // "reasoning_content" is checked first, and the first non-empty string wins. An empty one
        // falls through to "reasoning", while a non-string in either is malformed.
        for (const char* name : {"reasoning_content", "reasoning"}) {
          const json* r = member(*delta, name);
          if (r == nullptr) continue;
          if (!r->is_string()) {
            out.push_back({K::malformed, excerpt(text), {}});
            return;
          }
          if (!r->get_ref<const std::string&>().empty()) {
            out.push_back({K::reasoning, r->get<std::string>(), {}});
            break;
          }
        }
        if (const json* c = member(*delta, "content")) {
          if (!c->is_string()) {
            out.push_back({K::malformed, excerpt(text), {}});
            return;
          }
          if (!c->get_ref<const std::string&>().empty()) out.push_back({K::content, c->get<std::string>(), {}});
        }
        if (const json* calls = member(*delta, "tool_calls")) {
          if (!decode_tool_calls(*calls, whole_reply, out)) {
            out.push_back({K::malformed, excerpt(text), {}});
            return;
          }
        }
      }
      // A non-string finish reason, such as the null sent on mid-stream chunks, is ignored rather
      // than called malformed.
      if (const json* f = member(choice, "finish_reason"); f && f->is_string()) {
        out.push_back({K::finish, f->get<std::string>(), {}});
      }
    }
  }
  Usage usage;
  bool has_usage = false;
  if (const json* u = member(j, "usage"); u && u->is_object()) {
    usage.prompt_tokens = count_of(member(*u, "prompt_tokens"));
    usage.completion_tokens = count_of(member(*u, "completion_tokens"));
    has_usage = true;
  }
  // llama-server's "timings" supply the speed and fill in either count that "usage" left at -1. A
  // usage event is emitted even if every figure stays unreported.
  if (const json* t = member(j, "timings"); t && t->is_object()) {
    if (const json* s = member(*t, "predicted_per_second"); s && s->is_number()) {
      usage.tokens_per_second = std::max(0.0, s->get<double>());
    }
    if (usage.completion_tokens < 0) usage.completion_tokens = count_of(member(*t, "predicted_n"));
    if (usage.prompt_tokens < 0) usage.prompt_tokens = count_of(member(*t, "prompt_n"));
    has_usage = true;
  }
  if (has_usage) out.push_back({K::usage, {}, usage});
  if (whole_reply) out.push_back({K::done, {}, {}});
}

// --- server-sent events ----------------------------------------------------------

void StreamDecoder::feed(std::string_view bytes, std::vector<StreamEvent>& out) {
  std::size_t i = 0;
  // A chunk that ended in CR leaves skip_lf_ set; if this chunk starts with LF, that LF belongs to
  // the same CRLF and is skipped instead of being read as a blank line.
  if (skip_lf_ && !bytes.empty() && bytes.front() == '\n') i = 1;
  skip_lf_ = false;
  while (i < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", i);
    // The bytes have no line end yet, so they wait in buffer_. A buffered line past kMaxLine is
    // reported as malformed and dropped, and whatever follows it then reads as a new line.
    if (end == std::string_view::npos) {
      buffer_.append(bytes.substr(i));
      if (buffer_.size() > kMaxLine) {
        out.push_back({StreamEvent::Kind::malformed, excerpt(buffer_), {}});
        buffer_.clear();
      }
      return;
    }
    // When nothing is buffered, the line is handed over in place without a copy.
    if (buffer_.empty()) {
      line(bytes.substr(i, end - i), out);
    } else {
      buffer_.append(bytes.substr(i, end - i));
      // Moves the buffer out and clears it, so buffer_ is known to be empty before line() runs and
      // dispatches.
      const std::string whole = std::move(buffer_);
      buffer_.clear();
      line(whole, out);
    }
    i = end + 1;
    // A CR ends a line on its own, and an LF right after it is consumed too. For example, "data:
    // x\r" then "\n\n" sets skip_lf_, skips the first LF of the next chunk, and the second LF then
    // dispatches the event.
    if (bytes[end] == '\r') {
      if (i < bytes.size() && bytes[i] == '\n') ++i;
      else if (i == bytes.size()) skip_lf_ = true;
    }
  }
}

void StreamDecoder::finish(std::vector<StreamEvent>& out) {
  // A last line with no line end is still processed, and the event is then dispatched even without
  // a closing blank line.
  if (!buffer_.empty()) {
    const std::string last = std::move(buffer_);
    buffer_.clear();
    line(last, out);
  }
  dispatch(out);
}

void StreamDecoder::line(std::string_view text, std::vector<StreamEvent>& out) {
  // Per the event-stream rules, a blank line dispatches the pending event. The field name runs up
  // to the first colon, a line with no colon is a field with an empty value, and one leading space
  // of the value is dropped.
  if (text.empty()) return dispatch(out);
  if (text.front() == ':') return;  // comment (keep-alive)
  const std::size_t colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    data_.emplace_back(value);
  } else if (field == "error") {
    error_.assign(value);
    has_error_ = true;
  } else if (field == "event") {
    // Only "event: error" has an effect; every other event name is ignored.
    if (value == "error") has_error_ = true;
  } else if (field != "id" && field != "retry") {
    // Not an event-stream line at all (a stray body, a broken proxy).
    out.push_back({StreamEvent::Kind::malformed, excerpt(text), {}});
  }
}

void StreamDecoder::dispatch(std::vector<StreamEvent>& out) {
  // The data lines are moved out and cleared first, so the state is empty for the next event
  // whichever branch returns.
  std::vector<std::string> data = std::move(data_);
  data_.clear();
  if (has_error_) {
    has_error_ = false;
    std::string body = std::move(error_);
    error_.clear();
    // The error body is the "error:" field's text followed by the data lines, joined with
    // newlines; "unknown error" is used only when both are empty.
    for (const auto& d : data) body += body.empty() ? d : "\n" + d;
    out.push_back({StreamEvent::Kind::error, body.empty() ? "unknown error" : error_message_of(body), {}});
    return;
  }
  // Consecutive blank lines, or an event with only id or retry fields, dispatch nothing.
  if (data.empty()) return;
  std::string joined = data.front();
  for (std::size_t k = 1; k < data.size(); ++k) (joined += '\n') += data[k];
  // The end marker is recognised only when it is the entire payload.
  if (joined == "[DONE]") {
    out.push_back({StreamEvent::Kind::done, {}, {}});
    return;
  }
  std::vector<StreamEvent> decoded;
  decode_chunk(joined, decoded);
  // If the joined payload fails, each data line is decoded on its own. For example, "data: {a}"
  // and "data: {b}" with no blank line between them join to "{a}\n{b}", which is not JSON, but
  // each line decodes. This relies on decode_chunk always ending a failure with a malformed event.
  const bool failed = !decoded.empty() && decoded.back().kind == StreamEvent::Kind::malformed;
  if (failed && data.size() > 1) {
    // Some servers leave out the blank line between events.
    decoded.clear();
    for (const auto& d : data) {
      if (d == "[DONE]") decoded.push_back({StreamEvent::Kind::done, {}, {}});
      else decode_chunk(d, decoded);
    }
  }
  for (auto& e : decoded) out.push_back(std::move(e));
}

// --- transport -------------------------------------------------------------------

namespace {

// The state the two libcurl callbacks share during one transfer. on_events points at the caller's
// function, which lives for the whole of stream_chat.
struct Transfer {
  CURL* curl = nullptr;
  const std::function<void(std::vector<StreamEvent>)>* on_events = nullptr;
  StreamDecoder decoder;
  bool checked = false;
  long status = 0;
  bool whole_json = false;
  std::string body;  // an error body, or a whole-JSON reply
  std::string content_type;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Called once per header line. The name is matched case-insensitively, and the lowercased value
  // keeps its leading space and line end, which the substring search in on_body tolerates.
  const std::string_view line(data, size * count);
  constexpr std::string_view kName = "content-type:";
  if (line.size() > kName.size()) {
    std::string head(line.substr(0, kName.size()));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head == kName) {
      std::string value(line.substr(kName.size()));
      std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
      t->content_type = value;
    }
  }
  // Returning anything other than the full size would make libcurl abort the transfer.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The status and content type are read once, at the first body bytes, and they fix how the rest
  // of the body is handled.
  if (!t->checked) {
    t->checked = true;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    t->whole_json = t->content_type.find("application/json") != std::string::npos;
  }
  const std::string_view bytes(data, n);
  if (t->status != 200 || t->whole_json) {
    // An error body or a whole-JSON reply is only collected, up to kMaxBody. Bytes beyond that are
    // dropped but still acknowledged, so the transfer runs to its end.
    if (t->body.size() < kMaxBody) t->body.append(bytes.substr(0, kMaxBody - t->body.size()));
    return n;
  }
  std::vector<StreamEvent> events;
  // Otherwise the bytes go through the event decoder, and each batch of completed events is handed
  // on at once, on the worker thread.
  t->decoder.feed(bytes, events);
  if (!events.empty()) (*t->on_events)(std::move(events));
  return n;
}

}  // namespace

StreamOutcome stream_chat(const ChatRequest& request, const std::function<bool()>& cancelled_by,
                          const std::function<void(std::vector<StreamEvent>)>& on_events,
                          const StreamOptions& options) {
  vesk::host::ensure_curl_initialised();
  StreamOutcome outcome;
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), &curl_easy_cleanup);
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!easy || !multi) {
    outcome.kind = StreamOutcome::Kind::failed;
    outcome.error = "cannot create an HTTP request";
    return outcome;
  }
  const std::string body = chat_request_body(request);
  Transfer t;
  t.curl = easy.get();
  t.on_events = &on_events;
  // libcurl writes its error text into this buffer, and neither it nor `body` may end before the
  // transfer does; both are locals of this function.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout * 1000));
  // With a limit of one byte per second for LOW_SPEED_TIME seconds, libcurl ends a transfer that
  // stays idle that long. For example, a stream gets 180 s, and a request without "stream" gets
  // max(180, 900) = 900 s, never under 1 s.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A whole reply sends nothing until the model has finished writing it.
  const double idle = request.stream ? options.idle_timeout : std::max(options.idle_timeout, options.whole_reply_timeout);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(idle)));
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, &curl_slist_free_all);
  // curl_slist_append returns the list's new head, so the pointer is released into the call and
  // the result is taken back; the list is freed when the function returns.
  headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
  headers.reset(curl_slist_append(headers.release(),
                                  request.stream ? "Accept: text/event-stream" : "Accept: application/json"));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_multi_add_handle(multi.get(), c);

  // With the default 0.05 s, each wait is at most 50 ms, never less than 1 ms.
  const int poll_ms = std::max(1, static_cast<int>(options.poll_interval * 1000));
  int running = 1;
  bool cancelled = false;
  // Cancellation is checked before every perform step, and poll blocks for at most poll_ms, so a
  // cancel is seen within about one interval. A multi-interface error ends the loop, and its
  // outcome is read below.
  while (running > 0) {
    if (cancelled_by()) {
      cancelled = true;
      break;
    }
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, poll_ms, nullptr);
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  // Takes the transfer's own result code; it stays CURLE_OK if no completion message was queued.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), c);
  // Checking again after the loop means a cancel that arrives as the transfer finishes still
  // reports cancelled, and no final events are delivered.
  if (cancelled || cancelled_by()) {
    outcome.kind = StreamOutcome::Kind::cancelled;
    return outcome;
  }
  // Reads the status when no body ever arrived, as for an error answer with an empty body.
  if (!t.checked) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  outcome.status = t.status;
  // Status 0 means no answer was read, so it is handled as a transport failure below. For an error
  // status, error_code takes the first string among the error's "code" and "type", cut to 60
  // characters.
  if (t.status != 0 && t.status != 200) {
    outcome.kind = StreamOutcome::Kind::http_error;
    outcome.error = t.body.empty() ? std::string() : error_message_of(t.body);
    const json j = json::parse(t.body, nullptr, false);
    if (const json* e = j.is_discarded() ? nullptr : member(j, "error")) {
      for (const char* name : {"code", "type"}) {
        const json* code = member(*e, name);
        if (code && code->is_string()) {
          outcome.error_code = excerpt(code->get<std::string>(), 60);
          break;
        }
      }
    }
    return outcome;
  }
  // A transfer cut short leaves half an event behind: that is the failure
  // below, not a malformed event.
  std::vector<StreamEvent> events;
  // The remainder is decoded only after a clean finish; after a transport failure, half an event
  // is left unread.
  if (rc == CURLE_OK && t.whole_json) {
    if (!t.body.empty()) decode_chunk(t.body, events);
  } else if (rc == CURLE_OK) {
    t.decoder.finish(events);
  }
  if (!events.empty()) on_events(std::move(events));
  if (rc != CURLE_OK) {
    outcome.kind = StreamOutcome::Kind::failed;
    // Prefers libcurl's detailed buffer text over the generic text for the code, with trailing
    // newlines and spaces trimmed.
    outcome.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    while (!outcome.error.empty() && (outcome.error.back() == '\n' || outcome.error.back() == ' ')) {
      outcome.error.pop_back();
    }
  }
  // A 200 answer with a clean finish leaves the kind at completed; the events already delivered
  // say how the reply itself ended.
  return outcome;
}

}  // namespace app
