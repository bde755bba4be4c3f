// The chat endpoint's stream, decoded: what llama-server and Ollama send,
// split anywhere, and the ways a stream goes wrong.
#include "app/chat/chat_stream.hpp"

#include <gtest/gtest.h>

#include "app/agent/tool_calls.hpp"

#include <nlohmann/json.hpp>

namespace {

using app::StreamEvent;
using K = StreamEvent::Kind;

// Feeds the whole body in a single call and then calls finish, so an event with no blank line
// after it still comes out, as the LastEventWithoutBlankLine case expects.
std::vector<StreamEvent> decode(std::string_view body) {
  app::StreamDecoder d;
  std::vector<StreamEvent> out;
  d.feed(body, out);
  d.finish(out);
  return out;
}

// Builds an event with empty usage; usage() builds one with no text, and its rate defaults to 0
// for streams that carry no timings.
StreamEvent ev(K kind, std::string text = {}) { return {kind, std::move(text), {}}; }
StreamEvent usage(long in, long out, double tps = 0) { return {K::usage, {}, {in, out, tps}}; }

// Renders each event as kind number, text and token counts on its own line, so a failing
// comparison prints a readable list; the rate is left out, which is why exact checks also compare
// the events themselves.
std::string describe(const std::vector<StreamEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    s += std::to_string(static_cast<int>(e.kind)) + ":" + e.text + ":" + std::to_string(e.usage.prompt_tokens) + "/" +
         std::to_string(e.usage.completion_tokens) + "\n";
  }
  return s;
}

// What llama-server sends for a reasoning model, with CRLF line ends, a
// keep-alive comment, the role-only first chunk and usage with timings.
const std::string kLlamaStream =
    ": keep-alive\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null}}]}\r\n\r\n"
    "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"Let me think\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"Hé\\nllo\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\r\n\r\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":34},"
    "\"timings\":{\"predicted_per_second\":41.5}}\r\n\r\n"
    "data: [DONE]\r\n\r\n";

// The keep-alive comment and the role-only chunk give no events, CRLF line ends act like LF, and
// the escaped newline inside the content comes out as a real newline; comparing the events
// directly also checks the 41.5 rate, which describe() drops.
TEST(StreamDecoder, LlamaServerStream) {
  const std::vector<StreamEvent> want = {ev(K::reasoning, "Let me think"), ev(K::content, "Hé\nllo"),
                                         ev(K::finish, "stop"), usage(12, 34, 41.5), ev(K::done)};
  EXPECT_EQ(describe(decode(kLlamaStream)), describe(want));
  EXPECT_EQ(decode(kLlamaStream), want);
}

// Cuts the stream into three pieces at every first offset and at every seventh second offset after
// it; pieces may be empty, for example when a equals b or b is the size, and every split must give
// exactly the events of the whole stream.
TEST(StreamDecoder, SplitAnywhereGivesTheSameEvents) {
  const auto whole = decode(kLlamaStream);
  for (std::size_t a = 0; a <= kLlamaStream.size(); ++a) {
    for (std::size_t b = a; b <= kLlamaStream.size(); b += 7) {
      app::StreamDecoder d;
      std::vector<StreamEvent> out;
      d.feed(std::string_view(kLlamaStream).substr(0, a), out);
      d.feed(std::string_view(kLlamaStream).substr(a, b - a), out);
      d.feed(std::string_view(kLlamaStream).substr(b), out);
      d.finish(out);
      ASSERT_EQ(out, whole) << "split at " << a << " and " << b;
    }
  }
}

// The name becomes the test name through the lambda at the end of the instantiation, so it has to
// be a valid gtest name with no spaces.
struct Case {
  const char* name;
  std::string body;
  std::vector<StreamEvent> want;
};

class StreamDecoderCases : public ::testing::TestWithParam<Case> {};

// Only describe() output is compared, so these cases check kind, text and token counts but not the
// rate.
TEST_P(StreamDecoderCases, Decodes) {
  const auto& c = GetParam();
  EXPECT_EQ(describe(decode(c.body)), describe(c.want));
}

