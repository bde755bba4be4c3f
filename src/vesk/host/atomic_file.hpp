// Replacing a file whole: the bytes go to a fresh file beside the target,
// are synced, and are renamed over it, so a reader (or a crash) sees the
// old file or the new one, never half of either. Shared by the
// configuration's saves and the agent's edits.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::host {

struct ReplaceOptions {
  mode_t mode = 0644;                                 // the new file's permission bits
  std::optional<std::pair<uid_t, gid_t>> owner;       // kept when our process may
  // Called after the bytes are synced and before the rename (tests inject
  // faults here); an exception from it leaves the target untouched.
  std::function<void()> before_rename;
};

// Empty on success; else "cannot write <path>: <reason>" (or "cannot sync",
// "cannot replace", "cannot set permissions of"), and the target is
// untouched and no temporary file is left behind.
std::string replace_file(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options);

// fsync of a folder, so a rename in it survives a crash; best effort.
void sync_folder(const std::filesystem::path& dir);

}  // namespace vesk::host
