// The agent's view of its working directory: where a path the model names
// really lands (through `..` and every symlink, existing or not yet), whether
// that is inside, and whole-file writes that keep the file's mode.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "app/agent/tool.hpp"

namespace app::agent {

// The absolute path `given` names, taken relative to the workspace root
// when it is relative, with `.`, `..` and every symlink along it resolved
// the way the kernel would, also below a folder that does not exist yet.
// A symlink loop leaves the rest of the path unresolved (and so outside).
std::filesystem::path resolve_path(const Workspace& workspace, std::string_view given);

// Whether `resolved` (from resolve_path) is the root or below it.
bool is_inside(const Workspace& workspace, const std::filesystem::path& resolved);

// How a resolved path is shown to the model and the user: relative to the
// root when inside ("src/x.py", "." for the root), else absolute.
std::string display_path(const Workspace& workspace, const std::filesystem::path& resolved);

// Whether a model-given path resolves inside the workspace.
bool path_inside(const Workspace& workspace, std::string_view given);

// Writes `bytes` as the whole new content of `target`: missing parent
// folders are created, an existing file keeps its permission bits (a new
// one gets 0644), and the replacement is atomic (temporary file in the same
// folder, fsync, rename). Empty on success, else what went wrong.
std::string write_whole_file(const std::filesystem::path& target, std::string_view bytes);

// The content of a regular file; false with `error` set when it cannot be read.
bool read_whole_file(const std::filesystem::path& path, std::string& out, std::string& error);

}  // namespace app::agent
