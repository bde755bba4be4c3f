// The transcript's costs on a 1,000-entry conversation at 120 columns:
//
//   Rerender1000            _rerender: replay the whole history (200 Markdown
//                           replies of about 1 KB with code, 200 tool calls
//                           with their results, 100 diffs, 100 reasoning
//                           blocks of which 20 expanded, user messages,
//                           notes and turn summaries)
//   Rerender1000Cold        the same with every reply laid out from scratch
//   StreamTokenNoLineBreak  stream_token with a piece that completes no
//                           display line (time per piece)
//   StreamTokenParagraph    a 400-word paragraph streamed a word per piece
//   ClickToggleToFrame      a click on a reasoning header, from the press to
//                           the finished frame (replay, layout, paint, bytes)
//   RenderLineInSelection   render_line of visible rows inside an active
//                           selection (its first line and an inner line)
//   TranscriptMemory        resident memory of the whole process holding the
//                           transcript (counter rss_mb; the time is nothing)
//
// QM_TALK_ROLL_DUMP=<file> writes the history as JSON lines instead, for
// bench/reference_talk_roll.py, which replays it with Python Rich
// (bench/compare_talk_roll.sh prints the two side by side).
#include <benchmark/benchmark.h>

#include "bench_data.hpp"
#include <sys/resource.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach/mach.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tui/testing/pilot.hpp"
#include "tui/screen.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace {

using vesk::talk_roll::HistoryEntry;
using vesk::talk_roll::TalkRoll;

constexpr int kWidth = 120;
constexpr int kHeight = 40;

using bench::read_data;

std::string tool_output(int i) {
  std::string out;
  const int lines = 3 + i % 9;  // some fit, most get the "more lines" notice
  for (int k = 0; k < lines; ++k)
    out += "src/module_" + std::to_string(i) + "/file_" + std::to_string(k) + ".cpp:" + std::to_string(10 + k) +
           ": static int helper_" + std::to_string(k) + "(const Context& ctx) { return ctx.value(); }\n";
  return out;
}

std::string diff_text(int i) {
  const int at = 10 + i * 7;
  return "--- a/src/upload_" + std::to_string(i) + ".py\n+++ b/src/upload_" + std::to_string(i) + ".py\n@@ -" +
         std::to_string(at) + ",7 +" + std::to_string(at) + ",8 @@ class UploadWorker:\n     def stop(self):\n"
         "-        self._queue.put(None)\n+        self._queue.put(_STOP)\n+        self._queue.join()\n"
         "         self._thread.join(timeout)\n-        return True\n+        return not self._thread.is_alive()\n";
}

std::string reasoning(int i) {
  std::string out;
  const int lines = 4 + i % 12;
  for (int k = 0; k < lines; ++k)
    out += "Step " + std::to_string(k + 1) + ": the user wants the flaky test fixed, so I should look at how the "
           "worker thread and the fixture teardown interact before changing anything (block " +
           std::to_string(i) + ").\n";
  return out;
}

