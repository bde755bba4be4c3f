// Test isolation for the host: a temporary HOME, environment variables
// restored on exit, and stub programs put first on PATH so that no test
// runs a real server, package manager or system command.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qm_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  explicit TempDir(const std::string& tag = "qm-host") {
    std::string templ = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or unsets, with nullopt) a variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A folder of stub programs placed first on PATH. `only` drops the rest of
// PATH, so a program that is not stubbed is not found at all.
class StubPath {
 public:
  explicit StubPath(bool only = false)
      : dir_("qm-stubs"),
        path_("PATH", only ? dir_.path().string()
                           : dir_.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {}

  // Writes an executable `/bin/sh` script named `name` with `body`.
  fs::path add(const std::string& name, const std::string& body) {
    const fs::path p = dir_.path() / name;
    write_text(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // A stub that writes each argument on its own line to `<name>.argv`
  // beside itself, then runs `body`.
  fs::path add_recording(const std::string& name, const std::string& body = "exit 0") {
    return add(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + argv_file(name).string() + "\"\n" + body);
  }
  fs::path argv_file(const std::string& name) const { return dir_.path() / (name + ".argv"); }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// Fixture: HOME is a fresh temporary folder for each test.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHomeTest() : home_("qm-home"), env_("HOME", home_.path().string()) {}
  const fs::path& home() const { return home_.path(); }
  fs::path config_file() const { return home() / ".vesk" / "config.toml"; }

 private:
  TempDir home_;
  ScopedEnv env_;
};

}  // namespace qm_test
