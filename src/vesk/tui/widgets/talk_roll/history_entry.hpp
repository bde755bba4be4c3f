// One record of the transcript's history: the kind ("user", "tool_result",
// …) and that kind's payload strings in order, or, for a "raw" entry, the
// content to write as it is. Entries are values that never change once
// stored; the history only grows until it is cleared.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/builtin/rich_log.hpp"

namespace vesk::talk_roll {

struct HistoryEntry {
  std::string kind;
  std::vector<std::string> payload;
  std::optional<tui::LogContent> raw;  // "raw" entries only

  HistoryEntry() = default;
  HistoryEntry(std::string k, std::vector<std::string> p = {}) : kind(std::move(k)), payload(std::move(p)) {}
  static HistoryEntry make_raw(tui::LogContent content) {
    HistoryEntry e("raw");
    e.raw = std::move(content);
    return e;
  }

  // The i-th payload value; std::out_of_range when the entry has fewer.
  const std::string& at(std::size_t i) const { return payload.at(i); }
};

}  // namespace vesk::talk_roll
