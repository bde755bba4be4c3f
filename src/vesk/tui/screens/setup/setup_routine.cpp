// The first half of the bootstrap sequence: from the memory check to the
// reuse of a server that already answers. The launch is in
// setup_launch.cpp.
#include "vesk/tui/screens/setup/setup_routine.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "richtext/cells.hpp"
#include "richtext/markup.hpp"
#include "richtext/textops.hpp"
#include "tui/app.hpp"
#include "vesk/host/http_client.hpp"
#include "vesk/host/paths.hpp"
#include "vesk/host/process.hpp"
#include "vesk/host/runtime.hpp"

namespace vesk::setup {

namespace fs = std::filesystem;

namespace detail {

// Each CR LF pair becomes a single blank (the CR is skipped and the LF turns into the blank), and
// any lone CR or LF also becomes a blank; the result is then trimmed and cut to n characters. For
// example, "a\r\nb\nc" gives "a b c".
std::string one_line_prefix(std::string_view text, std::size_t n) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: one break
    flat += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return std::string(richtext::first_chars(richtext::trim(flat), n));
}

std::optional<std::int64_t> memory_gb(const std::atomic<bool>* cancel) {
  // Where /usr/sbin is not on PATH, the system's own copy.
  std::string sysctl = host::find_on_path("sysctl");
  // An empty result from find_on_path means sysctl is not on PATH.
  if (sysctl.empty()) sysctl = "/usr/sbin/sysctl";
  // The call has a 2-second limit and carries the cancel flag, so a cancelled run returns nullopt
  // and the caller's check_cancelled ends the routine.
  const host::RunResult r = host::run({sysctl, "-n", "hw.memsize"}, 2.0, cancel);
  if (!r.started || r.timed_out || r.cancelled) return std::nullopt;
  const std::string_view digits = richtext::trim(r.out);
  // At most 18 digits keeps the value below 10^18, which is under the range of long long, so stoll
  // below cannot throw out_of_range.
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // Shifting right by 30 divides by 2^30 and rounds down: 17179869184 bytes gives 16, and one byte
  // less gives 15.
  return std::stoll(std::string(digits)) >> 30;
}

std::string memory_error(std::int64_t memory_gb) {
  return "Quillmere requires at least 16GB of RAM.\nYour Mac has " + std::to_string(memory_gb) +
         "GB — not enough to run\nGemma 4 26B (10.4GB model).\n\nA smaller model for 8GB Macs is coming soon.";
}

std::string disk_error(double free_gb) {
  char gb[64];
  // %.1f rounds to one decimal, so 9.87 free GiB reads "9.9".
  std::snprintf(gb, sizeof gb, "%.1f", free_gb);
  return std::string("Not enough disk space to download the model.\nNeed ~12GB free, you have ") + gb +
         "GB.\n\nFree up space and try again.";
}

std::vector<std::string> lsof_command(int port) {
  // The -t flag makes lsof print bare pids, which clear_stale_servers splits on whitespace.
  return {"lsof", "-ti", ":" + std::to_string(port), "-sTCP:LISTEN"};
}

std::optional<long> parse_pid(std::string_view piece) {
  // "-1" or "0" would signal every process we may signal, or our group.
  if (piece.empty() || piece.size() > 9 || piece.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const long pid = std::stol(std::string(piece));
  // Pid 1 and this process's own pid are refused along with 0, so a stray line never kills the
  // program itself.
  if (pid <= 1 || pid == static_cast<long>(::getpid())) return std::nullopt;
  return pid;
}

std::string file_tail(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  // This throws rather than returning empty; launch_server catches it and leaves the log lines out
  // of the message.
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // n characters take at most 4n bytes; 4 more cover a character cut in two.
  const std::streamoff want = static_cast<std::streamoff>(4 * n + 4);
  // For n = 300 the read window is 1204 bytes; a shorter file is read whole.
  const std::streamoff from = size > want ? size - want : 0;
  in.seekg(from);
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The buffer is cut to what was actually read, in case the file shrank between tellg and read.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return std::string(richtext::last_chars(bytes, n));
}

fs::path server_record_file() { return host::data_dir() / "server.pid"; }

// The record is the line "pid starttime", written to a .tmp file and then renamed over server.pid,
// so a reader sees either the old record or the complete new one.
void record_server(pid_t pid) {
  const auto started = host::process_start_time(pid);
  if (!started) return;  // gone already: nothing to stop later
  const fs::path file = server_record_file();
  const fs::path tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << pid << ' ' << *started << '\n';
    // When the write fails, the function returns before the rename, the previous record stays in
    // place, and the .tmp file is left behind.
    if (!out) return;
  }
  std::error_code ec;
  // A failed rename is ignored; the only cost is that a later run cannot stop this server.
  fs::rename(tmp, file, ec);
}

std::optional<pid_t> owned_server() {
  std::ifstream in(server_record_file());
  std::string pid_text, started;
  // The start time is read as the rest of the line after the pid, so it may contain blanks.
  if (!(in >> pid_text) || !std::getline(in >> std::ws, started)) return std::nullopt;
  const auto pid = parse_pid(pid_text);
  if (!pid) return std::nullopt;
  const auto now = host::process_start_time(static_cast<pid_t>(*pid));
  // The start time must match the live process, so a pid that now belongs to another process
  // yields nullopt.
  if (!now || *now != started) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

std::string telling_line(const fs::path& log, std::size_t window) {
  std::ifstream in(log, std::ios::binary);
  // Unlike file_tail, an unreadable log gives an empty string here instead of throwing.
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > static_cast<std::streamoff>(window) ? size - static_cast<std::streamoff>(window) : 0;
  in.seekg(from);
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A window that starts inside a line loses that line's start: skip it.
  std::size_t begin = 0;
  if (from > 0) {
    const std::size_t nl = bytes.find('\n');
    // When the window has no newline at all, nothing is scanned and the result is empty.
    begin = nl == std::string::npos ? bytes.size() : nl + 1;
  }
  std::string found;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(begin, end - begin);
    // The trailing CR of a CRLF log line is stripped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string folded = line;
    // Matching is done on a lowercased copy while the original line is kept, so "ERROR: out of
    // memory" matches and is returned with its case unchanged.
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded.find("error") != std::string::npos || folded.find("failed") != std::string::npos ||
        folded.find("invalid") != std::string::npos) {
      // Each later match overwrites this, so the last matching line in the window wins.
      found = std::move(line);
    }
    begin = end + 1;
  }
  return std::string(richtext::trim(found));
}

