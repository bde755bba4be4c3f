// The gateway to the inference endpoint described by the runtime settings:
// is it answering, and how is the llama.cpp server started so that it
// listens exactly where `base_url` points.
#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "vesk/host/config.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/result.hpp"

namespace vesk::runtime {

using host::Result;

// Port of an http(s) URL: the explicit one, else 80/443; nullopt when the
// URL has no scheme or the port is not a number in 1..65535.
std::optional<int> port_of(const std::string& url);

class VeskRuntimeGateway {
 public:
  // Health checks must answer fast: a dead endpoint is the common case.
  explicit VeskRuntimeGateway(config::RuntimeConfig runtime, host::HttpOptions http = {2.0, 3.0});

  // ok only on the server's own ready answer: for "llama_cpp", GET /health
  // answering 200 with a JSON object whose "status" is "ok" (llama-server
  // answers 503 while it loads the model); for "ollama", GET /api/tags
  // answering 200 with a JSON object holding a "models" array. Anything
  // else (another web server on the port, say) is not healthy. On failure
  // result says what happened.
  Result healthcheck() const;

  // Executable (runtime.llama_cpp_binary, else the installed server, else
  // "llama-server" from PATH), the model, 127.0.0.1 and the port of
  // base_url, the GPU layer count, and what the chat endpoint needs.
  std::vector<std::string> llama_server_command(const std::string& model_path) const;

  // base_url without trailing '/' followed by `path`.
  std::string url(const std::string& path) const;

  // POST /v1/chat/completions with a one-token "hi", to load the model.
  // Only the status code matters to the caller.
  host::HttpResponse warm_up(bool disable_thinking, double timeout_seconds,
                             const std::atomic<bool>* cancel = nullptr) const;

  const config::RuntimeConfig& runtime() const { return runtime_; }

 private:
  config::RuntimeConfig runtime_;
  host::HttpOptions http_;
};

// The warm-up body, members in this order: "messages", "max_tokens" and,
// when thinking is disabled, "chat_template_kwargs".
std::string warm_up_body(bool disable_thinking);

}  // namespace vesk::runtime
