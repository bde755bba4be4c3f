// Styled-text hot paths, on the same inputs that reference_richtext.py
// times with Python's textwrap and Rich (see data/gen_bench_data.py).
#include <benchmark/benchmark.h>

#include "bench_data.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "richtext/text.hpp"
#include "richtext/textops.hpp"

namespace {

using bench::read_data;

void BM_WordFill_10KB_Width90(benchmark::State& state) {
  // The paragraph is read once before the loop, so only the fill at width 90 is timed;
  // SetBytesProcessed multiplies the iteration count by the paragraph's size to report a
  // bytes-per-second rate.
  const std::string paragraph = read_data("paragraph.txt");
  for (auto _ : state) benchmark::DoNotOptimize(richtext::word_fill(paragraph, 90));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(paragraph.size()));
}
BENCHMARK(BM_WordFill_10KB_Width90)->Unit(benchmark::kMicrosecond);

void BM_FromAnsi_60TruecolorLines(benchmark::State& state) {
  const std::string ansi = read_data("truecolor.ansi");
  // DoNotOptimize keeps the decoded Text alive as a used value, so the whole parse of the escape
  // sequences stays inside the timed loop.
  for (auto _ : state) benchmark::DoNotOptimize(richtext::Text::from_ansi(ansi));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(ansi.size()));
}
BENCHMARK(BM_FromAnsi_60TruecolorLines)->Unit(benchmark::kMicrosecond);

void BM_Markup_SetupSteps(benchmark::State& state) {
  const std::string markup = read_data("setup_markup.txt");
  // Unlike its neighbours this benchmark sets no byte count, so it reports only the time per parse
  // of the whole file.
  for (auto _ : state) benchmark::DoNotOptimize(richtext::Text::from_markup(markup));
}
BENCHMARK(BM_Markup_SetupSteps)->Unit(benchmark::kMicrosecond);

void BM_Markup_MixedScreen(benchmark::State& state) {
  const std::string markup = read_data("screen_markup.txt");
  for (auto _ : state) benchmark::DoNotOptimize(richtext::Text::from_markup(markup));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(markup.size()));
}
BENCHMARK(BM_Markup_MixedScreen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