// 1,000 entries, the kinds interleaved as a conversation has them.
const std::vector<HistoryEntry>& history() {
  static const std::vector<HistoryEntry> entries = [] {
    const std::string reply = read_data("reply.md");
    static const char* kTools[] = {"read_file", "bash", "grep", "edit_file", "glob", "web_fetch", "list_dir"};
    std::vector<HistoryEntry> h;
    int md = 0, tool = 0, diff = 0, think = 0, user = 0, info = 0, summary = 0;
    // One turn: user, reasoning?, tool, result, (diff tool, diff), reply,
    // (info), summary. 100 turns; the counts below make 1,000 entries.
    for (int turn = 0; turn < 100; ++turn) {
      h.emplace_back("user", std::vector<std::string>{"Please look at the failing upload test (" +
                                                      std::to_string(user++) + ") and fix it properly."});
      h.emplace_back("thinking", std::vector<std::string>{reasoning(think++)});
      for (int k = 0; k < 2; ++k) {
        const std::string name = kTools[tool % 7];
        h.emplace_back("tool", std::vector<std::string>{name, "src/module_" + std::to_string(tool) + "/file.cpp"});
        h.emplace_back("tool_result", std::vector<std::string>{tool_output(tool), "false"});
        ++tool;
      }
      h.emplace_back("tool_result", std::vector<std::string>{diff_text(diff++), "false"});
      for (int k = 0; k < 2; ++k) {
        h.emplace_back("assistant", std::vector<std::string>{"## Reply " + std::to_string(md++) + "\n\n" + reply});
      }
      if (turn % 2 == 0) h.emplace_back("info", std::vector<std::string>{"Context " + std::to_string(info++) + ": 41% used"});
      if (turn % 2 == 1) h.emplace_back("turn_summary", std::vector<std::string>{"12.3s \u00B7 Read x2, Bash \u00B7 1.5k tokens \u00B7 $0.012 saved"});
      if (turn % 2 == 1) ++summary;
    }
    (void)summary;
    return h;
  }();
  return entries;
}

class RollScreen : public tui::Screen {
 public:
  static const tui::TypeInfo TYPE;
  const tui::TypeInfo& type_info() const override { return TYPE; }
  std::vector<std::unique_ptr<tui::Widget>> compose() override {
    vesk::modules::TalkRollOptions options;
    options.log.widget.id = "roll";
    options.clipboard_device = "/dev/null";
    std::vector<std::unique_ptr<tui::Widget>> v;
    v.push_back(std::make_unique<TalkRoll>(options));
    return v;
  }
};
const tui::TypeInfo RollScreen::TYPE{"RollScreen", "", &tui::Screen::TYPE};

// A pilot showing the transcript with the whole history drawn, 20 of its
// reasoning blocks expanded.
struct Transcript {
  Transcript() : pilot({kWidth, kHeight}) {
    pilot.app().install_screen("roll", [] { return std::make_unique<RollScreen>(); });
    pilot.start("roll");
    TalkRoll& r = roll();
    r._history = history();
    int expanded = 0;
    for (std::size_t i = 0; i < r._history.size(); ++i) {
      if (r._history[i].kind != "thinking") continue;
      r._thinking_states[static_cast<int>(i)] = (expanded++ % 5 == 0);
    }
    r._rerender();
    pilot.run_until_idle();
  }
  TalkRoll& roll() const { return pilot.app().screen().query_one<TalkRoll>("#roll"); }
  mutable tui::Pilot pilot;
};

void BM_Rerender1000(benchmark::State& state) {
  Transcript t;
  TalkRoll& roll = t.roll();
  for (auto _ : state) {
    roll._rerender();
    benchmark::DoNotOptimize(roll.lines().data());
  }
  state.counters["entries"] = static_cast<double>(roll._history.size());
  state.counters["lines"] = static_cast<double>(roll.lines().size());
}
BENCHMARK(BM_Rerender1000)->Unit(benchmark::kMillisecond);

// The same replay with nothing laid out before: every Markdown reply is
// parsed, printed and read back (as at the first drawing, or after a
// resize).
void BM_Rerender1000Cold(benchmark::State& state) {
  Transcript t;
  TalkRoll& roll = t.roll();
  const auto entries = roll._history;
  const auto states = roll._thinking_states;
  for (auto _ : state) {
    state.PauseTiming();
    roll.clear();  // drops what was laid out with the history
    roll._history = entries;
    roll._thinking_states = states;
    state.ResumeTiming();
    roll._rerender();
    benchmark::DoNotOptimize(roll.lines().data());
  }
}
BENCHMARK(BM_Rerender1000Cold)->Unit(benchmark::kMillisecond);

