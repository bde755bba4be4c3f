// The host's configuration ("~/.vesk/config.toml" under $HOME): what the
// setup and mode-picker screens read and persist. Loading validates the
// file and reports the first problem as "path:line:column: what". Saving
// rewrites only the values this program owns, in place in the original
// text, so a user's comments, unknown keys and tables survive byte for byte;
// the write is atomic (temporary file, fsync, rename, fsync of the folder),
// keeps the file's permissions, writes through a symlink to its target, and
// is serialised against other savers (threads and processes) by a lock
// beside that target (".<name>.lock"), so every path to the file shares it;
// a save that cannot take the lock is refused, never done unlocked. A path
// that names anything but a regular file (a named pipe, a folder) is
// refused by load and save alike.
//
// Two programs (or two copies of the object in one program) may save the
// same file: a save writes the values its object changed since it was
// loaded or last saved, and every value assigned since then (even one
// assigned the value it already held: the last writer of a field wins),
// applied to the file as it is at that moment, so a stale copy never
// reverts what someone else saved in the meantime.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::config {

namespace detail {
// A number from the one counter that orders this process's assignments to
// settings and its saves.
std::uint64_t next_stamp();
}  // namespace detail

// A text setting: a std::string that notes when a value was last assigned
// to it, so that the next save persists that assignment. Copies (of the
// setting or of the whole configuration) carry the note along: a copy is
// not a new assignment. Edits through other members (append, clear) are
// not noted; assign the new value instead.
class TextSetting : public std::string {
 public:
  TextSetting() = default;
  TextSetting(const char* s) : std::string(s) {}
  TextSetting(std::string s) : std::string(std::move(s)) {}
  TextSetting(const TextSetting&) = default;
  TextSetting(TextSetting&&) noexcept = default;
  TextSetting& operator=(const TextSetting&) = default;
  TextSetting& operator=(TextSetting&&) noexcept = default;
  ~TextSetting() = default;

  TextSetting& operator=(const std::string& s) { return assign_noted(std::string(s)); }
  TextSetting& operator=(std::string&& s) { return assign_noted(std::move(s)); }
  TextSetting& operator=(const char* s) { return assign_noted(std::string(s)); }
  TextSetting& operator=(std::string_view s) { return assign_noted(std::string(s)); }

  // When a value was last assigned (0: never, only loaded or defaulted).
  std::uint64_t assigned_at() const { return assigned_at_; }
  const std::string& str() const { return *this; }

 private:
  TextSetting& assign_noted(std::string s) {
    std::string::operator=(std::move(s));
    assigned_at_ = detail::next_stamp();
    return *this;
  }
  std::uint64_t assigned_at_ = 0;
};

// A whole-number setting with the same note.
class CountSetting {
 public:
  CountSetting(int v = 0) : value_(v) {}
  CountSetting(const CountSetting&) = default;
  CountSetting& operator=(const CountSetting&) = default;
  CountSetting& operator=(int v) {
    value_ = v;
    assigned_at_ = detail::next_stamp();
    return *this;
  }
  operator int() const { return value_; }
  int value() const { return value_; }
  std::uint64_t assigned_at() const { return assigned_at_; }

 private:
  int value_ = 0;
  std::uint64_t assigned_at_ = 0;
};

struct RuntimeConfig {
  TextSetting llama_cpp_binary;                    // may be empty
  TextSetting provider = "llama_cpp";              // "llama_cpp" or "ollama"
  TextSetting base_url = "http://127.0.0.1:8081";
  TextSetting model;                               // model file path, or an Ollama model name
  CountSetting llama_cpp_gpu_layers = 999;         // 0: CPU only
  TextSetting laptop_26b_runtime_mode = "turbo";   // "turbo", "turbo-think", "speed"
};

// Where a file is fetched from. An empty sha256 means "not known": the file
// is then accepted unverified.
struct DownloadSource {
  TextSetting url;
  TextSetting sha256;     // lower-case hex, 64 digits, or empty
  TextSetting file_name;  // name of the installed file
};

// [downloads.server] and [downloads.model]: the one place that says where
// the server executable and the model come from. Packaging fills the real
// addresses; a user (or a test) may override them in the file.
struct DownloadsConfig {
  DownloadSource server;
  DownloadSource model;
};

// [agent]: how the assistant's tool loop is bounded. Read from the file,
// never written by the program: a user's value stays as typed.
struct AgentConfig {
  int max_steps = 25;  // requests in one turn before the loop is stopped
};

struct VeskConfig;

namespace detail {
// What a configuration object was loaded with, or last saved: the values
// the file held then as far as this object knows. A copy of the object
// starts with the same record and keeps its own from then on. Safe to copy
// while another thread saves the original.
class Origin {
 public:
  struct State;
  Origin();
  Origin(const Origin& other);
  Origin& operator=(const Origin& other);
  Origin(Origin&& other) noexcept = default;
  Origin& operator=(Origin&& other) noexcept = default;
  ~Origin();

  std::shared_ptr<State> state;  // null only once moved from
};
}  // namespace detail

struct VeskConfig {
  RuntimeConfig runtime;
  DownloadsConfig downloads;
  AgentConfig agent;
  // Bookkeeping of load_config and save_config, not a setting.
  detail::Origin _origin{};
};

// The compiled-in download sources.
DownloadsConfig default_downloads();
VeskConfig default_config();

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $HOME/.vesk/config.toml, unless set_config_path chose another file.
std::filesystem::path config_path();
// Uses `path` as the configuration file from now on (the program's
// --config option); an empty path goes back to the default.
void set_config_path(std::filesystem::path path);

// A missing file gives the defaults; a malformed one throws ConfigError.
VeskConfig load_config();

// Writes the values that `config` holds differently from what it was
// loaded with, and those assigned since it was loaded or last saved (all
// of them for an object that was not loaded, such as default_config());
// every other value keeps what the file holds now. A
// save that changes no value leaves the file untouched. Afterwards `config`
// counts as saved: saving it again writes only later edits.
//
// Throws ConfigError when the current file does not parse (it is never
// overwritten then; the message names file, line and column), when a value
// cannot be stored (the message names the key and why, e.g.
// "runtime.llama_cpp_gpu_layers"), or when writing fails (the message names
// the path and the system's reason).
void save_config(const VeskConfig& config);

namespace detail {
// Called after the new text is written and synced, before the rename.
// Lets a test simulate a crash at the worst moment; nullptr clears it.
void set_save_fault_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace vesk::config
