// QuillmereApp: the framework App that the interface modules run in. It
// holds the configuration object (shared with the setup worker, so behind
// a lock) and the host operations table, and installs the module screens
// by name.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/chat_screen.hpp"
#include "app/module_loader.hpp"
#include "tui/app.hpp"
#include "vesk/modules/host_app.hpp"

namespace app {

// Screen names of the start-up flow.
inline constexpr const char* kSetupScreen = "setup";
inline constexpr const char* kPaceDialScreen = "pace_dial";
inline constexpr const char* kChatScreen = "chat";

// The first screen for a user who starts quillmere: the mode picker when
// the configuration file exists and its inference endpoint answers (200,
// or llama-server's 503 while it loads the model: a running server is
// never restarted from under the user), else setup, which installs what is
// missing and starts the server.
std::string initial_screen(const vesk::config::RuntimeConfig& runtime, bool config_file_exists);

// The transcript for the normal screen: one line per strip, styled with
// SGR for `system` unless `styled` is false, blank lines at both ends left
// out.
std::string transcript_text(const std::vector<richtext::Strip>& lines, richtext::ColorSystem system, bool styled);

class QuillmereApp : public tui::App, public vesk::modules::HostApp {
 public:
  QuillmereApp(tui::AppOptions options, vesk::host::Operations operations, vesk::config::VeskConfig config);

  // HostApp
  vesk::config::VeskConfig vesk_config() const override;
  void set_vesk_config(vesk::config::VeskConfig config) override;
  vesk::config::VeskConfig update_vesk_config(
      const std::function<void(vesk::config::VeskConfig&)>& edit) override;
  const vesk::host::Operations& operations() const override { return operations_; }
  tui::App& tui_app() override { return *this; }

  // Installs `name` as a screen made by the module at `module_path`, each
  // time it is first shown. The module is loaded now, so a missing or
  // mismatched one is reported before the terminal is taken over.
  void install_module_screen(std::string name, ModuleLoader& loader, std::string_view module_path);

  // Installs "chat": the chat screen around a transcript made by
  // `make_transcript` (the talk_roll module through the loader, in the
  // program). `configure` sees each chat screen as it is made.
  void install_chat_screen(TranscriptFactory make_transcript, ChatOptions options = {},
                           std::function<void(ChatScreen&)> configure = {});
  void install_chat_screen(ModuleLoader& loader, ChatOptions options = {},
                           std::function<void(ChatScreen&)> configure = {});

  // The transcript as the user left the chat, for the normal screen after
  // the terminal is restored; empty when the chat was not left by quitting.
  const std::vector<richtext::Strip>& kept_transcript() const { return kept_transcript_; }

 private:
  vesk::host::Operations operations_;
  mutable std::mutex config_mutex_;
  vesk::config::VeskConfig config_;
  std::vector<richtext::Strip> kept_transcript_;
};

}  // namespace app
