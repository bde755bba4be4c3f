// ParagraphFill: the text is munged and decoded as it arrives, exactly as
// the one-piece fill does it for the whole paragraph, and filled line by
// line with the same step; a line is handed out only once settled.
#include "richtext/paragraph_fill.hpp"

#include <algorithm>

#include "richtext/cells.hpp"
#include "richtext/fill_step.hpp"

namespace richtext {

namespace {

std::string to_utf8(std::u32string_view t, detail::Chunk line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t k = line.start; k < line.end; ++k) {
    if (t[k] < 0x80) out.push_back(static_cast<char>(t[k]));
    else append_utf8(out, t[k]);
  }
  return out;
}

// The length a UTF-8 lead byte announces (1 for a byte that starts no
// sequence: it decodes alone).
std::size_t announced_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

}  // namespace

void ParagraphFill::append(std::string_view piece) {
  // Tab expansion and whitespace munging as expand_tabs and the fill do
  // them: columns count lead bytes and restart after a CR.
  for (const char c : piece) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\t') {
      const long spaces = 8 - column_ % 8;
      held_.append(static_cast<std::size_t>(spaces), ' ');
      column_ += spaces;
      continue;
    }
    held_.push_back((u >= '\t' && u <= '\r') ? ' ' : c);
    if (c == '\r') column_ = 0;
    else if ((u & 0xC0) != 0x80) ++column_;
  }
  decode(false);
}

void ParagraphFill::decode(bool at_end) {
  std::size_t i = 0;
  while (i < held_.size()) {
    const auto b = static_cast<unsigned char>(held_[i]);
    char32_t cp = b;
    if (b < 0x80) {
      ++i;
    } else {
      // A character whose bytes have not all arrived waits; at the end of
      // the paragraph it decodes as the whole text would.
      if (!at_end && i + announced_length(b) > held_.size()) break;
      i += decode_utf8(held_, i, cp);
    }
    if (!text_.empty() && (cp == U' ') != (text_.back() == U' ')) last_run_ = text_.size();
    text_.push_back(cp);
    if (!is_unicode_space(cp)) end_nonblank_ = text_.size();
    if (cp == U'-') last_hyphen_ = text_.size();
  }
  held_.erase(0, i);
}

bool ParagraphFill::take_settled(int width, std::vector<std::string>& out) {
  // A blank line is not filled (it is shown as it came), so nothing
  // settles before the paragraph holds something besides whitespace.
  if (end_nonblank_ == 0) return false;
  const auto avail = static_cast<long>(std::max(width, 1));
  const std::u32string_view t = text_;
  bool any = false;
  while (pos_ < t.size() && static_cast<long>(t.size() - pos_) > avail) {
    // Everything left fitting on one line ends no line: the test above.
    detail::FillState st{pos_, {rest_start_, rest_end_}, first_};
    const detail::FillStep step = detail::fill_step(t, avail, st);
    const std::size_t n = t.size();
    if (step.next.start >= n) break;
    // A word still arriving settles the line before it only when it is
    // already too long for any line and holds no hyphen yet: it will be
    // cut, and the head that fills this line is here already. (A very long
    // run without a space thus settles line by line too.)
    const bool long_word = step.next.end == n && t[n - 1] != U' ' && last_hyphen_ <= last_run_ &&
                           static_cast<long>(n - step.next.start) > avail;
    if (step.next.end > last_run_ && !long_word) break;
    // What is left of the cut word ends where the text ends for now: its
    // real end is found again from its start, which lies inside a word
    // without a hyphen and so chunks as the whole word would.
    if (long_word && st.rest.end == n) st.rest = {0, 0};
    pos_ = st.pos;
    rest_start_ = st.rest.start;
    rest_end_ = st.rest.end;
    first_ = st.first;
    if (step.has_line) {
      out.push_back(to_utf8(t, step.line));
      any = true;
    }
  }
  return any;
}

int ParagraphFill::open_count(int width) const {
  if (end_nonblank_ == 0) return 0;
  const auto avail = static_cast<long>(std::max(width, 1));
  const std::u32string_view t = text_;
  // A rest that fits on one line and is not all whitespace is one line.
  if (end_nonblank_ > pos_ && static_cast<long>(t.size() - pos_) <= avail) return 1;
  detail::FillState st{pos_, {rest_start_, rest_end_}, first_};
  int n = 0;
  while (st.pos < t.size()) n += detail::fill_step(t, avail, st).has_line ? 1 : 0;
  return n;
}

std::vector<std::string> ParagraphFill::open_lines(int width) const {
  std::vector<std::string> out;
  if (end_nonblank_ == 0) return out;
  const auto avail = static_cast<long>(std::max(width, 1));
  const std::u32string_view t = text_;
  detail::FillState st{pos_, {rest_start_, rest_end_}, first_};
  while (st.pos < t.size()) {
    const detail::FillStep step = detail::fill_step(t, avail, st);
    if (step.has_line) out.push_back(to_utf8(t, step.line));
  }
  return out;
}

void ParagraphFill::finish(int width, std::vector<std::string>& out) {
  decode(true);
  for (auto& line : open_lines(width)) out.push_back(std::move(line));
  reset();
}

void ParagraphFill::reset() { *this = ParagraphFill(); }

}  // namespace richtext
