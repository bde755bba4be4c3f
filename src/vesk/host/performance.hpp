// GPU memory and Metal checks before the server is started with its layers
// on the GPU. On macOS they are real: the wired-memory limit of the GPU
// (iogpu.wired_limit_mb), raising it with administrator rights through
// osascript, Apple silicon and installed memory. Elsewhere there is no
// wired limit to raise, so ensure_gpu_unlock() is true and the setup flow
// never asks for rights or exits with 42; the server then decides for
// itself whether it can use a GPU (llama.cpp falls back to the CPU).
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::performance {

// What the setup flow asks the GPU to be allowed to wire, in MB.
inline constexpr long kWiredLimitMb = 14336;

bool ensure_gpu_unlock();
// Runs `command` with administrator rights (the system's password dialog);
// true when it succeeded. Always false where there is no osascript. A
// raised `cancel` closes the dialog (false).
bool _sudo_via_osascript(const std::string& command, const std::atomic<bool>* cancel = nullptr);
bool metal_gpu_available(int memory_gb);

// Installed RAM: `sysctl -n hw.memsize` on macOS, sysconf elsewhere.
std::optional<std::uint64_t> installed_memory_bytes();
std::optional<int> installed_memory_gb();  // whole GiB, rounded down

namespace detail {
// The macOS decisions, reachable on any system for tests (they run
// `sysctl` and `osascript` from PATH).
bool ensure_gpu_unlock_darwin();
bool sudo_via_osascript_darwin(const std::string& command, const std::atomic<bool>* cancel = nullptr);
bool metal_gpu_available_darwin(int memory_gb);
std::optional<std::uint64_t> sysctl_number(const std::string& name);
// The AppleScript string literal for `s` (quotes and backslashes escaped).
std::string applescript_quote(std::string_view s);
// Whether a wired limit (0: the system default, about two thirds of RAM,
// three quarters above 36 GiB) reaches kWiredLimitMb.
bool wired_limit_sufficient(std::uint64_t limit_mb, std::optional<std::uint64_t> memory_bytes);
}  // namespace detail

}  // namespace vesk::performance
