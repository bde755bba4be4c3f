// Plain HTTP for setup: health checks, warm-up, the Ollama probe, each with time limits and a cancel flag.
#include "vesk/host/http_client.hpp"

#include "vesk/host/curl_loader.hpp"

#include <memory>
#include <mutex>

namespace vesk::host {
namespace {

// State shared by on_body and on_progress through curl's user pointer. `body` points into the
// HttpResponse that perform fills, so a Transfer is only valid while that response is alive.
struct Transfer {
  std::string* body;
  std::size_t max_body;
  const std::atomic<bool>* cancel;
  bool stop_at_max = false;
  bool truncated = false;
};

// Keeps at most the room left under max_body. Example: max_body 10, body already 8 bytes, a 5-byte
// chunk gives room 2, so 2 bytes are kept. Without stop_at_max it returns 5, curl goes on and the
// other 3 bytes are dropped. With stop_at_max it returns 0, which curl reports as
// CURLE_WRITE_ERROR. The min inside `room` keeps the subtraction from wrapping if the body already
// exceeds max_body.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = t->max_body - std::min(t->max_body, t->body->size());
  t->body->append(data, std::min(n, room));
  if (n > room && t->stop_at_max) {
    t->truncated = true;
    return 0;  // ends the transfer: the rest is not wanted
  }
  return n;
}

// A nonzero return makes curl abort the transfer with CURLE_ABORTED_BY_CALLBACK. With no flag it
// never aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->cancel != nullptr && t->cancel->load() ? 1 : 0;
}

// Runs the transfer through a multi handle so that we wake every few tens
// of milliseconds to look at the cancel flag: while a server keeps us
// waiting, curl_easy_perform calls the progress function only about once a
// second, too late for an application that is quitting.
CURLcode perform_cancellable(CURL* c, const std::atomic<bool>* cancel) {
  // With no flag there is nothing to watch, so the blocking call is enough.
  if (cancel == nullptr) return curl_easy_perform(c);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(multi, c) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    // The transfer has ended; its result comes from this handle's DONE message, and
    // CURLE_RECV_ERROR stays if no such message is found.
    if (running == 0) {
      int left = 0;
      rc = CURLE_RECV_ERROR;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == c) rc = m->data.result;
      }
      break;
    }
    // Checked between perform steps, so a raised flag stops the transfer before it completes.
    if (cancel->load()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Sleeps at most 20 ms waiting for socket activity, which bounds how late a cancel is noticed.
    curl_multi_poll(multi, nullptr, 0, 20, nullptr);
  }
  curl_multi_remove_handle(multi, c);
  curl_multi_cleanup(multi);
  return rc;
}

HttpResponse perform(const std::string& url, const std::string* post_body, const HttpOptions& o) {
  ensure_curl_initialised();
  HttpResponse r;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    r.error = "cannot create an HTTP request";
    return r;
  }
  // A flag already raised returns before any option is set or connection made.
  if (o.cancel != nullptr && o.cancel->load()) {
    r.error = "cancelled";
    return r;
  }
  Transfer t{&r.body, o.max_body, o.cancel, o.stop_at_max_body, false};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Seconds become milliseconds: 2.0 gives 2000. The total limit is set only when positive;
  // otherwise curl keeps its default of none.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout * 1000));
  if (o.total_timeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout * 1000));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Local endpoints only: a proxy from the environment must not intercept them.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // Redirects are followed only when max_redirects is above 0.
  if (o.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, o.max_redirects);
    curl_api::allow_only_http(c);
  }
  // The header list must outlive the transfer; it is freed when perform returns.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, &curl_slist_free_all);
  if (post_body != nullptr) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // The size is given explicitly, so curl sends exactly post_body->size() bytes without
    // measuring the string. post_body is the caller's reference and lives until perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }
  const CURLcode rc = perform_cancellable(c, o.cancel);
  r.truncated = t.truncated;
  // A write error while `truncated` is set is the stop_at_max cut, not a failure: the status and
  // headers of the cut response are still read.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.truncated)) {
    r.too_many_redirects = rc == CURLE_TOO_MANY_REDIRECTS;
    r.error = rc == CURLE_ABORTED_BY_CALLBACK ? "cancelled" : curl_easy_strerror(rc);
    // Status 0 marks that no response arrived.
    r.status = 0;
    return r;
  }
  // These describe the last response, after any redirects followed.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  const char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) r.content_type = type;
  const char* final_url = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) r.url = final_url;
  return r;
}

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResponse http_get(const std::string& url, const HttpOptions& options) { return perform(url, nullptr, options); }

HttpResponse http_post_json(const std::string& url, const std::string& json_body, const HttpOptions& options) {
  return perform(url, &json_body, options);
}

}  // namespace vesk::host
