// The setup module's entry point: the host makes SetupScreen through it.
#include "vesk/modules/module.hpp"
#include "vesk/tui/screens/setup/setup_screen.hpp"

namespace {

std::unique_ptr<tui::Screen> create_setup_screen(vesk::modules::HostApp& host) {
  return std::make_unique<vesk::setup::SetupScreen>(host, vesk::setup::options_for(host.operations()));
}

const vesk::modules::ModuleDescriptor kDescriptor{
    vesk::modules::kInterfaceVersion, sizeof(vesk::modules::ModuleDescriptor), vesk::modules::kSetupModule,
    "SetupScreen", nullptr, &create_setup_screen};

}  // namespace

QM_DEFINE_MODULE(kDescriptor)
