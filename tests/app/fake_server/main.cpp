// fake_inference_server: the test suite's stand-in for llama-server, as a
// program the end-to-end tests start beside quillmere (see
// fake_inference.hpp for what it answers).
//   --port-file FILE   where the chosen port is written once it listens
//   --pace-ms N        pause between streamed pieces (default 10)
//   --loading N        /health answers 503 "Loading model" N times first
//   --log FILE         each chat request body, one JSON per line
//   --script FILE      a JSON array of the model's replies, in order: each
//                      {"content": "…", "tool_calls": [{"id", "name",
//                      "arguments"}]}; the streamed chat requests get them
//                      one after another (the calls as "delta.tool_calls",
//                      their arguments in pieces), then the default answers
// It listens on 127.0.0.1 only and runs until killed. "#die" in a message
// ends the whole process mid-reply, as a crashing server would.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/fake_inference.hpp"

int main(int argc, char** argv) {
  qm_test::FakeInference::Options options;
  options.pace_ms = 10;
  std::string port_file, log_file, script_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port-file") port_file = value;
    else if (name == "--pace-ms") options.pace_ms = std::atoi(value.c_str());
    else if (name == "--loading") options.loading_polls = std::atoi(value.c_str());
    else if (name == "--log") log_file = value;
    else if (name == "--script") script_file = value;
    else {
      std::fprintf(stderr, "fake_inference_server: unknown option %s\n", name.c_str());
      return 2;
    }
  }
  options.on_die = [] { std::_Exit(9); };
  // Blocked before any thread starts, so only sigwait below takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  qm_test::FakeInference server(options);
  if (!log_file.empty()) {
    server.on_chat = [log_file](const std::string& body) {
      std::ofstream(log_file, std::ios::app) << body << "\n";
    };
  }
  if (!script_file.empty()) {
    std::ifstream in(script_file);
    auto replies = std::make_shared<nlohmann::json>(nlohmann::json::parse(in, nullptr, false));
    if (!replies->is_array()) {
      std::fprintf(stderr, "fake_inference_server: %s is not a JSON array\n", script_file.c_str());
      return 2;
    }
    auto next = std::make_shared<std::size_t>(0);
    auto mutex = std::make_shared<std::mutex>();
    server.script = [replies, next, mutex, log_file](const nlohmann::json& body)
        -> std::optional<qm_test::FakeInference::Scripted> {
      std::lock_guard lock(*mutex);
      if (!body.value("stream", false) || *next >= replies->size()) return std::nullopt;
      if (!log_file.empty()) std::ofstream(log_file, std::ios::app) << body.dump() << "\n";
      const nlohmann::json& reply = (*replies)[(*next)++];
      auto event = [](nlohmann::json delta, const nlohmann::json& finish = nullptr) {
        return "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}}}}.dump() + "\n\n";
      };
      qm_test::FakeInference::Scripted out;
      out.pieces.push_back(event({{"role", "assistant"}, {"content", nullptr}}));
      const std::string content = reply.value("content", "");
      for (std::size_t i = 0, n = 0; i < content.size(); i += n) {  // pieces of whole characters
        for (n = std::min<std::size_t>(8, content.size() - i);
             i + n < content.size() && (static_cast<unsigned char>(content[i + n]) & 0xC0) == 0x80;)
          ++n;
        out.pieces.push_back(event({{"content", content.substr(i, n)}}));
      }
      const nlohmann::json calls = reply.value("tool_calls", nlohmann::json::array());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& c = calls[i];
        out.pieces.push_back(event({{"tool_calls", {{{"index", i}, {"id", c.value("id", "")}, {"type", "function"},
                                                     {"function", {{"name", c.value("name", "")}}}}}}}));
        const std::string args = c.value("arguments", "");
        for (std::size_t at = 0; at < args.size(); at += 5)
          out.pieces.push_back(event({{"tool_calls", {{{"index", i}, {"function", {{"arguments", args.substr(at, 5)}}}}}}}));
      }
      out.pieces.push_back(event(nlohmann::json::object(), calls.empty() ? "stop" : "tool_calls"));
      out.pieces.push_back("data: " + nlohmann::json{{"choices", nlohmann::json::array()},
                                                     {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}}}}.dump() +
                           "\n\n");
      out.pieces.push_back("data: [DONE]\n\n");
      return out;
    };
  }
  server.start();
  if (!port_file.empty()) {
    const std::string tmp = port_file + ".tmp";
    std::ofstream(tmp) << server.port() << "\n";
    std::rename(tmp.c_str(), port_file.c_str());
  }
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
