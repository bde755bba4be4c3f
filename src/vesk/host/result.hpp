// The (ok, result) pair that bootstrap and runtime operations hand back to
// the setup screen: `result` is the useful value on success (a path, a tag)
// and a human-readable error description on failure.
#pragma once
#include <string>
#include <utility>

namespace vesk::host {

struct Result {
  bool ok = false;
  std::string result;

  static Result success(std::string value) { return {true, std::move(value)}; }
  static Result failure(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

}  // namespace vesk::host