// For malformed data lines the expected text is the payload after "data: ", while a stray line
// with no field keeps the whole line; usage without timings gets a rate of 0.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamDecoderCases,
    ::testing::Values(
        Case{"OllamaReasoningField",
             "data: {\"choices\":[{\"delta\":{\"reasoning\":\"hmm\",\"content\":\"\"}}]}\n\n",
             {ev(K::reasoning, "hmm")}},
        Case{"BareCarriageReturns", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\rdata: [DONE]\r\r",
             {ev(K::content, "a"), ev(K::done)}},
        Case{"NoBlankLineBetweenEvents",
             "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"
             "data: [DONE]\n",
             {ev(K::content, "a"), ev(K::content, "b"), ev(K::done)}},
        Case{"LastEventWithoutBlankLine", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}",
             {ev(K::content, "a")}},
        Case{"LlamaErrorField", "error: {\"code\":500,\"message\":\"context overflow\"}\n\n",
             {ev(K::error, "context overflow")}},
        Case{"ErrorObjectInData", "data: {\"error\":{\"message\":\"out of memory\"}}\n\n",
             {ev(K::error, "out of memory")}},
        Case{"ErrorEventType", "event: error\ndata: {\"message\":\"boom\"}\n\n", {ev(K::error, "boom")}},
        Case{"DataNotJson", "data: {\"choices\":[{\"delta\n\n", {ev(K::malformed, "{\"choices\":[{\"delta")}},
        Case{"ChoicesNotAList", "data: {\"choices\":7}\n\n", {ev(K::malformed, "{\"choices\":7}")}},
        Case{"ContentNotText", "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n\n",
             {ev(K::malformed, "{\"choices\":[{\"delta\":{\"content\":5}}]}")}},
        Case{"StrayLine", "<html>oops</html>\n\n", {ev(K::malformed, "<html>oops</html>")}},
        Case{"UsageWithoutTimings", "data: {\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4}}\n\n",
             {usage(3, 4)}}),
    [](const auto& p) { return std::string(p.param.name); });

// A non-streamed reply carries "message" instead of "delta"; it has no [DONE] marker of its own,
// yet the expected list still ends with a done event.
TEST(StreamDecoder, WholeJsonReplyDecodesAsOneChunk) {
  std::vector<StreamEvent> out;
  app::decode_chunk(
      R"({"choices":[{"message":{"role":"assistant","reasoning_content":"r","content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":2}})",
      out);
  EXPECT_EQ(out, (std::vector<StreamEvent>{ev(K::reasoning, "r"), ev(K::content, "hi"), ev(K::finish, "stop"),
                                           usage(1, 2), ev(K::done)}));
}

// Six MiB of 'x' with no line end at all; at least one event must come out, and the first must be
// malformed, so the decoder cannot keep buffering the line forever.
TEST(StreamDecoder, EndlessLineIsMalformedNotUnboundedMemory) {
  app::StreamDecoder d;
  std::vector<StreamEvent> out;
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 6; ++i) d.feed(chunk, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().kind, K::malformed);
}

// Checks both values of thinking; the lone 0xFF byte in the last message must become U+FFFD
// instead of making the JSON writer throw.
TEST(ChatRequestBody, StreamsAsksForUsageAndSetsThinking) {
  for (const bool thinking : {false, true}) {
    SCOPED_TRACE(thinking);
    app::ChatRequest r;
    r.model = "m";
    r.messages = {{"user", "a"}, {"assistant", "b"}, {"user", "c\xff"}};
    r.enable_thinking = thinking;
    const auto j = nlohmann::json::parse(app::chat_request_body(r));
    EXPECT_EQ(j["stream"], true);
    EXPECT_EQ(j["stream_options"]["include_usage"], true);
    EXPECT_EQ(j["chat_template_kwargs"]["enable_thinking"], thinking);
    EXPECT_EQ(j["model"], "m");
    ASSERT_EQ(j["messages"].size(), 3u);
    EXPECT_EQ(j["messages"][1]["role"], "assistant");
    EXPECT_EQ(j["messages"][2]["content"], "c\xEF\xBF\xBD");  // invalid byte replaced, not an exception
  }
  // Repeated trailing slashes on the base URL are dropped before the path is added, so the result
  // has a single slash.
  EXPECT_EQ(app::chat_completions_url("http://127.0.0.1:8081//"), "http://127.0.0.1:8081/v1/chat/completions");
}

