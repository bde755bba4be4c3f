// Surgical edits of a TOML document's text: set the value of a key in a
// table while every other byte (comments, blank lines, key order, quoting
// style, unknown keys and tables) stays as it was. The document must
// already be valid TOML (the caller validates it with the parser first);
// this scanner only has to find where things are, not judge them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vesk::config::detail {

struct TomlAssignment {
  std::vector<std::string> table;  // e.g. {"downloads", "model"}; empty = root
  std::string key;
  std::string value;               // already TOML-encoded, e.g. "\"abc\"" or "999"
};

// Returns `text` with each assignment applied: an existing value is
// replaced in place (a comment after it on the same line stays); a missing
// key goes after the last key of its table (header table, dotted keys or
// inline table alike); a missing table is appended at the end.
std::string apply_assignments(std::string_view text, const std::vector<TomlAssignment>& assignments);

// TOML encodings of a string (basic string, escaped) and of a key.
std::string toml_quote(std::string_view s);
std::string toml_key(std::string_view k);

}  // namespace vesk::config::detail
