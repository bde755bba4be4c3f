// Inline Markdown laid out to a width: runs flattened into one sanitised
// string with style boundaries, then filled greedily at spaces like
// Text::render (leading spaces stay with the first word, over-long words
// fold by cells, the last line keeps trailing spaces that fit). Building
// lines straight from the runs skips the span resolution a Text needs,
// which is most of the cost of a reply's paragraphs.
#include <algorithm>

#include "richtext/cells.hpp"
#include "richtext/markdown/tree.hpp"
#include "richtext/sanitize.hpp"

namespace richtext::detail {

FlatText::FlatText(const Inlines& runs, const MdStyles& styles, const Style& base) {
  std::size_t total = 0;
  for (const auto& r : runs) total += r.text.size();
  plain_.reserve(total);
  runs_.reserve(runs.size());
  for (const auto& r : runs) {
    if (r.text.empty()) continue;
    const std::size_t from = plain_.size();
    bool printable = true;  // the common case: nothing to sanitise or replace
    for (const char c : r.text) printable = printable && c >= 0x20 && c < 0x7f;
    if (printable) {
      plain_.append(r.text);
    } else {
      plain_.append(is_clean(r.text) ? r.text : sanitize(r.text));
      // Tabs in running text are just whitespace.
      std::replace(plain_.begin() + static_cast<std::ptrdiff_t>(from), plain_.end(), '\t', ' ');
      for (std::size_t i = from; i < plain_.size() && ascii_; ++i) ascii_ = static_cast<unsigned char>(plain_[i]) < 0x80;
    }
    Style style = base + styles.flag_style(r.flags);
    if (!r.link.empty()) style = style.with_link(r.link);
    if (!runs_.empty() && runs_.back().style == style) {
      runs_.back().end = plain_.size();
    } else {
      runs_.push_back(Run{plain_.size(), std::move(style)});
    }
  }
}

int FlatText::cell_length() const {
  int widest = 0;
  std::size_t ls = 0;
  while (ls <= plain_.size()) {
    std::size_t le = plain_.find('\n', ls);
    if (le == std::string::npos) le = plain_.size();
    widest = std::max(widest, cell_width(std::string_view(plain_).substr(ls, le - ls)));
    ls = le + 1;
  }
  return widest;
}

int FlatText::longest_word() const {
  int best = 0;
  std::size_t i = 0;
  while (i < plain_.size()) {
    const std::size_t e = std::min(plain_.find_first_of(" \n", i), plain_.size());
    best = std::max(best, cell_width(std::string_view(plain_).substr(i, e - i)));
    i = e + 1;
  }
  return best;
}

int FlatText::cells(std::size_t start, std::size_t end) const {
  // Sanitised ASCII is printable: one cell a byte.
  return ascii_ ? static_cast<int>(end - start) : cell_width(std::string_view(plain_).substr(start, end - start));
}

std::size_t FlatText::fit(std::size_t start, std::size_t end, int width, int* used) const {
  if (ascii_) {
    const std::size_t n = std::min(end - start, static_cast<std::size_t>(width));
    if (used) *used = static_cast<int>(n);
    return n;
  }
  return fit_cells(std::string_view(plain_).substr(start, end - start), width, used).size();
}

void FlatText::emit(std::size_t start, std::size_t end, int width, Justify justify, std::vector<Strip>& out) const {
  std::vector<Segment> segs;
  const int cells = this->cells(start, end);
  const int excess = width - cells;
  const int left = excess <= 0 || justify == Justify::left ? 0 : justify == Justify::right ? excess : excess / 2;
  const int right = justify == Justify::center && excess > 0 ? excess - left : 0;
  segs.reserve(4);
  if (left > 0) segs.emplace_back(std::string(static_cast<std::size_t>(left), ' '));
  // The first run that ends after `start`.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), start, [](std::size_t pos, const Run& r) { return pos < r.end; });
  std::size_t pos = start;
  for (; it != runs_.end() && pos < end; ++it) {
    const std::size_t e = std::min(it->end, end);
    if (e > pos) segs.emplace_back(plain_.substr(pos, e - pos), it->style);
    pos = e;
  }
  if (right > 0) segs.emplace_back(std::string(static_cast<std::size_t>(right), ' '));
  out.emplace_back(std::move(segs), left + cells + right);
}

void FlatText::wrap(int width, Justify justify, std::vector<Strip>& out) const {
  width = std::max(width, 1);
  const std::string_view s = plain_;
  std::size_t ls = 0;
  for (;;) {
    std::size_t le = s.find('\n', ls);
    if (le == std::string_view::npos) le = s.size();
    const std::size_t produced = out.size();
    std::size_t line_start = ls, line_word_end = ls;
    int line_cells = 0;
    bool open = false;
    std::size_t pos = ls;
    while (pos < le) {
      const std::size_t tok_start = pos;
      if (pos == ls)
        while (pos < le && s[pos] == ' ') ++pos;  // leading spaces stay with the first word
      while (pos < le && s[pos] != ' ') ++pos;
      const std::size_t word_end = pos;
      while (pos < le && s[pos] == ' ') ++pos;
      const int word_cells = cells(tok_start, word_end);
      if (open && line_cells + word_cells > width) {
        emit(line_start, line_word_end, width, justify, out);  // spaces at the break are dropped
        open = false;
      }
      if (!open) {
        line_start = tok_start;
        line_cells = 0;
      }
      if (word_cells > width) {
        // Fold by cells; the last part carries on as the current line.
        std::size_t p = tok_start;
        int rest = word_cells;
        while (rest > width) {
          int w = 0;
          std::size_t len = fit(p, word_end, width, &w);
          if (len == 0) {  // one cluster wider than the line: it goes alone
            len = next_grapheme(s, p) - p;
            w = grapheme_width(s.substr(p, len));
          }
          emit(p, p + len, width, justify, out);
          p += len;
          rest -= w;
        }
        line_start = p;
        line_cells = rest;
      } else {
        line_cells += word_cells;
      }
      open = true;
      line_word_end = word_end;
      line_cells += static_cast<int>(pos - word_end);
    }
    if (open) {
      const std::size_t kept = fit(line_start, le, width, nullptr);
      emit(line_start, std::max(line_word_end, line_start + kept), width, justify, out);
    } else if (out.size() == produced) {
      emit(ls, ls, width, justify, out);
    }
    if (le == s.size()) break;
    ls = le + 1;
  }
}

}  // namespace richtext::detail
