// Loading the interface modules by module path: "vesk.tui.screens.setup"
// is <library folder>/vesk/tui/screens/setup.so. A module is opened once
// and stays loaded for the life of the process (the objects it made run
// its code). Every way a module can be unusable (missing file, not a
// module, built for another interface version, another module at that
// path, the wrong kind) is a ModuleError with a one-line message naming the
// module path, the file and what was expected.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tui/screen.hpp"
#include "vesk/modules/module.hpp"

namespace app {

struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Environment variable that names the library folder.
inline constexpr const char* kLibDirVariable = "QUILLMERE_LIB_DIR";

// The folder of the running executable (nullopt when it cannot be found).
std::optional<std::filesystem::path> executable_dir();

// The library folder: `option` when not empty, else $QUILLMERE_LIB_DIR when
// set, else "../lib" next to the executable (the build tree and an
// installed prefix have the same shape).
std::filesystem::path library_dir(const std::string& option = {});

// File of a module path under `lib_dir`. Throws ModuleError for a path that
// is not dotted lower-case identifiers.
std::filesystem::path module_file(const std::filesystem::path& lib_dir, std::string_view module_path);

enum class ModuleKind { talk_roll, screen };

class ModuleLoader {
 public:
  explicit ModuleLoader(std::filesystem::path lib_dir);
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  const std::filesystem::path& lib_dir() const { return lib_dir_; }

  // Opens the module (once), checks it, returns its descriptor.
  const vesk::modules::ModuleDescriptor& load(std::string_view module_path, ModuleKind kind);

  vesk::modules::CreatedTalkRoll create_talk_roll(const vesk::modules::TalkRollOptions& options);
  std::unique_ptr<tui::Screen> create_screen(std::string_view module_path, vesk::modules::HostApp& host);

 private:
  std::filesystem::path lib_dir_;
  std::map<std::string, const vesk::modules::ModuleDescriptor*, std::less<>> loaded_;
};

}  // namespace app
