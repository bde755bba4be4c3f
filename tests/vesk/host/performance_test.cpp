// GPU checks: the macOS decisions driven by stub `sysctl` and `osascript`
// programs, and the answers on other systems that keep setup going.
#include <gtest/gtest.h>

#include "stub_path.hpp"
#include "vesk/host/performance.hpp"

namespace {

using namespace vesk::performance;
// One GiB in bytes; 16 * kGiB is 17179869184, the same value the memsize strings below spell out.
constexpr std::uint64_t kGiB = 1ULL << 30;

// A stub sysctl answering `sysctl -n <key>` from a table; unknown keys fail.
void stub_sysctl(qm_test::StubPath& stubs, const std::string& wired, const std::string& memsize,
                 const std::string& arm64) {
  // An empty value makes the stub fail for that key, as a missing setting would; any other value
  // is echoed inside single quotes.
  auto answer = [](const std::string& v) { return v.empty() ? std::string("exit 1") : "echo '" + v + "'"; };
  stubs.add("sysctl", "case \"$2\" in\n"
                      "  iogpu.wired_limit_mb) " + answer(wired) + ";;\n"
                      "  hw.memsize) " + answer(memsize) + ";;\n"
                      "  hw.optional.arm64) " + answer(arm64) + ";;\n"
                      "  *) exit 1;;\n"
                      "esac");
}

// An explicit limit decides alone: 14335 fails even with 64 GiB, and 20000 passes with memory
// unknown, while a zero limit with unknown memory fails.
TEST(Performance, WiredLimitDecision) {
  const struct {
    std::uint64_t limit_mb;
    std::optional<std::uint64_t> memory;
    bool enough;
  } cases[] = {
      {14336, 16 * kGiB, true},          {14335, 64 * kGiB, false},
      {0, 16 * kGiB, false},             // default two thirds: 10922 MB
      {0, 24 * kGiB, true},              // 16384 MB
      {0, std::nullopt, false},          {20000, std::nullopt, true},
      {0, 36 * kGiB, true},              {0, 48 * kGiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit_mb);
    EXPECT_EQ(detail::wired_limit_sufficient(c.limit_mb, c.memory), c.enough);
  }
}

// Both memsize strings are whole GiB: 17179869184 is 16 GiB and 25769803776 is 24 GiB, so the
// zero-limit cases land below and above the 14336 MB mark.
TEST(Performance, DarwinUnlockReadsTheWiredLimit) {
  const struct {
    const char* wired;
    const char* memsize;
    bool unlocked;
  } cases[] = {
      {"14336", "17179869184", true},   // already raised
      {"0", "17179869184", false},      // 16 GiB at the default limit
      {"0", "25769803776", true},       // 24 GiB at the default limit
      {"", "17179869184", true},        // no such setting: nothing to unlock
      {"garbage", "17179869184", true}, // unreadable counts as no setting
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wired);
    // Made inside the loop so that each case's stub sysctl replaces the last one.
    qm_test::StubPath stubs(/*only=*/true);
    stub_sysctl(stubs, c.wired, c.memsize, "1");
    EXPECT_EQ(detail::ensure_gpu_unlock_darwin(), c.unlocked);
  }
}

TEST(Performance, DarwinMetalNeedsAppleSiliconAndMemory) {
  const struct {
    const char* arm64;
    int memory_gb;
    bool available;
  } cases[] = {{"1", 16, true}, {"1", 15, false}, {"0", 32, false}, {"", 32, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arm64) + "/" + std::to_string(c.memory_gb));
    qm_test::StubPath stubs(/*only=*/true);
    // Availability depends only on the arm64 answer and the memory_gb argument; in these cases 16
    // passes and 15 fails.
    stub_sysctl(stubs, "0", "1", c.arm64);
    EXPECT_EQ(detail::metal_gpu_available_darwin(c.memory_gb), c.available);
  }
}

TEST(Performance, AppleScriptQuoting) {
  EXPECT_EQ(detail::applescript_quote("/usr/sbin/sysctl iogpu.wired_limit_mb=14336"),
            "\"/usr/sbin/sysctl iogpu.wired_limit_mb=14336\"");
  // Inside the AppleScript literal, a backslash becomes two and a double quote gains a backslash;
  // the outer quotes wrap the result.
  EXPECT_EQ(detail::applescript_quote(R"(echo "hi" \ there)"), R"("echo \"hi\" \\ there")");
}

// Whether the stub succeeds or prints a cancel message and fails, the recorded arguments are the
// same: -e, then the one script line, each followed by a newline.
TEST(Performance, DarwinSudoRunsOsascriptWithAdministratorPrivileges) {
  for (const bool granted : {true, false}) {
    SCOPED_TRACE(granted);
    qm_test::StubPath stubs(/*only=*/true);
    stubs.add_recording("osascript", granted ? "exit 0" : "echo 'User canceled.' >&2; exit 1");
    EXPECT_EQ(detail::sudo_via_osascript_darwin("/usr/sbin/sysctl iogpu.wired_limit_mb=14336"), granted);
    EXPECT_EQ(qm_test::read_text(stubs.argv_file("osascript")),
              "-e\ndo shell script \"/usr/sbin/sysctl iogpu.wired_limit_mb=14336\" with administrator privileges\n");
  }
}

#if !defined(__APPLE__)
// On other systems the unlock succeeds without asking, the osascript stub never runs (no argv file
// is written), and Metal is unavailable even with 64 GB.
TEST(Performance, OtherSystemsNeedNoUnlockAndNeverAskForRights) {
  qm_test::StubPath stubs(/*only=*/true);
  stubs.add_recording("osascript");
  stub_sysctl(stubs, "0", "1", "1");
  EXPECT_TRUE(ensure_gpu_unlock());
  EXPECT_FALSE(_sudo_via_osascript("/usr/sbin/sysctl iogpu.wired_limit_mb=14336"));
  EXPECT_FALSE(std::filesystem::exists(stubs.argv_file("osascript")));
  EXPECT_FALSE(metal_gpu_available(64));
  ASSERT_TRUE(installed_memory_bytes().has_value());
  // The whole-GB figure is the byte count shifted right by 30, rounded down, so 17179869184 bytes
  // gives 16.
  EXPECT_EQ(installed_memory_gb(), static_cast<int>(*installed_memory_bytes() >> 30));
}
#endif

}  // namespace
