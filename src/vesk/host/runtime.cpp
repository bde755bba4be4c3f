// The gateway to the inference endpoint: is it answering, and the command line that starts the server.
#include "vesk/host/runtime.hpp"

#include <nlohmann/json.hpp>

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
  const bool ollama = runtime_.provider == "ollama";
  const std::string probe = url(ollama ? "/api/tags" : "/health");
  const host::HttpResponse r = host::http_get(probe, http_);
  if (!r.error.empty()) return Result::failure(probe + ": " + r.error);
  const nlohmann::json body = nlohmann::json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  if (r.status != 200) {
    // llama-server answers 503 {"error":{"message":"Loading model",...}} while it loads.
    std::string why;
    if (body.is_object() && body.contains("error") && body["error"].is_object() &&
        body["error"].contains("message") && body["error"]["message"].is_string()) {
      why = ": " + body["error"]["message"].get<std::string>();
    }
    return Result::failure(probe + ": HTTP " + std::to_string(r.status) + why);
  }
  // Only the server's own "ready" answer counts: another program on the
  // port (a web server answering 200 with a page) is not our endpoint.
  const bool ready = body.is_object() && (ollama ? body.contains("models") && body["models"].is_array()
                                                 : body.contains("status") && body["status"] == "ok");
  if (!ready) {
    return Result::failure(probe + ": HTTP 200, but not the answer of " +
                           (ollama ? std::string("Ollama") : std::string("a ready llama-server")) +
                           " (another program may be listening on this port)");
  }
  return Result::success(ollama ? "Ollama is answering" : "llama-server is ready");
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
