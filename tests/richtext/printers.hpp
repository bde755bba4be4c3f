// Readable failure messages for the styled-text value types.
#pragma once
#include <ostream>

#include "richtext/segment.hpp"
#include "richtext/text.hpp"

namespace richtext {

inline void PrintTo(const Color& c, std::ostream* os) { *os << c.to_string(); }
inline void PrintTo(const Style& s, std::ostream* os) { *os << "Style(" << s.to_string() << ")"; }
inline void PrintTo(const Span& s, std::ostream* os) {
  *os << "Span{" << s.start << ", " << s.end << ", " << s.style.to_string() << "}";
}
inline void PrintTo(const Segment& s, std::ostream* os) {
  *os << "Segment{\"" << s.text << "\", " << s.style.to_string() << "}";
}

}  // namespace richtext
