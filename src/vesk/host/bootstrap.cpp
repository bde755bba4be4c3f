// Getting the inference server and the model onto the machine: build from source, download the model.
#include "vesk/host/bootstrap.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "vesk/host/config.hpp"
#include "vesk/host/paths.hpp"
#include "vesk/host/process.hpp"

namespace vesk::bootstrap {
namespace fs = std::filesystem;

namespace {

// This one name serves three uses: the installed file under bin, the fallback lookup on PATH, and
// the CMake target that the build step asks for.
constexpr const char* kServerName = "llama-server";

// stat follows symbolic links, so a link to an executable regular file counts here; access then
// checks execute permission for the real user.
bool is_executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Last `n` characters of a text, for error descriptions.
std::string tail(const std::string& s, std::size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

// Flattens text to one line by turning line breaks into spaces and trimming spaces at both ends,
// so "\n  error: x\n" becomes "error: x"; text made only of spaces and line breaks gives an empty
// string.
std::string one_line(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
}

// Copies `from` to `to` through a temporary file, so `to` is never half written.
bool install_copy(const fs::path& from, const fs::path& to, std::string& why) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  // The temporary file sits in the target's own folder, so the rename stays on one file system,
  // and the process id keeps two processes from sharing the name.
  const fs::path tmp = to.string() + ".tmp." + std::to_string(::getpid());
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  // Each step runs only if the one before it succeeded, so the first error code survives to the
  // message; on any failure the temporary file is removed and the target keeps its previous
  // contents.
  if (!ec) fs::permissions(tmp, fs::perms(0755), ec);
  if (!ec) fs::rename(tmp, to, ec);
  if (ec) {
    fs::remove(tmp);
    why = "cannot install " + to.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

fs::path installed_binary_path() { return host::data_dir() / "bin" / kServerName; }
fs::path models_dir() { return host::data_dir() / "models"; }
fs::path build_log_path() { return host::data_dir() / "build.log"; }

// Our installed copy wins over one found on PATH; when neither exists, the empty result of the
// PATH lookup is returned.
std::string _zevuvoveri_binary_path() {
  const fs::path ours = installed_binary_path();
  if (is_executable(ours)) return ours.string();
  return host::find_on_path(kServerName);
}

fs::path zevuvoveri_source_dir() {
  fs::path dir;
  if (const char* env = std::getenv("QUILLMERE_LLAMA_SOURCE"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    dir = host::data_dir() / "src" / "llama.cpp";
  }
  // A folder counts only when it holds a regular CMakeLists.txt; otherwise the empty path is
  // returned, which _find_zevuvoveri_source reads as false and build_zevuvoveri reports as no
  // source tree.
  return is_plain_file(dir / "CMakeLists.txt") ? dir : fs::path{};
}

bool _find_zevuvoveri_source() { return !zevuvoveri_source_dir().empty(); }

Result build_zevuvoveri(const std::atomic<bool>* cancel) {
  const fs::path src = zevuvoveri_source_dir();
  if (src.empty()) return Result::failure("no server source tree found");
  if (host::find_on_path("cmake").empty()) return Result::failure("cmake is not installed");
  const fs::path build = host::data_dir() / "build" / "llama.cpp";
  const fs::path log = build_log_path();
  try {
    host::make_dirs(build, 0755);
  } catch (const std::exception& e) {
    return Result::failure(e.what());
  }
  { std::ofstream truncate(log, std::ios::trunc); }

  // hardware_concurrency may return 0 when the count is unknown, so at least one job is always
  // requested.
  const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  const std::vector<std::vector<std::string>> steps = {
      {"cmake", "-S", src.string(), "-B", build.string(), "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_SHARED_LIBS=OFF", "-DLLAMA_CURL=OFF"},
      {"cmake", "--build", build.string(), "--target", kServerName, "--config", "Release", "-j",
       std::to_string(jobs)},
  };
  for (const auto& argv : steps) {
    host::SpawnOptions o;
    o.argv = argv;
    // Both steps append to the log truncated just above, with stderr merged into stdout, so the
    // log holds the whole build in order.
    o.stdout_to = host::Output::file(log.string(), /*append=*/true);
    o.stderr_to = host::Output::same_as_stdout();
    const host::RunResult r = host::run(o, 0, cancel);
    // The checks run in this order: not started, then cancelled, then exit code. argv[1] names the
    // failing step, for example "--build" for the second step.
    if (!r.started) return Result::failure(r.error);
    if (r.cancelled) return Result::failure("server build cancelled");
    if (r.exit_code != 0) {
      return Result::failure("server build failed (" + argv[1] + " exited with " + std::to_string(r.exit_code) +
                             "); see " + log.string());
    }
  }
  // A single-configuration generator puts the executable in bin and a multi-configuration one in
  // bin/Release; the first executable found is installed, and the installed path is returned.
  for (const fs::path& built : {build / "bin" / kServerName, build / "bin" / "Release" / kServerName}) {
    if (is_executable(built)) {
      std::string why;
      if (!install_copy(built, installed_binary_path(), why)) return Result::failure(why);
      return Result::success(installed_binary_path().string());
    }
  }
  return Result::failure("the build finished without producing " + std::string(kServerName) + "; see " +
                         log.string());
}

Result download_zevuvoveri_binary(const ProgressCallback& on_progress, const host::DownloadOptions& options) {
  config::VeskConfig cfg;
  try {
    // The configuration is loaded on every call, and a load error becomes the failure reason
    // instead of a throw.
    cfg = config::load_config();
  } catch (const std::exception& e) {
    return Result::failure(e.what());
  }
  const auto& src = cfg.downloads.server;
  host::DownloadRequest req;
  req.url = src.url;
  req.sha256 = src.sha256;
  req.dest = installed_binary_path();
  req.what = "server";
  req.executable = true;
  req.expect = host::executable_signature();
  return host::download_file(req, on_progress, options);
}

std::string get_model_path() {
  config::VeskConfig cfg;
  try {
    cfg = config::load_config();
  } catch (const std::exception&) {
    // Unlike the downloads, a broken configuration falls back to the defaults here, so a model in
    // our folder can still be found.
    cfg = config::default_config();  // a broken file is reported where it is saved
  }
  if (!cfg.runtime.model.empty() && is_plain_file(cfg.runtime.model.str())) return cfg.runtime.model;
  const fs::path ours = models_dir() / cfg.downloads.model.file_name.str();
  return is_plain_file(ours) ? ours.string() : std::string{};
}

Result download_model(const ProgressCallback& on_progress, const host::DownloadOptions& options) {
  config::VeskConfig cfg;
  try {
    cfg = config::load_config();
  } catch (const std::exception& e) {
    return Result::failure(e.what());
  }
  const auto& src = cfg.downloads.model;
  // The name is joined to the models folder, so a slash, "." or ".." is refused to keep the
  // destination directly inside it.
  if (src.file_name.empty() || src.file_name.find('/') != std::string::npos || src.file_name == "." ||
      src.file_name == "..") {
    return Result::failure("invalid model file name in the configuration: \"" + src.file_name + "\"");
  }
  host::DownloadRequest req;
  req.url = src.url;
  req.sha256 = src.sha256;
  req.dest = models_dir() / src.file_name.str();
  req.what = "model";
  req.expect = host::gguf_model_signature();
  return host::download_file(req, on_progress, options);
}

bool is_ollama_installed() { return !host::find_on_path("ollama").empty(); }

Result create_ollama_model(const std::string& model_path, const std::atomic<bool>* cancel) {
  // The path goes on the Modelfile's single "FROM" line, and a line break would split that line.
  if (model_path.find_first_of("\r\n") != std::string::npos) {
    return Result::failure("model path contains a line break");
  }
  const char* tmpdir_env = std::getenv("TMPDIR");
  std::string templ = std::string(tmpdir_env != nullptr && *tmpdir_env != '\0' ? tmpdir_env : "/tmp") +
                      "/quillmere-modelfile-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's own
  // writable buffer.
  if (::mkdtemp(templ.data()) == nullptr) {
    return Result::failure("cannot create a temporary folder: " + host::errno_text(errno));
  }
  const fs::path dir = templ;
  const fs::path modelfile = dir / "Modelfile";
  {
    std::ofstream out(modelfile);
    out << "FROM " << model_path << "\n";
    if (!out) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      return Result::failure("cannot write " + modelfile.string());
    }
  }
  // Registering copies the whole model into Ollama's store: allow time.
  const host::RunResult r =
      host::run({"ollama", "create", _OLLAMA_MODEL_TAG, "-f", modelfile.string()}, 1800, cancel);
  std::error_code ec;
  // The folder is removed before the result is examined, so every outcome after mkdtemp cleans it
  // up, and removal errors are ignored.
  fs::remove_all(dir, ec);
  if (!r.started) return Result::failure(r.error);
  if (r.timed_out) return Result::failure("ollama create did not finish in time");
  if (r.cancelled) return Result::failure("ollama create cancelled");
  if (r.exit_code != 0) {
    // This takes the last 200 characters of stderr, or of stdout when stderr is empty, flattened
    // to one line; an empty detail drops the ": " suffix.
    const std::string detail = one_line(tail(r.err.empty() ? r.out : r.err, 200));
    return Result::failure("ollama create failed (exit " + std::to_string(r.exit_code) + ")" +
                           (detail.empty() ? "" : ": " + detail));
  }
  return Result::success(_OLLAMA_MODEL_TAG);
}

}  // namespace vesk::bootstrap