// The message may come from a nested error object, from a plain error string, or from a raw body;
// newlines in a raw body turn into spaces, and excerpt cuts 70 characters to 60 and appends an
// ellipsis.
TEST(ErrorMessage, ServerMessageOrExcerpt) {
  EXPECT_EQ(app::error_message_of(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"),
            "Loading model");
  EXPECT_EQ(app::error_message_of(R"({"error":"model not found"})"), "model not found");
  EXPECT_EQ(app::error_message_of("Bad\ngateway"), "Bad gateway");
  EXPECT_EQ(app::excerpt(std::string(70, 'a'), 60), std::string(60, 'a') + "…");
}

// --- tool calls ----------------------------------------------------------------------

namespace tool_calls {

using app::ToolCall;

// Two calls as llama-server streams them: the id and name first, the
// arguments in pieces; a third call's pieces interleave with the second's.
const std::string kToolStream =
    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"On it.\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
    "\"function\":{\"name\":\"read_file\",\"arguments\":\"\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"path\\\":\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\"é.txt\\\"}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_\",\"function\":{\"name\":\"gr\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":2,\"id\":\"call_3\",\"function\":{\"name\":\"bash\","
    "\"arguments\":\"{}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"2\",\"function\":{\"name\":\"ep\","
    "\"arguments\":\"{\\\"pattern\\\":\\\"x\\\"}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
    "data: [DONE]\n\n";

// The second call's id "call_" + "2" and name "gr" + "ep" arrive in two pieces at index 1, with
// index 2's call in between; the merger must join them by index rather than by arrival order.
const std::vector<ToolCall> kWant = {{"call_1", "read_file", "{\"path\":\"é.txt\"}"},
                                     {"call_2", "grep", "{\"pattern\":\"x\"}"},
                                     {"call_3", "bash", "{}"}};

// Passes only tool_call events to the merger; when finish is given, it gets the text of the last
// finish event.
std::vector<ToolCall> merged(const std::vector<StreamEvent>& events, std::string* finish = nullptr) {
  app::agent::ToolCallMerger m;
  for (const auto& e : events) {
    if (e.kind == K::tool_call) m.add(e);
    if (finish && e.kind == K::finish) *finish = e.text;
  }
  return m.calls();
}

// For each a, the bytes up to a go in one at a time and the rest goes in one feed, so splits land
// inside escapes, inside the two-byte é and between JSON tokens.
TEST(StreamDecoderToolCalls, PiecesSplitAtEveryByteMergeToTheSameCalls) {
  std::string finish;
  EXPECT_EQ(merged(decode(kToolStream), &finish), kWant);
  EXPECT_EQ(finish, "tool_calls");
  for (std::size_t a = 0; a <= kToolStream.size(); ++a) {
    app::StreamDecoder d;
    std::vector<StreamEvent> out;
    for (std::size_t i = 0; i < kToolStream.size(); ++i) {
      // Every byte on its own up to `a`, the rest in one piece.
      if (i < a) d.feed(std::string_view(kToolStream).substr(i, 1), out);
      else {
        d.feed(std::string_view(kToolStream).substr(i), out);
        break;
      }
    }
    d.finish(out);
    ASSERT_EQ(merged(out), kWant) << "bytes one by one up to " << a;
  }
}

// The second call's arguments arrive as a JSON object; with a single key, its compact dump equals
// the string that the streamed version builds.
TEST(StreamDecoderToolCalls, WholeReplyGivesTheSameCalls) {
  std::vector<StreamEvent> out;
  app::decode_chunk(R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[
      {"id":"call_1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"é.txt\"}"}},
      {"id":"call_2","type":"function","function":{"name":"grep","arguments":{"pattern":"x"}}},
      {"id":"call_3","type":"function","function":{"name":"bash","arguments":"{}"}}]},
      "finish_reason":"tool_calls"}]})",
                    out);
  EXPECT_EQ(merged(out), kWant) << "an arguments object (some servers) is taken as its JSON text";
  EXPECT_EQ(out.back().kind, K::done);
}

// Each body breaks one rule: tool_calls is not a list, the index is negative, the arguments are a
// number, or the name is an array. Each must give one malformed event and no partial call.
TEST(StreamDecoderToolCalls, CallsThatAreNotCallsAreMalformed) {
  for (const char* body : {R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})",
                           R"({"choices":[{"delta":{"tool_calls":[{"index":-1,"id":"a"}]}}]})",
                           R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":7}}]}}]})",
                           R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":["x"]}}]}}]})"}) {
    SCOPED_TRACE(body);
    std::vector<StreamEvent> out;
    app::decode_chunk(body, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, K::malformed);
  }
}

