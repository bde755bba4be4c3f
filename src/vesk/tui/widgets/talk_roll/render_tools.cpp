// Tool calls: the blue bullet when a call starts, the green check when it
// ends, and a short preview of its output under connectors ("│", "⎿"), or
// a diff view when the output is a unified diff. The limits cut silently;
// only hidden output lines get a notice.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "richtext/cells.hpp"
#include "richtext/textops.hpp"
#include "vesk/tui/widgets/talk_roll/styles.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace vesk::talk_roll {

namespace {

using detail::roll_styles;
using richtext::Text;

constexpr std::size_t kToolArgs = 60;
constexpr std::size_t kDoneArgs = 40;
constexpr std::size_t kDoneSummary = 60;
constexpr std::size_t kErrorOutput = 200;
constexpr std::size_t kOutputLine = 120;
constexpr std::size_t kOutputLines = 6;

// Arguments on one line: trimmed, line breaks (CR LF or LF) as spaces, a
// lone CR shown as its picture, cut to `limit`.
std::string one_line_args(std::string_view args, std::size_t limit) {
  const std::string flat = richtext::join_breaks(richtext::trim(args), " ");
  return std::string(richtext::first_chars(flat, limit));
}

}  // namespace

std::string_view tool_display_name(std::string_view name) {
  for (const auto& header : _TOOL_HEADERS) {
    if (header.name == name) return header.display_name;
  }
  return name;
}

void TalkRoll::_render_tool(const std::string& name, const std::string& args) {
  ++_step_count;
  Text header;
  header.append("  \u25CF ", roll_styles().accent_bold);
  header.append(tool_display_name(name), roll_styles().accent_bold);
  if (!args.empty()) header.append("(" + one_line_args(args, kToolArgs) + ")", roll_styles().dim);
  put(std::move(header));
}

void TalkRoll::_render_tool_done(const std::string& name, const std::string& args, const std::string& summary) {
  richtext::TextOptions cut;
  cut.no_wrap = true;
  cut.overflow = richtext::Overflow::ellipsis;
  Text line(cut);
  line.append("  \u2713 ", roll_styles().bold_green);
  line.append(tool_display_name(name), roll_styles().bold_green);
  if (!args.empty()) line.append("(" + one_line_args(args, kDoneArgs) + ")", roll_styles().green);
  if (!summary.empty()) line.append("  " + std::string(richtext::first_chars(summary, kDoneSummary)), roll_styles().dim_green);
  put(std::move(line));
}

void TalkRoll::_render_tool_result(const std::string& result, bool error) {
  if (error) {
    Text line;
    line.append("    \u23BF ", roll_styles().dim);
    line.append(richtext::first_chars(result, kErrorOutput), roll_styles().bold_red);
    put(std::move(line));
    return;
  }
  const auto lines = richtext::split_lines(richtext::trim(result));
  if (lines.empty()) return;
  if (_is_diff(result)) {
    _render_diff(result);
    return;
  }
  const std::size_t total = lines.size();
  if (total == 1) {
    Text line;
    line.append("    \u23BF ", roll_styles().dim_accent);
    line.append(richtext::first_chars(lines.front(), kOutputLine), roll_styles().dim);
    put(std::move(line));
    return;
  }
  const std::size_t max_lines = std::min(total, kOutputLines);
  for (std::size_t i = 0; i < max_lines; ++i) {
    Text line;
    line.append(i + 1 < max_lines ? "    \u2502 " : "    \u23BF ", roll_styles().dim_accent);
    line.append(richtext::first_chars(lines[i], kOutputLine), roll_styles().dim);
    put(std::move(line));
  }
  if (total > max_lines) {
    put(Text("      \u2026 +" + std::to_string(total - max_lines) + " more lines", roll_styles().dim_italic));
  }
}

}  // namespace vesk::talk_roll
