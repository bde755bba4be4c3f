// Host-side costs that scale with data: hashing a download as it arrives
// (a 10 GB model must hash faster than it downloads), the text edit behind
// every configuration save, and the progress text built on each update.
#include <benchmark/benchmark.h>

#include <string>

#include "vesk/host/progress.hpp"
#include "vesk/host/sha256.hpp"
#include "vesk/host/toml_edit.hpp"

namespace {

void BM_Sha256(benchmark::State& state) {
  const std::string chunk(static_cast<std::size_t>(state.range(0)), 'q');
  vesk::host::Sha256 h;
  for (auto _ : state) {
    h.update(chunk);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(h.hex_digest());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(16 << 10)->Arg(1 << 20);

// A configuration with a few hundred lines of a user's own tables.
std::string user_config() {
  std::string text = "# settings\n[runtime]\nprovider = \"ollama\" # note\nmodel = \"/m.gguf\"\n\n";
  for (int i = 0; i < 200; ++i) {
    text += "[tools.t" + std::to_string(i) + "]\ncommand = \"run --flag " + std::to_string(i) +
            "\" # why\nargs = [1, 2, 3]\nnotes = \"\"\"\nline\n\"\"\"\n\n";
  }
  return text;
}

void BM_ConfigTextEdit(benchmark::State& state) {
  const std::string text = user_config();
  const std::vector<vesk::config::detail::TomlAssignment> set = {
      {{"runtime"}, "provider", "\"llama_cpp\""},
      {{"runtime"}, "llama_cpp_gpu_layers", "999"},
      {{"downloads", "model"}, "url", "\"http://127.0.0.1/m\""},
  };
  for (auto _ : state) benchmark::DoNotOptimize(vesk::config::detail::apply_assignments(text, set));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConfigTextEdit);

void BM_ProgressText(benchmark::State& state) {
  std::uint64_t done = 3'200'000'000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vesk::host::format_progress("model", done, 10'400'000'000ULL, 48e6));
    done += 4096;
  }
}
BENCHMARK(BM_ProgressText);

}  // namespace

BENCHMARK_MAIN();