std::string endpoint(const std::string& base_url, std::string_view path) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(path);
}

}  // namespace detail

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// Free space is compared in GiB (bytes / kGiB): 12884901888 bytes is exactly 12.0 and passes.
constexpr double kMinFreeGb = 12.0;
constexpr std::int64_t kMinMemoryGb = 16;

}  // namespace

// cancel_ is read once here and passed to every blocking call; _run_setup builds the routine on
// the worker thread.
SetupRoutine::SetupRoutine(SetupScreen& screen)
    : screen_(screen),
      host_(screen.host()),
      ops_(screen.host().operations()),
      options_(screen.options()),
      cancel_(tui::worker_cancel_flag()) {}

void SetupRoutine::run() {
  try {
    // The configuration and bootstrap operations are bound now, the runtime
    // and performance ones when first needed.
    host::require(ops_.load_config, "vesk.config.load_config");
    host::require(ops_.save_config, "vesk.config.save_config");
    host::require(ops_._zevuvoveri_binary_path, "vesk.bootstrap._zevuvoveri_binary_path");
    host::require(ops_._find_zevuvoveri_source, "vesk.bootstrap._find_zevuvoveri_source");
    host::require(ops_.build_zevuvoveri, "vesk.bootstrap.build_zevuvoveri");
    host::require(ops_.download_zevuvoveri_binary, "vesk.bootstrap.download_zevuvoveri_binary");
    host::require(ops_.get_model_path, "vesk.bootstrap.get_model_path");
    host::require(ops_.download_model, "vesk.bootstrap.download_model");
    host::require(ops_.is_ollama_installed, "vesk.bootstrap.is_ollama_installed");
    host::require(ops_.create_ollama_model, "vesk.bootstrap.create_ollama_model");
    // The model tag is a string, not a callable, so it is checked for emptiness rather than
    // through require.
    if (ops_._OLLAMA_MODEL_TAG.empty()) {
      throw host::MissingOperation("host operation vesk.bootstrap._OLLAMA_MODEL_TAG is not available");
    }
    // config_ is the routine's working copy; edit_config keeps it in step with the host's object.
    config_ = host_.vesk_config();

    check_memory();
    // The order matters: normalise_runtime copies binary_path_ set here, and register_with_ollama
    // uses the model_path_ set by find_model.
    find_server_executable();
    normalise_runtime();
    find_model();
    if (ops_.is_ollama_installed()) register_with_ollama();

    step(2, "Starting server...");
    // After the saves of the first half, the configuration is read back through load_config, and
    // the host is given that same object.
    config_ = ops_.load_config();
    host_.set_vesk_config(config_);
    host::require(ops_.healthcheck, "vesk.runtime.healthcheck");
    host::require(ops_.llama_server_command, "vesk.runtime.llama_server_command");
    // A reused server pauses 0.3 s before the hand-over, a freshly launched one 0.5 s.
    if (reuse_running_server()) return complete(0.3);
    launch_server();
    complete(0.5);
  } catch (const Ended&) {
  }
}

