// The chat endpoint's stream, decoded: what llama-server and Ollama send,
// split anywhere, and the ways a stream goes wrong.
#include "app/chat/chat_stream.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using app::StreamEvent;
using K = StreamEvent::Kind;

std::vector<StreamEvent> decode(std::string_view body) {
  app::StreamDecoder d;
  std::vector<StreamEvent> out;
  d.feed(body, out);
  d.finish(out);
  return out;
}

StreamEvent ev(K kind, std::string text = {}) { return {kind, std::move(text), {}}; }
StreamEvent usage(long in, long out, double tps = 0) { return {K::usage, {}, {in, out, tps}}; }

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

TEST(StreamDecoder, LlamaServerStream) {
  const std::vector<StreamEvent> want = {ev(K::reasoning, "Let me think"), ev(K::content, "Hé\nllo"),
                                         ev(K::finish, "stop"), usage(12, 34, 41.5), ev(K::done)};
  EXPECT_EQ(describe(decode(kLlamaStream)), describe(want));
  EXPECT_EQ(decode(kLlamaStream), want);
}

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

struct Case {
  const char* name;
  std::string body;
  std::vector<StreamEvent> want;
};

class StreamDecoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(StreamDecoderCases, Decodes) {
  const auto& c = GetParam();
  EXPECT_EQ(describe(decode(c.body)), describe(c.want));
}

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

TEST(StreamDecoder, WholeJsonReplyDecodesAsOneChunk) {
  std::vector<StreamEvent> out;
  app::decode_chunk(
      R"({"choices":[{"message":{"role":"assistant","reasoning_content":"r","content":"hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":2}})",
      out);
  EXPECT_EQ(out, (std::vector<StreamEvent>{ev(K::reasoning, "r"), ev(K::content, "hi"), ev(K::finish, "stop"),
                                           usage(1, 2), ev(K::done)}));
}

TEST(StreamDecoder, EndlessLineIsMalformedNotUnboundedMemory) {
  app::StreamDecoder d;
  std::vector<StreamEvent> out;
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 6; ++i) d.feed(chunk, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().kind, K::malformed);
}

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
  EXPECT_EQ(app::chat_completions_url("http://127.0.0.1:8081//"), "http://127.0.0.1:8081/v1/chat/completions");
}

TEST(ErrorMessage, ServerMessageOrExcerpt) {
  EXPECT_EQ(app::error_message_of(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"),
            "Loading model");
  EXPECT_EQ(app::error_message_of(R"({"error":"model not found"})"), "model not found");
  EXPECT_EQ(app::error_message_of("Bad\ngateway"), "Bad gateway");
  EXPECT_EQ(app::excerpt(std::string(70, 'a'), 60), std::string(60, 'a') + "…");
}

}  // namespace
