// The benchmarks' input files, in bench/data (or $QM_SOURCE_DIR's,
// when the binary runs away from its sources). A missing file ends the run
// with a message: a benchmark without its input measures nothing.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {

inline std::string read_data(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path() / "data";
  if (const char* src = std::getenv("QM_SOURCE_DIR")) dir = std::filesystem::path(src) / "bench" / "data";
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read benchmark input %s\n", (dir / name).c_str());
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace bench
