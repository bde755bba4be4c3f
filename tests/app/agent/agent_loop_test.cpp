// The agent loop against a real HTTP server on 127.0.0.1 that plays
// scripted replies: tool calls however the server sends them, the
// server's refusals, bad arguments, approvals, Esc, the step limit, the
// result cap and a full context. Requests and tools run on workers, so
// every suite here meets the UI thread from other threads ("Threads").
#include <gtest/gtest.h>

#include "app/agent/agent_fixture.hpp"

namespace {

using nlohmann::json;
using qm_test::AgentThreads;
using qm_test::calls;
using qm_test::Reply;
using qm_test::text;

app::ToolCall call(std::string id, std::string name, std::string arguments) {
  return {std::move(id), std::move(name), std::move(arguments)};
}

// --- how the calls arrive ------------------------------------------------------------

struct Delivery {
  // Used as the test-name suffix through the generator at the instantiation.
  const char* name;
  std::size_t fragment;     // characters per piece of id, name and arguments (0: whole)
  bool refuses_stream;      // the server takes tools only without "stream"
};

class AgentDeliveryThreads : public qm_test::AgentThreads, public ::testing::WithParamInterface<Delivery> {};

// The same two-step turn, delivered four ways, gives the same transcript
// and the same conversation.
TEST_P(AgentDeliveryThreads, CallsRunInOrderAndTheirResultsGoBack) {
  // These are read only when a request arrives, so setting them before start is enough.
  fragment = GetParam().fragment;
  refusals.tools_with_stream = GetParam().refuses_stream;
  start();
  // The non-ASCII text, split at every code point in one delivery, checks that multi-byte
  // fragments are joined back whole.
  script({calls({call("call_a1", "echo", R"({"text":"héllo ✓"})"), call("call_b2", "echo", R"({"text":"two","times":2})")},
                "Let me look."),
          text("All done.")});
  send("go");
  ASSERT_TRUE(wait_idle());

  // Calls run one after another, each as start, done, then result. The summary's "40|10" is two
  // requests of 20 and 5 tokens each.
  EXPECT_EQ(tool_story(), (std::vector<std::string>{
                              "append_tool(echo|héllo ✓)",
                              "append_tool_done(echo|héllo ✓|echoed)",
                              "append_tool_result(héllo ✓)",
                              "append_tool(echo|two)",
                              "append_tool_done(echo|two|echoed)",
                              "append_tool_result(twotwo)",
                              "append_turn_summary(echo,echo|40|10|0)",
                          }));
  EXPECT_TRUE(log->has("finish_stream(All done.)"));

  auto sent = requests();
  // A refused stream costs one extra request: three in all, the first streamed and refused, the
  // others without "stream".
  if (GetParam().refuses_stream) {
    // The first try was refused; from then on no request streams.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["stream"], true);
    sent.erase(sent.begin());
    for (const auto& r : sent) EXPECT_FALSE(r.contains("stream")) << r.dump();
  } else {
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& r : sent) EXPECT_EQ(r["stream"], true);
  }
  // Every request offers the whole registry with tool_choice "auto" and begins with the system
  // message.
  for (const auto& r : sent) {
    EXPECT_EQ(r["tool_choice"], "auto");
    ASSERT_EQ(r["tools"].size(), registry->tools().size());
    EXPECT_EQ(r["tools"][0], json::parse(R"({"type":"function","function":{"name":"echo","description":"The test's echo tool.",
      "parameters":{"type":"object","properties":{"text":{"type":"string"},"times":{"type":"integer"}},"required":["text"]}}})"));
    EXPECT_EQ(r["messages"][0]["role"], "system");
  }
  const json& messages = sent[1]["messages"];
  // Five messages: system, user, the assistant message with both calls, then one tool result per
  // call in call order.
  ASSERT_EQ(messages.size(), 5u) << messages.dump();
  EXPECT_EQ(messages[1], json::parse(R"({"role":"user","content":"go"})"));
  EXPECT_EQ(messages[2], json::parse(R"({"role":"assistant","content":"Let me look.","tool_calls":[
      {"id":"call_a1","type":"function","function":{"name":"echo","arguments":"{\"text\":\"héllo ✓\"}"}},
      {"id":"call_b2","type":"function","function":{"name":"echo","arguments":"{\"text\":\"two\",\"times\":2}"}}]})"));
  EXPECT_EQ(messages[3], json::parse(R"({"role":"tool","tool_call_id":"call_a1","content":"héllo ✓"})"));
  EXPECT_EQ(messages[4], json::parse(R"({"role":"tool","tool_call_id":"call_b2","content":"twotwo"})"));

  // The next turn starts from the whole exchange, shaped as the session
  // learnt (a refused stream stays refused).
  send("again");
  ASSERT_TRUE(wait_idle());
  const auto next = requests().back();
  // Seven messages: the five above, the assistant's "All done.", and the new user message.
  EXPECT_EQ(next["messages"].size(), 7u);
  EXPECT_EQ(next["messages"][5], json::parse(R"({"role":"assistant","content":"All done."})"));
  EXPECT_EQ(next.contains("stream"), !GetParam().refuses_stream);
  EXPECT_TRUE(log->named("append_error(").empty()) << ::testing::PrintToString(log->calls);
}