void BM_StreamTokenNoLineBreak(benchmark::State& state) {
  Transcript t;
  TalkRoll& roll = t.roll();
  const std::string token = " token";
  // "Start of the reply" and 15 tokens fill 108 of the 112 columns of the
  // wrap width: no display line completes. Each batch starts a new reply
  // (untimed); the time reported is per token.
  constexpr int kBatch = 15;
  for (auto _ : state) {
    roll.finish_stream("");
    roll.clear();
    roll.stream_token("Start of the reply");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) roll.stream_token(token);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / kBatch);
  }
}
BENCHMARK(BM_StreamTokenNoLineBreak)->UseManualTime()->Unit(benchmark::kNanosecond);

// A 400-word paragraph streamed a word per piece: the average piece, the
// ones that complete a display line included.
void BM_StreamTokenParagraph(benchmark::State& state) {
  Transcript t;
  TalkRoll& roll = t.roll();
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) words.push_back((i ? " word" : "word") + std::to_string(i));
  for (auto _ : state) {
    state.PauseTiming();
    roll.finish_stream("");
    roll.clear();
    state.ResumeTiming();
    for (const auto& w : words) roll.stream_token(w);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
}
BENCHMARK(BM_StreamTokenParagraph)->Unit(benchmark::kMicrosecond);

void BM_ClickToggleToFrame(benchmark::State& state) {
  Transcript t;
  TalkRoll& roll = t.roll();
  // The last reasoning block's header, near the top of the view.
  const auto header = roll._thinking_line_map.rbegin()->first;
  roll.scroll_to(header - 3, false);
  t.pilot.run_until_idle();
  const int row = roll.content_region().y + (header - roll.scroll_offset().y);
  const int col = roll.content_region().x + 4;
  std::size_t bytes = 0;
  for (auto _ : state) {
    t.pilot.driver().take_output();
    t.pilot.click(col, row);  // press, release, replay, layout, paint
    bytes += t.pilot.driver().take_output().size();
  }
  state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ClickToggleToFrame)->Unit(benchmark::kMillisecond);

void BM_RenderLineInSelection(benchmark::State& state) {
  Transcript t;
  TalkRoll& roll = t.roll();
  const int top = roll.scroll_offset().y;
  // From the middle of row 10 down to the middle of row 30.
  roll._sel_start = vesk::talk_roll::SelPos{40, top + 10};
  roll._sel_end = vesk::talk_roll::SelPos{60, top + 30};
  const int row = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto strip = roll.render_line(row);
    benchmark::DoNotOptimize(strip);
  }
}
BENCHMARK(BM_RenderLineInSelection)->Arg(10)->Arg(20)->Unit(benchmark::kNanosecond);

double resident_mb() {
#if defined(__APPLE__)
  mach_task_basic_info info;
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count) == KERN_SUCCESS)
    return static_cast<double>(info.resident_size) / (1024.0 * 1024.0);
#else
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  if (statm >> pages >> resident) return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
#endif
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // the peak, where nothing better exists
}

void BM_TranscriptMemory(benchmark::State& state) {
  Transcript t;
  double rss = 0;
  for (auto _ : state) {
    rss = resident_mb();
    benchmark::DoNotOptimize(rss);
  }
  state.counters["rss_mb"] = rss;
  state.counters["lines"] = static_cast<double>(t.roll().lines().size());
}
BENCHMARK(BM_TranscriptMemory)->Iterations(1);

// --- the history for the reference -----------------------------------------

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void dump_history(const char* path) {
  std::ofstream out(path, std::ios::binary);
  // Each line: ["kind", payload..., expanded?]; reasoning blocks carry the
  // state the benchmark gives them.
  int expanded = 0;
  for (const auto& e : history()) {
    out << "[" << json_string(e.kind);
    for (const auto& p : e.payload) out << ", " << json_string(p);
    if (e.kind == "thinking") out << ", " << ((expanded++ % 5 == 0) ? "true" : "false");
    out << "]\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dump = std::getenv("QM_TALK_ROLL_DUMP")) {
    dump_history(dump);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
