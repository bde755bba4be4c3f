// grep: lines matching a regular expression (RE2, linear time) in a folder's files, as path:line:text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/file_walk.hpp"
#include "app/agent/path_pattern.hpp"
#include "app/agent/tools/regex_literal.hpp"
#include "app/agent/tools/tool_support.hpp"
#include "app/agent/workspace.hpp"

namespace app::agent::tools {
namespace {

// Caps both the lines each file keeps in record and the lines gather joins into the output;
// matches past the cap are still counted toward the totals.
constexpr std::size_t kMaxShown = 250;      // match lines listed
// A listed line longer than this is cut back to a UTF-8 boundary and marked " […]".
constexpr std::size_t kMaxLineBytes = 300;  // of each listed line
// Only this many leading bytes are checked for a NUL byte when deciding a file is binary.
constexpr std::size_t kBinaryProbe = 8192;
// 256 MiB (256 << 20); a larger file is reported as TooLarge and never read.
constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

// One file's outcome: matches counts every matching line, while lines holds the formatted ones up
// to kMaxShown.
struct FileResult {
  std::size_t matches = 0;
  std::vector<std::string> lines;  // "path:line:text", at most kMaxShown
};

// TooLarge is kept apart from Skipped so that run can report how many files were left unsearched;
// Ok means buf holds the file's bytes.
enum class Load { Ok, Skipped, TooLarge };

// Reads a file into `buf`; Skipped when it cannot be read, is not a
// regular file or is binary.
Load load(const std::string& path, std::string& buf) {
  // With O_NONBLOCK, opening a named pipe returns at once instead of waiting for a writer; the
  // S_ISREG check below then rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Load::Skipped;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Load::Skipped;
  }
  // The size is checked before anything is allocated, so the resize below never asks for more than
  // 256 MiB.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return Load::TooLarge;
  }
  // O_NONBLOCK does not change reads of a regular file. The file is read
  // as large as fstat saw it: no extra read to find its end.
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // buf is the calling worker's reused buffer, sized here to what fstat reported.
  buf.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf.data() + got, size - got);
    // An interrupted read is retried; an error or end of file stops the loop, and the file keeps
    // only the bytes read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Shrinks to the bytes actually read, in case the file was shorter than fstat said.
  buf.resize(got);
  // Binary means a NUL within the first kBinaryProbe bytes, or within the whole file when it is
  // shorter: a 100-byte file has all 100 bytes checked.
  return std::memchr(buf.data(), '\0', std::min(got, kBinaryProbe)) == nullptr ? Load::Ok : Load::Skipped;
}

// Counts a matching line and keeps its text while the list has room.
void record(std::string_view text, std::size_t start, std::size_t end, std::size_t& line_no, std::size_t& counted,
            const std::string& shown, FileResult& r) {
  // Only the newlines between the last counted offset and this line's start are counted. For
  // example, with counted 0 and line_no 1, a line starting after 3 newlines gives line_no 4, and
  // counted moves to its start. Across calls, each byte is scanned once.
  line_no += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                 text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
  // Callers must pass line starts in rising order, or the count above would run backwards.
  counted = start;
  ++r.matches;
  // Once kMaxShown lines are kept, a further match is only counted, not formatted.
  if (r.lines.size() >= kMaxShown) return;
  const std::string_view line = text.substr(start, end - start);
  std::string out = shown;
  out += ':';
  out += std::to_string(line_no);
  out += ':';
  // Steps back over UTF-8 continuation bytes (10xxxxxx). If byte 300 is the middle of a 3-byte
  // character, keep drops to that character's lead byte, so the whole character is left out.
  std::size_t keep = std::min(line.size(), kMaxLineBytes);
  while (keep < line.size() && keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  out.append(line.substr(0, keep));
  // The marker appears only when some bytes were dropped.
  if (keep < line.size()) out += " […]";
  r.lines.push_back(valid_utf8(out));
}

// The matching lines of one file when every match holds `literal`: memmem
// finds the candidate lines, the expression decides on each alone.
void search_literal(const RE2& line_re, const std::string& literal, std::string_view text, const std::string& shown,
                    FileResult& r, const CancelToken& cancel) {
  // pos is always the start of a line not yet searched; line_no and counted carry record's running
  // line count.
  std::size_t pos = 0, line_no = 1, counted = 0;
  while (pos < text.size()) {
    // The literal is looked for from pos onward; no hit means no later line can hold a match.
    const void* hit = ::memmem(text.data() + pos, text.size() - pos, literal.data(), literal.size());
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    // Finds the newline before the hit. When at == pos, the hit opens the line, and skipping rfind
    // avoids at - 1 underflowing at offset 0.
    const std::size_t nl = at == pos ? std::string_view::npos : text.rfind('\n', at - 1);
    // A newline before pos ends the previous, already searched line, so this line starts at pos.
    const std::size_t start = nl == std::string_view::npos || nl < pos ? pos : nl + 1;
    // The line ends at the first newline after the literal, or at the buffer's end.
    std::size_t end = text.find('\n', at + literal.size());
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // line_re sees only this line, so the expression decides on it alone.
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), line_re)) {
      record(text, start, end, line_no, counted, shown, r);
    }
    if (cancel.is_cancelled()) break;
    // The next search begins on the following line, so a line with several hits is recorded once;
    // after the last line, pos passes text.size() and the loop ends.
    pos = end + 1;
  }
}

