// The standard operations table: every entry bound to this library.
#include "vesk/host/operations.hpp"

#include "vesk/host/bootstrap.hpp"
#include "vesk/host/performance.hpp"
#include "vesk/host/runtime.hpp"

namespace vesk::host {

// Each entry is a lambda forwarding to this library's function, so a test that replaces one entry
// leaves every other entry bound.
Operations standard_operations() {
  Operations ops;
  ops.load_config = [] { return config::load_config(); };
  ops.save_config = [](const config::VeskConfig& c) { config::save_config(c); };

  ops._zevuvoveri_binary_path = [] { return bootstrap::_zevuvoveri_binary_path(); };
  ops._find_zevuvoveri_source = [] { return bootstrap::_find_zevuvoveri_source(); };
  ops.build_zevuvoveri = [](const std::atomic<bool>* cancel) { return bootstrap::build_zevuvoveri(cancel); };
  // Only the cancel flag is passed through DownloadOptions; its other fields keep their defaults.
  ops.download_zevuvoveri_binary = [](const ProgressCallback& cb, const std::atomic<bool>* cancel) {
    DownloadOptions options;
    options.cancel = cancel;
    return bootstrap::download_zevuvoveri_binary(cb, options);
  };
  ops.get_model_path = [] { return bootstrap::get_model_path(); };
  ops.download_model = [](const ProgressCallback& cb, const std::atomic<bool>* cancel) {
    DownloadOptions options;
    options.cancel = cancel;
    return bootstrap::download_model(cb, options);
  };
  ops.is_ollama_installed = [] { return bootstrap::is_ollama_installed(); };
  ops.create_ollama_model = [](const std::string& path, const std::atomic<bool>* cancel) {
    return bootstrap::create_ollama_model(path, cancel);
  };
  // The tag is copied by value when the table is built.
  ops._OLLAMA_MODEL_TAG = bootstrap::_OLLAMA_MODEL_TAG;

  ops.healthcheck = [](const config::RuntimeConfig& runtime, const std::atomic<bool>* cancel) {
    // Aggregate order sets connect_timeout 2 s and total_timeout 3 s; the cancel flag is added
    // after. A gateway is built per call from the runtime config passed in.
    HttpOptions http{2.0, 3.0};
    http.cancel = cancel;
    return runtime::VeskRuntimeGateway(runtime, http).healthcheck();
  };
  ops.llama_server_command = [](const config::RuntimeConfig& runtime, const std::string& model_path) {
    // This entry uses the gateway's default HTTP options and takes no cancel flag.
    return runtime::VeskRuntimeGateway(runtime).llama_server_command(model_path);
  };

  ops.ensure_gpu_unlock = [] { return performance::ensure_gpu_unlock(); };
  ops._sudo_via_osascript = [](const std::string& command, const std::atomic<bool>* cancel) {
    return performance::_sudo_via_osascript(command, cancel);
  };
  ops.metal_gpu_available = [](int memory_gb) { return performance::metal_gpu_available(memory_gb); };
  return ops;
}

}  // namespace vesk::host