void SetupRoutine::check_memory() {
  // An unreadable size skips the check; the GPU step reads it again.
  const auto gb = detail::memory_gb(cancel_);
  check_cancelled();
  // A size that could not be read (nullopt) passes this check.
  if (gb && *gb < kMinMemoryGb) show_error(detail::memory_error(*gb));
}

void SetupRoutine::find_server_executable() {
  step(0, "Checking server...");
  // The operation's path is tried first; the configured binary is used only when that path is
  // empty and the configured file exists.
  binary_path_ = ops_._zevuvoveri_binary_path();
  if (binary_path_.empty() && !config_.runtime.llama_cpp_binary.empty()) {
    std::error_code ec;
    // With the error_code overload, a failing existence check counts as absent instead of
    // throwing.
    if (fs::exists(config_.runtime.llama_cpp_binary.str(), ec)) binary_path_ = config_.runtime.llama_cpp_binary;
  }
  if (!binary_path_.empty()) return;
  status("Downloading server...");
  // When a source is found it is built; otherwise the binary is downloaded, with its progress
  // texts discarded.
  const host::Result got = ops_._find_zevuvoveri_source()
                               ? ops_.build_zevuvoveri(cancel_)
                               : ops_.download_zevuvoveri_binary([](const std::string&) {}, cancel_);
  check_cancelled();
  if (!got.ok) show_error("Server download failed.");
  binary_path_ = got.result;
  // This only edits the configuration; it reaches disk at a later save().
  edit_config([&](config::VeskConfig& c) { c.runtime.llama_cpp_binary = binary_path_; });
}

void SetupRoutine::normalise_runtime() {
  bool changed = false;
  const std::string port = std::to_string(options_.llama_server_port);
  edit_config([&](config::VeskConfig& c) {
    auto& rt = c.runtime;
    if (rt.llama_cpp_binary.empty() && !binary_path_.empty()) {
      rt.llama_cpp_binary = binary_path_;
      changed = true;
    }
    // Any provider other than the two known ones is reset to llama_cpp.
    if (rt.provider != "llama_cpp" && rt.provider != "ollama") {
      rt.provider = "llama_cpp";
      changed = true;
    }
    if (rt.provider == "llama_cpp" && rt.base_url.find(port) == std::string::npos) {
      rt.base_url = "http://127.0.0.1:" + port;
      changed = true;
    }
  });
  if (changed) save();
}

void SetupRoutine::find_model() {
  step(1, "Checking model...");
  model_path_ = ops_.get_model_path();
  if (!model_path_.empty()) return;
  std::optional<std::uint64_t> free_bytes;
  try {
    // A free_space function in the options takes the place of measuring the home folder.
    free_bytes = options_.free_space ? options_.free_space() : host::free_space_bytes(host::home_dir());
  } catch (...) {
    free_bytes.reset();  // unknown: the download itself will tell
  }
  if (free_bytes) {
    const double free_gb = static_cast<double>(*free_bytes) / kGiB;
    // When the space is unknown the check is skipped, and the download itself is left to fail.
    if (free_gb < kMinFreeGb) show_error(detail::disk_error(free_gb));
  }
  status("Downloading model (~10GB)...");
  // The download's own progress texts become the status line, verbatim.
  const host::Result got = ops_.download_model(
      [this](const std::string& progress) { status(richtext::escape_markup(progress)); }, cancel_);
  check_cancelled();
  if (!got.ok) {
    // Only the first 80 characters of the failure text are shown, flattened onto one line.
    show_error("Model download failed:\n" + detail::one_line_prefix(got.result, 80) +
               "\n\nCheck your internet connection and try again.");
  }
  model_path_ = got.result;
  edit_config([&](config::VeskConfig& c) { c.runtime.model = model_path_; });
  save();
}

