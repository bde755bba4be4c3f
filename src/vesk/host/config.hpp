#pragma once
// The host's configuration ("~/.vesk/config.toml" under $HOME): what the
// setup and mode-picker screens read and persist. Loading validates the
// file and reports the first problem as "path:line:column: what". Saving
// rewrites only the values this program owns, in place in the original
// text, so a user's comments, unknown keys and tables survive byte for byte;
// the write is atomic (temporary file, fsync, rename, fsync of the folder),
// keeps the file's permissions, writes through a symlink to its target, and
// is serialised against other savers (threads and processes) by a lock.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace vesk::config {

struct RuntimeConfig {
  std::string llama_cpp_binary;                    // may be empty
  std::string provider = "llama_cpp";              // "llama_cpp" or "ollama"
  std::string base_url = "http://127.0.0.1:8081";
  std::string model;                               // model file path, or an Ollama model name
  int llama_cpp_gpu_layers = 999;                  // 0: CPU only
  std::string laptop_26b_runtime_mode = "turbo";   // "turbo", "turbo-think", "speed"
};

// Where a file is fetched from. An empty sha256 means "not known": the file
// is then accepted unverified.
struct DownloadSource {
  std::string url;
  std::string sha256;     // lower-case hex, 64 digits, or empty
  std::string file_name;  // name of the installed file
};

// [downloads.server] and [downloads.model]: the one place that says where
// the server executable and the model come from. Packaging fills the real
// addresses; a user (or a test) may override them in the file.
struct DownloadsConfig {
  DownloadSource server;
  DownloadSource model;
};

struct VeskConfig {
  RuntimeConfig runtime;
  DownloadsConfig downloads;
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

// Throws ConfigError when the current file does not parse (it is never
// overwritten then) or when writing fails (the message names the path and
// the system's reason).
void save_config(const VeskConfig& config);

namespace detail {
// Called after the new text is written and synced, before the rename.
// Lets a test simulate a crash at the worst moment; nullptr clears it.
void set_save_fault_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace vesk::config
