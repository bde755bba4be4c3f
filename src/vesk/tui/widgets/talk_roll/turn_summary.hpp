// The text of a turn summary, e.g. "12.3s · Read x2, Bash · 1.5k tokens ·
// $0.012 saved". Throws std::invalid_argument for an elapsed time that is
// not a finite number.
#pragma once
#include <string>
#include <vector>

namespace vesk::talk_roll {

std::string turn_summary_text(double elapsed, const std::vector<std::string>& tools, long tokens_out,
                              double cost_saved);

}  // namespace vesk::talk_roll
