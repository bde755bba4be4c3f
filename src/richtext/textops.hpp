// Shared text helpers of the transcript: the word-fill rule, trimming, line
// splitting and tab expansion. Lengths are code points, not cells.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace richtext {

// Greedy word fill of one paragraph to `width` characters, lines joined by
// "\n" (textwrap.fill with its default options). Tabs expand to stops of 8,
// every whitespace character becomes one space, words may break after a
// hyphen joining two word parts, a chunk longer than the line is cut, spaces
// at line ends and starts are dropped (the first line's leading spaces stay
// when a word follows). The indents count toward `width`.
std::string word_fill(std::string_view text, int width,
                      std::string_view initial_indent = "",
                      std::string_view subsequent_indent = "");

// The same, returning the lines.
std::vector<std::string> word_wrap(std::string_view text, int width,
                                   std::string_view initial_indent = "",
                                   std::string_view subsequent_indent = "");

// Removes leading and trailing Unicode whitespace.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);  // empty or whitespace only
bool is_unicode_space(char32_t cp);

// Splits at every line boundary (LF, CR, CR LF, VT, FF, U+001C..U+001E,
// U+0085, U+2028, U+2029); no empty last line; "" gives no lines.
std::vector<std::string_view> split_lines(std::string_view s);

// Splits at every "\n", keeping empty pieces ("" gives one empty piece).
std::vector<std::string_view> split_lf(std::string_view s);

// Text for a line that is never broken: every line break (CR LF, or LF)
// becomes `joiner`, and a lone CR its visible picture U+240D, so nothing
// left in it breaks the line.
std::string join_breaks(std::string_view text, std::string_view joiner);

// Expands tabs to stops every `tabsize` code points.
std::string expand_tabs(std::string_view s, int tabsize = 8);

}  // namespace richtext
