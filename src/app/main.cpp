// quillmere: loads the interface modules, reads the configuration and runs
// the start-up flow (setup when needed, the mode picker, then the chat).
// When the user leaves the chat, the transcript is printed on the normal
// screen so it stays in the terminal's scrollback.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/agent/agent_loop.hpp"
#include "app/demo/demo.hpp"
#include "app/module_loader.hpp"
#include "app/quillmere_app.hpp"
#include "tui/render/emitter.hpp"
#include "vesk/host/config.hpp"

namespace {

// Shown under --help; it lists the exit statuses that fail() returns below.
constexpr const char* kFooter = R"(Start-up:
  On first launch (no configuration file yet), or when the inference server
  it names does not answer, quillmere shows the setup screen: it checks the
  Mac, installs what is missing, starts the server and waits until it
  answers. A returning user whose server is running goes straight to the
  mode picker (1 Fast, 2 Reasoning), and from there to the chat.

Chat keys:
  Enter send (queued while a reply streams)   Esc stop the reply
  Up/Down earlier messages   PageUp/PageDown scroll   Ctrl+C quit
  Click a reasoning line to open or close it; drag to copy text.
  When a tool call asks first: 1 allow, 2 deny, 3 allow that tool for the
  session. The tools work in the current directory; [agent] max_steps in
  the configuration file bounds the requests of one turn (default 25).

--demo runs everything with a scripted model on 127.0.0.1 whose tool calls
the real tools carry out in a sample project copied to a temporary folder
(removed at exit): no configuration is read or written, no server is
started or stopped. --demo=chat skips the setup screen and the mode picker.

Exit status: 0 done, 1 error, 2 bad configuration, 3 missing or unusable
module, 42 GPU access refused during setup.)";

// Writes one prefixed line to stderr and hands the status back, so callers can return it straight
// from main.
int fail(const std::string& message, int status) {
  std::fprintf(stderr, "quillmere: %s\n", message.c_str());
  return status;
}

// Prints what the user left in the chat once the terminal is back to normal.
void print_transcript(const app::QuillmereApp& quillmere) {
  // Nothing kept means nothing printed, not even a blank line.
  if (quillmere.kept_transcript().empty()) return;
  // Colour codes only when stdout is a terminal; piped or redirected output gets plain text.
  const bool styled = ::isatty(STDOUT_FILENO) == 1;
  const std::string text = app::transcript_text(
      quillmere.kept_transcript(), tui::color_system_for_depth(quillmere.driver().color_depth()), styled);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Quillmere: a coding assistant that runs a language model on your own Mac."};
  std::string config_file;
  std::string lib_dir;
  std::string demo;
  cli.add_option("--config", config_file, "configuration file (default: ~/.vesk/config.toml)");
  cli.add_option("--lib-dir", lib_dir,
                 std::string("folder holding the interface modules (default: $") + app::kLibDirVariable +
                     ", else ../lib beside the program)");
  // expected(0, 1) lets --demo stand alone or take one value, so a bare --demo leaves `demo`
  // empty.
  auto* demo_option = cli.add_option("--demo", demo, "the built-in demo; =chat starts at the chat")
                          ->expected(0, 1)
                          ->type_name("[=chat]");
  cli.set_version_flag("--version", std::string("quillmere ") + QM_VERSION);
  cli.footer(kFooter);
  CLI11_PARSE(cli, argc, argv);
  const bool demo_mode = demo_option->count() > 0;
  // The values accepted are none, "chat" and "full"; "full" and a bare --demo both start at the
  // setup screen.
  if (demo_mode && !demo.empty() && demo != "chat" && demo != "full") {
    return fail("--demo takes no value or \"chat\", not \"" + demo + "\"", 2);
  }
  // The demo supplies its own configuration, so a --config would have no effect.
  if (demo_mode && !config_file.empty()) return fail("--demo reads no configuration: leave out --config", 2);

  // The demo brings its own configuration; a user's file is never touched.
  std::optional<app::demo::DemoSession> session;
  vesk::config::VeskConfig config;
  bool config_exists = false;
  if (!demo_mode) {
    // Set before config_path() and load_config() so that both use the chosen file.
    if (!config_file.empty()) vesk::config::set_config_path(config_file);
    std::error_code ec;
    // A filesystem error counts as no file, which sends initial_screen towards setup.
    config_exists = std::filesystem::exists(vesk::config::config_path(), ec);
    try {
      config = vesk::config::load_config();
    } catch (const vesk::config::ConfigError& e) {
      return fail(e.what(), 2);
    }
  }

  // Module errors map to status 3 and every other exception to 1.
  try {
    // Every module is checked before the terminal is taken over.
    app::ModuleLoader loader(app::library_dir(lib_dir));
    // Loaded here, before QuillmereApp takes the terminal, so a missing or wrong module is
    // reported on the normal screen.
    loader.load(vesk::modules::kSetupModule, app::ModuleKind::screen);
    loader.load(vesk::modules::kPaceDialModule, app::ModuleKind::screen);
    loader.load(vesk::modules::kTalkRollModule, app::ModuleKind::talk_roll);

    std::string first;
    vesk::host::Operations operations;
    app::ChatOptions chat;
    if (demo_mode) {
      // session lives in main's scope, outside this try, so it outlasts quillmere and the lambda
      // below that captures it by reference.
      session.emplace();
      config = session->config();
      operations = session->operations();
      chat = session->chat_options();
      // Any demo value other than "chat" starts at the setup screen.
      first = demo == "chat" ? app::kChatScreen : app::kSetupScreen;
    } else {
      operations = vesk::host::standard_operations();
      first = app::initial_screen(config.runtime, config_exists);
    }
    app::QuillmereApp quillmere({}, std::move(operations), std::move(config));
    quillmere.install_module_screen(app::kSetupScreen, loader, vesk::modules::kSetupModule);
    quillmere.install_module_screen(app::kPaceDialScreen, loader, vesk::modules::kPaceDialModule);
    // The chat works with the tools in the current directory; the demo's
    // in its sample project.
    std::function<void(app::ChatScreen&)> configure;
    if (demo_mode) {
      configure = [&session](app::ChatScreen& screen) { session->attach_agent(screen); };
    } else {
      configure = [&quillmere](app::ChatScreen& screen) {
        app::agent::attach_agent(screen, quillmere.vesk_config());
      };
    }
    quillmere.install_chat_screen(loader, std::move(chat), std::move(configure));
    const int status = quillmere.run(first);
    // Runs after run() returns, once the terminal is back to normal, so the transcript lands in
    // the scrollback.
    print_transcript(quillmere);
    return status;
  } catch (const app::ModuleError& e) {
    // Caught ahead of std::exception so that module problems keep their own status 3.
    return fail(e.what(), 3);
  } catch (const std::exception& e) {
    return fail(e.what(), 1);
  }
}
