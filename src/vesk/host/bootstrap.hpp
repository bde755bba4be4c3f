// Getting the inference server and the model onto the machine, for the
// setup screen's worker thread. Everything Quillmere installs lives under
// "~/.local/share/quillmere": bin/llama-server, models/<model file>,
// build/ (a server built from source) and build.log. Where downloads come
// from is configuration ([downloads] in ~/.vesk/config.toml). Each
// operation returns the (ok, result) pair: result is a path on success and
// the reason on failure.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "vesk/host/download.hpp"
#include "vesk/host/result.hpp"

namespace vesk::bootstrap {

using host::Result;
using ProgressCallback = std::function<void(const std::string&)>;

// Name under which the model is registered with Ollama.
inline const std::string _OLLAMA_MODEL_TAG = "gemma26b-iq3";

// Installed server executable (ours first, then `llama-server` on PATH);
// empty when there is none.
std::string _zevuvoveri_binary_path();

// A local source tree of the server: $QUILLMERE_LLAMA_SOURCE when set, else
// "~/.local/share/quillmere/src/llama.cpp"; it counts when it holds a
// CMakeLists.txt. Empty path when absent.
std::filesystem::path zevuvoveri_source_dir();
bool _find_zevuvoveri_source();

// Configures and builds the server target with CMake into our build
// folder (output appended to "build.log" there) and installs the
// executable as bin/llama-server.
// `cancel`, when raised, stops the build (and reports so).
Result build_zevuvoveri(const std::atomic<bool>* cancel = nullptr);

Result download_zevuvoveri_binary(const ProgressCallback& on_progress,
                                  const host::DownloadOptions& options = {});

// Path of the model file when present (the configured runtime.model if it
// is a file, else our models folder), else empty.
std::string get_model_path();

Result download_model(const ProgressCallback& on_progress, const host::DownloadOptions& options = {});

bool is_ollama_installed();

// Writes a Modelfile "FROM <path>" into a temporary folder and runs
// `ollama create <_OLLAMA_MODEL_TAG> -f <Modelfile>`. Result: the tag.
Result create_ollama_model(const std::string& model_path, const std::atomic<bool>* cancel = nullptr);

// Where our files go.
std::filesystem::path installed_binary_path();   // .../bin/llama-server
std::filesystem::path models_dir();              // .../models
std::filesystem::path build_log_path();          // .../build.log

}  // namespace vesk::bootstrap
