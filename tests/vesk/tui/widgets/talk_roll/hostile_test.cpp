// Untrusted text in every kind of entry reaches the terminal as visible,
// inert characters: checked on the bytes the App wrote, and on a virtual
// terminal that replays them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "richtext/cells.hpp"
#include "roll_fixture.hpp"
#include "tui/vterm_screen.hpp"

namespace talk_roll_test {
namespace {

// Escape sequences (OSC 52 clipboard write, SGR, screen clear, title),
// C1 controls as UTF-8 and as lone bytes, carriage return, backspace,
// bell, bidi overrides and isolates, DEL and an invalid byte.
const std::string kHostile =
    "A\x1b]52;c;SGVsbG8=\x07"
    "B\x1b[31mC\x1b[2J\x1b]0;title\x1b\\"
    "D\xc2\x9b" "31mE\xc2\x9d" "0;t\xc2\x9c"
    "F\x9b" "2J\rG\x08H\x07I\xe2\x80\xaeJ\xe2\x81\xa6K\x7fL\xff" "M";

// Every escape sequence in the output is one of the emitter's own CSI
// sequences; no other control byte but CR and LF; no C1 control, bidi
// control or invalid UTF-8 anywhere.
std::string first_unsafe(std::string_view out) {
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      if (i + 1 >= out.size() || out[i + 1] != '[') return "a non-CSI escape at byte " + std::to_string(i);
      std::size_t j = i + 2;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == '?')) ++j;
      if (j >= out.size() || !((out[j] >= 'A' && out[j] <= 'Z') || (out[j] >= 'a' && out[j] <= 'z')))
        return "a malformed CSI at byte " + std::to_string(i);
      i = j + 1;
      continue;
    }
    if (b < 0x20 && b != '\r' && b != '\n') return "control byte " + std::to_string(b) + " at " + std::to_string(i);
    if (b == 0x7f) return "DEL at " + std::to_string(i);
    char32_t cp = 0;
    const std::size_t n = richtext::decode_utf8(out, i, cp);
    if (cp == 0xFFFD && !(n == 3 && out.substr(i, 3) == "\xEF\xBF\xBD")) return "invalid UTF-8 at " + std::to_string(i);
    if ((cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
      return "code point " + std::to_string(static_cast<unsigned>(cp)) + " at " + std::to_string(i);
    i += n;
  }
  return "";
}

TEST(TalkRollHostile, EveryEntryKindShowsUntrustedTextInertly) {
  const struct {
    const char* name;
    void (*add)(TalkRoll&);
  } cases[] = {
      {"user", [](TalkRoll& r) { r.append_user(kHostile); }},
      {"queued", [](TalkRoll& r) { r.append_queued(kHostile); }},
      {"assistant_plain", [](TalkRoll& r) { r.append_assistant(kHostile); }},
      {"assistant_markdown", [](TalkRoll& r) { r.append_assistant("**x** " + kHostile + "\n\n```\n" + kHostile + "\n```"); }},
      {"stream", [](TalkRoll& r) {
         r.stream_token(kHostile + "\n" + kHostile);
         r.finish_stream(kHostile);
       }},
      {"thinking_collapsed", [](TalkRoll& r) { r.append_thinking(kHostile); }},
      {"thinking_expanded", [](TalkRoll& r) { r.append_thinking(kHostile + "\n" + kHostile, true); }},
      {"tool", [](TalkRoll& r) { r.append_tool(kHostile, kHostile); }},
      {"tool_done", [](TalkRoll& r) { r.append_tool_done(kHostile, kHostile, kHostile); }},
      {"tool_result", [](TalkRoll& r) { r.append_tool_result(kHostile + "\n" + kHostile); }},
      {"tool_error", [](TalkRoll& r) { r.append_tool_result(kHostile, true); }},
      {"diff_with_a_hostile_file_name", [](TalkRoll& r) {
         r.append_tool_result("--- a/" + kHostile + "\n+++ b/" + kHostile + "\n@@ -1 +1 @@\n-" + kHostile + "\n+" +
                              kHostile + "\n " + kHostile);
       }},
      {"approval", [](TalkRoll& r) { r.append_approval(kHostile, kHostile + "\n" + kHostile); }},
      {"info", [](TalkRoll& r) { r.append_info(kHostile); }},
      {"error", [](TalkRoll& r) { r.append_error(kHostile); }},
      {"turn_summary", [](TalkRoll& r) { r.append_turn_summary(1, {kHostile, kHostile}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RollApp app({100, 30});
    tui::testing::VirtualTerminal vt(100, 30);
    vt.feed(app.pilot.driver().take_output());
    c.add(app.roll());
    app.roll()._rerender();  // and once more through the replay
    app.settle();
    const std::string out = app.pilot.driver().take_output();
    EXPECT_EQ(first_unsafe(out), "");
    vt.feed(out);
    EXPECT_EQ(vt.mismatch(app.pilot.frame(), richtext::ColorSystem::truecolor), "");
    // The escape shows as its visible picture, the text around it intact.
    const std::string screen = app.pilot.screen_text();
    EXPECT_NE(screen.find("\u241B"), std::string::npos) << screen;
    EXPECT_NE(screen.find("title"), std::string::npos) << "text after a sequence stays visible";
  }
}

}  // namespace
}  // namespace talk_roll_test
