// The quillmere App: configuration, operations table, loaded modules and the screen flow.
#include "app/quillmere_app.hpp"

#include "richtext/console.hpp"
#include "tui/render/cell_buffer.hpp"
#include "tui/screen.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/runtime.hpp"

namespace app {

// Without a configuration file this goes straight to setup and sends no request. Otherwise it
// makes one short GET to the runtime's URL: "/api/tags" for ollama, "/health" for any other
// provider.
std::string initial_screen(const vesk::config::RuntimeConfig& runtime, bool config_file_exists) {
  if (!config_file_exists) return kSetupScreen;
  // Loopback: an answer comes at once, a dead port is refused at once.
  vesk::host::HttpOptions quick{0.5, 1.5};
  const std::string probe = vesk::runtime::VeskRuntimeGateway(runtime).url(
      runtime.provider == "ollama" ? "/api/tags" : "/health");
  const auto r = vesk::host::http_get(probe, quick);
  // Any transport error means setup, whatever the status. For ollama only a 200 counts. For other
  // providers a 503 also counts, so a server still loading is kept as it is.
  const bool answers = r.error.empty() && (r.status == 200 || (r.status == 503 && runtime.provider != "ollama"));
  return answers ? kPaceDialScreen : kSetupScreen;
}

std::string transcript_text(const std::vector<richtext::Strip>& lines, richtext::ColorSystem system, bool styled) {
  // Leading and trailing blank strips are dropped; a strip that is empty or all spaces counts as
  // blank. An all-blank input returns "".
  std::size_t first = 0, last = lines.size();
  auto blank = [](const richtext::Strip& s) { return s.text().find_first_not_of(' ') == std::string::npos; };
  while (first < last && blank(lines[first])) ++first;
  while (last > first && blank(lines[last - 1])) --last;
  richtext::ConsoleOptions o;
  o.color_system = system;
  o.force_terminal = styled;
  const richtext::Console console(o);
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    // Each line as the screen shows it: painted into cells and read back,
    // so what the screen leaves out (zero-width spaces, line and paragraph
    // separators) never reaches the terminal here either.
    const int width = lines[i].cell_length();
    // A zero-width strip adds only its newline, so no zero-width CellBuffer is ever made.
    if (width > 0) {
      tui::CellBuffer cells(width, 1);
      cells.paint(0, 0, lines[i], {0, 0, width, 1});
      out += console.render_ansi(cells.row_strip(0));
    }
    out += '\n';
  }
  return out;
}

QuillmereApp::QuillmereApp(tui::AppOptions options, vesk::host::Operations operations,
                           vesk::config::VeskConfig config)
    : tui::App(std::move(options)), operations_(std::move(operations)), config_(std::move(config)) {}

vesk::config::VeskConfig QuillmereApp::vesk_config() const {
  // A copy is returned under the lock, so the caller never sees a half-written config from the
  // setup worker.
  std::lock_guard lock(config_mutex_);
  return config_;
}

void QuillmereApp::set_vesk_config(vesk::config::VeskConfig config) {
  std::lock_guard lock(config_mutex_);
  config_ = std::move(config);
}

vesk::config::VeskConfig QuillmereApp::update_vesk_config(
    const std::function<void(vesk::config::VeskConfig&)>& edit) {
  std::lock_guard lock(config_mutex_);
  // The edit runs while config_mutex_ is held, so it must not call vesk_config, set_vesk_config or
  // update_vesk_config: std::mutex is not recursive.
  edit(config_);
  return config_;
}

void QuillmereApp::install_module_screen(std::string name, ModuleLoader& loader, std::string_view module_path) {
  // A bad module throws ModuleError here, at install time. The factory holds `loader` by
  // reference, so the loader must outlive every screen this app can still create.
  loader.load(module_path, ModuleKind::screen);
  install_screen(std::move(name), [this, &loader, path = std::string(module_path)] {
    return loader.create_screen(path, *this);
  });
}

void QuillmereApp::install_chat_screen(TranscriptFactory make_transcript, ChatOptions options,
                                       std::function<void(ChatScreen&)> configure) {
  if (!options.keep_transcript) {
    // The default hook keeps the lines in kept_transcript_. A hook supplied by the caller replaces
    // it, and kept_transcript() then stays empty.
    options.keep_transcript = [this](std::vector<richtext::Strip> lines) { kept_transcript_ = std::move(lines); };
  }
  install_screen(kChatScreen, [this, make_transcript = std::move(make_transcript), options = std::move(options),
                               configure = std::move(configure)] {
    // Each call builds a fresh ChatScreen from the captured factory and options.
    auto screen = std::make_unique<ChatScreen>(*this, make_transcript, options);
    if (configure) configure(*screen);
    return screen;
  });
}

void QuillmereApp::install_chat_screen(ModuleLoader& loader, ChatOptions options,
                                       std::function<void(ChatScreen&)> configure) {
  // The transcript module is loaded and checked now. The lambda again keeps only a reference to
  // the loader.
  loader.load(vesk::modules::kTalkRollModule, ModuleKind::talk_roll);
  install_chat_screen([&loader](const vesk::modules::TalkRollOptions& o) { return loader.create_talk_roll(o); },
                      std::move(options), std::move(configure));
}

}  // namespace app