// The matching lines of one file. `whole` searches the buffer at once
// (multi-line mode, so ^ and $ stay at line ends); a match that runs past
// its line is checked again on that line alone by `line_re`.
void search(const RE2& whole, const RE2& line_re, std::string_view text, const std::string& shown, FileResult& r,
            const CancelToken& cancel) {
  std::size_t pos = 0;
  std::size_t line_no = 1;
  std::size_t counted = 0;  // newlines before this offset are in line_no
  // The whole buffer is handed to Match with bounds pos..size; m receives the span of the first
  // match.
  re2::StringPiece all(text.data(), text.size());
  re2::StringPiece m;
  while (pos < text.size()) {
    // No match in the rest of the buffer means no more lines to record.
    if (!whole.Match(all, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    const std::size_t at = static_cast<std::size_t>(m.data() - text.data());
    // Finds the start of the match's line; at == 0 skips rfind so at - 1 cannot underflow.
    std::size_t start = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    // A line start before pos belongs to a line already handled, so it is clamped to pos.
    if (start < pos) start = pos;
    // end is searched from the match's start, since the match itself may run past the line.
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // A match ending by the line's end lies within the line, so the line counts; a zero-length
    // match at the line's end also counts.
    bool hit = at + m.size() <= end;
    // A match spanning lines decides nothing: for the pattern a\nb, the match runs past end, and
    // the line alone fails line_re, so it is not recorded.
    if (!hit) hit = RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), line_re);
    if (hit) record(text, start, end, line_no, counted, shown, r);
    // Ends after the last line, so pos never steps past text.size() + 1; otherwise the search
    // moves on to the next line either way.
    if (end >= text.size() || cancel.is_cancelled()) break;
    pos = end + 1;
  }
}

