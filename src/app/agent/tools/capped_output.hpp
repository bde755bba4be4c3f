// A command's output kept within a fixed budget however much it writes:
// the first bytes in a head buffer, the last in a ring, and a count of
// what fell between, so a 5 MB output never sits in memory whole.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace app::agent::tools {

class CappedOutput {
 public:
  CappedOutput(std::size_t head_bytes, std::size_t tail_bytes) : head_cap_(head_bytes), tail_cap_(tail_bytes) {}
  void append(std::string_view bytes);
  // Head, then "… N bytes cut …" when something was dropped, then tail;
  // cuts never split a UTF-8 sequence.
  std::string text() const;
  std::uintmax_t total() const { return total_; }

 private:
  std::size_t head_cap_;
  std::size_t tail_cap_;
  std::string head_;
  std::string ring_;        // tail_cap_ bytes once full
  std::size_t ring_at_ = 0; // oldest byte once full
  std::uintmax_t total_ = 0;
};

}  // namespace app::agent::tools
