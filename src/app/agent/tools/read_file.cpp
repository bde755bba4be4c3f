// read_file: a text file's lines, numbered, from an optional offset; binary files refused with their size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "app/agent/tools/tool_support.hpp"
#include "app/agent/workspace.hpp"
#include "vesk/host/paths.hpp"

namespace app::agent::tools {
namespace {

// Lines shown when no limit is given.
constexpr std::size_t kDefaultLimit = 2000;
// A longer line is cut and followed by a note giving its full length.
constexpr std::size_t kMaxLineBytes = 2000;
// Only the first read's leading bytes, up to this many, are checked for a NUL byte.
constexpr std::size_t kBinaryProbe = 8192;

// Cuts a line to `max` bytes without splitting a UTF-8 sequence.
std::string_view cut_line(std::string_view line, std::size_t max) {
  if (line.size() <= max) return line;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end);
}

class ReadFile final : public Tool {
 public:
  std::string name() const override { return "read_file"; }
  std::string description() const override {
    return "Read a text file. Returns its lines numbered from 1 (\"     1\\tline\"), the first 2000 lines unless "
           "offset (first line to show, from 1) and limit (how many lines) say otherwise; lines longer than 2000 "
           "characters are cut. Binary files are refused.";
  }
  nlohmann::json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"path", {{"type", "string"}, {"description", "The file, relative to the working directory or absolute"}}},
              {"offset", {{"type", "integer"}, {"description", "The first line to show, counted from 1"}}},
              {"limit", {{"type", "integer"}, {"description", "How many lines to show (default 2000)"}}}}},
            {"required", {"path"}}};
  }
  std::string preview(const nlohmann::json& args) const override { return preview_field(args, "path"); }
  // Approval is needed only when path parses and path_inside reports it outside the workspace.
  bool needs_approval(const nlohmann::json& args, const Workspace& ws) const override {
    Args a(args);
    const std::string path = a.required_string("path");
    return a.ok() && !path_inside(ws, path);
  }

  ToolOutcome run(const nlohmann::json& args, const Workspace& ws, CancelToken& cancel) override {
    Args a(args);
    const std::string given = a.required_string("path");
    const auto offset_arg = a.optional_number("offset");
    const auto limit_arg = a.optional_number("limit");
    if (!a.ok()) return failure(a.error());
    // Negative offsets are rejected; 0 is accepted and treated as 1 below.
    if (offset_arg && *offset_arg < 0) return failure("`offset` must be a line number from 1");
    if (limit_arg && *limit_arg < 1) return failure("`limit` must be at least 1");
    // Offset 0 is read as the start, as models often count from 0.
    const std::size_t first = offset_arg && *offset_arg >= 1 ? static_cast<std::size_t>(*offset_arg) : 1;
    // The limit is clamped to 1e9 before conversion, so a huge number cannot overflow size_t.
    const std::size_t limit = limit_arg ? static_cast<std::size_t>(std::min(*limit_arg, 1e9)) : kDefaultLimit;

    const auto path = resolve_path(ws, given);
    const std::string shown = display_path(ws, path);
    // Non-blocking, so a named pipe cannot hold the call open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      // A missing file gets its own message pointing to glob.
      if (errno == ENOENT) return failure(shown + " does not exist; use glob to find the file");
      return failure("cannot read " + shown + ": " + vesk::host::errno_text(errno));
    }
    // Closes the descriptor on every return path below.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      return failure(shown + " is a folder; use glob to list its files");
    }
    // Devices, pipes and sockets are refused here, after the folder check.
    if (!S_ISREG(st.st_mode)) return failure(shown + " is not a regular file (a device, pipe or socket)");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    std::string out;
    // Counts every line read, shown or not, so that at the end it is the file's total.
    std::size_t line_no = 0;
    std::size_t shown_lines = 0;
    bool probed = false;
    char numbered[32];
    // `text` is the line's start (at least what is shown), `length` its true length.
    auto take_line = [&](std::string_view text, std::size_t length) {
      ++line_no;
      if (line_no < first || line_no - first >= limit) return;
      const std::string_view kept = cut_line(text, kMaxLineBytes);
      // Right-aligned six-wide number then a tab, for example "     7\t".
      std::snprintf(numbered, sizeof numbered, "%6zu\t", line_no);
      out += numbered;
      out.append(kept);
      // The note gives the line's full length, not just the kept part.
      if (length > kMaxLineBytes) out += " [… line cut at 2,000 of " + with_commas(length) + " bytes]";
      out += '\n';
      ++shown_lines;
    };
    // A line spanning reads: its start (a little more than is ever shown) and its length.
    std::string pending;
    std::size_t pending_length = 0;
    bool has_pending = false;
    // Keeps a few bytes beyond kMaxLineBytes so cut_line can inspect the byte at the cut point.
    constexpr std::size_t kKeep = kMaxLineBytes + 8;
    // 64 KiB is read per call.
    std::string buf(1 << 16, '\0');
    for (;;) {
      // Cancellation is checked before each read.
      if (cancel.is_cancelled()) return failure("cancelled");
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure("cannot read " + shown + ": " + vesk::host::errno_text(errno));
      if (n == 0) break;
      std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
      if (!probed) {
        // Only the first read is probed: text files do not start binary.
        probed = true;
        if (std::memchr(chunk.data(), '\0', std::min(chunk.size(), kBinaryProbe)) != nullptr) {
          // Uses fstat's size, or this chunk's length when fstat gave 0.
          const std::uintmax_t size = st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : chunk.size();
          return failure(shown + " is a binary file (" + with_commas(size) +
                         " bytes); read_file shows text files only");
        }
      }
      while (!chunk.empty()) {
        const auto* nl = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
        const std::size_t len = nl ? static_cast<std::size_t>(nl - chunk.data()) : chunk.size();
        const std::string_view piece = chunk.substr(0, len);
        // A line lying wholly inside this chunk is passed on without copying.
        if (!has_pending && nl != nullptr) {
          take_line(piece, len);
        } else {
          // Only the first kKeep bytes of a line spanning reads are kept, while pending_length
          // adds up its whole length.
          if (pending.size() < kKeep) pending.append(piece.substr(0, kKeep - pending.size()));
          pending_length += len;
          has_pending = true;
          if (nl != nullptr) {
            take_line(pending, pending_length);
            pending.clear();
            pending_length = 0;
            has_pending = false;
          }
        }
        // Without a newline, the rest of the chunk begins a line that continues in the next read.
        if (nl == nullptr) break;
        chunk.remove_prefix(len + 1);
      }
    }
    // A last line with no trailing newline is still counted and shown.
    if (has_pending) take_line(pending, pending_length);
    const std::size_t total = line_no;

    ToolOutcome o;
    // An empty file is not an error; the model gets a plain note instead of numbered lines.
    if (total == 0) {
      o.summary = "0 lines";
      o.for_model = shown + " is empty";
      return o;
    }
    // Checked only after the whole file is read, so the message can give the real line count.
    if (first > total) {
      return failure("offset " + with_commas(first) + " is past the end: " + shown + " has " +
                     count_of(total, "line", "lines"));
    }
    o.result = valid_utf8(out);
    if (shown_lines == total) {
      o.summary = count_of(total, "line", "lines");
    } else {
      o.summary = "lines " + with_commas(first) + "-" + with_commas(first + shown_lines - 1) + " of " +
                  with_commas(total);
      // The model also gets a hint to page with offset and limit.
      o.for_model = o.result + "[" + shown + " has " + count_of(total, "line", "lines") +
                    "; give offset and limit to read the others]\n";
    }
    return o;
  }
};


}  // namespace

// Factory returning a new ReadFile tool.
std::unique_ptr<Tool> make_read_file() { return std::make_unique<ReadFile>(); }

}  // namespace app::agent::tools
