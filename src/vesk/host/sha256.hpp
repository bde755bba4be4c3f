// SHA-256 (FIPS 180-4), incremental, so a download can be hashed while it
// is written instead of re-reading gigabytes at the end.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::host {

class Sha256 {
 public:
  Sha256() { reset(); }
  void reset();
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Lower-case hex of the digest; the object must be reset before reuse.
  std::string hex_digest();

  // Hex digest of a whole file's first `limit` bytes (all when nullopt),
  // or nullopt when it cannot be read.
  static std::optional<std::string> of_file(const std::filesystem::path& path,
                                            std::optional<std::uint64_t> limit = std::nullopt);
  // Hashes `limit` bytes of `path` into this object; false on a read error
  // or a file shorter than `limit`.
  bool update_from_file(const std::filesystem::path& path, std::uint64_t limit);

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace vesk::host
