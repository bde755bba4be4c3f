// Console markup: "[bold]Setup[/]", "[bold yellow]⠋[/] step", nested tags,
// "[/]" closing the last opened tag, "[/bold]" closing by name, "\[" for a
// literal bracket. A '[' that does not start a tag ("[1]", "[ x ]") is kept
// as text, as the markup language does. A tag that names no style
// ("[notastyle]", a theme name the console lacks) styles nothing; closing
// tags match names as styles ("[b]" is closed by "[/bold]").
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "richtext/text.hpp"

namespace richtext {

// A closing tag that closes nothing: "[/]" with no tag open, "[/red]" with
// no "[red]" open. The message quotes the tag with its control characters
// shown as Control Pictures, so it is safe to print.
struct MarkupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Same as Text::from_markup.
Text render_markup(std::string_view markup, Style base = {});

// Resolves a tag's text to a style (a console looks theme names up first);
// a StyleError from it makes the tag style nothing.
using StyleResolver = std::function<Style(std::string_view)>;
Text render_markup(std::string_view markup, Style base, const StyleResolver* resolve);

// Escapes '[' so that `text` shows literally inside markup.
std::string escape_markup(std::string_view text);

}  // namespace richtext