// The assistant message has empty content and one call, and the tool message carries the call id;
// with stream off, neither stream key may appear.
TEST(ChatRequestBody, CarriesToolsAndTheMessagesOfACall) {
  app::ChatRequest r;
  r.model = "m";
  r.tools = R"([{"type":"function","function":{"name":"echo","description":"d","parameters":{"type":"object"}}}])";
  r.messages = {{"user", "go"},
                {"assistant", "", {{"call_1", "echo", "{\"text\":\"a\"}"}}, {}},
                {"tool", "a", {}, "call_1"}};
  for (const bool stream : {true, false}) {
    SCOPED_TRACE(stream);
    r.stream = stream;
    const auto j = nlohmann::json::parse(app::chat_request_body(r));
    EXPECT_EQ(j["tools"], nlohmann::json::parse(r.tools));
    EXPECT_EQ(j["tool_choice"], "auto");
    EXPECT_EQ(j.contains("stream"), stream);
    EXPECT_EQ(j.contains("stream_options"), stream);
    EXPECT_EQ(j["messages"][1], nlohmann::json::parse(R"({"role":"assistant","content":"","tool_calls":[
        {"id":"call_1","type":"function","function":{"name":"echo","arguments":"{\"text\":\"a\"}"}}]})"));
    EXPECT_EQ(j["messages"][2], nlohmann::json::parse(R"({"role":"tool","content":"a","tool_call_id":"call_1"})"));
  }
  // With no tools text, both tools and tool_choice must be left out, not sent as empty values.
  r.tools.clear();
  const auto plain = nlohmann::json::parse(app::chat_request_body(r));
  EXPECT_FALSE(plain.contains("tools"));
  EXPECT_FALSE(plain.contains("tool_choice"));
}

// Any bytes in any field make a body a strict JSON reader takes, holding
// the text unchanged where it was UTF-8 and U+FFFD for each stray byte.
TEST(ChatRequestBody, AnyBytesRoundTrip) {
  // atoms and expect are parallel, so one pick index adds matching parts to the input and the
  // expected output; '\0' is built with std::string because a "\0" literal would be empty.
  const std::vector<std::string> atoms = {"a", "Z", " ", "\"", "\\", "/", "\n", "\r", "\t", std::string(1, '\0'),
                                          "\x01", "\x1b", "\x7f", "é", "€", "😀", "\xEF\xBF\xBD", "\xff", "\xc3",
                                          "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf"};
  // Atoms that are not valid UTF-8 map to one U+FFFD per byte in this table, so a three-byte atom
  // gives three replacement characters and a two-byte one gives two.
  const std::vector<std::string> expect = {"a", "Z", " ", "\"", "\\", "/", "\n", "\r", "\t", std::string(1, '\0'),
                                           "\x01", "\x1b", "\x7f", "é", "€", "😀", "\xEF\xBF\xBD", "\xEF\xBF\xBD",
                                           "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                                           "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"};
  // A linear congruential generator with a fixed seed repeats the same 300 inputs on every run;
  // shifting out the low 8 bits drops the bits with the shortest cycles.
  std::uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int round = 0; round < 300; ++round) {
    std::string in, want;
    // n ranges over 0 to 11, so some rounds test empty strings in every field.
    const int n = static_cast<int>(next() % 12);
    for (int k = 0; k < n; ++k) {
      const std::size_t pick = next() % atoms.size();
      in += atoms[pick];
      want += expect[pick];
    }
    app::ChatRequest r;
    r.model = in;
    // The same bytes go into every string field the body writes: model, content, call id, name,
    // arguments and tool_call_id.
    r.messages = {{"user", in}, {"assistant", in, {{in, in, in}}, {}}, {"tool", in, {}, in}};
    const std::string body = app::chat_request_body(r);
    // With exceptions off, bad JSON yields a discarded value instead of a throw, so the assertion
    // can print the input and the body that failed.
    const auto j = nlohmann::json::parse(body, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << ::testing::PrintToString(in) << "\n" << body;
    EXPECT_EQ(j["model"], want);
    EXPECT_EQ(j["messages"][0]["content"], want);
    const auto& call = j["messages"][1]["tool_calls"][0];
    EXPECT_EQ(call["id"], want);
    EXPECT_EQ(call["function"]["name"], want);
    EXPECT_EQ(call["function"]["arguments"], want);
    EXPECT_EQ(j["messages"][2]["tool_call_id"], want);
  }
}

// A context-full error is recognised from the wording of either server message, or from the error
// type alone; a different type with unrelated text does not count.
TEST(ContextFull, KnowsTheServersWords) {
  EXPECT_TRUE(app::is_context_full(
      "the request exceeds the available context size. try increasing the context size or enable context shift"));
  EXPECT_TRUE(app::is_context_full("input is larger than the max context size. skipping"));
  EXPECT_TRUE(app::is_context_full("Please shorten it.", "context_length_exceeded"));
  EXPECT_FALSE(app::is_context_full("Loading model", "unavailable_error"));
}

}  // namespace tool_calls

}  // namespace
