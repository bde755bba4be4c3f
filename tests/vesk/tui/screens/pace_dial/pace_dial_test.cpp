// The mode picker headless in the real host App, with the real
// configuration file in a temporary HOME: its screen, its three keys, and
// everything else changing nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/module_loader.hpp"
#include "app/quillmere_app.hpp"
#include "tui/builtin/static.hpp"
#include "tui/testing/pilot.hpp"
#include "tui/screen_expect.hpp"
#include "vesk/host/config.hpp"
#include "vesk/host/stub_path.hpp"
#include "vesk/tui/screens/pace_dial/pace_dial_screen.hpp"

namespace {

using tui::testing::expect_screen;
using vesk::pace_dial::PaceDialScreen;

// The starting file holds a comment, a runtime table and the mode speed with a trailing comment,
// so tests can see that saving keeps the rest of the text.
const std::string kConfig = "# mine\n[runtime]\nlaptop_26b_runtime_mode = \"speed\"  # keep this comment\n";

class PaceDialTest : public qm_test::TempHomeTest {
 protected:
  // Runs after TempHomeTest has pointed HOME at a fresh folder, so config_file() lies inside it.
  PaceDialTest() { qm_test::write_text(config_file(), kConfig); }

  // A pilot on the real host App showing the mode picker; "chat" is a
  // placeholder. `module` makes the screen through the loadable module.
  std::unique_ptr<tui::Pilot> start(vesk::host::Operations ops = vesk::host::standard_operations(),
                                    tui::Size size = {80, 24}, app::ModuleLoader* module = nullptr) {
    // The factory captures ops and the module pointer by value. The app loads its configuration
    // from the temporary HOME as it is built.
    auto pilot = std::make_unique<tui::Pilot>(size, [ops, module](tui::AppOptions o) {
      auto host = std::make_unique<app::QuillmereApp>(std::move(o), ops, vesk::config::load_config());
      auto* h = host.get();
      if (module) {
        // Through the module, the picker comes from the loaded library instead of being
        // constructed directly here.
        h->install_module_screen("pace_dial", *module, vesk::modules::kPaceDialModule);
      } else {
        h->install_screen("pace_dial", [h] { return std::make_unique<PaceDialScreen>(*h); });
      }
      // The chat screen is a plain Static, so tests detect the switch by its first row.
      h->install_screen("chat", [] {
        auto s = std::make_unique<tui::Screen>();
        s->mount(std::make_unique<tui::Static>("chat placeholder"));
        return s;
      });
      return host;
    });
    pilot->start("pace_dial");
    return pilot;
  }

