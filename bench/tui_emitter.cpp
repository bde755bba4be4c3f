// Frame output costs on a 200x60 screen: painting strips into the cell
// buffer, diffing and emitting a full frame, a one-cell spinner step and a
// one-line scroll of a log. "bytes" is what each frame writes to the terminal.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/render/cell_buffer.hpp"
#include "tui/render/emitter.hpp"

namespace {

using richtext::Segment;
using richtext::Strip;
using richtext::Style;
using tui::CellBuffer;
using tui::Emitter;
using tui::ScrollHint;

constexpr int kW = 200, kH = 60;

// Line n starts its word cycle at word n mod 9, so neighbouring lines differ: for n = 0 it reads
// "[0] request served in ...". Words are added until the line reaches kW characters, then it is
// cut to exactly kW.
std::string log_line(int n) {
  std::string s = "[";
  s += std::to_string(n);
  s += "] ";
  static const char* words[] = {"request", "served", "in", "12ms", "cache", "miss", "worker", "3", "ok"};
  for (int i = 0; static_cast<int>(s.size()) < kW; ++i) {
    s += words[(n + i) % 9];
    s += ' ';
  }
  return s.substr(0, kW);
}

// Each row splits into four segments at columns 8, 48 and 60, giving four style runs per row; the
// substr offsets rely on log_line returning kW-wide lines.
std::vector<Strip> log_strips(int first) {
  const Style time = Style::parse("#87d7ff on #1e1e1e"), text = Style::parse("#d0d0d0 on #1e1e1e");
  const Style hot = Style::parse("bold #ff5f5f on #1e1e1e");
  std::vector<Strip> rows;
  for (int y = 0; y < kH; ++y) {
    const std::string l = log_line(first + y);
    rows.emplace_back(std::vector<Segment>{Segment(l.substr(0, 8), time), Segment(l.substr(8, 40), text),
                                           Segment(l.substr(48, 12), hot), Segment(l.substr(60), text)});
  }
  return rows;
}

// Title row, log in rows [1, 59), status row.
CellBuffer screen(int first) {
  // The base style fills every cell no strip covers, such as the title and status rows past their
  // short text.
  CellBuffer f(kW, kH, Style::parse("on #1e1e1e"));
  const tui::Region all{0, 0, kW, kH};
  f.paint(0, 0, Strip({Segment(" Quillmere", Style::parse("bold #ffffff on #005f87"))}), all);
  const auto rows = log_strips(first);
  for (int y = 1; y < kH - 1; ++y) f.paint(0, y, rows[static_cast<std::size_t>(y)], all);
  f.paint(0, kH - 1, Strip({Segment(" ready", Style::parse("italic #a0a0a0 on #303030"))}), all);
  return f;
}

void BM_PaintFrame(benchmark::State& state) {
  const auto rows = log_strips(0);
  CellBuffer f(kW, kH);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) f.paint(0, y, rows[static_cast<std::size_t>(y)], {0, 0, kW, kH});
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_PaintFrame);

// Every cell differs from the previous frame.
void BM_EmitFullFrameChange(benchmark::State& state) {
  // The two screens' line numbers start 1000 apart, so their log rows differ. The render of a
  // before the loop gives the emitter a previous frame, and the loop then alternates between fully
  // different frames.
  const CellBuffer a = screen(0), b = screen(1000);
  Emitter e;
  std::string out;
  e.render(a, out);
  bool flip = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    // Scroll detection is off so the change is emitted as a plain cell diff, with no search for a
    // shifted block.
    e.set_detect_scroll(false);
    e.render(flip ? a : b, out);
    flip = !flip;
    bytes += out.size();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EmitFullFrameChange);

// First frame or after a resize: clear and paint everything.
void BM_EmitFullRepaint(benchmark::State& state) {
  const CellBuffer a = screen(0);
  Emitter e;
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    // invalidate makes the emitter drop its previous frame, so each render paints every cell, as
    // after a resize.
    e.invalidate();
    e.render(a, out);
    bytes += out.size();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EmitFullRepaint);

void BM_EmitUnchangedFrame(benchmark::State& state) {
  const CellBuffer a = screen(0);
  Emitter e;
  std::string out;
  // After this render the emitter's previous frame equals a, so the timed renders measure finding
  // nothing to write.
  e.render(a, out);
  for (auto _ : state) {
    out.clear();
    e.render(a, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EmitUnchangedFrame);

void BM_EmitOneCellSpinner(benchmark::State& state) {
  CellBuffer f = screen(0);
  Emitter e;
  std::string out;
  e.render(f, out);
  const char* glyphs[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  const Style spin = Style::parse("bold #ff8700 on #303030");
  std::size_t bytes = 0, i = 0;
  for (auto _ : state) {
    // Only the cell two columns from the right on the status row changes, and i cycles through ten
    // glyphs, so every frame differs from the last by exactly that cell.
    f.paint(kW - 2, kH - 1, Strip({Segment(glyphs[i++ % 10], spin)}), {0, 0, kW, kH});
    out.clear();
    e.render(f, out);
    bytes += out.size();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EmitOneCellSpinner);

// The log moves by one line, up and then back down; arg 0 passes the
// compositor's hint, arg 1 leaves the emitter to detect the shift.
void BM_EmitLogScrollOneLine(benchmark::State& state) {
  const bool detect = state.range(0) == 1;
  const CellBuffer a = screen(0), b = screen(1);
  Emitter e;
  e.set_detect_scroll(detect);
  std::string out;
  e.render(a, out);
  bool down = false;
  std::size_t bytes = 0;
  int scrolled = 0;
  for (auto _ : state) {
    out.clear();
    std::optional<ScrollHint> hint;
    // With detection off, a hint over the log rows is passed, its last value alternating in sign
    // as the frames flip between a and b.
    if (!detect) hint = ScrollHint{1, kH - 1, down ? -1 : 1};
    e.render(down ? a : b, out, hint);
    scrolled += e.last_stats().scrolled;
    down = !down;
    bytes += out.size();
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  // scrolled averages last_stats().scrolled per iteration, showing whether each frame was sent as
  // a scroll.
  state.counters["scrolled"] = benchmark::Counter(scrolled, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EmitLogScrollOneLine)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
