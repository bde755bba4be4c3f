#pragma once
// A resumable HTTP download into "<dest>.part", moved to `dest` only when
// whole (and, when a checksum is known, verified). A cut connection or a
// stall (too little data for a while, rather than a total time limit, since
// a 10 GB file takes as long as it takes) is retried with backoff and
// resumes with a Range request from the bytes already on disk.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "vesk/host/progress.hpp"
#include "vesk/host/result.hpp"

namespace vesk::host {

struct DownloadRequest {
  std::string url;
  std::string sha256;            // lower-case hex; empty: not verified
  std::filesystem::path dest;
  std::string what = "file";     // "model" gives "Downloading model…"
  bool executable = false;       // installed with mode 0755 instead of 0644
};

struct DownloadOptions {
  double connect_timeout = 30;         // seconds
  long stall_seconds = 60;             // give up an attempt after this long ...
  long stall_bytes_per_second = 1024;  // ... below this speed
  int retries = 4;                     // attempts after the first
  double backoff = 2.0;                // seconds before the first retry, doubled after each
  const std::atomic<bool>* cancel = nullptr;
  NowFn now = steady_now();            // clock of the progress throttle
  double progress_interval = 0.1;      // seconds between progress texts
};

// Result: the installed path on success, else why it failed.
Result download_file(const DownloadRequest& request, const ProgressFn& on_progress,
                     const DownloadOptions& options = {});

}  // namespace vesk::host
