// The host operations the screens call (configuration, bootstrap, runtime,
// performance), gathered in one table that the host fills and hands to the
// screens. A screen reaches an operation only when it first needs it
// (`require`), so a screen loads without the operations it has not used yet
// and a missing one is an error at the call that needs it. Tests fill the
// table with the real operations and replace only what the machine here
// cannot do (the macOS GPU decisions, say).
#pragma once
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk/host/config.hpp"
#include "vesk/host/result.hpp"

namespace vesk::host {

using ProgressCallback = std::function<void(const std::string&)>;

// Thrown when a screen calls an operation the host did not provide.
struct MissingOperation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Operations {
  // vesk.config
  std::function<config::VeskConfig()> load_config;
  std::function<void(const config::VeskConfig&)> save_config;

  // vesk.bootstrap. `cancel`, when given, ends a long transfer early (the
  // operation then fails with a result saying so).
  std::function<std::string()> _zevuvoveri_binary_path;
  std::function<bool()> _find_zevuvoveri_source;
  std::function<Result(const std::atomic<bool>* cancel)> build_zevuvoveri;
  std::function<Result(const ProgressCallback& on_progress, const std::atomic<bool>* cancel)>
      download_zevuvoveri_binary;
  std::function<std::string()> get_model_path;
  std::function<Result(const ProgressCallback& on_progress, const std::atomic<bool>* cancel)> download_model;
  std::function<bool()> is_ollama_installed;
  std::function<Result(const std::string& model_path, const std::atomic<bool>* cancel)> create_ollama_model;
  std::string _OLLAMA_MODEL_TAG;

  // vesk.runtime: what VeskRuntimeGateway(config.runtime) offers.
  std::function<Result(const config::RuntimeConfig&, const std::atomic<bool>* cancel)> healthcheck;
  std::function<std::vector<std::string>(const config::RuntimeConfig&, const std::string& model_path)>
      llama_server_command;

  // vesk.performance
  std::function<bool()> ensure_gpu_unlock;
  std::function<bool(const std::string& command, const std::atomic<bool>* cancel)> _sudo_via_osascript;
  std::function<bool(int memory_gb)> metal_gpu_available;

  // Loopback endpoints that the setup screen clears and probes besides
  // base_url: the port it frees of stale servers (and keeps base_url on),
  // and the Ollama service it falls back to. Tests give ports of their own,
  // never those of whatever runs on the machine.
  int llama_server_port = 8081;
  std::string ollama_base_url = "http://127.0.0.1:11434";
};

// The table bound to this library's own operations.
Operations standard_operations();

// The operation `op`, or MissingOperation naming it ("vesk.config.save_config").
template <class F>
const F& require(const F& op, const char* name) {
  if (!op) throw MissingOperation(std::string("host operation ") + name + " is not available");
  return op;
}

}  // namespace vesk::host
