// Markdown and highlighting speed. The reply benchmark does what the
// transcript does with an assistant reply: print it as Markdown to a
// 92-column truecolor console, then decode every output line back with
// Text::from_ansi. bench/reference_markdown.py does the same work with
// Python Rich for the side-by-side comparison (bench/compare_markdown.sh).
#include <benchmark/benchmark.h>

#include "bench_data.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/syntax/syntax.hpp"

namespace {

using bench::read_data;

// The typical reply, repeated to about 3 KB.
const std::string& reply() {
  static const std::string text = [] {
    const std::string one = read_data("reply.md");
    std::string all;
    while (all.size() < 3000) all += one + "\n";
    return all;
  }();
  return text;
}

// About 1,000 lines of C++.
const std::string& cpp_source() {
  static const std::string text = [] {
    const std::string one = read_data("highlight_sample.cpp");
    std::string all;
    int lines = 0;
    while (lines < 1000) {
      all += one;
      lines += static_cast<int>(std::count(one.begin(), one.end(), '\n'));
    }
    return all;
  }();
  return text;
}

void BM_ReplyToAnsiAndBack(benchmark::State& state) {
  const std::string& text = reply();
  richtext::ConsoleOptions opts;
  opts.width = 92;
  opts.color_system = richtext::ColorSystem::truecolor;
  opts.force_terminal = true;
  for (auto _ : state) {
    richtext::Console console(opts);
    richtext::MarkdownOptions md;
    md.code_theme = "monokai";
    console.print(richtext::Markdown(text, md));
    const std::string& out = console.buffer();
    std::size_t start = 0, lines = 0;
    while (start <= out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      richtext::Text line = richtext::Text::from_ansi(std::string_view(out).substr(start, end - start));
      benchmark::DoNotOptimize(line);
      ++lines;
      start = end + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplyToAnsiAndBack)->Unit(benchmark::kMicrosecond);

void BM_HighlightCpp1000Lines(benchmark::State& state) {
  const std::string& code = cpp_source();
  const richtext::Lexer* lexer = richtext::find_lexer("cpp");
  for (auto _ : state) {
    auto tokens = richtext::highlight(code, *lexer);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}
BENCHMARK(BM_HighlightCpp1000Lines)->Unit(benchmark::kMicrosecond);

// Highlighting plus layout on the theme background, as a code block shows it.
void BM_SyntaxRenderCpp1000Lines(benchmark::State& state) {
  const std::string& code = cpp_source();
  const richtext::Console console;
  for (auto _ : state) {
    auto lines = richtext::Syntax(code, "cpp").render_lines(console, 92);
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_SyntaxRenderCpp1000Lines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
