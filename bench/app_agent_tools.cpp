// The agent's search tools on trees of real files: grep over 20,000 files
// (about a million lines) beside GNU `grep -rn` on the same tree in the same
// run, and glob over 100,000 files. The trees are made once, in a temporary
// folder, and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/agent/tool.hpp"
#include "vesk/host/process.hpp"

namespace {

namespace fs = std::filesystem;

fs::path make_temp_root() {
  std::string templ = (fs::temp_directory_path() / "qm-bench-agent-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  return fs::canonical(templ);
}

const fs::path& temp_root() {
  static const fs::path root = [] {
    fs::path r = make_temp_root();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(temp_root(), ec);
    });
    return r;
  }();
  return root;
}

// 20,000 source-like files of 50 lines in 200 folders, a .gitignore and an
// ignored build folder; about 1 in 100 lines holds a TODO.
const fs::path& grep_tree() {
  static const fs::path root = [] {
    const fs::path r = temp_root() / "grep";
    std::mt19937 rng(42);
    const char* words[] = {"let", "value", "return", "self", "config", "index", "buffer", "parse", "error",
                           "count", "render", "line", "width", "match", "state", "result"};
    for (int d = 0; d < 200; ++d) {
      const fs::path dir = r / ("pkg" + std::to_string(d / 20)) / ("mod" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        std::string text;
        for (int l = 0; l < 50; ++l) {
          text += "    ";
          const int n = 3 + static_cast<int>(rng() % 8);
          for (int w = 0; w < n; ++w) {
            text += words[rng() % 16];
            text += w + 1 < n ? (rng() % 3 == 0 ? " = " : " ") : ";";
          }
          if (rng() % 100 == 0) text += " // TODO: error_code = " + std::to_string(rng() % 1000);
          text += '\n';
        }
        std::ofstream(dir / ("file" + std::to_string(f) + ".rs")) << text;
      }
    }
    std::ofstream(r / ".gitignore") << "target/\n";
    return r;
  }();
  return root;
}

// 100,000 empty files in 1,000 folders.
const fs::path& glob_tree() {
  static const fs::path root = [] {
    const fs::path r = temp_root() / "glob";
    for (int d = 0; d < 1000; ++d) {
      const fs::path dir = r / ("d" + std::to_string(d / 50)) / ("e" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) std::ofstream(dir / ("f" + std::to_string(f) + (f % 4 == 0 ? ".ts" : ".js")));
    }
    return r;
  }();
  return root;
}

app::agent::ToolOutcome run_tool(const char* name, const nlohmann::json& args, const fs::path& root) {
  static const app::agent::ToolRegistry registry = app::agent::make_tool_registry({});
  app::agent::CancelToken cancel;
  return registry.find(name)->run(args, app::agent::Workspace{root}, cancel);
}

const char* grep_pattern(int which) { return which == 0 ? "TODO" : "error_code = [0-9]+7\\b"; }

void BM_GrepTool(benchmark::State& state) {
  const fs::path& root = grep_tree();
  const char* pattern = grep_pattern(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto o = run_tool("grep", {{"pattern", pattern}}, root);
    if (o.error) state.SkipWithError(o.result.c_str());
    benchmark::DoNotOptimize(o);
  }
  state.SetLabel(run_tool("grep", {{"pattern", pattern}}, root).summary);
}
BENCHMARK(BM_GrepTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// GNU grep on the same tree, its output captured as ours is built (with
// output to /dev/null it would stop at the first match).
void BM_GnuGrepRn(benchmark::State& state) {
  const fs::path& root = grep_tree();
  const char* pattern = grep_pattern(static_cast<int>(state.range(0)));
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto r = vesk::host::run({"grep", "-rnE", pattern, root.string()}, 120);
    if (!r.started || r.exit_code > 1) state.SkipWithError("grep did not run");
    lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  state.SetLabel(std::to_string(lines) + " lines");
}
BENCHMARK(BM_GnuGrepRn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlobTool(benchmark::State& state) {
  const fs::path& root = glob_tree();
  const char* patterns[] = {"**/*", "**/*.ts", "**/*.none"};  // all, a quarter, none (the walk alone)
  const char* pattern = patterns[state.range(0)];
  for (auto _ : state) {
    auto o = run_tool("glob", {{"pattern", pattern}}, root);
    if (o.error) state.SkipWithError(o.result.c_str());
    benchmark::DoNotOptimize(o);
  }
  state.SetLabel(run_tool("glob", {{"pattern", pattern}}, root).summary);
}
BENCHMARK(BM_GlobTool)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
