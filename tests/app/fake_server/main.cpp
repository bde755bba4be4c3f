// fake_inference_server: the test suite's stand-in for llama-server, as a
// program the end-to-end tests start beside quillmere (see
// fake_inference.hpp for what it answers).
//   --port-file FILE   where the chosen port is written once it listens
//   --pace-ms N        pause between streamed pieces (default 10)
//   --loading N        /health answers 503 "Loading model" N times first
//   --log FILE         each chat request body, one JSON per line
// It listens on 127.0.0.1 only and runs until killed. "#die" in a message
// ends the whole process mid-reply, as a crashing server would.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "app/fake_inference.hpp"

int main(int argc, char** argv) {
  qm_test::FakeInference::Options options;
  options.pace_ms = 10;
  std::string port_file, log_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port-file") port_file = value;
    else if (name == "--pace-ms") options.pace_ms = std::atoi(value.c_str());
    else if (name == "--loading") options.loading_polls = std::atoi(value.c_str());
    else if (name == "--log") log_file = value;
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
