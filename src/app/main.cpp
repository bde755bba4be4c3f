// quillmere: loads the interface modules, reads the configuration and runs
// the start-up flow (setup, then the mode picker, then the chat).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "app/module_loader.hpp"
#include "app/quillmere_app.hpp"
#include "vesk/host/config.hpp"

namespace {

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "quillmere: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Quillmere: a coding assistant that runs a language model on your own Mac."};
  std::string config_file;
  std::string lib_dir;
  cli.add_option("--config", config_file, "configuration file (default: ~/.vesk/config.toml)");
  cli.add_option("--lib-dir", lib_dir,
                 std::string("folder holding the interface modules (default: $") + app::kLibDirVariable +
                     ", else ../lib beside the program)");
  cli.set_version_flag("--version", std::string("quillmere ") + QM_VERSION);
  CLI11_PARSE(cli, argc, argv);

  if (!config_file.empty()) vesk::config::set_config_path(config_file);
  vesk::config::VeskConfig config;
  try {
    config = vesk::config::load_config();
  } catch (const vesk::config::ConfigError& e) {
    return fail(e.what(), 2);
  }

  try {
    // Every module is checked before the terminal is taken over.
    app::ModuleLoader loader(app::library_dir(lib_dir));
    loader.load(vesk::modules::kSetupModule, app::ModuleKind::screen);
    loader.load(vesk::modules::kPaceDialModule, app::ModuleKind::screen);
    loader.load(vesk::modules::kTalkRollModule, app::ModuleKind::talk_roll);
    app::QuillmereApp quillmere({}, vesk::host::standard_operations(), std::move(config));
    quillmere.install_module_screen(app::kSetupScreen, loader, vesk::modules::kSetupModule);
    quillmere.install_module_screen(app::kPaceDialScreen, loader, vesk::modules::kPaceDialModule);
    return quillmere.run(app::kSetupScreen);
  } catch (const app::ModuleError& e) {
    return fail(e.what(), 3);
  } catch (const std::exception& e) {
    return fail(e.what(), 1);
  }
}
