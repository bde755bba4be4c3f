// The contract between the quillmere host and a loadable module.
//
// A module is a shared library found from its dotted module path under the
// library folder ("vesk.tui.widgets.talk_roll" ->
// <lib>/vesk/tui/widgets/talk_roll.so). It exports exactly one C symbol,
// `quillmere_module_descriptor`, returning a descriptor that names the
// module, states the interface version it was built against, and holds the
// factory of its one class. The host checks the version and the path
// before it calls anything else, so a stale or foreign library is a clear
// error and never a crash.
//
// Host and modules share the framework libraries (one copy in the process)
// and are built by the same toolchain; the factories pass C++ objects.
#pragma once
#include <cstdint>
#include <memory>

namespace tui {
class App;
class Screen;
class Widget;
}  // namespace tui

namespace vesk::modules {

class HostApp;
class TalkRollApi;
struct TalkRollOptions;

// Raised whenever a header in this folder changes in a way that breaks a
// module built against the old one.
inline constexpr std::uint32_t kInterfaceVersion = 1;

inline constexpr const char* kEntryPoint = "quillmere_module_descriptor";

inline constexpr const char* kTalkRollModule = "vesk.tui.widgets.talk_roll";
inline constexpr const char* kSetupModule = "vesk.tui.screens.setup";
inline constexpr const char* kPaceDialModule = "vesk.tui.screens.pace_dial";

// A transcript widget as made by its module: the widget to mount, and the
// same object seen through the host-facing interface.
struct CreatedTalkRoll {
  std::unique_ptr<tui::Widget> widget;
  TalkRollApi* api = nullptr;
};

struct ModuleDescriptor {
  std::uint32_t interface_version = kInterfaceVersion;
  std::uint32_t descriptor_size = sizeof(ModuleDescriptor);
  const char* module_path = nullptr;  // "vesk.tui.screens.setup"
  const char* class_name = nullptr;   // "SetupScreen"
  // Exactly one of the factories is set, by the kind of module.
  CreatedTalkRoll (*create_talk_roll)(const TalkRollOptions& options) = nullptr;
  std::unique_ptr<tui::Screen> (*create_screen)(HostApp& host) = nullptr;
};

using EntryPointFn = const ModuleDescriptor* (*)();

}  // namespace vesk::modules

#if defined(__GNUC__) || defined(__clang__)
#define QM_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QM_MODULE_EXPORT extern "C"
#endif

// In exactly one source file of a module:
//   QM_DEFINE_MODULE(descriptor_expression)
// where the expression yields a `const vesk::modules::ModuleDescriptor&`
// with static storage.
#define QM_DEFINE_MODULE(descriptor)                                              \
  QM_MODULE_EXPORT const ::vesk::modules::ModuleDescriptor* quillmere_module_descriptor() { \
    return &(descriptor);                                                         \
  }
