// An assistant reply as the transcript shows it in Markdown form: printed
// on an off-screen truecolor console of `width` columns (Monokai code),
// every output line as Text::from_ansi reads it back, indented by two
// spaces. The console ends its output with a line break, so the last line
// is the indent alone.
#pragma once
#include <string>
#include <vector>

#include "richtext/text.hpp"

namespace vesk::talk_roll {

std::vector<richtext::Text> markdown_lines(const std::string& text, int width);

}  // namespace vesk::talk_roll
