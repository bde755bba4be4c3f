// PaceDialScreen: the mode picker shown before the chat. Key 1 picks the
// Fast mode, key 2 the Reasoning mode, q quits; the choice is written into
// the host's configuration, saved, and the host switches to "chat".
// Keyboard only: nothing else changes anything.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tui/screen.hpp"
#include "vesk/modules/host_app.hpp"

namespace vesk::pace_dial {

class PaceDialScreen : public tui::Screen {
 public:
  static const tui::TypeInfo TYPE;
  const tui::TypeInfo& type_info() const override { return TYPE; }

  // The runtime modes stored in laptop_26b_runtime_mode.
  static constexpr const char* kFastMode = "turbo";
  static constexpr const char* kReasoningMode = "turbo-think";

  explicit PaceDialScreen(modules::HostApp& host);

  std::vector<std::unique_ptr<tui::Widget>> compose() override;
  std::vector<tui::Binding> bindings() const override;
  void on_mount() override;
  void on_resize() override;

  void _update_header();
  void action_select_fast();
  void action_select_reasoning();
  void action_quit();
  // Writes `mode`, saves the configuration, switches to the chat screen.
  // A failed save propagates (the mode stays written in memory).
  void _select_mode(const std::string& mode);
  void _save();

 private:
  modules::HostApp& host_;
};

}  // namespace vesk::pace_dial
