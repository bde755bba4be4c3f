// Readable failure messages for the styled-text value types.
#pragma once
#include <ostream>

#include "richtext/segment.hpp"
#include "richtext/text.hpp"

namespace richtext {

inline void PrintTo(const Color& c, std::ostream* os) { *os << c.to_string(); }
// A style's text form with its link, which style strings cannot express.
inline std::string described(const Style& s) {
  return s.has_link() ? s.to_string() + " link=" + s.link() : s.to_string();
}
inline void PrintTo(const Style& s, std::ostream* os) { *os << "Style(" << described(s) << ")"; }
inline void PrintTo(const Span& s, std::ostream* os) {
  *os << "Span{" << s.start << ", " << s.end << ", " << described(s.style) << "}";
}
inline void PrintTo(const Segment& s, std::ostream* os) {
  *os << "Segment{\"" << s.text << "\", " << described(s.style) << "}";
}

}  // namespace richtext
