// The real talk_roll module, loaded by the host's loader from the library
// folder and driven only through the interface the host shares with it.
#include <gtest/gtest.h>

#include <memory>

#include "app/module_loader.hpp"
#include "tui/testing/pilot.hpp"
#include "tui/screen_expect.hpp"
#include "tui/test_widgets.hpp"
#include "vesk/modules/talk_roll_api.hpp"

namespace {

TEST(TalkRollModule, TheHostLoadsAndDrivesTheRealLibrary) {
  app::ModuleLoader loader(QM_LIB_DIR);
  const auto& descriptor = loader.load(vesk::modules::kTalkRollModule, app::ModuleKind::talk_roll);
  EXPECT_STREQ(descriptor.class_name, "TalkRoll");

  std::string copy_failure;
  vesk::modules::TalkRollOptions options;
  options.log.widget.id = "chat-log";
  options.clipboard_device = "/dev/null";
  options.on_copy_failed = [&](const std::string& why) { copy_failure = why; };
  vesk::modules::CreatedTalkRoll made = loader.create_talk_roll(options);
  ASSERT_TRUE(made.widget);
  ASSERT_NE(made.api, nullptr);
  vesk::modules::TalkRollApi& api = *made.api;
  EXPECT_EQ(&api.log(), made.widget.get());
  EXPECT_EQ(made.widget->type_info().name, "TalkRoll");

  tui::Pilot pilot({60, 16});
  auto widget = std::make_shared<std::unique_ptr<tui::Widget>>(std::move(made.widget));
  pilot.app().install_screen("chat", [widget] {
    return std::make_unique<tui::testing::TestScreen>([widget] { return tui::testing::kids(std::move(*widget)); });
  });
  pilot.start("chat");

  api.append_user("hello");
  api.append_tool("read_file", "notes.txt");
  api.append_tool_result("one\ntwo");
  api.stream_token("Sure,");
  api.stream_token(" here.\nMore");
  api.finish_stream("Sure, here.\nMore");
  api.append_thinking("a reason");
  api.append_turn_summary(3.0, {"read_file"}, 0, 42);
  pilot.run_until_idle();
  tui::testing::expect_screen(pilot, R"(

 ❯ hello
   ● Read(notes.txt)
     │ one
     ⎿ two

   Sure, here.
   More

   ▶ a reason

   3.0s · Read · 42 tokens
)");

  // A click on the reasoning header expands it through the replay, which
  // now draws the streamed reply from its stored entry.
  pilot.click(1 + 2, 10);
  pilot.run_until_idle();
  EXPECT_NE(pilot.screen_text().find("▼ thinking (1 lines)"), std::string::npos) << pilot.screen_text();
  EXPECT_NE(pilot.screen_text().find("    a reason"), std::string::npos);

  // A drag selects; the selection reaches the host.
  pilot.drag(1 + 2, 1, 1 + 7, 1);
  EXPECT_EQ(api.get_selection(), "hello");
  EXPECT_TRUE(copy_failure.empty()) << copy_failure;

  api.clear();
  api._rerender();
  pilot.run_until_idle();
  tui::testing::expect_screen(pilot, "");
}

}  // namespace
