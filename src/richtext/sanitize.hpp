// Untrusted text (model output, tool output, diffs) made safe for a
// terminal: nothing in it can act as a control. C0 controls become their
// visible Control Pictures (U+2400 block), DEL becomes U+2421, C1 controls
// and bidirectional overrides and isolates become U+FFFD, invalid UTF-8
// becomes U+FFFD. Line feeds and tabs are kept (the layout turns them into
// lines and spaces).
#pragma once
#include <string>
#include <string_view>

namespace richtext {

std::string sanitize(std::string_view untrusted);

// True when sanitize(s) would return s unchanged (the common fast path).
bool is_clean(std::string_view s);

// True for a code point that must never reach the terminal as itself.
bool is_unsafe_codepoint(char32_t cp);

// Text that may quote untrusted input, for an error message: as sanitize,
// and line feeds, tabs and carriage returns shown as their Control Pictures
// too, so the message stays on one line.
std::string printable(std::string_view untrusted);

namespace detail {
// sanitize() for the ANSI decoder, where a byte 0x80..0x9F that is not part
// of a UTF-8 character is an 8-bit C1 control: dropped, like the UTF-8 form
// of the same control, rather than replaced.
std::string sanitize_decoded(std::string_view untrusted);
}  // namespace detail

}  // namespace richtext