  // dynamic_cast to a reference throws std::bad_cast if the app is not a HostApp.
  static vesk::modules::HostApp& host(tui::Pilot& p) { return dynamic_cast<vesk::modules::HostApp&>(p.app()); }
  static bool on_picker(tui::Pilot& p) { return dynamic_cast<PaceDialScreen*>(&p.app().screen()) != nullptr; }
};

TEST_F(PaceDialTest, TheScreenIsAHeaderAndTheChoiceBox) {
  auto pilot = start();
  expect_screen(*pilot, R"(
 🏠 Quillmere ────────────────────────────────────────────────────────────────






              ╭──────────────────────────────────────────────────╮
              │                                                  │
              │  Select a mode:                                  │
              │                                                  │
              │    1. Fast — quick answers                       │
              │    2. Reasoning — deep thinking                  │
              │                                                  │
              │  Press 1 or 2                                    │
              │                                                  │
              ╰──────────────────────────────────────────────────╯
)");
  // style_at takes column, then row. (1, 0) lies in the header, (14, 7) is the top-left border
  // corner, (19, 11) is the 1 of "1.", (23, 11) is inside Fast, and (17, 14) starts the Press
  // line.
  const auto accent = richtext::Color::rgb(0x5f, 0x87, 0xff);
  EXPECT_EQ(pilot->style_at(1, 0).color(), accent);
  EXPECT_EQ(pilot->style_at(14, 7).color(), accent);  // the round border
  EXPECT_TRUE(pilot->style_at(19, 11).bold());        // "1."
  EXPECT_FALSE(pilot->style_at(23, 11).bold());
  EXPECT_TRUE(pilot->style_at(17, 14).dim());
  // The header follows the width.
  pilot->resize(16, 24);
  EXPECT_EQ(tui::testing::screen_rows(pilot->screen_text()).at(0), " 🏠 Quillmere");
  pilot->resize(40, 24);
  EXPECT_EQ(tui::testing::screen_rows(pilot->screen_text()).at(0), " 🏠 Quillmere ────────────────────────");
}

TEST_F(PaceDialTest, OneOrTwoStoresTheModeSavesItAndOpensTheChat) {
  struct Case {
    const char* key;
    const char* mode;
  };
  // Key 1 picks turbo and key 2 turbo-think. The file is rewritten each round because the previous
  // round saved to it.
  for (const Case& c : {Case{"1", "turbo"}, Case{"2", "turbo-think"}}) {
    SCOPED_TRACE(c.key);
    qm_test::write_text(config_file(), kConfig);
    auto pilot = start();
    pilot->press(c.key);
    EXPECT_EQ(pilot->app().error(), "");
    EXPECT_FALSE(on_picker(*pilot));
    EXPECT_EQ(tui::testing::screen_rows(pilot->screen_text()).at(0), "chat placeholder");
    // The mode must be both in the app's memory and in the file as read back, and the user's
    // comment must survive the save.
    EXPECT_EQ(host(*pilot).vesk_config().runtime.laptop_26b_runtime_mode, c.mode);
    EXPECT_EQ(vesk::config::load_config().runtime.laptop_26b_runtime_mode, c.mode);
    EXPECT_NE(qm_test::read_text(config_file()).find("# keep this comment"), std::string::npos);
  }
}

TEST_F(PaceDialTest, QQuitsWithoutSaving) {
  auto pilot = start();
  pilot->press("q");
  // q ends the app with code 0 and leaves the file byte for byte as written.
  EXPECT_TRUE(pilot->app().exit_requested());
  EXPECT_EQ(pilot->app().return_code(), 0);
  EXPECT_EQ(qm_test::read_text(config_file()), kConfig);
}

TEST_F(PaceDialTest, OtherKeysAndTheMouseChangeNothing) {
  auto pilot = start();
  const std::string before = pilot->screen_text();
  // Keys other than 1, 2 and q do nothing, including upper-case Q and ctrl+q.
  pilot->press({"3", "0", "Q", "enter", "space", "escape", "tab", "up", "a", "ctrl+q"});
  pilot->click(20, 12);  // on "1. Fast"
  pilot->click(1, 0);
  pilot->drag(15, 9, 60, 16);
  pilot->scroll(30, 12, tui::Pilot::Wheel::down, 3);
  pilot->feed("\x1b[200~1\x1b[201~");  // a pasted "1" is not a key press
  // The screen, the exit state, the mode and the file all stay as they were.
  EXPECT_TRUE(on_picker(*pilot));
  EXPECT_FALSE(pilot->app().exit_requested());
  EXPECT_EQ(pilot->screen_text(), before);
  EXPECT_EQ(host(*pilot).vesk_config().runtime.laptop_26b_runtime_mode, "speed");
  EXPECT_EQ(qm_test::read_text(config_file()), kConfig);
}

TEST_F(PaceDialTest, AFailedSaveReachesTheHostWithTheModeWrittenInMemory) {
  struct Case {
    const char* name;
    std::function<void(vesk::host::Operations&)> break_save;
    const char* error;
  };
  // Both a throwing save and a missing save operation leave the new mode in memory, put the error
  // text on the app, keep the picker open and leave the file unchanged.
  const Case cases[] = {
      {"save fails",
       [](vesk::host::Operations& ops) {
         ops.save_config = [](const vesk::config::VeskConfig&) {
           throw vesk::config::ConfigError("cannot write config.toml: No space left on device");
         };
       },
       "cannot write config.toml: No space left on device"},
      {"no save operation", [](vesk::host::Operations& ops) { ops.save_config = nullptr; },
       "host operation vesk.config.save_config is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ops = vesk::host::standard_operations();
    c.break_save(ops);
    auto pilot = start(ops);
    pilot->press("2");
    EXPECT_EQ(pilot->app().error(), c.error);
    EXPECT_EQ(host(*pilot).vesk_config().runtime.laptop_26b_runtime_mode, "turbo-think");
    EXPECT_TRUE(on_picker(*pilot));
    EXPECT_EQ(qm_test::read_text(config_file()), kConfig);
  }
}

TEST_F(PaceDialTest, TheLoadableModuleRunsInTheHost) {
  // Loads modules from the library folder given by QM_LIB_DIR.
  app::ModuleLoader loader(QM_LIB_DIR);
  auto pilot = start(vesk::host::standard_operations(), {80, 24}, &loader);
  // The screen's type name shows that the module built a real PaceDialScreen.
  EXPECT_EQ(pilot->app().screen().type_info().name, "PaceDialScreen");
  EXPECT_NE(pilot->screen_text().find("2. Reasoning — deep thinking"), std::string::npos);
  pilot->press("2");
  EXPECT_EQ(tui::testing::screen_rows(pilot->screen_text()).at(0), "chat placeholder");
  EXPECT_EQ(vesk::config::load_config().runtime.laptop_26b_runtime_mode, "turbo-think");
}

}  // namespace
