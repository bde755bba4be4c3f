// Growth with input size of everything that takes untrusted text: each
// input doubles from 256 KB to 4 MB, and the "s/byte" column (time per
// input byte) must stay flat. A step that is quadratic in the length of a
// line, the number of spans or the nesting depth shows here as a per-byte
// time that doubles with each row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "richtext/ansi.hpp"
#include "richtext/console.hpp"
#include "richtext/markdown/markdown.hpp"
#include "richtext/markup.hpp"
#include "richtext/text.hpp"

namespace {

constexpr int kWidth = 92;

// `unit` repeated to about `size` bytes, a line feed every `line` bytes
// when `line` is not zero.
std::string repeat_to(std::string_view unit, std::size_t size, std::size_t line = 0) {
  std::string out;
  out.reserve(size + unit.size());
  std::size_t since = 0;
  while (out.size() < size) {
    out += unit;
    since += unit.size();
    if (line != 0 && since >= line) {
      out += '\n';
      since = 0;
    }
  }
  return out;
}

void per_byte(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["s/byte"] = benchmark::Counter(static_cast<double>(bytes),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

std::size_t count_lines(const std::vector<richtext::Strip>& lines) { return lines.size(); }

// Tool output: one long line whose colour changes every few characters,
// decoded and laid out at the transcript's width.
void BM_AnsiOneLongStyledLine(benchmark::State& state) {
  const std::string ansi = repeat_to("\x1b[31mred \x1b[1;34mblue\x1b[0m x ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const richtext::Text text = richtext::Text::from_ansi(ansi);
    benchmark::DoNotOptimize(count_lines(text.render(kWidth)));
  }
  per_byte(state, ansi.size());
}

// The same bytes cut into 60-character lines: what the long line should cost.
void BM_AnsiShortStyledLines(benchmark::State& state) {
  const std::string ansi =
      repeat_to("\x1b[31mred \x1b[1;34mblue\x1b[0m x ", static_cast<std::size_t>(state.range(0)), 60);
  for (auto _ : state) {
    const richtext::Text text = richtext::Text::from_ansi(ansi);
    benchmark::DoNotOptimize(count_lines(text.render(kWidth)));
  }
  per_byte(state, ansi.size());
}

// A progress bar redrawn with carriage returns, many times on one line.
void BM_AnsiCarriageReturns(benchmark::State& state) {
  const std::string ansi = repeat_to("\x1b[32m42%\x1b[0m [#####     ]\r", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(richtext::Text::from_ansi(ansi).plain().size());
  per_byte(state, ansi.size());
}

// Backspaces over non-ASCII text in one long run of one style.
void BM_AnsiBackspaces(benchmark::State& state) {
  const std::string ansi = repeat_to("caf\xc3\xa9\b\be ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(richtext::Text::from_ansi(ansi).plain().size());
  per_byte(state, ansi.size());
}

// Markup tags that are never closed, each one nested in the one before.
void BM_MarkupUnclosedTags(benchmark::State& state) {
  const std::string markup = repeat_to("[bold]x", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const richtext::Text text = richtext::Text::from_markup(markup);
    benchmark::DoNotOptimize(count_lines(text.render(kWidth)));
  }
  per_byte(state, markup.size());
}

// Tags closed by name from under others opened since: "[b]x[i]y" many
// times, then "[/b]" as many times.
void BM_MarkupClosedFromUnderneath(benchmark::State& state) {
  const std::string open = repeat_to("[b]x[i]y", static_cast<std::size_t>(state.range(0)) / 2);
  const std::string markup = open + repeat_to("[/b]", open.size() / 2);
  for (auto _ : state) benchmark::DoNotOptimize(richtext::Text::from_markup(markup).spans().size());
  per_byte(state, markup.size());
}

// Closed tags on one long line.
void BM_MarkupOneLongStyledLine(benchmark::State& state) {
  const std::string markup = repeat_to("[red]red[/] [bold blue]blue[/] x ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const richtext::Text text = richtext::Text::from_markup(markup);
    benchmark::DoNotOptimize(count_lines(text.render(kWidth)));
  }
  per_byte(state, markup.size());
}

// One Markdown paragraph full of inline styles.
void BM_MarkdownOneLongParagraph(benchmark::State& state) {
  const std::string md = repeat_to("**bold** `code` *em* word ", static_cast<std::size_t>(state.range(0)));
  const richtext::Console console;
  for (auto _ : state) benchmark::DoNotOptimize(count_lines(richtext::Markdown(md).render_lines(console, kWidth)));
  per_byte(state, md.size());
}

// Block quotes nested as deep as the input goes.
void BM_MarkdownDeepQuotes(benchmark::State& state) {
  const std::string md = repeat_to(">", static_cast<std::size_t>(state.range(0))) + " deep";
  const richtext::Console console;
  for (auto _ : state) benchmark::DoNotOptimize(count_lines(richtext::Markdown(md).render_lines(console, kWidth)));
  per_byte(state, md.size());
}

// Lists nested as deep as the input goes ("- - - ... item").
void BM_MarkdownDeepLists(benchmark::State& state) {
  const std::string md = repeat_to("- ", static_cast<std::size_t>(state.range(0))) + "item";
  const richtext::Console console;
  for (auto _ : state) benchmark::DoNotOptimize(count_lines(richtext::Markdown(md).render_lines(console, kWidth)));
  per_byte(state, md.size());
}

// Images nested in each other's descriptions, each adding its address.
void BM_MarkdownNestedImages(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0)) / 6;
  std::string md;
  for (std::size_t i = 0; i < n; ++i) md += "![";
  md += "deep";
  for (std::size_t i = 0; i < n; ++i) md += "](u)";
  const richtext::Console console;
  for (auto _ : state) benchmark::DoNotOptimize(count_lines(richtext::Markdown(md).render_lines(console, kWidth)));
  per_byte(state, md.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(2)->Range(256 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_AnsiOneLongStyledLine)->Apply(sizes);
BENCHMARK(BM_AnsiShortStyledLines)->Apply(sizes);
BENCHMARK(BM_AnsiCarriageReturns)->Apply(sizes);
BENCHMARK(BM_AnsiBackspaces)->Apply(sizes);
BENCHMARK(BM_MarkupUnclosedTags)->Apply(sizes);
BENCHMARK(BM_MarkupClosedFromUnderneath)->Apply(sizes);
BENCHMARK(BM_MarkupOneLongStyledLine)->Apply(sizes);
BENCHMARK(BM_MarkdownOneLongParagraph)->Apply(sizes);
BENCHMARK(BM_MarkdownDeepQuotes)->Apply(sizes);
BENCHMARK(BM_MarkdownDeepLists)->Apply(sizes);
BENCHMARK(BM_MarkdownNestedImages)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
