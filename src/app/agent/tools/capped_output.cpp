// Head buffer plus tail ring for command output.
#include "app/agent/tools/capped_output.hpp"

#include "app/agent/tools/tool_support.hpp"

namespace app::agent::tools {

// `total_` counts every byte, including those that end up in neither buffer. The head fills first,
// and only what is left over goes to the ring.
void CappedOutput::append(std::string_view bytes) {
  total_ += bytes.size();
  if (head_.size() < head_cap_) {
    const std::size_t n = std::min(bytes.size(), head_cap_ - head_.size());
    head_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (bytes.empty() || tail_cap_ == 0) return;
  // A chunk of at least `tail_cap_` bytes replaces the ring with its own last bytes, already
  // oldest first, so `ring_at_` resets to 0.
  if (bytes.size() >= tail_cap_) {
    ring_.assign(bytes.substr(bytes.size() - tail_cap_));
    ring_at_ = 0;
    return;
  }
  while (!bytes.empty()) {
    // Until the ring is full, bytes are appended. Once it is full, bytes overwrite from `ring_at_`
    // and wrap. With a cap of 4, ring "abcd" and `ring_at_` 0, appending "xy" gives "xycd" with
    // `ring_at_` 2, which reads oldest first as "cdxy".
    if (ring_.size() < tail_cap_) {
      const std::size_t n = std::min(bytes.size(), tail_cap_ - ring_.size());
      ring_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    const std::size_t n = std::min(bytes.size(), tail_cap_ - ring_at_);
    ring_.replace(ring_at_, n, bytes.substr(0, n));
    ring_at_ = (ring_at_ + n) % tail_cap_;
    bytes.remove_prefix(n);
  }
}

std::string CappedOutput::text() const {
  // This unrolls the ring oldest first. Before the ring is full, `ring_at_` is 0 and the ring is
  // already in order.
  std::string tail = ring_.substr(ring_at_) + ring_.substr(0, ring_at_);
  const std::uintmax_t kept = head_.size() + tail.size();
  // When nothing was dropped, head and tail are joined raw, with no trimming and no notice.
  if (kept == total_) return head_ + tail;
  // Both cuts fall on character boundaries: drop a partial sequence at the
  // end of the head and continuation bytes at the start of the tail.
  std::string head = head_;
  std::size_t end = head.size();
  std::size_t back = 0;
  while (back < 4 && end > back && (static_cast<unsigned char>(head[end - 1 - back]) & 0xC0) == 0x80) ++back;
  if (end > back && static_cast<unsigned char>(head[end - 1 - back]) >= 0xC0) {
    const auto lead = static_cast<unsigned char>(head[end - 1 - back]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (back + 1 < need) head.resize(end - 1 - back);
  }
  std::size_t skip = 0;
  while (skip < tail.size() && skip < 4 && (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80) ++skip;
  tail.erase(0, skip);
  // The cut is recomputed after trimming, so any trimmed bytes are included in the reported count.
  const std::uintmax_t cut = total_ - head.size() - tail.size();
  std::string out = head;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "… " + with_commas(cut) + " bytes cut …\n";
  out += tail;
  return out;
}

}  // namespace app::agent::tools
