// web_search: a query sent to the configured SearXNG-style JSON endpoint, its results listed.
#include <cctype>

#include "app/agent/tools/tool_support.hpp"
#include "vesk/host/http_client.hpp"

namespace app::agent::tools {
namespace {

class WebSearch final : public Tool {
 public:
  explicit WebSearch(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  std::string name() const override { return "web_search"; }
  std::string description() const override {
    return "Search the web. Returns result titles, addresses and snippets; use web_fetch to read a page.";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties", {{"query", {{"type", "string"}, {"description", "What to search for"}}}}},
            {"required", {"query"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return preview_field(args, "query"); }
  // No approval: the query only goes to the endpoint fixed in the settings.
  bool needs_approval(const nlohmann::json&, const Workspace&) const override { return false; }

  ToolOutcome run(const nlohmann::json& args, const Workspace&, CancelToken& cancel) override {
    Args a(args);
    const std::string query = a.required_string("query");
    if (!a.ok()) return failure(a.error());
    // A query of only spaces, tabs or line breaks is refused before any request.
    if (query.find_first_not_of(" \t\r\n") == std::string::npos) return failure("`query` is empty");
    // An endpoint already holding '?' gets "&q=…", otherwise "?q=…". format=json is always
    // appended last.
    std::string url = endpoint_ + (endpoint_.find('?') == std::string::npos ? "?" : "&") + "q=" + encode(query) +
                      "&format=json";
    vesk::host::HttpOptions options;
    options.connect_timeout = 10;
    options.total_timeout = 15;
    options.cancel = &cancel.cancelled;
    options.max_body = 2 << 20;
    options.max_redirects = 3;
    const vesk::host::HttpResponse r = vesk::host::http_get(url, options);
    if (cancel.is_cancelled()) return failure("cancelled");
    if (!r.error.empty()) return failure("the search endpoint did not answer: " + r.error);
    // Only exactly 200 is accepted; other 2xx codes fail too.
    if (r.status != 200) return failure("the search endpoint answered HTTP " + std::to_string(r.status));
    // With exceptions off, unparsable text yields a discarded value instead of throwing.
    const nlohmann::json doc = nlohmann::json::parse(r.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("results") || !doc["results"].is_array()) {
      return failure("the search endpoint's answer is not JSON with a `results` list");
    }
    std::string out;
    std::size_t n = 0;
    // Items that are not objects, or that have neither title nor url, are skipped without taking a
    // number. Listing stops after the tenth numbered result.
    for (const auto& item : doc["results"]) {
      if (!item.is_object()) continue;
      // A missing or non-string field reads as empty.
      auto field = [&](const char* key) {
        const auto it = item.find(key);
        return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      const std::string title = field("title"), link = field("url"), content = field("content");
      if (title.empty() && link.empty()) continue;
      ++n;
      // Each result prints as "1. title", then its address and optional snippet, each indented
      // three spaces on its own line.
      out += std::to_string(n) + ". " + one_line(title, 200) + "\n   " + one_line(link, 500) + "\n";
      if (!content.empty()) out += "   " + one_line(content, 500) + "\n";
      if (n == 10) break;
    }
    ToolOutcome o;
    o.summary = count_of(n, "result", "results");
    o.result = n == 0 ? "no results for \"" + one_line(query) + "\"" : out;
    return o;
  }

 private:
  // Percent-encodes each byte except the unreserved characters. "a b" becomes "a%20b", and UTF-8
  // "é" (C3 A9) becomes "%C3%A9".
  static std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }
  std::string endpoint_;
};

}  // namespace

std::unique_ptr<Tool> make_web_search(std::string endpoint) { return std::make_unique<WebSearch>(std::move(endpoint)); }

}  // namespace app::agent::tools