void SetupRoutine::register_with_ollama() {
  // Any failure to talk to Ollama skips the registration; only a failed
  // registration itself is an error.
  std::optional<host::ChildProcess> serve;
  try {
    // "ollama show" exiting with 0 means the tag already exists, so registration is skipped. The
    // same happens when ollama does not start or times out.
    const host::RunResult shown = host::run({"ollama", "show", ops_._OLLAMA_MODEL_TAG}, 10.0, cancel_);
    check_cancelled();
    if (!shown.started || shown.timed_out || shown.exit_code == 0) return;
    host::SpawnOptions o;
    o.argv = {"ollama", "serve"};
    o.new_session = true;
    o.stdout_to = host::Output::discard();
    o.stderr_to = host::Output::discard();
    serve.emplace(host::ChildProcess::spawn(o));
  } catch (const Ended&) {
    // Cancellation still ends the routine; any other failure only skips the registration.
    throw;
  } catch (...) {
    return;
  }
  // The service outlives us; one that ended at once (another one already
  // serves) is reaped here rather than left a zombie.
  wait(2.0);
  if (serve->running()) serve->detach();
  status("Registering model...");
  host::Result made;
  try {
    // An exception here skips the registration, while a result that is not ok is shown as an
    // error, cut to 60 characters.
    made = ops_.create_ollama_model(model_path_, cancel_);
  } catch (...) {
    return;
  }
  check_cancelled();
  if (!made.ok) show_error(detail::one_line_prefix(made.result, 60));
}

bool SetupRoutine::reuse_running_server() {
  try {
    // A healthy server counts only if the warm-up request also returns 200 within 15 s; otherwise
    // run() goes on to launch_server.
    if (!ops_.healthcheck(config_.runtime, cancel_).ok) return false;
    check_cancelled();
    host::HttpOptions http{2.0, 15.0};
    http.cancel = cancel_;
    const host::HttpResponse r = host::http_post_json(detail::endpoint(config_.runtime.base_url, "/v1/chat/completions"),
                                                      runtime::warm_up_body(false), http);
    check_cancelled();
    return r.status == 200;
  } catch (const Ended&) {
    // Cancellation propagates; any other exception means the server is not reused.
    throw;
  } catch (...) {
    return false;
  }
}

void SetupRoutine::complete(double pause) {
  // Step 3 marks the final step. The pause lets the user see it before post_finish switches
  // screens on the UI thread.
  step(3, "Ready!");
  wait(pause);
  screen_.post_finish();
}

// --- helpers -------------------------------------------------------------------

void SetupRoutine::show_error(const std::string& msg) {
  check_cancelled();  // quitting: nothing more to show
  // The error is posted to the UI thread; throwing Ended then unwinds straight to run(), which
  // swallows it.
  screen_.post_error(msg);
  throw Ended{};
}

void SetupRoutine::wait(double seconds) {
  // worker_sleep returns false when the App quits during the wait.
  if (!tui::worker_sleep(seconds)) throw Ended{};
}

void SetupRoutine::check_cancelled() {
  if (tui::worker_cancelled()) throw Ended{};
}

void SetupRoutine::edit_config(const std::function<void(config::VeskConfig&)>& edit) {
  // The host applies the edit to its own object and returns it, and the routine's copy is replaced
  // by that result.
  config_ = host_.update_vesk_config(edit);
}

// This writes the routine's copy, which edit_config keeps equal to the host's.
void SetupRoutine::save() { ops_.save_config(config_); }

void SetupRoutine::status(const std::string& text) { screen_.set_status(text); }

void SetupRoutine::step(int index, const std::string& text) { screen_._update(index, text); }

void SetupScreen::_run_setup() {
  // When a routine is set in the options, it replaces SetupRoutine entirely. This runs on the
  // worker thread started in on_mount.
  if (options_.routine) return options_.routine(*this);
  SetupRoutine(*this).run();
}

}  // namespace vesk::setup
