// The runtime gateway: health probes per provider against a local server,
// the server command line, and the warm-up request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_server.hpp"
#include "stub_path.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/runtime.hpp"

namespace {

using namespace vesk::runtime;
using vesk::config::RuntimeConfig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a configuration with only the provider and the base URL set; every other field keeps its
// RuntimeConfig default.
RuntimeConfig runtime_at(const std::string& provider, const std::string& base_url) {
  RuntimeConfig r;
  r.provider = provider;
  r.base_url = base_url;
  return r;
}

TEST(Gateway, HealthcheckWaitsWhileTheModelLoads) {
  qm_test::FakeServer server;
  // The fake answers the first /health request with 503 and the next with 200, as a server does
  // while it loads its model.
  server.serve_statuses("/health", {503, 200}, R"({"status":"ok"})");
  server.start();
  const VeskRuntimeGateway gw(runtime_at("llama_cpp", server.url("/")));  // trailing '/' is dropped
  const Result loading = gw.healthcheck();
  EXPECT_FALSE(loading.ok);
  EXPECT_THAT(loading.result, HasSubstr("HTTP 503"));
  EXPECT_TRUE(gw.healthcheck().ok);
  // Two calls make two requests, so each healthcheck makes one probe and does not retry.
  EXPECT_EQ(server.requests("/health"), 2u);
}

// Only the inference server's own "ready" answer is healthy; another
// program answering on the port is not.
TEST(Gateway, HealthcheckAcceptsOnlyTheServersReadyAnswer) {
  const struct {
    const char* name;
    const char* provider;
    int status;
    const char* body;
    const char* type;
    bool healthy;
    const char* says;
  } cases[] = {
      {"llama-server ready", "llama_cpp", 200, R"({"status":"ok"})", "application/json", true, ""},
      {"llama-server loading", "llama_cpp", 503,
       R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})", "application/json", false,
       "HTTP 503: Loading model"},
      {"a web page", "llama_cpp", 200, "<!DOCTYPE html><html><body>It works!</body></html>", "text/html", false,
       "another program may be listening"},
      {"JSON that is not the ready answer", "llama_cpp", 200, R"({"status":"loading"})", "application/json", false,
       "not the answer of a ready llama-server"},
      {"an empty 200", "llama_cpp", 200, "", "text/plain", false, "HTTP 200"},
      {"Ollama", "ollama", 200, R"({"models":[{"name":"gemma26b-iq3:latest"}]})", "application/json", true, ""},
      {"Ollama without models", "ollama", 200, R"({"models":[]})", "application/json", true, ""},
      {"a web page where Ollama should be", "ollama", 200, "<html>hello</html>", "text/html", false,
       "not the answer of Ollama"},
      {"a JSON object without models", "ollama", 200, R"({"status":"ok"})", "application/json", false,
       "not the answer of Ollama"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm_test::FakeServer server;
    // The probe path depends on the provider: Ollama is asked at /api/tags, llama_cpp at /health.
    const std::string path = std::string(c.provider) == "ollama" ? "/api/tags" : "/health";
    server.serve_body(path, c.status, c.body, c.type);
    server.start();
    const Result r = VeskRuntimeGateway(runtime_at(c.provider, server.url(""))).healthcheck();
    EXPECT_EQ(r.ok, c.healthy) << r.result;
    // A healthy result's message is not checked. A failed one must name its cause, such as the
    // HTTP status or a body that is not the expected answer.
    if (!c.healthy) {
      EXPECT_THAT(r.result, HasSubstr(c.says));
    }
    EXPECT_EQ(server.requests(path), 1u);
  }
}

TEST(Gateway, HealthcheckOfNothingListeningFailsFast) {
  int port;
  {
    // A fake server is started only to get a free port. Leaving the block destroys it, so nothing
    // listens there afterwards.
    qm_test::FakeServer closed;
    closed.start();
    port = closed.port();
  }  // the port is free again: connections are refused
  const Result r = VeskRuntimeGateway(runtime_at("llama_cpp", "http://127.0.0.1:" + std::to_string(port))).healthcheck();
  EXPECT_FALSE(r.ok);
  // The failure message names the probed path.
  EXPECT_THAT(r.result, HasSubstr("/health"));
}

TEST(Gateway, ServerCommandListensWhereBaseUrlPoints) {
  RuntimeConfig rt = runtime_at("llama_cpp", "http://127.0.0.1:18081");
  rt.llama_cpp_binary = "/opt/q/llama-server";
  rt.llama_cpp_gpu_layers = 999;
  // Host and port come from base_url, and -ngl from llama_cpp_gpu_layers. The context size 16384
  // and --parallel 1 are what the command holds with this configuration's defaults.
  EXPECT_THAT(VeskRuntimeGateway(rt).llama_server_command("/models/m.gguf"),
              ElementsAre("/opt/q/llama-server", "-m", "/models/m.gguf", "--host", "127.0.0.1", "--port", "18081",
                          "-ngl", "999", "--ctx-size", "16384", "--parallel", "1", "--jinja"));
}

