// The dim line that ends a turn: duration, the tools used (with counts),
// tokens generated and money saved, joined by " · ". Only the finished
// text is stored, so a replay draws exactly what was shown.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vesk/tui/widgets/talk_roll/styles.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"
#include "vesk/tui/widgets/talk_roll/turn_summary.hpp"

namespace vesk::talk_roll {

namespace {

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string duration_part(double elapsed) {
  if (elapsed < 60) return fixed(elapsed, 1) + "s";
  // Whole seconds as minutes and two-digit seconds; no hours.
  const double whole = std::floor(elapsed);
  const double minutes = std::floor(whole / 60);
  const auto seconds = static_cast<int>(whole - minutes * 60);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", seconds);
  return fixed(minutes, 0) + "m" + buf + "s";
}

std::string tools_part(const std::vector<std::string>& tools) {
  std::vector<std::pair<std::string, int>> counts;  // in order of first use
  for (const auto& name : tools) {
    auto it = counts.begin();
    while (it != counts.end() && it->first != name) ++it;
    if (it == counts.end()) counts.emplace_back(name, 1);
    else ++it->second;
  }
  std::string part;
  for (const auto& [name, n] : counts) {
    if (!part.empty()) part += ", ";
    part += tool_display_name(name);
    if (n > 1) part += " x" + std::to_string(n);
  }
  return part;
}

}  // namespace

std::string turn_summary_text(double elapsed, const std::vector<std::string>& tools, long tokens_out,
                              double cost_saved) {
  if (!std::isfinite(elapsed)) throw std::invalid_argument("turn summary: the elapsed time is not a finite number");
  std::vector<std::string> parts{duration_part(elapsed)};
  if (!tools.empty()) parts.push_back(tools_part(tools));
  if (tokens_out != 0) {
    parts.push_back(tokens_out >= 1000 ? fixed(static_cast<double>(tokens_out) / 1000.0, 1) + "k tokens"
                                       : std::to_string(tokens_out) + " tokens");
  }
  if (cost_saved > 0) parts.push_back("$" + fixed(cost_saved, 3) + " saved");
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += " \u00B7 ";
    text += part;
  }
  return text;
}

void TalkRoll::append_turn_summary(double elapsed, const std::vector<std::string>& tools, long /*tokens_in*/,
                                   long tokens_out, double cost_saved) {
  std::string summary = turn_summary_text(elapsed, tools, tokens_out, cost_saved);
  _history.emplace_back("turn_summary", std::vector<std::string>{summary});
  _render_turn_summary(summary);
}

void TalkRoll::_render_turn_summary(const std::string& summary_text) {
  blank_line();
  richtext::Text line;
  line.append("  ");
  line.append(summary_text, detail::roll_styles().dim);
  put(std::move(line));
}

}  // namespace vesk::talk_roll
