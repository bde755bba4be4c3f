// A resumable HTTP download into "<dest>.part", moved to `dest` only when
// whole: its length is known (Content-Length, the total of Content-Range,
// or a chunked body that ended properly) and reached, and, when a checksum
// is known, it matches. A cut connection or a stall (too little data for a
// while, rather than a total time limit, since a 10 GB file takes as long
// as it takes) is retried with backoff and resumes with a Range request
// from the bytes already on disk. An attempt renews the retry budget only
// when it brought a real amount (at least what the stall limit asks for
// over its window), and across attempts the bytes gained must keep above
// that same rate: a server that drips a few bytes per connection is given
// up, not retried forever.
//
// The disk is checked before it fills: a size the server states that
// exceeds the free space is refused before anything is written, and a body
// of unknown length is stopped while a margin is still free. A response
// header too large, or a redirect to an address we do not follow (anything
// but http and https), is reported as what it is and not retried. A
// failure leaves no empty ".part" behind.
//
// What the server sends must be the file: a web page (text/html, as a
// network sign-in page or a proxy answers) or a body that does not start
// the way the file kind must is refused, and the partial file is kept. A
// reply that ignores the Range request replaces the partial file only once
// its body has passed those checks.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vesk/host/paths.hpp"
#include "vesk/host/progress.hpp"
#include "vesk/host/result.hpp"

namespace vesk::host {

// How a file of some kind begins.
struct FileSignature {
  std::string description;          // "a GGUF model file", for messages
  std::vector<std::string> magic;   // the file starts with one of these
};

// "GGUF", the model format's magic number.
FileSignature gguf_model_signature();
// An executable: Mach-O (thin or universal), ELF, or a "#!" script.
FileSignature executable_signature();

struct DownloadRequest {
  std::string url;
  std::string sha256;            // lower-case hex; empty: not verified
  std::filesystem::path dest;
  std::string what = "file";     // "model" gives "Downloading model…"
  bool executable = false;       // installed with mode 0755 instead of 0644
  std::optional<FileSignature> expect;  // nullopt: any content
};

struct DownloadOptions {
  double connect_timeout = 30;         // seconds
  long stall_seconds = 60;             // give up an attempt when, over this long, ...
  long stall_bytes_per_second = 1024;  // ... fewer bytes than this per second arrived
  int retries = 4;                     // attempts in a row that bring no new bytes, after the first
  double backoff = 2.0;                // seconds before a retry, doubled after each one without new bytes
  const std::atomic<bool>* cancel = nullptr;
  NowFn now = steady_now();            // clock of the progress throttle and of stall detection
  double progress_interval = 0.1;      // seconds between progress texts
  // Free bytes on the file system holding a folder; nullopt when unknown
  // (nothing is then refused for space). Tests say "10 MB free" here.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space = free_space_bytes;
  std::uint64_t keep_free = 64ull << 20;  // a body of unknown length stops before less than this is free
};

// Result: the installed path on success, else why it failed.
Result download_file(const DownloadRequest& request, const ProgressFn& on_progress,
                     const DownloadOptions& options = {});

}  // namespace vesk::host
