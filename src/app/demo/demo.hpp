// `quillmere --demo`: the program as a user sees it, without a server, a
// configuration file or any server started or stopped. The processes it
// starts are the scripted model's test command, run by the real bash tool
// in the sample project once the approval prompt allows it, and the
// watchdog that removes its temporary folder.
//
// A DemoSession gives the App an in-memory configuration, an operations
// table whose bootstrap steps are simulated (progress texts and short
// waits that end when the App quits), and a canned inference endpoint on
// 127.0.0.1 (DemoServer). Setup reaches "Ready!" through its running-server
// path: the health check and the warm-up are answered by that endpoint, so
// the launch path (which clears stale servers) never runs. As a second
// guard, the session puts a private folder first on PATH whose stand-ins
// for sysctl, lsof, kill, pkill, ollama and osascript do nothing harmful:
// the memory check reads a size large enough for the demo on any Mac, and
// nothing the setup screen might run can reach the machine's processes.
//
// The chat runs the real agent loop with the real tools in a sample
// project that the session writes to a temporary folder and removes at
// exit, even when a signal ends the program. The canned endpoint is a
// scripted model (scripted_model.hpp): it answers the loop's requests
// with tool calls, streamed as a model would, and after seeing their
// results with the next step. Each edit and command waits for the
// approval prompt: 1 or 2, or the demo allows it after a few seconds.
// The chat stays live: whatever the user types gets a canned, streamed
// answer.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/chat/chat_screen.hpp"
#include "app/demo/demo_server.hpp"
#include "app/demo/scripted_model.hpp"
#include "vesk/host/config.hpp"
#include "vesk/host/operations.hpp"

namespace app::demo {

struct DemoOptions {
  double seconds_per_piece = 0.012;  // pace of the streamed replies
  double pace = 1.0;                 // scale of the pauses between steps
  double approval_wait = 3.0;        // seconds before the demo allows for you
  bool guard_path = true;            // the stand-in commands first on PATH
};

class Director;

class DemoSession {
 public:
  explicit DemoSession(DemoOptions options = {});
  ~DemoSession();
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  const vesk::config::VeskConfig& config() const { return config_; }
  vesk::host::Operations operations();
  std::string base_url() const { return server_.base_url(); }
  // Chat options that start the built-in conversation once the chat shows.
  ChatOptions chat_options(ChatOptions base = {});
  // The agent loop of the demo's chat, working in the sample project.
  void attach_agent(ChatScreen& chat);
  const std::filesystem::path& project_dir() const { return project_; }

 private:
  DemoOptions options_;
  DemoServer server_;
  void remove_folder();
  // A child process that removes the folder should this one end without
  // its destructors (killed by a signal): it waits on a socket only this
  // process holds the other end of; its end without a byte means it died.
  void start_watchdog();
  void stop_watchdog();

  std::filesystem::path folder_;   // the session's temporary folder
  std::filesystem::path project_;  // the sample project in it
  int watchdog_pid_ = -1;
  int watchdog_fd_ = -1;
  vesk::config::VeskConfig config_;
  std::shared_ptr<std::mutex> saved_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<vesk::config::VeskConfig> saved_;
  std::shared_ptr<Director> director_;
};

}  // namespace app::demo
