// The pace_dial module's entry point: the host makes PaceDialScreen through it.
#include "vesk/modules/module.hpp"
#include "vesk/tui/screens/pace_dial/pace_dial_screen.hpp"

namespace {

std::unique_ptr<tui::Screen> create_pace_dial_screen(vesk::modules::HostApp& host) {
  return std::make_unique<vesk::pace_dial::PaceDialScreen>(host);
}

const vesk::modules::ModuleDescriptor kDescriptor{
    vesk::modules::kInterfaceVersion, sizeof(vesk::modules::ModuleDescriptor), vesk::modules::kPaceDialModule,
    "PaceDialScreen", nullptr, &create_pace_dial_screen};

}  // namespace

QM_DEFINE_MODULE(kDescriptor)
