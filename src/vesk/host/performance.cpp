// GPU memory and Metal checks: the wired-memory limit, raising it through osascript, Apple silicon.
#include "vesk/host/performance.hpp"

#include <unistd.h>

#include "vesk/host/paths.hpp"
#include "vesk/host/process.hpp"

namespace vesk::performance {
namespace detail {

// Runs `sysctl -n name` with a 2 s limit, falling back to /usr/sbin/sysctl when it is not on PATH.
// The output is trimmed and must be only decimal digits. At most 19 digits are allowed, so stoull
// cannot overflow (19 digits stay below 2^64). Empty or any other output gives nullopt.
std::optional<std::uint64_t> sysctl_number(const std::string& name) {
  std::string exe = host::find_on_path("sysctl");
  if (exe.empty()) exe = "/usr/sbin/sysctl";
  const host::RunResult r = host::run({exe, "-n", name}, 2.0);
  if (!r.ok()) return std::nullopt;
  const std::string& s = r.out;
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  const std::size_t e = s.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  const std::string digits = s.substr(b, e - b + 1);
  if (digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(digits);
}

// Example: a"b\c becomes "a\"b\\c", with the surrounding quotes added.
std::string applescript_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A limit of 0 is replaced by the default derived from memory. Example: 32 GiB is 32768 MB, not
// above 36 GiB, so 2/3 gives 21845, which is at least 14336: true. 16 GiB gives 10922: false. 48
// GiB gives 49152*3/4 = 36864: true. With a 0 limit and unknown memory the answer is false.
bool wired_limit_sufficient(std::uint64_t limit_mb, std::optional<std::uint64_t> memory_bytes) {
  if (limit_mb == 0) {
    if (!memory_bytes) return false;
    const std::uint64_t mem_mb = *memory_bytes / (1024 * 1024);
    const bool large = *memory_bytes > 36ULL * 1024 * 1024 * 1024;
    limit_mb = large ? mem_mb * 3 / 4 : mem_mb * 2 / 3;
  }
  return limit_mb >= static_cast<std::uint64_t>(kWiredLimitMb);
}

bool ensure_gpu_unlock_darwin() {
  const auto limit = sysctl_number("iogpu.wired_limit_mb");
  // No such setting (an Intel Mac, an old system): nothing can be unlocked.
  if (!limit) return true;
  // A nonzero setting is compared as it stands.
  return wired_limit_sufficient(*limit, sysctl_number("hw.memsize"));
}

bool sudo_via_osascript_darwin(const std::string& command, const std::atomic<bool>* cancel) {
  const std::string script = "do shell script " + applescript_quote(command) + " with administrator privileges";
  // The user has to read the dialog and type a password.
  const host::RunResult r = host::run({"osascript", "-e", script}, 300.0, cancel);
  return r.ok();
}

bool metal_gpu_available_darwin(int memory_gb) {
  const auto arm64 = sysctl_number("hw.optional.arm64");
  // True only when sysctl reports exactly 1 for arm64 and memory_gb is 16 or more.
  return arm64 && *arm64 == 1 && memory_gb >= 16;
}

}  // namespace detail

#if defined(__APPLE__)
bool ensure_gpu_unlock() { return detail::ensure_gpu_unlock_darwin(); }
bool _sudo_via_osascript(const std::string& command, const std::atomic<bool>* cancel) {
  return detail::sudo_via_osascript_darwin(command, cancel);
}
bool metal_gpu_available(int memory_gb) { return detail::metal_gpu_available_darwin(memory_gb); }
std::optional<std::uint64_t> installed_memory_bytes() { return detail::sysctl_number("hw.memsize"); }
#else
// Off macOS: no wired limit, so always true, and the rights prompt always returns false.
bool ensure_gpu_unlock() { return true; }
bool _sudo_via_osascript(const std::string&, const std::atomic<bool>*) { return false; }
bool metal_gpu_available(int) { return false; }
std::optional<std::uint64_t> installed_memory_bytes() {
  // Installed memory is the page count times the page size; a non-positive value from either call
  // gives nullopt.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}
#endif

std::optional<int> installed_memory_gb() {
  const auto bytes = installed_memory_bytes();
  if (!bytes) return std::nullopt;
  // Shifting by 30 divides by one GiB, rounding down. Example: 17179869184 bytes gives 16.
  return static_cast<int>(*bytes >> 30);
}

}  // namespace vesk::performance
