// Internal to the styled-text library: a Text's spans resolved into
// consecutive runs of one style each, the shape rendering works on, and the
// parsers' direct way of building a Text.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "richtext/text.hpp"

namespace richtext::detail {

struct Run {
  std::size_t start = 0, end = 0;  // bytes of the plain text
  Style style;                     // base style with every covering span layered on
};

// For parsers that produce already sanitised text and well-formed spans
// (offsets on code point boundaries): hands them over without re-checking.
struct TextAccess {
  static Text make(std::string plain, std::vector<Span> spans, Style base) {
    Text t;
    t.plain_ = std::move(plain);
    t.spans_ = std::move(spans);
    t.options_.style = std::move(base);
    return t;
  }
};

// Runs covering the whole plain text in order, adjacent equal styles merged;
// no run for an empty text.
std::vector<Run> resolve_runs(const Text& text);
// The same into `runs` (cleared first), reusing its storage.
void resolve_runs(const Text& text, std::vector<Run>& runs);

}  // namespace richtext::detail
