// Glob patterns over slash-separated paths, as the glob tool, grep's file
// filter and .gitignore files write them: `*` and `?` stay within one
// folder, `**` crosses folders (`**/` also matches no folder at all),
// `[a-z]`/`[!a-z]` are classes, a backslash quotes. Patterns come from the
// model, so the general case runs on RE2 (linear time); plain names and
// `*.ext` take a direct comparison.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace app::agent {

class PathPattern {
 public:
  PathPattern();
  explicit PathPattern(std::string_view glob);
  PathPattern(PathPattern&&) noexcept;
  PathPattern& operator=(PathPattern&&) noexcept;
  ~PathPattern();

  // False for a pattern that cannot be compiled (`error` says why).
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Whether the whole of `path` matches.
  bool matches(std::string_view path) const;
  // The leading folders without any wildcard ("src/app/" of "src/app/**/*.cpp").
  const std::string& literal_prefix() const { return prefix_; }

 private:
  enum class Kind { Everything, Literal, Suffix, Regex };
  Kind kind_ = Kind::Everything;
  std::string literal_;
  std::string prefix_;
  std::string error_;
  std::unique_ptr<re2::RE2> re_;
};

}  // namespace app::agent