INSTANTIATE_TEST_SUITE_P(Server, AgentDeliveryThreads,
                         ::testing::Values(Delivery{"StreamedWhole", 0, false},
                                           Delivery{"StreamedAtEveryCharacter", 1, false},
                                           Delivery{"StreamedInThrees", 3, false},
                                           Delivery{"WholeReplyAfterCannotUseToolsWithStream", 0, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Both refusals together mean the server supports tools in neither form, so the loop stops
// offering tools.
TEST_F(AgentThreads, ServerWithoutToolSupportSaysSoOnceAndChatsOnWithoutTools) {
  refusals.tools_with_stream = true;  // an older server checks the stream first, then --jinja
  refusals.tools = true;
  start();
  script({text("Plain answer.")});
  send("hi");
  ASSERT_TRUE(wait_idle());
  const auto infos = log->named("append_info(");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0].find("start llama-server with --jinja"), std::string::npos) << infos[0];
  EXPECT_TRUE(log->has("finish_stream(Plain answer.)"));
  EXPECT_TRUE(log->named("append_error(").empty());
  EXPECT_FALSE(loop->offers_tools());

  send("more");
  ASSERT_TRUE(wait_idle());
  // The notice about --jinja is given once a session, not once per turn.
  EXPECT_EQ(log->named("append_info(").size(), 1u) << "said once a session";
  const auto sent = requests();
  const json& last = sent.back();
  EXPECT_FALSE(last.contains("tools"));
  EXPECT_FALSE(last.contains("tool_choice"));
  EXPECT_EQ(last["stream"], true) << "without tools the reply streams again";
  // Without tools, the system message says so.
  EXPECT_NE(last["messages"][0]["content"].get<std::string>().find("You have no tools"), std::string::npos);
  EXPECT_EQ(log->named("append_turn_summary(").size(), 2u);
}

// --- what the model gets wrong --------------------------------------------------------

TEST_F(AgentThreads, BadCallsGoBackAsToolErrorsAndTheTurnGoesOn) {
  start();
  // Seven calls, each wrong in a different way except c6, which runs and fails, and c7, which
  // succeeds. Every one gets its own tool message, and the turn still continues to "Sorry.".
  script({calls({call("c1", "echo", R"({"text": "unterminated)"), call("c2", "echo", R"({"times": 2})"),
                 call("c3", "echo", R"({"text": 5})"), call("c4", "echo", R"(["text"])"),
                 call("c5", "nope", R"({})"), call("c6", "fail", ""), call("c7", "echo", R"({"text":"fine"})")}),
          text("Sorry.")});
  send("go");
  ASSERT_TRUE(wait_idle());
  const auto results = tool_messages(requests().at(1));
  ASSERT_EQ(results.size(), 7u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"c1", "not valid JSON"}, {"c2", "miss the required field \"text\""}, {"c3", "\"text\" must be of type string"},
      {"c4", "must be a JSON object"}, {"c5", "no tool named \"nope\""}, {"c6", "Error: it broke"}, {"c7", "fine"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(results[i].first, want[i].first);
    EXPECT_NE(results[i].second.find(want[i].second), std::string::npos) << results[i].second;
    // The first six results start with "Error: "; the last is the plain output.
    EXPECT_EQ(results[i].second.rfind("Error: ", 0) == 0, i < 6) << results[i].second;
  }
  EXPECT_EQ(log->named("append_tool_result(").size(), 7u);
  std::size_t errors = 0;
  // The size check keeps substr from starting before the beginning of a short record.
  for (const auto& c : log->named("append_tool_result(")) errors += c.size() > 6 && c.substr(c.size() - 7) == "|error)";
  EXPECT_EQ(errors, 6u);
  // Unparseable arguments are shown raw, marked "bad arguments".
  EXPECT_TRUE(log->has("append_tool_done(echo|{\"text\": \"unterminated|bad arguments)"));
  EXPECT_TRUE(log->named("append_error(").empty());
  EXPECT_EQ(log->named("append_turn_summary(").size(), 1u);
  EXPECT_TRUE(log->has("finish_stream(Sorry.)"));
}

// --- approvals and Esc -----------------------------------------------------------------

struct Answer {
  const char* name;
  const char* key;
  const char* tool_result;  // what the model is told
  bool turn_goes_on;
};

class AgentApprovalThreads : public qm_test::AgentThreads, public ::testing::WithParamInterface<Answer> {};

TEST_P(AgentApprovalThreads, KeyAnswersThePromptAndNothingReachesTheInput) {
  const auto& a = GetParam();
  start();
  // If the turn goes on, "Next." ends the first turn. Either way the k2 call answers the second
  // message.
  std::vector<Reply> replies{calls({call("k1", "ask", R"({"text":"rm build"})")})};
  if (a.turn_goes_on) replies.push_back(text("Next."));
  replies.push_back(calls({call("k2", "ask", R"({"text":"again"})")}));
  replies.push_back(text("Fine."));
  script(replies);
  send("go");
  ASSERT_TRUE(wait_for([&] { return chat->approval_pending(); }));
  EXPECT_TRUE(log->has("append_approval(ask|rm build)"));
  // The prompt shows the session-wide choice 3 in the status line.
  EXPECT_NE(status_text().find("3 allows ask for this session"), std::string::npos) << status_text();
  // While the prompt waits, typed keys and pastes go nowhere.
  pilot->feed("x");
  pilot->feed("\x1b[200~1\x1b[201~");
  pilot->press("4");
  EXPECT_EQ(chat->input().value(), "");
  EXPECT_TRUE(chat->approval_pending());

  // Answered as the terminal sends it: the key's bytes.
  if (std::string(a.key) == "escape") pilot->press("escape");
  else pilot->feed(a.key);
  EXPECT_FALSE(chat->approval_pending());
  EXPECT_EQ(chat->input().value(), "") << "the answering key is not typed";
  ASSERT_TRUE(wait_idle());
  // Conversation entries 0 to 2 are the user message, the assistant's call and the tool message
  // for k1.
  const auto conversation = chat->conversation();
  ASSERT_GE(conversation.size(), 3u);
  EXPECT_EQ(conversation[2].role, "tool");
  EXPECT_EQ(conversation[2].tool_call_id, "k1");
  EXPECT_EQ(conversation[2].content, a.tool_result);
  // Esc ends the turn, so only the other answers reach a turn summary.
  EXPECT_EQ(log->named("append_turn_summary(").size(), a.turn_goes_on ? 1u : 0u);
  const bool ran = std::string(a.tool_result) == "asked: rm build";
  EXPECT_EQ(log->has("append_tool_result(asked: rm build)"), ran);
  EXPECT_EQ(log->has("append_tool_done(ask|rm build|denied)"), !ran);

  // After the prompt, keys type again; a second call asks again unless 3
  // allowed the tool for the session.
  pilot->type("3");
  EXPECT_EQ(chat->input().value(), "3");
  pilot->press("ctrl+u");
  const bool always = std::string(a.key) == "3";
  EXPECT_EQ(status_text().find("ask allowed for this session") != std::string::npos, always) << status_text();
  send("second");
  // Waits for either a new prompt or the end of the turn, since with "3" no prompt comes.
  ASSERT_TRUE(wait_for([&] { return chat->approval_pending() || !chat->busy(); }));
  EXPECT_EQ(chat->approval_pending(), !always);
  if (!always) pilot->press("1");
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(log->has("append_tool_result(asked: again)"));
  EXPECT_EQ(log->named("append_approval(").size(), always ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AgentApprovalThreads,
    ::testing::Values(Answer{"OneAllows", "1", "asked: rm build", true},
                      Answer{"TwoDenies", "2", "The user denied this call; it was not run.", true},
                      Answer{"ThreeAllowsForTheSession", "3", "asked: rm build", true},
                      Answer{"EscapeStopsTheTurnAsADenial", "escape", "The user denied this call; it was not run.", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AgentThreads, CallReachingOutsideTheWorkspaceAsksFirst) {
  start();
  // Only the second path leaves the workspace. The first call runs before the prompt appears.
  script({calls({call("p1", "peek", R"({"path":"notes.txt"})"), call("p2", "peek", R"({"path":"../../etc/passwd"})")}),
          text("Done.")});
  send("go");
  ASSERT_TRUE(wait_for([&] { return chat->approval_pending(); }));
  EXPECT_TRUE(log->has("append_tool_result(peeked notes.txt)")) << "the call inside ran without asking";
  EXPECT_TRUE(log->has("append_approval(peek|../../etc/passwd)"));
  pilot->press("2");
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(log->has("append_tool_result(peeked ../../etc/passwd)"));
  // The denied call's tool message is the last one in the next request.
  EXPECT_EQ(tool_messages(requests().at(1)).back().second, "The user denied this call; it was not run.");
}

TEST_F(AgentThreads, EscapeWhileAToolRunsCancelsItAndEndsTheTurn) {
  start();
  // b2 and the later replies exist to prove that b2 never starts and that the next turn is still
  // answered.
  script({calls({call("b1", "block", "{}"), call("b2", "echo", R"({"text":"never"})")}),
          calls({call("e1", "echo", R"({"text":"later"})")}), text("Back.")});
  send("go");
  ASSERT_TRUE(wait_for([&] { return block->started.load(); }));
  EXPECT_TRUE(loop->tool_running());
  pilot->press("escape");
  // Esc frees the chat at once, before the blocked worker has noticed the cancel.
  EXPECT_FALSE(chat->busy()) << "Esc ends the turn at once";
  ASSERT_TRUE(wait_for([&] { return block->saw_cancel.load() && !loop->tool_running(); }));
  EXPECT_TRUE(log->has("append_tool_done(block||stopped)"));
  EXPECT_TRUE(log->has("append_info(Stopped.)"));
  // The stopped tool's own outcome is dropped; only the stop is recorded.
  EXPECT_FALSE(log->has("append_tool_result(ended by its token|error)")) << "a stopped call's outcome is dropped";
  EXPECT_FALSE(log->has("append_tool(echo|never)"));
  EXPECT_TRUE(log->named("append_turn_summary(").empty());
  EXPECT_EQ(requests().size(), 1u);

  // Nothing is lost: the next turn carries the calls with their ends.
  send("continue");
  ASSERT_TRUE(wait_idle());
  // The next request reports both ends: b1 as stopped by the user and b2 as never run.
  const auto results = tool_messages(requests().at(1));
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results[0], (std::pair<std::string, std::string>{"b1", "The user stopped this call."}));
  EXPECT_EQ(results[1], (std::pair<std::string, std::string>{"b2", "Not run: the user stopped the turn."}));
  EXPECT_TRUE(log->has("append_tool_result(later)"));
  EXPECT_EQ(log->named("append_turn_summary(").size(), 1u);
}

TEST_F(AgentThreads, EscapeWhileTheReplyStreamsKeepsNoHalfCall) {
  start();
  Reply held = calls({call("h1", "echo", R"({"text":"x"})")}, "Working on it");
  held.hold = true;
  script({held, text("Ok.")});
  send("go");
  // Waits until the server holds the stream and the transcript has shown some text, so Esc lands
  // mid-reply.
  ASSERT_TRUE(wait_for([&] { return server.holding() == 1 && !log->named("stream_token(").empty(); }));
  pilot->press("escape");
  EXPECT_FALSE(chat->busy());
  // Released after Esc, so the rest of the stream, including the call, arrives after the turn has
  // ended.
  server.release();
  ASSERT_TRUE(pilot->run_until_idle(true));
  EXPECT_TRUE(log->named("append_tool").empty());
  // Only the user message and the assistant message remain, with no call attached.
  ASSERT_EQ(chat->conversation().size(), 2u);
  EXPECT_TRUE(chat->conversation()[1].tool_calls.empty());
}

// --- limits -------------------------------------------------------------------------------

TEST_F(AgentThreads, StepLimitEndsARunawayTurnWithAnInfoLine) {
  app::agent::AgentOptions options;
  options.max_steps = 3;
  start(options);
  // The single reply repeats forever, so only the step limit ends the turn.
  script({calls({call("r", "echo", R"({"text":"again"})")})});  // the model never stops
  send("loop");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(requests().size(), 3u);
  // Three requests but two tool runs: the call in the third reply is answered with the step-limit
  // message instead of being run.
  EXPECT_EQ(log->named("append_tool(").size(), 2u) << "the third reply's call is not run";
  const auto infos = log->named("append_info(");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0].find("Stopped after 3 requests"), std::string::npos) << infos[0];
  EXPECT_NE(infos[0].find("max_steps"), std::string::npos) << infos[0];
  EXPECT_EQ(log->named("append_turn_summary(").size(), 1u);
  EXPECT_EQ(chat->conversation().back().content, "Not run: the turn reached its step limit.");

  send("go on");  // a new turn counts from zero
  ASSERT_TRUE(wait_idle());
  // Three more requests, so the counter restarts each turn.
  EXPECT_EQ(requests().size(), 6u);
}

TEST_F(AgentThreads, ToolResultsAreCappedForTheModelOnly) {
  app::agent::AgentOptions options;
  options.max_result_chars = 100;
  start(options);
  // 1000 "é" are 1000 characters but 2000 bytes, so the cap counts characters.
  script({calls({call("big", "echo", R"({"text":"é","times":1000})"), call("small", "echo", R"({"text":"ok"})")}),
          text("Read it.")});
  send("go");
  ASSERT_TRUE(wait_idle());
  const auto results = tool_messages(requests().at(1));
  ASSERT_EQ(results.size(), 2u);
  const std::string& capped = results[0].second;
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "é";
  // A 100-character cap keeps 50 at each end and cuts 1000 - 100 = 900 from the middle.
  EXPECT_EQ(capped, fifty + "\n[… 900 characters cut from the middle of this output …]\n" + fifty);
  EXPECT_EQ(results[1].second, "ok");
  std::string all;
  for (int i = 0; i < 1000; ++i) all += "é";
  EXPECT_TRUE(log->has("append_tool_result(" + all + ")")) << "the transcript does its own shortening";
}

// --- the server's context ----------------------------------------------------------------

struct ContextFull {
  const char* name;
  Reply reply;
};

class AgentContextThreads : public qm_test::AgentThreads, public ::testing::WithParamInterface<ContextFull> {};

TEST_P(AgentContextThreads, IsOneLineSayingToStartANewConversation) {
  start();
  // The call, then the context error for the follow-up request, then a plain reply for the next
  // message.
  script({calls({call("c", "echo", R"({"text":"a lot"})")}), GetParam().reply, text("Fine again.")});
  send("go");
  ASSERT_TRUE(wait_idle());
  const auto errors = log->named("append_error(");
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(log->calls);
  EXPECT_NE(errors[0].find("no longer fits in the model's context"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("Start a new conversation"), std::string::npos) << errors[0];
  // Nothing is lost: the call and its result stay in the conversation.
  const auto& c = chat->conversation();
  // The user message, the assistant call and the tool result survive the error.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2].content, "a lot");
  send("still there?");
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(log->has("finish_stream(Fine again.)"));
}

// A non-200 status gives an HTTP error body.
Reply http_error(int status, std::string message) {
  Reply r;
  r.status = status;
  r.error = std::move(message);
  return r;
}
// Status stays 200, so streamed() sends the error as an event after the content.
Reply stream_error(std::string message) {
  Reply r;
  r.error = std::move(message);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Server, AgentContextThreads,
    ::testing::Values(
        ContextFull{"LlamaServerMidStream", stream_error("the request exceeds the available context size. try "
                                                         "increasing the context size or enable context shift")},
        ContextFull{"LlamaServerHttp400", http_error(400, "the request exceeds the available context size. try "
                                                          "increasing the context size or enable context shift")},
        ContextFull{"OpenAiStyleByCode", [] {
                      Reply r = http_error(400, "Please reduce the length of the messages.");
                      r.error_code = "context_length_exceeded";
                      return r;
                    }()}),
    [](const auto& p) { return std::string(p.param.name); });

// --- untrusted text ------------------------------------------------------------------------

// The model's arguments and the tool's output carry terminal controls; the
// real transcript shows them harmlessly, on screen and in the printout.
TEST_F(AgentThreads, ToolTextNeverReachesTheTerminalAsControls) {
  // Needs the real transcript, because the recording one only records the calls.
  real_transcript = true;
  start();
  const std::string evil = "\x1b]52;c;aGk=\x07\x1b[5n\xc2\x9b" "6n\x1b[2J";
  const std::string arguments = json{{"text", "look " + evil}}.dump();
  // The controls travel in run arguments, in an unknown tool's arguments, and in the final reply.
  script({calls({call("x1", "echo", arguments), call("x2", "nope", arguments)}), text("Done " + evil)});
  send("go");
  ASSERT_TRUE(wait_idle());
  ASSERT_NE(requests().size(), 0u);
  pilot->press("ctrl+c");
  const std::string screen = pilot->driver().output();
  const std::string printed = app::transcript_text(host->kept_transcript(), richtext::ColorSystem::truecolor, true);
  // The printout shows the escape and bell characters as visible symbols.
  EXPECT_NE(printed.find("(look ␛]52;c;aGk=␇␛[5n"), std::string::npos) << printed;
  // None of the raw sequences may reach either the screen or the printout.
  for (const std::string& out : {screen, printed}) {
    for (const char* control : {"\x1b]52;c;aGk=", "\x1b[5n", "\xc2\x9b", "\x07"}) {
      EXPECT_EQ(out.find(control), std::string::npos) << ::testing::PrintToString(control);
    }
  }
}

// --- the system message -----------------------------------------------------------------

TEST_F(AgentThreads, SystemMessageSaysWhereAndWhatAndCarriesAgentsFile) {
  app::agent::AgentOptions options;
  options.facts = {"/work/project", "TestOS 1.0 (test64)", "2026-12-13"};
  options.agents_text = "Run `make check` before you say you are done.\n";
  start(options);
  script({text("Hello.")});
  send("hi");
  ASSERT_TRUE(wait_idle());
  const std::string system = requests().at(0)["messages"][0]["content"];
  // The facts, one line per registered tool, and the agents text all appear in the first request's
  // system message.
  for (const char* part : {"Working directory: /work/project", "Platform: TestOS 1.0 (test64)", "Date: 2026-12-13",
                           "- echo: The test's echo tool.", "- peek: The test's peek tool.",
                           "Run `make check` before you say you are done."}) {
    EXPECT_NE(system.find(part), std::string::npos) << part << "\n" << system;
  }
}

}  // namespace
