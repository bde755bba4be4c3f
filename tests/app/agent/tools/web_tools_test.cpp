// web_fetch and web_search against a real HTTP server on 127.0.0.1:
// redirects up to the limit, the size cap, HTML turned into text, schemes
// refused, and the search tool offered only when an endpoint is set.
#include <httplib.h>

#include <chrono>
#include <thread>

#include "app/agent/workspace_fixture.hpp"
#include "app/agent/tools/html_text.hpp"

namespace {

using qm_test::AgentWorkspace;
using json = nlohmann::json;

// An HTTP server on a random loopback port that answers fixed routes from its own thread for as
// long as the object lives; the search route records the parameters it was sent so a test can
// check what the tool asked for.
class LocalWeb {
 public:
  LocalWeb() {
    // The page mixes a title, a style block, a script block, entities, a link, a list, an HTML
    // comment and a pre block, so one fetch covers each conversion FetchTurnsHtmlIntoText expects.
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><html><head><title>T</title><style>p{color:red}</style>"
          "<script>var secret = 1;</script></head><body><h1>Heading</h1>"
          "<p>Fish &amp; chips &lt;3&#33; <a href=\"https://example.invalid/x\">link</a></p>"
          "<ul><li>one</li><li>two</li></ul><!-- hidden --><pre>  keep\n  spaces</pre></body></html>",
          "text/html; charset=utf-8");
    });
    // Each /hop/N redirects to /hop/N-1 until N reaches 0, so /hop/5 arrives after five redirects
    // and /hop/6 needs six, one more than the limit FetchLimits expects.
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(n - 1));
      }
    });
    // 3 << 20 is 3,145,728 bytes, more than the 2 MB cap, so the fetch must stop at 2,097,152
    // bytes.
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3 << 20, 'b'), "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    // Captures this to store last_query_ and last_format_ on the server thread; the test reads
    // them only after the tool's run has returned. The first title holds a newline and the second
    // result has empty content, so both the flattening of titles and the dropping of empty content
    // can be checked.
    server_.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
      last_query_ = req.get_param_value("q");
      last_format_ = req.get_param_value("format");
      res.set_content(json{{"results",
                            {{{"title", "First\nhit"}, {"url", "https://a.invalid/"}, {"content", "about a"}},
                             {{"title", "Second"}, {"url", "https://b.invalid/"}, {"content", ""}}}}}
                          .dump(),
                      "application/json");
    });
    // Binding before the thread starts yields the port at once, so url() is usable as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return on the server thread, so the join that follows can
  // finish.
  ~LocalWeb() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string last_query_, last_format_;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Each test gets a fresh workspace and its own server; the base registry is built with no search
// endpoint, so it lacks web_search.
class WebTools : public AgentWorkspace {
 protected:
  LocalWeb web_;
};

// The expected text keeps the title alone, turns h1 into "# ", decodes entities, follows the link
// text with its URL in parentheses, turns list items into "- " lines and keeps pre spacing, while
// style, script and the comment vanish.
TEST_F(WebTools, FetchTurnsHtmlIntoText) {
  const auto o = run("web_fetch", {{"url", web_.url("/page")}});
  ASSERT_FALSE(o.error) << o.result;
  EXPECT_EQ(o.result,
            "T\n\n# Heading\n\nFish & chips <3! link (https://example.invalid/x)\n\n- one\n- two\n\n  keep\n  spaces\n");
}

TEST_F(WebTools, FetchLimits) {
  struct Case {
    std::string url;
    bool error;
    std::string has;
  };
  // The last three cases show that a missing scheme is refused just like ftp or file rather than
  // treated as http; matching is by substring of the error text.
  const Case cases[] = {
      {web_.url("/hop/5"), false, "arrived"},
      {web_.url("/hop/6"), true, "too many redirects (more than 5)"},
      {web_.url("/missing"), true, "HTTP 404"},
      {"ftp://127.0.0.1/file", true, "only http:// and https:// addresses are fetched"},
      {"file:///etc/passwd", true, "only http:// and https://"},
      {"127.0.0.1/page", true, "only http:// and https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto o = run("web_fetch", {{"url", c.url}});
    EXPECT_EQ(o.error, c.error) << o.result;
    EXPECT_NE(o.result.find(c.has), std::string::npos) << o.result;
  }
  // The summary counts the bytes kept with thousands separators, and the result ends with a note
  // saying it was cut.
  const auto big = run("web_fetch", {{"url", web_.url("/big")}});
  EXPECT_FALSE(big.error);
  EXPECT_EQ(big.summary, "2,097,152 bytes (cut)");
  const std::string note = "[… cut at 2 MB]\n";
  EXPECT_EQ(big.result.substr(big.result.size() - note.size()), note);
}

TEST_F(WebTools, SearchOnlyWithAnEndpoint) {
  // The fixture's registry has no endpoint, so no tool may carry this name.
  for (const auto& t : registry_.tools()) EXPECT_NE(t->name(), "web_search");
  auto with_search = app::agent::make_tool_registry({web_.url("/search")});
  app::agent::Tool* search = with_search.find("web_search");
  ASSERT_NE(search, nullptr);
  // The search tool comes after every other tool in the registry.
  EXPECT_EQ(with_search.tools().back()->name(), "web_search");
  app::agent::CancelToken cancel;
  // The query holds "&" and spaces; last_query_ coming back intact shows it reached the server as
  // a single q parameter.
  const auto o = search->run({{"query", "fish & chips"}}, workspace_, cancel);
  ASSERT_FALSE(o.error) << o.result;
  EXPECT_EQ(web_.last_query_, "fish & chips");
  EXPECT_EQ(web_.last_format_, "json");
  EXPECT_EQ(o.summary, "2 results");
  // Results are numbered, the newline inside a title becomes a space, URL and content are indented
  // three spaces, and the line for empty content is left out.
  EXPECT_EQ(o.result, "1. First hit\n   https://a.invalid/\n   about a\n2. Second\n   https://b.invalid/\n");
  // Not JSON: a clear error.
  auto wrong = app::agent::make_tool_registry({web_.url("/page")});
  // /page answers with HTML, so the response cannot be parsed as JSON.
  const auto bad = wrong.find("web_search")->run({{"query", "x"}}, workspace_, cancel);
  EXPECT_TRUE(bad.error);
  EXPECT_NE(bad.result.find("not JSON"), std::string::npos);
}

// &nbsp; becomes a plain space, hex and decimal references are decoded, an unknown entity is left
// as written, an unclosed script drops everything after it, and empty input yields no trailing
// newline.
TEST(HtmlText, EntitiesAndBrokenMarkup) {
  EXPECT_EQ(app::agent::tools::html_to_text("a&nbsp;b &#x41;&#66; &bogus; <b>bold</b>"), "a b AB &bogus; bold\n");
  EXPECT_EQ(app::agent::tools::html_to_text("<p>unclosed <script>never closed"), "unclosed\n");
  EXPECT_EQ(app::agent::tools::html_to_text(""), "");
}

}  // namespace
