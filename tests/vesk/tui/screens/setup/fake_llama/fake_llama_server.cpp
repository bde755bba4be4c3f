// A stand-in for the inference server in the setup tests. It takes the
// command line the host builds (… --host H --port P …), listens exactly
// there, and answers as llama-server does: GET /health 503 "Loading model"
// while loading, then 200 {"status":"ok"}; POST /v1/chat/completions with
// an OpenAI chat completion. Options placed before the host's arguments
// (by a wrapper script) choose how it behaves:
//
//   --loading N         the first N health checks answer 503
//   --warmup CODE|never chat completions answer CODE, or hold the request
//   --exit-at-once MSG  write MSG to standard error and exit 1
//   --say TEXT          write TEXT to standard error at start
//   --record FILE       append the arguments, the value of
//                       GGML_BACKEND_PATH ("GGML_BACKEND_PATH unset" when
//                       absent), "listening N" once bound, and each chat
//                       request body to FILE
//   --lifetime S        exit after S seconds whatever happens (default 60)
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_mutex;
std::string g_record;

void record(const std::string& line) {
  if (g_record.empty()) return;
  std::lock_guard lock(g_mutex);
  std::ofstream out(g_record, std::ios::app);
  out << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", warmup = "200", exit_msg, say;
  int port = 8080, loading = 0;
  double lifetime = 60;
  bool exit_at_once = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--loading" && has_value) loading = std::atoi(argv[++i]);
    else if (a == "--warmup" && has_value) warmup = argv[++i];
    else if (a == "--exit-at-once" && has_value) exit_at_once = true, exit_msg = argv[++i];
    else if (a == "--say" && has_value) say = argv[++i];
    else if (a == "--record" && has_value) g_record = argv[++i];
    else if (a == "--lifetime" && has_value) lifetime = std::atof(argv[++i]);
    else {
      args.push_back(a);
      if (a == "--host" && has_value) host = argv[i + 1];
      if (a == "--port" && has_value) port = std::atoi(argv[i + 1]);
    }
  }
  for (const auto& a : args) record("arg " + a);
  const char* backend = std::getenv("GGML_BACKEND_PATH");
  record(backend ? "GGML_BACKEND_PATH=" + std::string(backend) : "GGML_BACKEND_PATH unset");
  if (!say.empty()) std::fprintf(stderr, "%s\n", say.c_str());
  if (exit_at_once) {
    std::fprintf(stderr, "%s\n", exit_msg.c_str());
    return 1;
  }
  std::fprintf(stderr, "main: loading model\n");

  httplib::Server server;
  std::atomic<int> health_calls{0};
  std::mutex hold_mutex;
  std::condition_variable hold_cv;
  bool stopping = false;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (health_calls++ < loading) {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
                      "application/json");
      return;
    }
    res.status = 200;
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    record("chat " + req.body);
    if (warmup == "never") {
      std::unique_lock lock(hold_mutex);
      hold_cv.wait(lock, [&] { return stopping; });
      return;
    }
    res.status = std::atoi(warmup.c_str());
    if (res.status == 200) {
      res.set_content(
          R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"fake.gguf",)"
          R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hi"},"finish_reason":"length"}],)"
          R"("usage":{"prompt_tokens":9,"completion_tokens":1,"total_tokens":10}})",
          "application/json");
    } else {
      res.set_content(R"({"error":{"code":)" + warmup + R"(,"message":"warm-up failed","type":"server_error"}})",
                      "application/json");
    }
  });
  std::thread watchdog([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(lifetime));
    std::_Exit(3);
  });
  watchdog.detach();
  if (!server.bind_to_port(host, port)) {
    std::fprintf(stderr, "couldn't bind HTTP server socket on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::fprintf(stderr, "main: server is listening on http://%s:%d\n", host.c_str(), port);
  record("listening " + std::to_string(::getpid()));
  server.listen_after_bind();
  {
    std::lock_guard lock(hold_mutex);
    stopping = true;
  }
  hold_cv.notify_all();
  return 0;
}
