// Copying a selection to the system clipboard: an OSC 52 sequence written
// straight to the terminal device, and when that device cannot be used,
// the `pbcopy` command fed the text on its standard input (started from an
// argument vector, never through a shell). When both fail the widget goes
// on as before, keeps the selection and tells the host why.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "richtext/textops.hpp"
#include "vesk/host/process.hpp"
#include "vesk/tui/widgets/talk_roll/clipboard.hpp"
#include "vesk/tui/widgets/talk_roll/talk_roll.hpp"

namespace vesk::talk_roll {

namespace {

constexpr double kPbcopyTimeLimit = 5.0;  // seconds; the UI waits for it

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Writes the whole sequence: a sequence cut short would leave the terminal
// inside an unterminated OSC string, swallowing what is drawn after it.
bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string osc52_sequence(std::string_view text) { return "\x1b]52;c;" + base64_encode(text) + "\x07"; }

CopyResult copy_to_clipboard(const std::string& text, const std::string& device) {
  CopyResult result;
  const std::string sequence = osc52_sequence(text);
  const int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.device_error = errno_text(device, errno);
  } else {
    int err = 0;
    const bool written = write_all(fd, sequence, err);
    const int closed = ::close(fd);
    const int close_err = errno;
    if (!written) result.device_error = errno_text(device, err);
    else if (closed != 0 && close_err != EINTR) result.device_error = errno_text(device, close_err);
    else return result;
  }

  host::SpawnOptions pbcopy;
  pbcopy.argv = {"pbcopy"};
  pbcopy.input = text;
  pbcopy.stdout_to = host::Output::discard();
  const host::RunResult run = host::run(std::move(pbcopy), kPbcopyTimeLimit);
  if (run.ok()) return result;
  if (!run.started) result.fallback_error = run.error;
  else if (run.timed_out) result.fallback_error = "pbcopy did not finish within 5 seconds";
  else result.fallback_error = "pbcopy exited with status " + std::to_string(run.exit_code);
  const std::string err(richtext::trim_end(run.err));
  if (run.started && !err.empty()) result.fallback_error += ": " + err;
  result.ok = false;
  return result;
}

bool TalkRoll::_set_clipboard_osc52(const std::string& text) {
  const CopyResult copied = copy_to_clipboard(text, clipboard_device_);
  if (copied.ok) return true;
  if (on_copy_failed_) {
    on_copy_failed_("Could not copy the selection to the clipboard (" + copied.device_error + "; " +
                    copied.fallback_error + "). Select the text again to retry.");
  }
  return false;
}

}  // namespace vesk::talk_roll
