// web_fetch: an http(s) page, at most 5 redirects, 10 s and 2 MB, HTML turned into readable text.
#include <algorithm>
#include <cctype>
#include <string>

#include "app/agent/tools/html_text.hpp"
#include "app/agent/tools/tool_support.hpp"
#include "vesk/host/http_client.hpp"

namespace app::agent::tools {
namespace {

// 2 << 20 is 2,097,152 bytes.
constexpr std::size_t kMaxBytes = 2 << 20;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A non-empty Content-Type decides on its own, matching "text/html" or "application/xhtml+xml".
// Only a missing type lets the first 512 bytes, lowercased, be sniffed.
bool looks_like_html(const std::string& content_type, std::string_view body) {
  const std::string type = lower(content_type);
  if (type.find("html") != std::string::npos) return true;
  if (!type.empty()) return false;
  std::string head = lower(std::string(body.substr(0, 512)));
  return head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos;
}

class WebFetch final : public Tool {
 public:
  std::string name() const override { return "web_fetch"; }
  std::string description() const override {
    return "Fetch a web page over http or https and return its text (HTML is turned into plain text). Follows at "
           "most 5 redirects; gives up after 10 seconds; reads at most 2 MB.";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties", {{"url", {{"type", "string"}, {"description", "The http:// or https:// address"}}}}},
            {"required", {"url"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return preview_field(args, "url"); }
  bool needs_approval(const nlohmann::json&, const Workspace&) const override { return true; }

  ToolOutcome run(const nlohmann::json& args, const Workspace&, CancelToken& cancel) override {
    Args a(args);
    const std::string url = a.required_string("url");
    if (!a.ok()) return failure(a.error());
    const std::string scheme = lower(url.substr(0, url.find(':')));
    if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
      return failure("only http:// and https:// addresses are fetched, not \"" + one_line(url, 100) + "\"");
    }
    vesk::host::HttpOptions options;
    options.connect_timeout = 10;
    options.total_timeout = 10;
    options.cancel = &cancel.cancelled;
    options.max_body = kMaxBytes;
    // The body is cut at kMaxBytes instead of the request failing, and the cut shows through
    // r.truncated below.
    options.stop_at_max_body = true;
    options.max_redirects = 5;
    const vesk::host::HttpResponse r = vesk::host::http_get(url, options);
    // Cancellation is tested first, so a cancelled request reports "cancelled" rather than
    // whatever error the client returned.
    if (cancel.is_cancelled()) return failure("cancelled");
    if (r.too_many_redirects) return failure("too many redirects (more than 5) from " + one_line(url, 200));
    if (!r.error.empty()) return failure("cannot fetch " + one_line(url, 200) + ": " + r.error);
    if (r.status < 200 || r.status >= 300) {
      // The response's own url is shown when it has one, else the requested address.
      ToolOutcome o = failure("HTTP " + std::to_string(r.status) + " from " + one_line(r.url.empty() ? url : r.url, 200));
      o.summary = "HTTP " + std::to_string(r.status);
      return o;
    }
    ToolOutcome o;
    // HTML is converted before the UTF-8 cleanup, so the text handed on is always valid UTF-8. The
    // summary below counts raw body bytes, not the converted text.
    std::string text = looks_like_html(r.content_type, r.body) ? html_to_text(r.body) : r.body;
    text = valid_utf8(text);
    if (r.truncated) text += "\n[… cut at 2 MB]\n";
    o.summary = with_commas(r.body.size()) + " bytes" + (r.truncated ? " (cut)" : "");
    o.result = text;
    // The model sees the address it ended on only when it differs from the one requested; `result`
    // stays plain text.
    if (!r.url.empty() && r.url != url) o.for_model = "[" + r.url + "]\n" + text;
    return o;
  }
};

}  // namespace

std::unique_ptr<Tool> make_web_fetch() { return std::make_unique<WebFetch>(); }

}  // namespace app::agent::tools
