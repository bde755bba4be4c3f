// The setup module as the host loads it: the shared library found by its
// module path, its screen made by the host's loader, run in the host App
// through to the mode picker (the other module) and the chat.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/module_loader.hpp"
#include "setup_world.hpp"
#include "tui/screen_expect.hpp"

namespace {

TEST(SetupModuleThreads, FirstLaunchThroughBothLoadableModules) {
  qm_setup::SetupWorld world;
  qm_setup::RunningServer server(world.port(), 200);
  app::ModuleLoader loader(QM_LIB_DIR);
  const auto& descriptor = loader.load(vesk::modules::kSetupModule, app::ModuleKind::screen);
  EXPECT_STREQ(descriptor.class_name, "SetupScreen");
  EXPECT_STREQ(descriptor.module_path, "vesk.tui.screens.setup");
  const auto ops = world.operations();
  tui::Pilot pilot({80, 24}, [&](tui::AppOptions o) {
    auto host = std::make_unique<app::QuillmereApp>(std::move(o), ops, vesk::config::load_config());
    host->install_module_screen(app::kSetupScreen, loader, vesk::modules::kSetupModule);
    host->install_module_screen(app::kPaceDialScreen, loader, vesk::modules::kPaceDialModule);
    host->install_screen(app::kChatScreen, [] {
      auto s = std::make_unique<tui::Screen>();
      s->mount(std::make_unique<tui::Static>("chat placeholder"));
      return s;
    });
    return host;
  });
  world.run(pilot);
  EXPECT_EQ(pilot.app().error(), "");
  ASSERT_EQ(pilot.app().screen().type_info().name, "PaceDialScreen");
  EXPECT_NE(pilot.screen_text().find("Select a mode:"), std::string::npos);
  EXPECT_FALSE(world.launched());  // the running server was reused
  pilot.press("2");
  EXPECT_EQ(tui::testing::screen_rows(pilot.screen_text()).at(0), "chat placeholder");
  EXPECT_EQ(world.saved().runtime.laptop_26b_runtime_mode, "turbo-think");
  EXPECT_EQ(world.saved().runtime.base_url, world.base_url());
}

}  // namespace
