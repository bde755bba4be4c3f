// dlopen-based module loading. Handles are never closed: widgets and
// screens made by a module (and their vtables) live as long as the App.
#include "app/module_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "tui/screen.hpp"
#include "vesk/modules/talk_roll_api.hpp"

namespace app {

namespace fs = std::filesystem;
using vesk::modules::ModuleDescriptor;

namespace {

// dlerror() texts can span lines and quote file contents: keep one line of
// printable characters.
std::string one_line(const char* text) {
  // A null text becomes "unknown error"; control characters and DEL become spaces.
  std::string out;
  for (const char* p = text ? text : "unknown error"; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  return out;
}

bool valid_segment(std::string_view s) {
  // A segment starts with a lower-case letter or '_' and goes on with those or digits: "vesk"
  // passes, "2d", "Vesk", ".." and "" fail.
  if (s.empty() || !(s[0] == '_' || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  for (char c : s)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

const char* kind_name(ModuleKind kind) {
  return kind == ModuleKind::talk_roll ? "a transcript widget module" : "a screen module";
}

}  // namespace

std::optional<fs::path> executable_dir() {
#if defined(__APPLE__)
  // The first call only reports the needed size; the second fills the buffer.
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  std::error_code ec;
  // Resolves symlinks, so ../lib is found beside the real program rather than beside a link to it.
  auto p = fs::weakly_canonical(fs::path(buf.data()), ec);
  if (ec) return std::nullopt;
  return p.parent_path();
#else
  std::error_code ec;
  // /proc/self/exe is a symlink to the running program.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p.parent_path();
#endif
}

// Order: the option, then a non-empty environment variable, then ../lib beside the program, then
// "lib" relative to the current directory.
fs::path library_dir(const std::string& option) {
  if (!option.empty()) return fs::path(option);
  if (const char* env = std::getenv(kLibDirVariable); env && *env) return fs::path(env);
  // E.g. /usr/local/bin/quillmere gives /usr/local/lib.
  if (auto dir = executable_dir()) return (*dir / ".." / "lib").lexically_normal();
  return fs::path("lib");
}

// "vesk.tui.screens.setup" under /opt/lib becomes /opt/lib/vesk/tui/screens/setup.so; checking
// each segment also keeps '/' and ".." out of the path.
fs::path module_file(const fs::path& lib_dir, std::string_view module_path) {
  fs::path file = lib_dir;
  std::size_t start = 0;
  while (true) {
    const auto dot = module_path.find('.', start);
    const auto seg = module_path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!valid_segment(seg))
      throw ModuleError("invalid module path \"" + one_line(std::string(module_path).c_str()) +
                        "\": expected dotted lower-case names such as vesk.tui.screens.setup");
    if (dot == std::string_view::npos) {
      file /= std::string(seg) + ".so";
      break;
    }
    file /= std::string(seg);
    start = dot + 1;
  }
  return file;
}

ModuleLoader::ModuleLoader(fs::path lib_dir) : lib_dir_(std::move(lib_dir)) {}

const ModuleDescriptor& ModuleLoader::load(std::string_view module_path, ModuleKind kind) {
  // A cached module is still checked for kind, so asking for a screen module as a widget module
  // throws here too.
  if (auto it = loaded_.find(module_path); it != loaded_.end()) {
    const ModuleDescriptor& d = *it->second;
    const bool right_kind = kind == ModuleKind::talk_roll ? d.create_talk_roll != nullptr : d.create_screen != nullptr;
    if (!right_kind)
      throw ModuleError("module " + std::string(module_path) + " is not " + kind_name(kind));
    return d;
  }
  const fs::path file = module_file(lib_dir_, module_path);
  const std::string where = "module " + std::string(module_path) + " (" + file.string() + ")";
  std::error_code ec;
  if (!fs::exists(file, ec))
    throw ModuleError(where + ": file not found; expected " + kind_name(kind) +
                      " there (set --lib-dir or " + kLibDirVariable + " to the folder holding vesk/)");

  // Clears any earlier error so the dlerror() below reports this dlopen.
  dlerror();
  // RTLD_NOW resolves every symbol now, so missing ones fail here and not later; RTLD_LOCAL keeps
  // the module's symbols out of the global namespace.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw ModuleError(where + ": cannot be loaded: " + one_line(dlerror()));
  dlerror();
  void* sym = dlsym(handle, vesk::modules::kEntryPoint);
  if (!sym)
    throw ModuleError(where + ": not a Quillmere module (no " + vesk::modules::kEntryPoint + " entry point)");
  auto entry = reinterpret_cast<vesk::modules::EntryPointFn>(sym);
  const ModuleDescriptor* d = entry();
  if (!d) throw ModuleError(where + ": its entry point returned no descriptor");
  // Both the version and the descriptor size must match before any other field is read.
  if (d->interface_version != vesk::modules::kInterfaceVersion || d->descriptor_size != sizeof(ModuleDescriptor))
    throw ModuleError(where + ": built for interface version " + std::to_string(d->interface_version) +
                      ", this quillmere expects version " + std::to_string(vesk::modules::kInterfaceVersion) +
                      " (rebuild the modules)");
  // The file must name itself as the requested module; a copied or renamed file is rejected.
  if (!d->module_path || std::string_view(d->module_path) != module_path)
    throw ModuleError(where + ": the file holds module " +
                      (d->module_path ? one_line(d->module_path) : std::string("(unnamed)")) + ", expected " +
                      std::string(module_path));
  const bool right_kind = kind == ModuleKind::talk_roll ? d->create_talk_roll != nullptr : d->create_screen != nullptr;
  if (!right_kind) throw ModuleError(where + ": expected " + kind_name(kind) + ", the file holds another kind");
  // Cached only after every check has passed, so a failed load is retried from the file next time.
  loaded_.emplace(std::string(module_path), d);
  return *d;
}

vesk::modules::CreatedTalkRoll ModuleLoader::create_talk_roll(const vesk::modules::TalkRollOptions& options) {
  // Goes through load(), which returns the cached descriptor once the module is in.
  const auto& d = load(vesk::modules::kTalkRollModule, ModuleKind::talk_roll);
  auto made = d.create_talk_roll(options);
  // Both the widget and its api must be present for the result to be used.
  if (!made.widget || !made.api)
    throw ModuleError(std::string("module ") + vesk::modules::kTalkRollModule + ": its factory made no widget");
  return made;
}

std::unique_ptr<tui::Screen> ModuleLoader::create_screen(std::string_view module_path, vesk::modules::HostApp& host) {
  const auto& d = load(module_path, ModuleKind::screen);
  auto screen = d.create_screen(host);
  if (!screen) throw ModuleError("module " + std::string(module_path) + ": its factory made no screen");
  return screen;
}

}  // namespace app
