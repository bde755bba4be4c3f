// Compares the pilot's screen with a literal one and, on a mismatch, names
// each differing row and its first differing cell.
//
//   expect_screen(pilot, R"(
//   first row
//   second row
//   )");
//
// One leading and one trailing line break of the literal are ignored,
// trailing spaces never count, and missing rows at the bottom of the
// literal stand for blank rows.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/cells.hpp"
#include "tui/testing/pilot.hpp"

namespace tui::testing {

inline std::vector<std::string> screen_rows(std::string_view text) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    std::string row(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(std::move(row));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Column (in cells) of the first difference between two rows.
inline int first_difference(std::string_view a, std::string_view b) {
  std::size_t pa = 0, pb = 0;
  int col = 0;
  while (pa < a.size() && pb < b.size()) {
    const auto na = richtext::next_grapheme(a, pa), nb = richtext::next_grapheme(b, pb);
    const auto ca = a.substr(pa, na - pa), cb = b.substr(pb, nb - pb);
    if (ca != cb) return col;
    col += richtext::grapheme_width(ca);
    pa = na;
    pb = nb;
  }
  return col;
}

inline ::testing::AssertionResult screen_matches(std::string_view actual, std::string_view expected) {
  if (!expected.empty() && expected.front() == '\n') expected.remove_prefix(1);
  const auto want = screen_rows(expected);
  const auto got = screen_rows(actual);
  std::ostringstream diff;
  const std::size_t rows = std::max(want.size(), got.size());
  bool same = true;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::string& w = y < want.size() ? want[y] : std::string();
    const std::string& g = y < got.size() ? got[y] : std::string();
    if (w == g) continue;
    same = false;
    diff << "row " << y << ", from column " << first_difference(w, g) << ":\n"
         << "  expected |" << w << "|\n"
         << "  actual   |" << g << "|\n";
  }
  if (same) return ::testing::AssertionSuccess();
  std::ostringstream whole;
  for (const auto& r : got) whole << r << "\n";
  return ::testing::AssertionFailure() << "the screen differs\n" << diff.str() << "actual screen:\n" << whole.str();
}

inline void expect_screen(const Pilot& pilot, std::string_view expected,
                          std::source_location where = std::source_location::current()) {
  const auto result = screen_matches(pilot.screen_text(), expected);
  if (!result) ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << result.message();
}

}  // namespace tui::testing
