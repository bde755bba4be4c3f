// Text: building (append, stylize) and span resolution. Layout to a width
// lives in text_render.cpp.
#include "richtext/text.hpp"

#include <algorithm>

#include "richtext/cells.hpp"
#include "richtext/markup.hpp"
#include "richtext/sanitize.hpp"
#include "richtext/text_runs.hpp"

namespace richtext {

namespace {

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void append_sanitized(std::string& plain, std::string_view text) {
  if (is_clean(text)) {
    plain.append(text);
  } else {
    plain.append(sanitize(text));
  }
}

}  // namespace

Text::Text(std::string_view plain, Style style) {
  append_sanitized(plain_, plain);
  options_.style = std::move(style);
}

Text::Text(std::string_view plain, std::string_view style) : Text(plain, Style::parse(style)) {}

Text::Text(std::string_view plain, TextOptions options) : options_(std::move(options)) {
  append_sanitized(plain_, plain);
}

Text& Text::append(std::string_view text, const Style& style) {
  if (text.empty()) return *this;
  const std::size_t start = plain_.size();
  append_sanitized(plain_, text);
  if (!style.is_null()) spans_.push_back(Span{start, plain_.size(), style});
  return *this;
}

Text& Text::append(std::string_view text, std::string_view style) { return append(text, Style::parse(style)); }

Text& Text::append(const Text& other) {
  if (other.plain_.empty()) return *this;
  const std::size_t offset = plain_.size();
  plain_.append(other.plain_);
  if (!other.options_.style.is_null()) spans_.push_back(Span{offset, plain_.size(), other.options_.style});
  spans_.reserve(spans_.size() + other.spans_.size());
  for (const auto& s : other.spans_) spans_.push_back(Span{s.start + offset, s.end + offset, s.style});
  return *this;
}

void Text::stylize(const Style& style, std::size_t start, std::size_t end) {
  end = std::min(end, plain_.size());
  if (start >= end || style.is_null()) return;
  while (start > 0 && is_continuation(plain_[start])) --start;
  while (end < plain_.size() && is_continuation(plain_[end])) ++end;
  spans_.push_back(Span{start, end, style});
}

std::size_t Text::char_length() const { return char_count(plain_); }

int Text::cell_length() const {
  int widest = 0;
  int col = 0;
  const std::size_t n = plain_.size();
  std::size_t pos = 0;
  while (pos < n) {
    const char c = plain_[pos];
    if (c == '\n') {
      widest = std::max(widest, col);
      col = 0;
      ++pos;
    } else if (c == '\t') {
      col += 8 - col % 8;
      ++pos;
    } else {
      const std::size_t next = next_grapheme(plain_, pos);
      col += grapheme_width(std::string_view(plain_).substr(pos, next - pos));
      pos = next;
    }
  }
  return std::max(widest, col);
}

std::vector<Segment> Text::segments() const {
  std::vector<Segment> out;
  for (const auto& run : detail::resolve_runs(*this))
    out.emplace_back(plain_.substr(run.start, run.end - run.start), run.style);
  return out;
}

Text Text::from_markup(std::string_view markup, Style base) { return render_markup(markup, std::move(base)); }

namespace detail {

void resolve_runs(const Text& text, std::vector<Run>& runs) {
  runs.clear();
  const std::size_t size = text.plain().size();
  if (size == 0) return;
  const Style& base = text.style();
  const auto& spans = text.spans();
  if (spans.empty()) {
    runs.push_back(Run{0, size, base});
    return;
  }
  // Spans one after another, none over another (what appending and the
  // ANSI decoder make): the runs are the spans and the gaps between them.
  bool sequential = true;
  for (std::size_t i = 0, end = 0; i < spans.size() && sequential; ++i) {
    sequential = spans[i].start >= end && spans[i].start <= spans[i].end;
    end = spans[i].end;
  }
  if (sequential) {
    runs.reserve(spans.size() * 2 + 1);
    auto emit = [&](std::size_t from, std::size_t to, const Style& style) {
      if (to <= from) return;
      if (!runs.empty() && runs.back().end == from && runs.back().style == style) {
        runs.back().end = to;
      } else {
        runs.push_back(Run{from, to, style});
      }
    };
    std::size_t pos = 0;
    for (const auto& span : spans) {
      const std::size_t s = std::min(span.start, size), e = std::min(span.end, size);
      emit(pos, s, base);
      emit(s, e, base + span.style);
      pos = std::max(pos, e);
    }
    emit(pos, size, base);
    return;
  }

  // Boundary events: at each position, spans end and start; the active set
  // is kept in span order so that later spans layer over earlier ones.
  struct Event {
    std::size_t pos;
    std::size_t span;
    bool start;
  };
  std::vector<Event> events;
  events.reserve(spans.size() * 2);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t s = std::min(spans[i].start, size), e = std::min(spans[i].end, size);
    if (s >= e) continue;
    events.push_back(Event{s, i, true});
    events.push_back(Event{e, i, false});
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.pos < b.pos; });

  runs.reserve(events.size() + 1);
  Style current = base;
  std::size_t prev = 0;
  auto emit = [&](std::size_t upto) {
    if (upto <= prev) return;
    if (!runs.empty() && runs.back().style == current) {
      runs.back().end = upto;
    } else {
      runs.push_back(Run{prev, upto, current});
    }
    prev = upto;
  };

  // The style at a position is the base with the styles of every span over
  // it layered in span order. Usually few spans overlap: they are kept in
  // a short sorted list and layered at each boundary. When many overlap
  // (thousands of unclosed markup tags), layering them all at every
  // boundary would be quadratic, so they move into a tree instead: layering
  // is associative with the null style as identity, each leaf holds one
  // span's style while it is active, each inner node the layering of its
  // two halves, and the root the layered style, at O(log n) an event.
  constexpr std::size_t kFewActive = 32;
  std::vector<std::size_t> active;
  std::vector<Style> tree;
  std::size_t leaves = 1;
  auto set = [&](std::size_t span, const Style& style) {
    std::size_t k = leaves + span;
    tree[k] = style;
    for (k /= 2; k > 0; k /= 2) tree[k] = tree[2 * k] + tree[2 * k + 1];
  };
  std::size_t i = 0;
  while (i < events.size()) {
    const std::size_t pos = events[i].pos;
    emit(pos);
    for (; i < events.size() && events[i].pos == pos; ++i) {
      const std::size_t span = events[i].span;
      if (!tree.empty()) {
        set(span, events[i].start ? spans[span].style : Style());
        continue;
      }
      const auto it = std::lower_bound(active.begin(), active.end(), span);
      if (!events[i].start) {
        if (it != active.end() && *it == span) active.erase(it);
        continue;
      }
      active.insert(it, span);
      if (active.size() > kFewActive) {
        while (leaves < spans.size()) leaves *= 2;
        tree.resize(2 * leaves);
        for (const std::size_t a : active) tree[leaves + a] = spans[a].style;
        for (std::size_t k = leaves - 1; k > 0; --k) tree[k] = tree[2 * k] + tree[2 * k + 1];
      }
    }
    if (!tree.empty()) {
      current = base + tree[1];
    } else {
      current = base;
      for (const std::size_t a : active) current += spans[a].style;
    }
  }
  emit(size);
}

std::vector<Run> resolve_runs(const Text& text) {
  std::vector<Run> runs;
  resolve_runs(text, runs);
  return runs;
}

}  // namespace detail

}  // namespace richtext
