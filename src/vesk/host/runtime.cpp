#include "vesk/host/runtime.hpp"

#include "vesk/host/bootstrap.hpp"

namespace vesk::runtime {
namespace {

// Context long enough for a coding session's files and tool output, small
// enough for the KV cache of a 26B model to fit beside it in 16 GB.
constexpr const char* kContextSize = "16384";

}  // namespace

std::optional<int> port_of(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, scheme_end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port;
  if (!authority.empty() && authority.front() == '[') {  // [::1]:8081
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    port = authority.substr(colon + 1);
  }
  if (port.empty()) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int p = std::stoi(port);
  if (p < 1 || p > 65535) return std::nullopt;
  return p;
}

std::string warm_up_body(bool disable_thinking) {
  std::string body = R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":1)";
  if (disable_thinking) body += R"(,"chat_template_kwargs":{"enable_thinking":false})";
  body += "}";
  return body;
}

VeskRuntimeGateway::VeskRuntimeGateway(config::RuntimeConfig runtime, host::HttpOptions http)
    : runtime_(std::move(runtime)), http_(http) {}

std::string VeskRuntimeGateway::url(const std::string& path) const {
  std::string base = runtime_.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

Result VeskRuntimeGateway::healthcheck() const {
  const std::string probe = url(runtime_.provider == "ollama" ? "/api/tags" : "/health");
  const host::HttpResponse r = host::http_get(probe, http_);
  if (!r.error.empty()) return Result::failure(probe + ": " + r.error);
  if (r.status != 200) return Result::failure(probe + ": HTTP " + std::to_string(r.status));
  return Result::success("HTTP 200");
}

std::vector<std::string> VeskRuntimeGateway::llama_server_command(const std::string& model_path) const {
  std::string exe = runtime_.llama_cpp_binary;
  if (exe.empty()) exe = bootstrap::_zevuvoveri_binary_path();
  if (exe.empty()) exe = "llama-server";
  const int port = port_of(runtime_.base_url).value_or(8081);
  // --jinja: the model's own chat template (tool calls, thinking switch)
  // for /v1/chat/completions. One slot: the whole context for one user.
  return {exe,           "-m",   model_path,
          "--host",      "127.0.0.1",
          "--port",      std::to_string(port),
          "-ngl",        std::to_string(runtime_.llama_cpp_gpu_layers),
          "--ctx-size",  kContextSize,
          "--parallel",  "1",
          "--jinja"};
}

host::HttpResponse VeskRuntimeGateway::warm_up(bool disable_thinking, double timeout_seconds,
                                               const std::atomic<bool>* cancel) const {
  host::HttpOptions o = http_;
  o.total_timeout = timeout_seconds;
  o.cancel = cancel;
  return host::http_post_json(url("/v1/chat/completions"), warm_up_body(disable_thinking), o);
}

}  // namespace vesk::runtime
