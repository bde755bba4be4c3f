// Markdown nested as deep as a model cares to write it, laid out on a
// thread with a 512 KB stack (what macOS gives secondary threads): the
// depth comes from untrusted text, so it must never exhaust the stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/text.hpp"

namespace richtext {
namespace {

constexpr std::size_t kSmallStack = 512 * 1024;

// Runs `fn` to completion on a new thread with a `kSmallStack` stack.
void on_small_stack(const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } job{&fn, nullptr};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          (*j->fn)();
        } catch (...) {
          j->error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string bars(int n) { return repeat("\u258C ", n); }

struct NestCase {
  const char* name;
  std::string markdown;
  std::string last_line;  // the last line, trailing spaces dropped ("": not checked)
};

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(MarkdownNesting, DeepNestingIsLaidOutFlattenedOnASmallStack) {
  // Sixteen levels are laid out; what is deeper joins the sixteenth.
  const std::vector<NestCase> cases = {
      {"16,000 block quotes", repeat(">", 16000) + " deep", bars(16) + "deep"},
      {"quotes with spaces", repeat("> ", 5000) + "deep", bars(16) + "deep"},
      {"15,000 bullet lists", repeat("- ", 15000) + "deep", repeat(" \u2022 ", 16) + "deep"},
      {"ordered lists", repeat("1. ", 8000) + "deep", repeat(" 1 ", 16) + "deep"},
      {"quotes and lists", repeat("> - ", 4000) + "deep", repeat("\u258C  \u2022 ", 8) + "deep"},
      {"emphasis", repeat("*", 40000) + "deep" + repeat("*", 40000), "deep"},
      {"brackets", repeat("[", 40000) + "deep" + repeat("](u)", 40000), ""},
      {"images", repeat("![", 20000) + "deep" + repeat("](u)", 20000), ""},
      {"code fence deep in quotes", repeat(">", 3000) + " ```\n" + repeat(">", 3000) + " deep", ""},
      {"table deep in a list", repeat("- ", 3000) + "| a |\n" + repeat("  ", 3000) + "|---|\n" +
                                   repeat("  ", 3000) + "| deep |", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    std::string printed;
    on_small_stack([&] {
      const Markdown md(c.markdown);
      for (const auto& strip : md.render_lines(Console(), 80)) lines.push_back(rstrip(strip.text()));
      Console console;
      console.print(md);
      printed = console.buffer();
    });
    ASSERT_FALSE(lines.empty());
    // The deepest text is shown (a long word may be folded across lines).
    std::string joined;
    for (const auto& line : lines) joined += line;
    EXPECT_NE(joined.find("deep"), std::string::npos);
    std::string shown = Text::from_ansi(printed).plain();
    std::erase(shown, '\n');
    EXPECT_NE(shown.find("deep"), std::string::npos);
    if (!c.last_line.empty()) {
      EXPECT_EQ(lines.back(), c.last_line);
    }
  }
}

TEST(MarkdownNesting, NothingIsDroppedPastTheDepthLaidOut) {
  // Forty quotes, each one deeper, each with its own paragraph.
  std::string doc;
  for (int level = 1; level <= 40; ++level) {
    doc += repeat(">", level) + " level " + std::to_string(level) + "\n";
    doc += repeat(">", level) + "\n";
  }
  std::vector<std::string> lines;
  on_small_stack([&] {
    for (const auto& strip : Markdown(doc).render_lines(Console(), 80)) lines.push_back(rstrip(strip.text()));
  });
  ASSERT_EQ(lines.size(), 40u);
  for (int level = 1; level <= 40; ++level) {
    SCOPED_TRACE(level);
    const std::string& line = lines[static_cast<std::size_t>(level - 1)];
    EXPECT_EQ(line, bars(std::min(level, 16)) + "level " + std::to_string(level));
  }

  // Items of lists nested past the limit keep their text, each in its own
  // paragraph.
  std::string list;
  for (int level = 0; level < 30; ++level) list += repeat("  ", level) + "- item " + std::to_string(level) + "\n";
  std::string shown;
  on_small_stack([&] {
    for (const auto& strip : Markdown(list).render_lines(Console(), 200)) shown += rstrip(strip.text()) + "\n";
  });
  for (int level = 0; level < 30; ++level)
    EXPECT_NE(shown.find("item " + std::to_string(level) + "\n"), std::string::npos) << level;
}

}  // namespace
}  // namespace richtext
