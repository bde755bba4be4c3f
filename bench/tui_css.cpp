// Style sheets: parsing a module's sheet (once per class) and computing a
// widget's styles (on every layout, so the cached path must stay cheap).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/css/styles.hpp"

namespace {

constexpr const char* kSetupCss = R"(
SetupScreen { layout: vertical; }
#setup-header { dock: top; height: 1; padding: 0 1; color: #5f87ff; background: $surface; }
#setup-center { height: 1fr; align: center middle; }
#setup-box { width: 52; height: auto; padding: 1 2; border: round #5f87ff; }
#setup-status { width: 100%; color: $text-muted; margin: 1 0 0 0; text-align: center; }
)";

// A sheet of the size a framework's defaults plus a few screens reach.
std::string many_rules(int n) {
  std::string css = kSetupCss;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    css += "#w" + k + " { width: " + k + "; }\n.c" + k + " { color: $primary; }\nScreen Type" + k +
           " { padding: 1 2; }\n";
  }
  return css;
}

void BM_ParseSetupSheet(benchmark::State& state) {
  for (auto _ : state) {
    tui::css::Stylesheet sheet;
    sheet.add_source(kSetupCss, "SetupScreen");
    benchmark::DoNotOptimize(sheet);
  }
}
BENCHMARK(BM_ParseSetupSheet);

struct Tree {
  tui::css::SelectorTarget screen{{"SetupScreen", "Screen", "Widget"}, "", {}, nullptr};
  tui::css::SelectorTarget center{{"Container", "Widget"}, "setup-center", {}, &screen};
  tui::css::SelectorTarget box{{"Vertical", "Container", "Widget"}, "setup-box", {}, &center};
  tui::css::SelectorTarget status{{"Static", "Widget"}, "setup-status", {"muted"}, &box};
};

// The path every layout takes: the same widget again.
void BM_ComputeCached(benchmark::State& state) {
  tui::css::Stylesheet sheet;
  sheet.add_source(many_rules(static_cast<int>(state.range(0))), "many");
  Tree t;
  const tui::css::Styles parent = sheet.compute(t.box);
  for (auto _ : state) benchmark::DoNotOptimize(sheet.compute(t.status, &parent));
}
BENCHMARK(BM_ComputeCached)->Arg(0)->Arg(300);

// First sight of a widget: matching against the indexed rules.
void BM_ComputeFirstTime(benchmark::State& state) {
  tui::css::Stylesheet sheet;
  sheet.add_source(many_rules(static_cast<int>(state.range(0))), "many");
  Tree t;
  std::vector<tui::css::SelectorTarget> targets;
  for (int i = 0; i < 3000; ++i)
    targets.push_back({{"Static", "Widget"}, "fresh" + std::to_string(i), {"c1"}, &t.box});
  std::size_t i = 0;
  for (auto _ : state) {
    if (i == targets.size()) {
      state.PauseTiming();
      sheet.add_source("", "flush" + std::to_string(state.iterations()));  // empties the cache
      i = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sheet.compute(targets[i++]));
  }
}
BENCHMARK(BM_ComputeFirstTime)->Arg(0)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
