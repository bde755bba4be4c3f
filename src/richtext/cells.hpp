// Terminal cell widths and character counts of UTF-8 text. Text is measured
// in clusters as terminals draw them: a Unicode grapheme cluster (emoji
// sequences, flags, combining marks) that is cut wherever a terminal moves
// to a new cell, so that every cluster fills exactly one cell of one or two
// columns (or none). Ten skin-tone modifiers in a row are ten clusters, not
// one. Properties come from utf8proc; character counts are code points.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace richtext {

// Byte offset just past the cluster that starts at `pos` (s.size() when
// pos is at or past the end). Invalid bytes form clusters of one byte each.
std::size_t next_grapheme(std::string_view s, std::size_t pos);

// Cells the cluster takes on a terminal: 0, 1 or 2.
int grapheme_width(std::string_view cluster);

// Cells the whole text takes on one line (no control characters expected).
int cell_width(std::string_view s);

// Code points in the text (an invalid byte counts as one).
std::size_t char_count(std::string_view s);

// Byte offset of the n-th code point (s.size() when there are fewer).
std::size_t char_offset(std::string_view s, std::size_t n);

// The first / last n code points of the text.
std::string_view first_chars(std::string_view s, std::size_t n);
std::string_view last_chars(std::string_view s, std::size_t n);

// Decodes one code point at `pos`; returns its length in bytes and stores the
// code point, or U+FFFD for an invalid or truncated sequence (length 1).
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp);
void append_utf8(std::string& out, char32_t cp);

// Longest prefix of s that fits in `cells` columns, cut at a cluster
// boundary; its width is stored in *width when given.
std::string_view fit_cells(std::string_view s, int cells, int* width = nullptr);

}  // namespace richtext
