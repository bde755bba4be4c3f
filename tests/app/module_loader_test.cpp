// The module loader: real modules and fixture modules that are newer, misnamed or not libraries.
#include "app/module_loader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/quillmere_app.hpp"
#include "tui/terminal/headless_driver.hpp"
#include "tui/screen.hpp"
#include "vesk/modules/talk_roll_api.hpp"

namespace {

namespace fs = std::filesystem;

// QM_FIXTURE_LIB_DIR comes from the build and names the folder of fixture modules.
const fs::path kFixtures = QM_FIXTURE_LIB_DIR;

// A host with a headless driver and the given model name, which the fixture screen factory reports
// as its id.
app::QuillmereApp make_host(const std::string& model) {
  vesk::config::VeskConfig config;
  config.runtime.model = model;
  tui::AppOptions options;
  options.driver = std::make_unique<tui::HeadlessDriver>();
  return app::QuillmereApp(std::move(options), {}, config);
}

// Each dot becomes a folder and the last name gets ".so"; empty names, "..", slashes, capitals,
// hyphens and a name starting with a digit all throw ModuleError.
TEST(ModuleFile, DottedPathMapsToNestedSharedObject) {
  EXPECT_EQ(app::module_file("/l", "vesk.tui.widgets.talk_roll"), fs::path("/l/vesk/tui/widgets/talk_roll.so"));
  EXPECT_EQ(app::module_file("/l", "solo"), fs::path("/l/solo.so"));
  for (const char* bad : {"", ".a", "a.", "a..b", "../x", "a/b", "A.b", "a.b-c", "vesk.9x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(app::module_file("/l", bad), app::ModuleError);
  }
}

// The environment variable is set with overwrite, then unset so the last check reaches the
// fallback, the executable's folder joined with "../lib" and normalised.
TEST(LibraryDir, OptionBeatsEnvironmentBeatsExecutable) {
  ::setenv(app::kLibDirVariable, "/from/env", 1);
  EXPECT_EQ(app::library_dir("/from/option"), fs::path("/from/option"));
  EXPECT_EQ(app::library_dir(), fs::path("/from/env"));
  ::unsetenv(app::kLibDirVariable);
  const auto exe = app::executable_dir();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(app::library_dir(), (*exe / ".." / "lib").lexically_normal());
}

TEST(ModuleLoader, LoadsAModuleAndItsFactoryGetsTheHost) {
  app::ModuleLoader loader(kFixtures);
  auto host = make_host("model-42");
  auto screen = loader.create_screen("fixture.good", host);
  ASSERT_NE(screen, nullptr);
  // The screen's id is the host's model name, so the factory was given this host.
  EXPECT_EQ(screen->id(), "model-42");
  // Loaded once: the same descriptor comes back.
  EXPECT_EQ(&loader.load("fixture.good", app::ModuleKind::screen),
            &loader.load("fixture.good", app::ModuleKind::screen));
}

// garbage.so is written into the fixture folder at run time; each error must name the reason,
// "module <path>" and the file it looked at, all on one line.
TEST(ModuleLoader, UnusableModulesAreOneLineErrorsNamingPathAndExpectation) {
  {
    std::ofstream garbage(kFixtures / "fixture" / "garbage.so");
    garbage << "not\nan object\n";
  }
  struct Case {
    const char* path;
    app::ModuleKind kind;
    const char* says;
  };
  // Missing file, a file that is not an object, a library without the descriptor symbol, a newer
  // version, a descriptor for another module, a module of another kind, and a good screen module
  // asked for as a transcript widget.
  const Case cases[] = {
      {"fixture.missing", app::ModuleKind::screen, "file not found; expected a screen module there"},
      {"fixture.garbage", app::ModuleKind::screen, "cannot be loaded"},
      {"fixture.plain", app::ModuleKind::screen, "not a Quillmere module (no quillmere_module_descriptor"},
      {"fixture.newer", app::ModuleKind::screen, "this quillmere expects version 1"},
      {"fixture.stranger", app::ModuleKind::screen, "holds module fixture.other, expected fixture.stranger"},
      {"fixture.talk", app::ModuleKind::screen, "expected a screen module, the file holds another kind"},
      {"fixture.good", app::ModuleKind::talk_roll, "expected a transcript widget module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh loader per case, so no module cached by an earlier case changes the outcome.
    app::ModuleLoader loader(kFixtures);
    try {
      loader.load(c.path, c.kind);
      ADD_FAILURE() << "loaded";
    } catch (const app::ModuleError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_NE(what.find(std::string("module ") + c.path), std::string::npos) << what;
      EXPECT_NE(what.find(app::module_file(kFixtures, c.path).string()), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

// Loading is cached, but the kind is still checked on the second request.
TEST(ModuleLoader, AKindMismatchOnAnAlreadyLoadedModuleIsStillAnError) {
  app::ModuleLoader loader(kFixtures);
  loader.load("fixture.good", app::ModuleKind::screen);
  EXPECT_THROW(loader.load("fixture.good", app::ModuleKind::talk_roll), app::ModuleError);
}

}  // namespace
