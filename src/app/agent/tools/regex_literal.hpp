// A literal every match of a regular expression must contain, found in the
// pattern's text, so grep can look for it with memmem and run the regular
// expression only on lines that hold it. Conservative: empty whenever it
// is not sure (alternation at the top, case folding, flags, short runs).
#pragma once
#include <string>
#include <string_view>

namespace app::agent::tools {

// The longest run of plain characters outside every group and class that
// no quantifier makes optional, when at least 3 bytes long; else empty.
std::string required_literal(std::string_view pattern);

}  // namespace app::agent::tools
