// What every built-in tool shares: reading the model's arguments without
// ever throwing (a wrong type or a missing field becomes an error naming
// it), failure outcomes, single-line previews and summaries, numbers with
// thousands separators, and the factories the registry calls.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/agent/tool.hpp"

namespace app::agent::tools {

// The arguments of one call. The first problem met is kept in `error()`;
// later reads still return harmless defaults, so a tool reads everything
// and then checks `ok()` once.
class Args {
 public:
  explicit Args(const nlohmann::json& args);
  std::string required_string(const char* name);
  std::optional<std::string> optional_string(const char* name);
  std::optional<double> optional_number(const char* name);
  bool optional_bool(const char* name, bool fallback);
  // A required array; null when missing or not an array.
  const nlohmann::json* required_array(const char* name);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  const nlohmann::json* field(const char* name);
  void fail(std::string message);
  const nlohmann::json& args_;
  std::string error_;
};

ToolOutcome failure(std::string message);

// `text` on one line for a preview or a summary: line breaks and tabs
// become spaces, other control characters (C0, DEL, C1) a '?', invalid
// UTF-8 U+FFFD, cut to `max_chars` characters.
std::string one_line(std::string_view text, std::size_t max_chars = 200);

// Valid UTF-8 (each invalid byte becomes U+FFFD) and nothing else changed:
// file contents reach the model verbatim, escape sequences included, and
// stay encodable as JSON.
std::string valid_utf8(std::string_view text);

// 4980000 -> "4,980,000".
std::string with_commas(std::uintmax_t n);
// "1 line", "2 lines".
std::string count_of(std::uintmax_t n, const char* singular, const char* plural);

// The preview of a path-taking call: the `path` argument, on one line.
std::string preview_field(const nlohmann::json& args, const char* name);

// The searching tools (glob, grep): "pattern in folder" as their preview,
// and whether the folder they were given lies outside the workspace.
std::string pattern_in_folder_preview(const nlohmann::json& args);
bool search_folder_outside(const nlohmann::json& args, const Workspace& workspace);

std::unique_ptr<Tool> make_read_file();
std::unique_ptr<Tool> make_glob();
std::unique_ptr<Tool> make_grep();
std::unique_ptr<Tool> make_write_file();
std::unique_ptr<Tool> make_edit_file();
std::unique_ptr<Tool> make_multi_edit();
std::unique_ptr<Tool> make_bash();
std::unique_ptr<Tool> make_web_fetch();
std::unique_ptr<Tool> make_web_search(std::string endpoint);

}  // namespace app::agent::tools
