// The model's arguments checked against a tool's schema, and a tool's
// output capped for the model without splitting a character.
#include "app/agent/tool_calls.hpp"

#include <gtest/gtest.h>

#include "app/agent/agent_fixture.hpp"

namespace {

using nlohmann::json;

// One row of the parameterised test: name becomes the test's suffix, and arguments is the raw text
// as the model sent it.
struct ArgumentCase {
  const char* name;
  const char* arguments;
  const char* error_part;  // empty: accepted
};

class CheckArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CheckArguments, AcceptsOrNamesTheProblem) {
  // The schema has one field of each JSON type plus one that may be a string or null, and only
  // path and edits are required; the tool gets no run function because only its arguments are
  // checked.
  const qm_test::TestTool tool(
      "edit_file",
      qm_test::object_schema({{"path", {{"type", "string"}}},
                              {"count", {{"type", "integer"}}},
                              {"ratio", {{"type", "number"}}},
                              {"all", {{"type", "boolean"}}},
                              {"edits", {{"type", "array"}}},
                              {"either", {{"type", json::array({"string", "null"})}}}},
                             {"path", "edits"}),
      {});
  // On success args holds the parsed object; on failure error holds a message that must contain
  // the expected part and the tool's name.
  const auto checked = app::agent::check_arguments(tool, GetParam().arguments);
  const std::string want = GetParam().error_part;
  if (want.empty()) {
    EXPECT_TRUE(checked.ok()) << checked.error;
    EXPECT_TRUE(checked.args.is_object());
  } else {
    EXPECT_NE(checked.error.find(want), std::string::npos) << checked.error;
    EXPECT_NE(checked.error.find("edit_file"), std::string::npos) << "it says which call to make again";
  }
}

// The lambda turns each row's name into the test name, so names must be unique identifiers. The
// rows fix the rules: 2.0 counts as an integer but 1.5, 1e300 and the text "2" do not; fields
// missing from the schema pass; blank text reads as an empty object, so both required fields are
// reported missing; arrays and bare strings are not objects.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckArguments,
    ::testing::Values(
        ArgumentCase{"Complete", R"({"path":"a","edits":[],"count":2,"ratio":0.5,"all":true,"either":null})", ""},
        ArgumentCase{"WholeNumberAsFloatIsAnInteger", R"({"path":"a","edits":[],"count":2.0})", ""},
        ArgumentCase{"UnknownFieldsAreTheToolsBusiness", R"({"path":"a","edits":[],"extra":1})", ""},
        ArgumentCase{"Truncated", R"({"path":"a","edits":[)", "not valid JSON"},
        ArgumentCase{"NotJsonAtAll", "path=a", "not valid JSON"},
        ArgumentCase{"EmptyMeansNoFields", "  ", "miss the required fields \"path\", \"edits\""},
        ArgumentCase{"OneMissing", R"({"path":"a"})", "miss the required field \"edits\""},
        ArgumentCase{"AnArray", R"(["a"])", "must be a JSON object"},
        ArgumentCase{"AString", R"("a")", "must be a JSON object"},
        ArgumentCase{"WrongType", R"({"path":7,"edits":[]})", "\"path\" must be of type string, not 7"},
        ArgumentCase{"FractionForInteger", R"({"path":"a","edits":[],"count":1.5})", "\"count\" must be of type integer"},
        ArgumentCase{"HugeFloatForInteger", R"({"path":"a","edits":[],"count":1e300})", "\"count\" must be of type integer"},
        ArgumentCase{"TextForInteger", R"({"path":"a","edits":[],"count":"2"})", "\"count\" must be of type integer"},
        ArgumentCase{"NeitherOfTwoTypes", R"({"path":"a","edits":[],"either":1})", "must be of type [\"string\",\"null\"]"}),
    [](const auto& p) { return std::string(p.param.name); });

// Text at or under the cap comes back unchanged. Otherwise the head keeps cap/2 characters and the
// tail the rest: "0123456789ab" with cap 10 keeps 5 and 5 and cuts 2, and "abcdefg" with cap 3
// keeps 1 and 2 and cuts 4.
TEST(CapForModel, KeepsHeadAndTailAndSaysWhatWasCut) {
  EXPECT_EQ(app::agent::cap_for_model("short", 10), "short");
  EXPECT_EQ(app::agent::cap_for_model("0123456789", 10), "0123456789");
  EXPECT_EQ(app::agent::cap_for_model("0123456789ab", 10),
            "01234\n[… 2 characters cut from the middle of this output …]\n789ab");
  EXPECT_EQ(app::agent::cap_for_model("abcdefg", 3), "a\n[… 4 characters cut from the middle of this output …]\nfg");
}

TEST(CapForModel, NeverSplitsACharacter) {
  // Characters of 1 to 4 bytes, at every offset against the cut.
  const std::string alphabet = "aé€😀";
  for (std::size_t lead = 0; lead < 4; ++lead) {
    std::string text(lead, 'x');
    for (int i = 0; i < 50; ++i) text += alphabet;
    for (std::size_t cap = 1; cap < 30; ++cap) {
      SCOPED_TRACE(std::to_string(lead) + " " + std::to_string(cap));
      const std::string out = app::agent::cap_for_model(text, cap);
      // The text always has at least 200 characters and the cap is at most 29, so a notice must be
      // present.
      const auto notice = out.find("\n[… ");
      ASSERT_NE(notice, std::string::npos);
      const std::string head = out.substr(0, notice);
      // The closing marker is the three-byte UTF-8 ellipsis, then ']' and the newline, five bytes
      // in all, so adding 5 starts the tail just after it.
      const std::string tail = out.substr(out.find("…]\n") + 5);
      // The head must be a prefix of the original text and the tail a suffix.
      EXPECT_EQ(text.compare(0, head.size(), head), 0);
      EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
      // Whole characters: neither piece starts or ends inside a sequence.
      auto whole = [](const std::string& s) {
        // With nlohmann::json it is dump() that checks the bytes: its default error handler throws
        // on text that is not valid UTF-8, and the empty check keeps the call's result in use.
        json j = s;  // throws on invalid UTF-8
        return !j.dump().empty();
      };
      EXPECT_NO_THROW(whole(head));
      EXPECT_NO_THROW(whole(tail));
      const std::size_t kept = [&] {
        std::size_t n = 0;
        // This counts every byte that is not a continuation byte (10xxxxxx), which is one per
        // character; the total must equal the cap, so a cut never drops more characters than it
        // has to.
        for (const char c : head + tail) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
      }();
      EXPECT_EQ(kept, cap);
    }
  }
}

}  // namespace