// The grep tool: argument checks, file listing, a two-thread search, and an ordered report.
class Grep final : public Tool {
 public:
  std::string name() const override { return "grep"; }
  // The limit of 250 stated in this text matches kMaxShown.
  std::string description() const override {
    return "Search file contents with a regular expression (RE2 syntax, like PCRE without lookaround or "
           "backreferences). Lists matching lines as path:line:text, at most 250. Binary files, .git and paths "
           "that .gitignore files ignore are skipped. `glob` limits the files searched (\"*.py\", \"src/**/*.ts\").";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"pattern", {{"type", "string"}, {"description", "The regular expression"}}},
              {"path", {{"type", "string"}, {"description", "The folder or file to search (default: the working directory)"}}},
              {"glob", {{"type", "string"}, {"description", "Only files whose name (or path below the folder) matches"}}},
              {"case_insensitive", {{"type", "boolean"}, {"description", "Ignore case (default false)"}}}}},
            {"required", {"pattern"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return pattern_in_folder_preview(args); }
  bool needs_approval(const nlohmann::json& args, const Workspace& ws) const override {
    return search_folder_outside(args, ws);
  }

  ToolOutcome run(const nlohmann::json& args, const Workspace& ws, CancelToken& cancel) override {
    Args a(args);
    const std::string pattern = a.required_string("pattern");
    const auto folder = a.optional_string("path");
    const auto file_glob = a.optional_string("glob");
    const bool fold_case = a.optional_bool("case_insensitive", false);
    // Argument errors are reported before any of their values are used.
    if (!a.ok()) return failure(a.error());
    if (pattern.empty()) return failure("`pattern` is empty");

    RE2::Options options;
    // Compile errors reach the caller only through the failure message below.
    options.set_log_errors(false);
    options.set_case_sensitive(!fold_case);
    // Bounds the memory RE2 may use for this expression to 64 MiB.
    options.set_max_mem(64 << 20);
    // line_re is compiled from the pattern as given, so a syntax error is reported against the
    // user's own text.
    const RE2 line_re(pattern, options);
    if (!line_re.ok()) {
      return failure("invalid regular expression \"" + one_line(pattern) + "\": " + line_re.error() +
                     " (RE2 syntax; put a backslash before ( ) [ ] { } . * + ? | ^ $ to match them literally)");
    }
    // The (?m) prefix makes ^ and $ match at every line break when the whole buffer is searched at
    // once.
    const RE2 whole("(?m)" + pattern, options);
    if (!whole.ok()) return failure("invalid regular expression \"" + one_line(pattern) + "\": " + whole.error());
    // Without case folding, a literal that every match holds narrows the
    // search to the lines that have it.
    const std::string literal = fold_case ? std::string() : required_literal(pattern);
    std::optional<PathPattern> filter;
    // An empty glob filters nothing, just like no glob.
    if (file_glob && !file_glob->empty()) {
      filter.emplace(*file_glob);
      if (!filter->ok()) return failure("invalid glob \"" + one_line(*file_glob) + "\": " + filter->error());
    }
    const bool filter_by_path = file_glob && file_glob->find('/') != std::string::npos;

    // With no path given, the working directory is searched.
    const auto start = resolve_path(ws, folder.value_or("."));
    const std::string shown_start = display_path(ws, start);
    struct stat st {};
    // stat follows links, so a link given as the starting point is searched.
    if (::stat(start.c_str(), &st) != 0) return failure(shown_start + " does not exist");

    constexpr unsigned kWorkers = 2;
    std::vector<std::string> files;
    if (S_ISDIR(st.st_mode)) {
      // One list per walker lets the callback push without a lock; it relies on walk_files passing
      // a worker index below kWorkers.
      std::vector<std::string> per_worker[kWorkers];
      const bool finished = walk_files(ws.root, start, cancel, kWorkers, [&](const WalkEntry& e, unsigned worker) {
        if (e.is_link) return;  // a link may lead anywhere; it is not followed
        if (filter) {
          std::string_view subject = e.rel;
          if (!filter_by_path) {
            const std::size_t slash = subject.find_last_of('/');
            if (slash != std::string_view::npos) subject.remove_prefix(slash + 1);
          }
          if (!filter->matches(subject)) return;
        }
        per_worker[worker].push_back(e.abs);
      });
      // A walk that did not finish ends the tool as cancelled.
      if (!finished) return failure("cancelled");
      for (auto& list : per_worker) {
        files.insert(files.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
      }
      // Sorting makes the output order follow the paths, whichever walker found each file.
      std::sort(files.begin(), files.end());
    } else {
      // A start that is not a folder is searched as given; load skips it when it is not a regular
      // file.
      files.push_back(start.string());
    }

    // Two workers take files in order; results are gathered in file order
    // as soon as every earlier file is done, so only a few wait in memory.
    std::atomic<std::size_t> next{0};
    // Shared by both workers, hence atomic.
    std::atomic<std::size_t> too_large{0};
    std::mutex mutex;
    // Slot i is filled by whichever worker searched file i; gather empties the slots in index
    // order.
    std::vector<std::optional<FileResult>> done(files.size());
    // Index of the first file not yet gathered.
    std::size_t emitted = 0;
    std::size_t total = 0, files_hit = 0;
    std::string out;
    // Lines already in out, across all files, never more than kMaxShown.
    std::size_t listed = 0;
    auto gather = [&] {  // under `mutex`
      // Stops at the first file still missing, keeping sorted order. If files 0 and 2 are done but
      // 1 is not, only 0 is gathered; when 1 finishes, 1 and 2 follow.
      while (emitted < done.size() && done[emitted]) {
        FileResult& r = *done[emitted];
        if (r.matches > 0) {
          total += r.matches;
          ++files_hit;
          for (const std::string& line : r.lines) {
            // After 250 listed lines, further lines are dropped, but total and files_hit still
            // grow.
            if (listed == kMaxShown) break;
            out += line;
            out += '\n';
            ++listed;
          }
        }
        // reset frees the file's lines; the empty result emplaced next keeps the slot filled, so
        // the loop condition lets emitted pass it.
        done[emitted].reset();
        done[emitted].emplace();  // marks it gathered
        ++emitted;
      }
    };
    // Each index is claimed with fetch_add, so every file is searched by exactly one worker.
    auto worker = [&] {
      // The buffer is reused for each file this worker loads.
      std::string buf;
      for (;;) {
        // Checked before each file; both search functions also check between lines.
        if (cancel.is_cancelled()) return;
        const std::size_t i = next.fetch_add(1);
        if (i >= files.size()) return;
        FileResult r;
        const Load loaded = load(files[i], buf);
        // A required literal selects the memmem path; otherwise the whole-buffer search runs.
        if (loaded == Load::Ok && literal.empty()) search(whole, line_re, buf, display_path(ws, files[i]), r, cancel);
        if (loaded == Load::Ok && !literal.empty()) {
          search_literal(line_re, literal, buf, display_path(ws, files[i]), r, cancel);
        }
        if (loaded == Load::TooLarge) too_large.fetch_add(1);
        // The lock covers only storing the result and gathering; loading and searching run
        // unlocked.
        std::lock_guard<std::mutex> lock(mutex);
        done[i] = std::move(r);
        gather();
      }
    };
    // A second thread is started only when there is more than one file.
    if (files.size() > 1) {
      // The helper's exception is raised again here, after it has ended.
      std::exception_ptr failed;
      std::thread helper([&] {
        try {
          worker();
        } catch (...) {
          failed = std::current_exception();
          next = files.size();  // the other worker stops too
        }
      });
      try {
        worker();
      } catch (...) {
        // The helper is stopped and joined before rethrowing, since destroying a joinable
        // std::thread would call std::terminate.
        next = files.size();
        helper.join();
        throw;
      }
      helper.join();
      // failed is read only after join, so the helper's write to it is complete.
      if (failed) std::rethrow_exception(failed);
    } else {
      worker();
    }
    // A cancelled search discards its partial results.
    if (cancel.is_cancelled()) return failure("cancelled");

    ToolOutcome o;
    std::string skipped;
    // The note on files too large to search is appended to both the no-match and the match
    // reports.
    if (too_large > 0) {
      skipped = "(";
      skipped += count_of(too_large.load(), "file", "files");
      skipped += " over 256 MB not searched)\n";
    }
    if (total == 0) {
      o.summary = "no matches";
      o.result = "no matches for \"" + one_line(pattern) + "\" in " + shown_start + "\n" + skipped;
      return o;
    }
    // For example, 300 matches with 250 listed adds "… 50 more matches not shown".
    if (total > listed) {
      out += "… " + count_of(total - listed, "more match", "more matches") + " not shown; narrow the pattern, the folder or the glob\n";
    }
    o.result = std::move(out) + skipped;
    o.summary = count_of(total, "match", "matches") + " in " + count_of(files_hit, "file", "files");
    return o;
  }
};

}  // namespace

// Factory returning a new Grep tool.
std::unique_ptr<Tool> make_grep() { return std::make_unique<Grep>(); }

}  // namespace app::agent::tools
