// Text layout: a Text to lines of segments at a width. Each line of the plain
// text is broken into pieces (byte ranges) first, and only then turned into
// segments, so the common case copies each byte once.
#include <algorithm>
#include <string>

#include "richtext/cells.hpp"
#include "richtext/text.hpp"
#include "richtext/text_runs.hpp"

namespace richtext {

namespace {

using detail::Run;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

// One source line with tabs expanded; runs are relative to `text`.
struct Line {
  std::string_view text;
  std::vector<Run> runs;
  std::string storage;  // backs `text` when tabs were expanded
};

// A byte range of a line that becomes one output line.
struct Piece {
  std::size_t start, end;
  int cells;  // its width, the ellipsis included
  bool ellipsis = false;
};

void build_line(std::string_view plain, std::size_t ls, std::size_t le, const std::vector<Run>& runs,
                std::size_t& run_index, Line& line) {
  line.runs.clear();
  line.storage.clear();
  while (run_index < runs.size() && runs[run_index].end <= ls) ++run_index;
  std::size_t ri = run_index;
  const std::string_view src = plain.substr(ls, le - ls);
  if (src.find('\t') == std::string_view::npos) {
    line.text = src;
    for (; ri < runs.size() && runs[ri].start < le; ++ri) {
      const std::size_t s = std::max(runs[ri].start, ls), e = std::min(runs[ri].end, le);
      if (s < e) line.runs.push_back(Run{s - ls, e - ls, runs[ri].style});
    }
    return;
  }
  // Tabs advance to the next stop of 8 cells, in the tab's own style.
  int col = 0;
  for (; ri < runs.size() && runs[ri].start < le; ++ri) {
    const std::size_t s = std::max(runs[ri].start, ls), e = std::min(runs[ri].end, le);
    if (s >= e) continue;
    const std::size_t out_start = line.storage.size();
    std::size_t pos = s;
    while (pos < e) {
      if (plain[pos] == '\t') {
        const int n = 8 - col % 8;
        line.storage.append(static_cast<std::size_t>(n), ' ');
        col += n;
        ++pos;
        continue;
      }
      const std::size_t next = std::min(next_grapheme(plain, pos), e);
      col += grapheme_width(plain.substr(pos, next - pos));
      line.storage.append(plain.substr(pos, next - pos));
      pos = next;
    }
    line.runs.push_back(Run{out_start, line.storage.size(), runs[ri].style});
  }
  line.text = line.storage;
}

// A piece that must fit in `width`: cut, with an ellipsis when asked.
void cut_piece(std::string_view s, std::size_t start, std::size_t end, int width, Overflow overflow,
               std::vector<Piece>& out) {
  const std::string_view sub = s.substr(start, end - start);
  int cells = 0;
  const std::string_view kept = fit_cells(sub, width, &cells);
  if (kept.size() == sub.size()) {
    out.push_back(Piece{start, end, cells});
  } else if (overflow == Overflow::ellipsis) {
    const std::size_t len = fit_cells(sub, width - 1, &cells).size();
    out.push_back(Piece{start, start + len, cells + 1, true});
  } else {
    out.push_back(Piece{start, start + kept.size(), cells});
  }
}

void wrap_line(std::string_view s, int width, Overflow overflow, std::vector<Piece>& out) {
  const std::size_t n = s.size();
  std::size_t line_start = 0, line_word_end = 0;
  int line_cells = 0;       // up to the end of the last word
  std::size_t trailing = 0;  // spaces after the last word
  bool open = false;         // the current line holds something
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t tok_start = pos;
    if (pos == 0)
      while (pos < n && s[pos] == ' ') ++pos;  // leading spaces stay with the first word
    bool ascii = true;
    for (; pos < n && s[pos] != ' '; ++pos)
      if (static_cast<unsigned char>(s[pos]) >= 0x80) ascii = false;
    const std::size_t word_end = pos;
    while (pos < n && s[pos] == ' ') ++pos;
    const std::size_t spaces = pos - word_end;

    // Sanitised, tab-expanded ASCII is one cell a byte.
    const int word_cells = ascii ? static_cast<int>(word_end - tok_start)
                                 : cell_width(s.substr(tok_start, word_end - tok_start));
    if (open && line_cells + static_cast<int>(trailing) + word_cells > width) {
      out.push_back(Piece{line_start, line_word_end, line_cells});  // spaces at the break are dropped
      open = false;
    }
    if (!open) {
      line_start = tok_start;
      line_cells = 0;
      trailing = 0;
    }
    if (word_cells > width) {
      if (overflow != Overflow::fold || word_end == tok_start || s[word_end - 1] == ' ') {
        cut_piece(s, tok_start, word_end, width, overflow, out);
        open = false;
        continue;
      }
      // Fold by cells; the last part carries on as the current line.
      std::size_t p = tok_start;
      int rest = word_cells;
      while (rest > width) {
        int w = 0;
        std::size_t len = fit_cells(s.substr(p, word_end - p), width, &w).size();
        if (len == 0) {  // a cluster too wide for any line: cropped when the strip is made
          len = next_grapheme(s, p) - p;
          w = grapheme_width(s.substr(p, len));
        }
        out.push_back(Piece{p, p + len, w});
        p += len;
        rest -= w;
      }
      line_start = p;
      line_cells = rest;
    } else {
      line_cells += static_cast<int>(trailing) + word_cells;
    }
    open = true;
    line_word_end = word_end;
    trailing = spaces;
  }
  if (open) {
    // The last line keeps its trailing spaces as far as they fit.
    const auto kept = std::min<std::size_t>(trailing, static_cast<std::size_t>(std::max(0, width - line_cells)));
    out.push_back(Piece{line_start, line_word_end + kept, line_cells + static_cast<int>(kept)});
  } else if (out.empty() || n == 0) {
    out.push_back(Piece{0, 0, 0});
  }
}

// The cells of a line when it fits in `width` (most lines do), else -1.
int cells_if_within(std::string_view s, int width) {
  if (s.size() <= static_cast<std::size_t>(width) &&
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return static_cast<int>(s.size());
  if (s.size() > static_cast<std::size_t>(width) * 4) return -1;
  const int cells = cell_width(s);
  return cells <= width ? cells : -1;
}

void push_segment(std::vector<Segment>& out, std::string_view text, const Style& style) {
  if (text.empty()) return;
  if (!out.empty() && out.back().style == style) {
    out.back().text.append(text);
  } else {
    out.emplace_back(std::string(text), style);
  }
}

Strip make_strip(const Line& line, const Piece& piece, int width, Justify justify, const Style& base) {
  std::vector<Segment> segs;
  const Style* last_style = &base;
  // Runs are in order: the first one that reaches into the piece is found
  // by bisection, so a long line wrapped into many pieces costs no more
  // than its runs.
  auto run = std::partition_point(line.runs.begin(), line.runs.end(),
                                  [&](const Run& r) { return r.end <= piece.start; });
  auto last = run;
  while (last != line.runs.end() && last->start < piece.end) ++last;
  segs.reserve(static_cast<std::size_t>(last - run) + (piece.ellipsis ? 1 : 0));
  for (; run != last; ++run) {
    const std::size_t s = std::max(run->start, piece.start), e = std::min(run->end, piece.end);
    push_segment(segs, line.text.substr(s, e - s), run->style);
    last_style = &run->style;
  }
  if (piece.ellipsis) {
    // The ellipsis stands for the cut-off text, so it wears that text's style.
    const Style* cut_style = last_style;
    const auto cut = std::partition_point(line.runs.begin(), line.runs.end(),
                                          [&](const Run& r) { return r.end <= piece.end; });
    if (cut != line.runs.end() && cut->start <= piece.end) cut_style = &cut->style;
    push_segment(segs, kEllipsis, *cut_style);
  }
  Strip strip(std::move(segs), piece.cells);
  if (piece.cells > width) strip = strip.crop(0, width);
  const int excess = width - strip.cell_length();
  if (excess > 0 && justify != Justify::left) {
    const int left = justify == Justify::right ? excess : excess / 2;
    std::vector<Segment> padded;
    push_segment(padded, std::string(static_cast<std::size_t>(left), ' '), base);
    for (const auto& seg : strip.segments()) push_segment(padded, seg.text, seg.style);
    if (justify == Justify::center)
      push_segment(padded, std::string(static_cast<std::size_t>(excess - left), ' '), base);
    strip = Strip(std::move(padded), width);
  }
  return strip;
}

}  // namespace

std::vector<Strip> Text::render(int width, bool wrap) const {
  std::vector<Strip> lines;
  // A log renders thousands of short texts in a row: the working vectors
  // keep their storage from one call to the next on each thread.
  thread_local std::vector<Run> runs;
  thread_local Line line;
  thread_local std::vector<Piece> pieces;
  detail::resolve_runs(*this, runs);
  const bool wrapping = wrap && !options_.no_wrap;
  // Without wrapping, "fold" has nowhere to fold to: it cuts like "crop".
  const Overflow overflow = options_.overflow;
  std::size_t run_index = 0;
  std::size_t ls = 0;
  for (;;) {
    std::size_t le = plain_.find('\n', ls);
    if (le == std::string::npos) le = plain_.size();
    if (width <= 0) {
      lines.emplace_back();
    } else {
      build_line(plain_, ls, le, runs, run_index, line);
      pieces.clear();
      const int fit = cells_if_within(line.text, width);
      if (fit >= 0) {
        pieces.push_back(Piece{0, line.text.size(), fit});  // what wrapping or cutting would keep whole
      } else if (wrapping) {
        wrap_line(line.text, width, overflow, pieces);
      } else {
        cut_piece(line.text, 0, line.text.size(), width, overflow, pieces);
      }
      for (const auto& piece : pieces) lines.push_back(make_strip(line, piece, width, options_.justify, options_.style));
    }
    if (le == plain_.size()) break;
    ls = le + 1;
  }
  return lines;
}

}  // namespace richtext
