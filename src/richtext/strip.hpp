// A Strip is one rendered line: an immutable, shareable run of segments
// with its cell length cached. Copies share the segments.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "richtext/segment.hpp"

namespace richtext {

class Strip {
 public:
  Strip();
  explicit Strip(std::vector<Segment> segments);
  Strip(std::vector<Segment> segments, int cell_length);  // length known to the caller

  const std::vector<Segment>& segments() const { return *segments_; }
  int cell_length() const { return cell_length_; }
  bool empty() const { return segments_->empty(); }

  // The plain text of the line (its string form).
  std::string text() const;

  // Cells [start, end) of the line; a wide character cut in two becomes
  // spaces in its style.
  Strip crop(int start, int end) const;

  // Exactly `width` cells: cropped, or padded with spaces in `pad_style`.
  Strip adjust_cell_length(int width, const Style& pad_style = {}) const;

  // The given style layered under every segment's own style (what a
  // segment sets wins).
  Strip apply_style(const Style& base) const;

  friend bool operator==(const Strip& a, const Strip& b) {
    return a.segments_ == b.segments_ || *a.segments_ == *b.segments_;
  }

 private:
  std::shared_ptr<const std::vector<Segment>> segments_;
  int cell_length_ = 0;
};

}  // namespace richtext
