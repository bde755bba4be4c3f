// The dim line that ends a turn: duration, the tools used (with counts),
// tokens generated and money saved, joined by " · ". Only the finished
// text is stored, so a replay draws exactly what was shown.
#include <cmath>
#include <cstdint>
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

// Any finite value in full, however many digits it takes.
std::string fixed(double value, int decimals) {
  const int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Minutes and seconds of a whole number of seconds `whole` (finite, at
// least 60), by exact integer division: a double that large is an integer
// of up to 1024 bits, held here in 32-bit limbs, least significant first.
std::pair<std::string, int> minutes_seconds(double whole) {
  int exp = 0;
  const double mant = std::frexp(whole, &exp);  // whole = mant * 2^exp, 0.5 <= mant < 1
  auto bits = static_cast<std::uint64_t>(std::ldexp(mant, 53));
  int shift = exp - 53;
  if (shift < 0) {  // below 2^53: the integer itself
    bits >>= -shift;
    shift = 0;
  }
  std::vector<std::uint32_t> limbs(static_cast<std::size_t>(shift / 32 + 3), 0);
  const int word = shift / 32, bit = shift % 32;
  for (int k = 0; k < 3; ++k) {
    const int from = 32 * k - bit;  // the bit of `bits` that lands at bit 0 of limb word + k
    const std::uint64_t slice = from < 0 ? bits << -from : from < 64 ? bits >> from : 0;
    limbs[static_cast<std::size_t>(word + k)] = static_cast<std::uint32_t>(slice);
  }
  // Divides the number in place by `d`; returns the remainder.
  auto divide = [&limbs](std::uint32_t d) {
    std::uint64_t rem = 0;
    for (std::size_t k = limbs.size(); k-- > 0;) {
      const std::uint64_t cur = (rem << 32) | limbs[k];
      limbs[k] = static_cast<std::uint32_t>(cur / d);
      rem = cur % d;
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    return static_cast<std::uint32_t>(rem);
  };
  const int seconds = static_cast<int>(divide(60));
  std::vector<std::uint32_t> groups;  // base 10^9, least significant first
  do {
    groups.push_back(divide(1000000000u));
  } while (limbs.size() > 1 || limbs[0] != 0);
  std::string minutes = std::to_string(groups.back());
  for (std::size_t k = groups.size() - 1; k-- > 0;) {
    const std::string g = std::to_string(groups[k]);
    minutes += std::string(9 - g.size(), '0') + g;
  }
  return {minutes, seconds};
}

std::string duration_part(double elapsed) {
  if (elapsed < 60) return fixed(elapsed, 1) + "s";
  // Whole seconds as minutes and two-digit seconds; no hours.
  const auto [minutes, seconds] = minutes_seconds(std::floor(elapsed));
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", seconds);
  return minutes + "m" + buf + "s";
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
