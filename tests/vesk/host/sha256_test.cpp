// SHA-256 against published test vectors, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include "stub_path.hpp"
#include "vesk/host/sha256.hpp"

namespace {

using vesk::host::Sha256;

TEST(Sha256, KnownVectorsWholeAndInPieces) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Only the first 20 characters are traced, so the million-character input does not flood the
    // log.
    SCOPED_TRACE(c.input.substr(0, 20));
    Sha256 whole;
    whole.update(c.input);
    EXPECT_EQ(whole.hex_digest(), c.digest);
    Sha256 pieces;
    // Piece sizes run 1, 4, 13, 40, 20, 61 and so on, always between 1 and 101, so pieces cut
    // across the 64-byte blocks at uneven places. substr clamps the last piece to what is left.
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 101 + 1) {
      pieces.update(std::string_view(c.input).substr(at, step));
    }
    EXPECT_EQ(pieces.hex_digest(), c.digest);
  }
}

TEST(Sha256, OfFileWithAndWithoutLimit) {
  qm_test::TempDir dir;
  const auto file = dir.path() / "f";
  qm_test::write_text(file, "abcdef");
  // A limit of 3 hashes only the first three bytes, so the digest equals that of abc above. A
  // missing file gives nullopt.
  EXPECT_EQ(Sha256::of_file(file, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("abcdef");
  EXPECT_EQ(Sha256::of_file(file), h.hex_digest());
  EXPECT_EQ(Sha256::of_file(dir.path() / "missing"), std::nullopt);
}

}  // namespace
