// Terminal restoration on every way out of the process. While armed, the
// guard holds a copy of the terminal's original settings and of the bytes
// that leave application mode; SIGINT, SIGTERM, SIGHUP, SIGQUIT, the crash
// signals (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) and exit() write those
// bytes and set the settings back, then the signal takes its previous
// action (the default one unless someone else handled it). The handlers use
// only async-signal-safe calls on storage prepared by arm().
//
// It also notes SIGWINCH: take_resize() reports it, and every registered
// wake-up descriptor gets a byte so a sleeping event loop notices.
#pragma once
#include <string_view>

#include <termios.h>

namespace tui {

class TerminalGuard {
 public:
  // Arms the guard for one terminal (one per process): `restore` goes to
  // `out_fd`, `original` is set back on `tty_fd`. Throws std::length_error
  // when `restore` does not fit its fixed buffer.
  static void arm(int out_fd, int tty_fd, const termios& original, std::string_view restore);

  // Disarms without restoring and gives the signals their previous actions.
  static void disarm() noexcept;

  static bool armed() noexcept;

  // Writes the restore bytes and sets the original settings back, once per
  // arm(); what the handlers do. Async-signal-safe.
  static void restore_now() noexcept;

  // True when SIGWINCH arrived since the last call.
  static bool take_resize() noexcept;

  // Descriptors that get one byte on SIGWINCH (the write end of a Wakeup).
  // At most a handful; add returns false when full.
  static bool add_wake_fd(int fd) noexcept;
  static void remove_wake_fd(int fd) noexcept;
};

}  // namespace tui
