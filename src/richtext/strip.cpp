// Strip: one immutable rendered line. Operations build new strips; the
// segments of an unchanged strip are shared, never copied.
#include "richtext/strip.hpp"

#include "richtext/cells.hpp"

namespace richtext {

namespace {

// A single empty vector shared by every default-constructed strip, so segments_ is never null and
// segments(), empty() and operator== can dereference it without a check.
const std::shared_ptr<const std::vector<Segment>>& empty_segments() {
  static const auto empty = std::make_shared<const std::vector<Segment>>();
  return empty;
}

// Sums each segment's cell width. It runs only when the caller does not supply the length.
int total_cells(const std::vector<Segment>& segments) {
  int cells = 0;
  for (const auto& s : segments) cells += s.cell_length();
  return cells;
}

// Appends text in a style, merging with the last segment when the style is
// the same.
void push(std::vector<Segment>& out, std::string_view text, const Style& style) {
  // Empty text never becomes a segment. Merging equal styles keeps crop and apply_style from
  // leaving a run split into pieces that look the same.
  if (text.empty()) return;
  if (!out.empty() && out.back().style == style) {
    out.back().text.append(text);
  } else {
    out.emplace_back(std::string(text), style);
  }
}

}  // namespace

Strip::Strip() : segments_(empty_segments()) {}

// cell_length_ is computed in the initialiser list, while `segments` is still intact. The body
// then moves the vector into the shared pointer.
Strip::Strip(std::vector<Segment> segments) : cell_length_(total_cells(segments)) {
  segments_ = std::make_shared<const std::vector<Segment>>(std::move(segments));
}

// The given length is taken as is and never checked against the segments. crop and
// adjust_cell_length pass the width they have already made exact.
Strip::Strip(std::vector<Segment> segments, int cell_length)
    : segments_(std::make_shared<const std::vector<Segment>>(std::move(segments))), cell_length_(cell_length) {}

std::string Strip::text() const {
  std::string out;
  for (const auto& s : *segments_) out.append(s.text);
  return out;
}

// Cuts by cell columns, not bytes. Take the one segment "ab中" (4 cells, 中 is 2 wide) and crop(0,
// 3): a and b fit, but 中 covers cells 2..3 and crosses the end, so lo=2, hi=3 and one space stands
// in for it. The result is "ab " with length 3.
Strip Strip::crop(int start, int end) const {
  if (start < 0) start = 0;
  if (end > cell_length_) end = cell_length_;
  // This also covers a crop wholly past the end: end is clamped to cell_length_, so the result is
  // the empty strip of length 0.
  if (start >= end) return Strip();
  // The whole line is asked for, so the copy shares the same segment vector.
  if (start == 0 && end == cell_length_) return *this;
  std::vector<Segment> out;
  int col = 0;
  for (const auto& seg : *segments_) {
    if (col >= end) break;
    const std::string_view text = seg.text;
    const int seg_cells = seg.cell_length();
    // Segments wholly before the cut, and further down those wholly inside it, are skipped or
    // copied without walking their clusters.
    if (col + seg_cells <= start) {
      col += seg_cells;
      continue;
    }
    if (col >= start && col + seg_cells <= end) {
      push(out, text, seg.style);
      col += seg_cells;
      continue;
    }
    // The segment straddles a cut: walk its clusters.
    std::size_t pos = 0;
    while (pos < text.size() && col < end) {
      const std::size_t next = next_grapheme(text, pos);
      const int w = grapheme_width(text.substr(pos, next - pos));
      // A zero-width cluster inside the range is kept. One at exactly `end` is dropped, because
      // the loop stops once col reaches end.
      if (col >= start && col + w <= end) {
        push(out, text.substr(pos, next - pos), seg.style);
      } else if (col + w > start && w > 0) {
        // A wide character cut by the crop: keep its visible half as a space.
        const int lo = col < start ? start : col;
        const int hi = col + w > end ? end : col + w;
        push(out, std::string(static_cast<std::size_t>(hi - lo), ' '), seg.style);
      }
      col += w;
      pos = next;
    }
  }
  // Every cell in [start, end) is filled, by a whole cluster or by padding spaces, so end - start
  // is the exact length.
  return Strip(std::move(out), end - start);
}

// A negative width is clamped to 0, which reaches crop(0, 0) and yields the empty strip.
Strip Strip::adjust_cell_length(int width, const Style& pad_style) const {
  if (width < 0) width = 0;
  if (width == cell_length_) return *this;
  if (width < cell_length_) return crop(0, width);
  // The existing segments are copied so the padding can be appended. If pad_style equals the last
  // segment's style, push merges the spaces into that segment.
  std::vector<Segment> out = *segments_;
  push(out, std::string(static_cast<std::size_t>(width - cell_length_), ' '), pad_style);
  return Strip(std::move(out), width);
}

// Texts are unchanged, so the cached cell length carries over. A null base returns the same shared
// segments.
Strip Strip::apply_style(const Style& base) const {
  if (base.is_null()) return *this;
  std::vector<Segment> out;
  out.reserve(segments_->size());
  // The base goes on the left of `+`, so whatever the segment's own style sets overrides it.
  for (const auto& seg : *segments_) push(out, seg.text, base + seg.style);
  return Strip(std::move(out), cell_length_);
}

}  // namespace richtext
