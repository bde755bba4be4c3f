// Markdown tables: column widths that fit the width (each column gets what
// it needs when it can, then its longest word, then a fair share), cells
// wrapped inside their column, in a simple box: a rule under the header.
// Words too wide for their column fold rather than being cut short, so no
// text is lost.
#include <algorithm>
#include <numeric>

#include "richtext/cells.hpp"
#include "richtext/markdown/tree.hpp"

namespace richtext::detail {

namespace {

std::vector<int> fit_columns(const std::vector<int>& min_w, const std::vector<int>& max_w, int avail) {
  const int n = static_cast<int>(min_w.size());
  const int sum_max = std::accumulate(max_w.begin(), max_w.end(), 0);
  const int sum_min = std::accumulate(min_w.begin(), min_w.end(), 0);
  std::vector<int> w(min_w.size());
  if (sum_max <= avail) return max_w;
  if (sum_min <= avail) {
    // Share the room beyond the longest words by how much more each column wants.
    const int extra = avail - sum_min, flex = sum_max - sum_min;
    int used = 0;
    for (int c = 0; c < n; ++c) {
      w[c] = min_w[c] + static_cast<int>(static_cast<long>(extra) * (max_w[c] - min_w[c]) / std::max(flex, 1));
      used += w[c];
    }
    for (int c = 0; used < avail; c = (c + 1) % n) {
      if (w[c] < max_w[c]) {
        ++w[c];
        ++used;
      }
    }
    return w;
  }
  // Not even the longest words fit: narrow columns keep their words whole
  // while they are within a fair share; the wide ones split what is left
  // and fold their words.
  std::vector<int> order(min_w.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return min_w[a] < min_w[b]; });
  int remaining = avail;
  for (int k = 0; k < n; ++k) {
    const int c = order[k];
    w[c] = std::max(1, std::min(min_w[c], remaining / (n - k)));
    remaining -= w[c];
  }
  return w;
}

}  // namespace

std::vector<Strip> render_table(const MdBlock& table, const MdStyles& styles, int width) {
  std::size_t cols = table.aligns.size();
  for (const auto& row : table.rows) cols = std::max(cols, row.size());
  std::vector<Strip> out;
  if (cols == 0 || table.rows.empty()) return out;
  const int n = static_cast<int>(cols);

  // Each cell as Text, with the sizes its column must respect.
  std::vector<std::vector<FlatText>> cells(table.rows.size());
  std::vector<Justify> justify(cols, Justify::left);
  for (std::size_t c = 0; c < cols && c < table.aligns.size(); ++c)
    justify[c] = table.aligns[c] == MdAlign::center  ? Justify::center
                 : table.aligns[c] == MdAlign::right ? Justify::right
                                                     : Justify::left;
  std::vector<int> min_w(cols, 1), max_w(cols, 1);
  static const Inlines kEmpty;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const bool head = static_cast<int>(r) < table.head_rows;
    for (std::size_t c = 0; c < cols; ++c) {
      const Inlines& runs = c < table.rows[r].size() ? table.rows[r][c] : kEmpty;
      FlatText text(runs, styles, head ? styles.table_header : Style());
      max_w[c] = std::max(max_w[c], text.cell_length());
      min_w[c] = std::max(min_w[c], text.longest_word());
      cells[r].push_back(std::move(text));
    }
  }

  // The reference's simple box: one blank cell at each edge, columns two
  // cells apart (a cell of padding, then the divider), narrowed to one
  // when the columns would not get a cell each otherwise.
  int gap = 2;
  int avail = width - 2 - gap * (n - 1);
  if (avail < n) {
    gap = 1;
    avail = width - 2 - (n - 1);
  }
  const std::vector<int> w = fit_columns(min_w, max_w, std::max(avail, n));

  // Blank edges, a rule under the header only, all in the border style.
  const Style& border = styles.table_border;
  int total = 2 + gap * (n - 1);
  for (const int x : w) total += x;
  auto edge = [&] { out.emplace_back(std::vector<Segment>{Segment(std::string(static_cast<std::size_t>(total), ' '), border)}, total); };
  auto rule = [&] {
    std::string s(" ");
    for (int k = 0; k < total - 2; ++k) s += "\xE2\x94\x80";  // ─
    s += ' ';
    out.emplace_back(std::vector<Segment>{Segment(std::move(s), border)}, total);
  };

  const std::string divider(static_cast<std::size_t>(gap), ' ');
  edge();
  for (std::size_t r = 0; r < cells.size(); ++r) {
    std::vector<std::vector<Strip>> wrapped(cols);
    std::size_t height = 1;
    for (std::size_t c = 0; c < cols; ++c) {
      cells[r][c].wrap(w[c], justify[c], wrapped[c]);
      height = std::max(height, wrapped[c].size());
    }
    // Header cells sit at the bottom of their row, body cells at the top.
    const bool head = static_cast<int>(r) < table.head_rows;
    for (std::size_t line = 0; line < height; ++line) {
      std::vector<Segment> segs;
      segs.emplace_back(" ", border);
      for (std::size_t c = 0; c < cols; ++c) {
        if (c > 0) segs.emplace_back(divider, border);
        const std::size_t skip = head ? height - wrapped[c].size() : 0;
        const bool has = line >= skip && line - skip < wrapped[c].size();
        const Strip part = (has ? wrapped[c][line - skip] : Strip()).adjust_cell_length(w[c]);
        segs.insert(segs.end(), part.segments().begin(), part.segments().end());
      }
      segs.emplace_back(" ", border);
      out.emplace_back(std::move(segs), total);
    }
    if (static_cast<int>(r) + 1 == table.head_rows && r + 1 < cells.size()) rule();
  }
  edge();
  return out;
}

}  // namespace richtext::detail
