// Segment: a run of text in one style.
#include "richtext/segment.hpp"

#include "richtext/cells.hpp"

namespace richtext {

int Segment::cell_length() const { return cell_width(text); }

}  // namespace richtext
