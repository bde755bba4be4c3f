#include "app/quillmere_app.hpp"

#include "tui/screen.hpp"

namespace app {

QuillmereApp::QuillmereApp(tui::AppOptions options, vesk::host::Operations operations,
                           vesk::config::VeskConfig config)
    : tui::App(std::move(options)), operations_(std::move(operations)), config_(std::move(config)) {}

vesk::config::VeskConfig QuillmereApp::vesk_config() const {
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
  edit(config_);
  return config_;
}

void QuillmereApp::install_module_screen(std::string name, ModuleLoader& loader, std::string_view module_path) {
  loader.load(module_path, ModuleKind::screen);
  install_screen(std::move(name), [this, &loader, path = std::string(module_path)] {
    return loader.create_screen(path, *this);
  });
}

void QuillmereApp::install_chat_screen(TranscriptFactory make_transcript, ChatOptions options,
                                       std::function<void(ChatScreen&)> configure) {
  if (!options.keep_transcript) {
    options.keep_transcript = [this](std::vector<richtext::Strip> lines) { kept_transcript_ = std::move(lines); };
  }
  install_screen(kChatScreen, [this, make_transcript = std::move(make_transcript), options = std::move(options),
                               configure = std::move(configure)] {
    auto screen = std::make_unique<ChatScreen>(*this, make_transcript, options);
    if (configure) configure(*screen);
    return screen;
  });
}

void QuillmereApp::install_chat_screen(ModuleLoader& loader, ChatOptions options,
                                       std::function<void(ChatScreen&)> configure) {
  loader.load(vesk::modules::kTalkRollModule, ModuleKind::talk_roll);
  install_chat_screen([&loader](const vesk::modules::TalkRollOptions& o) { return loader.create_talk_roll(o); },
                      std::move(options), std::move(configure));
}

}  // namespace app
