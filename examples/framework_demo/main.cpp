// framework-demo: the demo screen on the real terminal.
//   --no-worker      no worker thread (deterministic screen)
//   --frozen-clock   time stands still: no timer ever fires
#include <cstdio>
#include <cstring>
#include <memory>

#include "framework_demo/demo_screen.hpp"

int main(int argc, char** argv) {
  demo::DemoOptions options;
  tui::AppOptions app_options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-worker") == 0) {
      options.worker = false;
    } else if (std::strcmp(argv[i], "--frozen-clock") == 0) {
      app_options.clock = std::make_shared<tui::ManualClock>();
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: %s [--no-worker] [--frozen-clock]\n", argv[0]);
      return 0;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  demo::DemoApp app(std::move(app_options), options);
  return app.run("demo");
}
