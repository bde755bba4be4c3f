// HTML turned into readable plain text for the model: scripts, styles and
// comments dropped, block elements on lines of their own, list items as
// "- ", headings as "# ", links followed by their address, entities
// decoded, whitespace collapsed outside <pre>.
#pragma once
#include <string>
#include <string_view>

namespace app::agent::tools {

std::string html_to_text(std::string_view html);

}  // namespace app::agent::tools
