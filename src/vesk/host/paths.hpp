// Where the host keeps its files. Every path derives from $HOME (tests point
// it at a temporary folder) and every command is looked up on $PATH (tests
// put stub programs first), so nothing here reaches the real user's files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::host {

// $HOME, or the password database entry when $HOME is unset or empty.
std::filesystem::path home_dir();

// "~/.local/share/quillmere": the server binary, its build, the model, logs.
std::filesystem::path data_dir();

// Absolute path of `name` found on $PATH (executable regular file), or empty.
// A name containing '/' is returned as is when it is executable.
std::string find_on_path(const std::string& name);

// Free bytes for an unprivileged user on the file system holding `path`.
std::optional<std::uint64_t> free_space_bytes(const std::filesystem::path& path);

// Creates `dir` and its missing parents with `mode` (existing ones are left
// alone). Throws std::system_error naming the path that could not be made.
void make_dirs(const std::filesystem::path& dir, unsigned mode);

// errno as text, e.g. "Permission denied".
std::string errno_text(int err);

}  // namespace vesk::host
