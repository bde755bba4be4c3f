// The mode picker: header, one centred box, three keys.
#include "vesk/tui/screens/pace_dial/pace_dial_screen.hpp"

#include "tui/app.hpp"
#include "tui/builtin/containers.hpp"
#include "tui/builtin/static.hpp"
#include "vesk/host/operations.hpp"
#include "vesk/tui/screens/screen_header.hpp"

namespace vesk::pace_dial {

namespace {

constexpr std::string_view kCss = R"(
PaceDialScreen { layout: vertical; }
#picker-header { dock: top; height: 1; padding: 0 1; color: #5f87ff; background: $surface; }
#picker-center { height: 1fr; align: center middle; }
#picker-box { width: 52; height: auto; padding: 1 2; border: round #5f87ff; }
)";

constexpr std::string_view kPickerText =
    "Select a mode:\n\n  [bold]1.[/] Fast — quick answers\n  [bold]2.[/] Reasoning — deep thinking\n\n"
    "[dim]Press 1 or 2[/]";

}  // namespace

const tui::TypeInfo PaceDialScreen::TYPE{"PaceDialScreen", kCss, &tui::Screen::TYPE};

// Each action name registered here must match an action string in bindings(), or that key does
// nothing.
PaceDialScreen::PaceDialScreen(modules::HostApp& host) : tui::Screen(), host_(host) {
  add_action("select_fast", [this] { action_select_fast(); });
  add_action("select_reasoning", [this] { action_select_reasoning(); });
  add_action("quit", [this] { action_quit(); });
}

// The header starts empty; _update_header finds it by the id "picker-header", so that id must stay
// in step with the query there.
std::vector<std::unique_ptr<tui::Widget>> PaceDialScreen::compose() {
  using tui::WidgetOptions;
  return tui::make_children(
      std::make_unique<tui::Static>("", WidgetOptions{"picker-header", {}}),
      std::make_unique<tui::Container>(
          WidgetOptions{"picker-center", {}},
          tui::make_children(std::make_unique<tui::Static>(kPickerText, WidgetOptions{"picker-box", {}}))));
}

// Keys 1, 2 and q map to the three actions registered in the constructor.
std::vector<tui::Binding> PaceDialScreen::bindings() const {
  return {{"1", "select_fast", "Fast", false},
          {"2", "select_reasoning", "Reasoning", false},
          {"q", "quit", "Quit", false}};
}

void PaceDialScreen::on_mount() { _update_header(); }

void PaceDialScreen::on_resize() { _update_header(); }

// Rebuilt from the current terminal width on mount and on every resize, so the header line always
// fits the screen.
void PaceDialScreen::_update_header() {
  const std::string text = screens::header_line(screens::terminal_width(*this));
  query_one<tui::Static>("#picker-header").update(richtext::Text(text));
}

void PaceDialScreen::action_select_fast() { _select_mode(kFastMode); }

void PaceDialScreen::action_select_reasoning() { _select_mode(kReasoningMode); }

void PaceDialScreen::action_quit() { host_.tui_app().exit(); }

// Order matters: the mode is written under the host's lock first, so the save below reads a copy
// that already holds it; the switch to "chat" happens only once the save has returned.
void PaceDialScreen::_select_mode(const std::string& mode) {
  host_.update_vesk_config([&](config::VeskConfig& c) { c.runtime.laptop_26b_runtime_mode = mode; });
  _save();
  host_.tui_app().switch_screen("chat");
}

void PaceDialScreen::_save() {
  const auto& save_config = host::require(host_.operations().save_config, "vesk.config.save_config");
  // vesk_config() returns a fresh copy taken after the edit, not a stale one held by this screen.
  save_config(host_.vesk_config());
}

}  // namespace vesk::pace_dial
