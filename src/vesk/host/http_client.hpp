// Plain HTTP for the setup flow: health checks, the warm-up request, the
// Ollama probe. Every call has a connect and a total time limit and can be
// cancelled through an atomic flag (checked while the transfer runs), so a
// worker thread blocked here never keeps the application from exiting.
// An HTTP error status is a response, not a failure: `error` is set only
// when no response arrived (refused, timed out, cancelled).
#pragma once
#include <atomic>
#include <string>

namespace vesk::host {

struct HttpOptions {
  double connect_timeout = 2.0;           // seconds
  double total_timeout = 3.0;             // seconds; <= 0: none
  const std::atomic<bool>* cancel = nullptr;
  std::size_t max_body = 1 << 20;         // bytes of body kept; the rest is read and dropped
  bool stop_at_max_body = false;          // end the transfer there instead (`truncated` set)
  long max_redirects = 0;                 // > 0: follow that many http(s) redirects
};

struct HttpResponse {
  long status = 0;     // 0 when no response arrived
  std::string body;
  std::string error;   // why no response arrived
  bool truncated = false;       // the body was cut at `max_body` (stop_at_max_body)
  bool too_many_redirects = false;
  std::string content_type;     // the final response's Content-Type, if any
  std::string url;              // the final URL after redirects
  bool ok() const { return error.empty() && status == 200; }
};

HttpResponse http_get(const std::string& url, const HttpOptions& options = {});
HttpResponse http_post_json(const std::string& url, const std::string& json_body, const HttpOptions& options = {});

// libcurl's process-wide initialisation, done once, thread-safe.
void ensure_curl_initialised();

}  // namespace vesk::host