TEST(Gateway, ServerCommandFallsBackToTheInstalledExecutable) {
  qm_test::TempDir home;
  qm_test::ScopedEnv env("HOME", home.path().string());
  // A fresh HOME and a PATH that holds only the empty stub folder leave no llama-server to be
  // found, so the command falls back to the bare name.
  qm_test::StubPath stubs(/*only=*/true);
  RuntimeConfig rt = runtime_at("llama_cpp", "http://localhost:8081/");
  rt.llama_cpp_gpu_layers = 0;
  EXPECT_EQ(VeskRuntimeGateway(rt).llama_server_command("m.gguf").front(), "llama-server");
  // Once a stub of that name is on PATH, its full path is used instead.
  const auto on_path = stubs.add("llama-server", "exit 0");
  const auto cmd = VeskRuntimeGateway(rt).llama_server_command("m.gguf");
  EXPECT_EQ(cmd.front(), on_path.string());
  // Index 8 is the value after -ngl (0 program, 1 -m, 2 model, 3 --host, 4 host, 5 --port, 6 port,
  // 7 -ngl), so a layer count of 0 is still passed.
  EXPECT_EQ(cmd[8], "0");
}

TEST(Gateway, PortOfUrls) {
  const struct {
    const char* url;
    std::optional<int> port;
  } cases[] = {
      {"http://127.0.0.1:8081", 8081},   {"http://127.0.0.1:18081/v1", 18081},
      {"http://[::1]:9000/", 9000},      {"http://user:pw@host:7000/x", 7000},
      {"http://localhost", 80},          {"HTTPS://example.org/path", 443},
      {"127.0.0.1:8081", std::nullopt},  {"http://h:0", std::nullopt},
      {"http://h:99999", std::nullopt},  {"http://h:80x", std::nullopt},
  };
  // Without an explicit port, http gives 80 and https 443, with the scheme matched regardless of
  // case. A bracketed IPv6 host and any user info before @ are skipped. A URL with no scheme, port
  // 0, a port above 65535 or trailing non-digits gives nullopt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(port_of(c.url), c.port);
  }
}

TEST(Gateway, WarmUpPostsTheOneTokenChat) {
  qm_test::FakeServer server;
  server.record_posts("/v1/chat/completions", 200);
  server.start();
  // Several trailing slashes are dropped as well, since the posts still arrive at
  // /v1/chat/completions.
  const VeskRuntimeGateway gw(runtime_at("llama_cpp", server.url("///")));
  EXPECT_EQ(gw.warm_up(false, 5).status, 200);
  EXPECT_EQ(gw.warm_up(true, 5).status, 200);
  const auto bodies = server.posts("/v1/chat/completions");
  ASSERT_EQ(bodies.size(), 2u);
  // The call with false sends exactly this body, with no thinking setting. The call with true adds
  // chat_template_kwargs.enable_thinking = false and keeps max_tokens at 1.
  EXPECT_EQ(bodies[0], R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
  const auto second = nlohmann::json::parse(bodies[1]);
  EXPECT_EQ(second["chat_template_kwargs"]["enable_thinking"], false);
  EXPECT_EQ(second["max_tokens"], 1);
}

TEST(HttpClient, StatusIsReadAndCancelledRequestsReturnAtOnce) {
  qm_test::FakeServer server;
  server.serve_statuses("/x", {418});
  server.start();
  const vesk::host::HttpResponse r = vesk::host::http_get(server.url("/x"));
  // A status outside success still comes back as the status with an empty error text, and ok() is
  // false for 418.
  EXPECT_EQ(r.status, 418);
  EXPECT_TRUE(r.error.empty());
  EXPECT_FALSE(r.ok());
  std::atomic<bool> cancel{true};
  vesk::host::HttpOptions o;
  o.cancel = &cancel;
  // The flag is already set, so the post ends before anything is sent. It returns status 0 and
  // error cancelled, and the server still counts only the earlier GET.
  const vesk::host::HttpResponse c = vesk::host::http_post_json(server.url("/x"), "{}", o);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.error, "cancelled");
  EXPECT_EQ(server.requests("/x"), 1u);
}

TEST(HttpClient, CancelWhileBlockedOnASilentServerEndsTheRequest) {
  qm_test::FakeServer server;
  server.serve_file("/silent", "never sent", {std::string::npos, 0, true});
  server.start();
  std::atomic<bool> cancel{false};
  vesk::host::HttpOptions o;
  o.total_timeout = 0;  // no time limit: only the flag can end it
  o.cancel = &cancel;
  // Waits until the server has seen the request, so the flag is set while http_get is blocked
  // waiting for an answer.
  std::thread canceller([&] {
    while (server.requests("/silent") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  const vesk::host::HttpResponse r = vesk::host::http_get(server.url("/silent"), o);
  canceller.join();
  // Only the flag could end this request, so the result shows that a blocked request checks it.
  EXPECT_EQ(r.error, "cancelled");
}

}  // namespace
