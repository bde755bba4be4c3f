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

}  // namespace app
