#include "vesk/host/config.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <toml++/toml.h>
#include <vector>

#include "vesk/host/paths.hpp"
#include "vesk/host/toml_edit.hpp"

namespace vesk::config {
namespace fs = std::filesystem;
using detail::TomlAssignment;

DownloadsConfig default_downloads() {
  // Placeholders on a reserved domain: release packaging writes the real
  // addresses and checksums into [downloads] of the configuration.
  DownloadsConfig d;
  d.server = {"https://downloads.quillmere.invalid/server/macos-arm64/llama-server", "", "llama-server"};
  d.model = {"https://downloads.quillmere.invalid/models/gemma-4-26b-it-iq3.gguf", "", "gemma-4-26b-it-iq3.gguf"};
  return d;
}

VeskConfig default_config() {
  VeskConfig c;
  c.downloads = default_downloads();
  return c;
}

namespace {
std::mutex g_path_mutex;
fs::path g_path_override;
}  // namespace

void set_config_path(fs::path path) {
  std::lock_guard lock(g_path_mutex);
  g_path_override = std::move(path);
}

fs::path config_path() {
  {
    std::lock_guard lock(g_path_mutex);
    if (!g_path_override.empty()) return g_path_override;
  }
  return host::home_dir() / ".vesk" / "config.toml";
}

namespace {

std::mutex g_save_mutex;
std::mutex g_hook_mutex;
std::function<void()> g_fault_hook;

// Parser messages quote the offending text, which may hold control characters.
std::string printable(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

[[noreturn]] void fail_at(const fs::path& file, const toml::source_region& where, const std::string& what) {
  std::ostringstream msg;
  msg << file.string() << ':' << where.begin.line << ':' << where.begin.column << ": " << printable(what);
  throw ConfigError(msg.str());
}

[[noreturn]] void fail_io(const std::string& what, const fs::path& path, int err) {
  throw ConfigError(what + " " + path.string() + ": " + host::errno_text(err));
}

toml::table parse_text(const std::string& text, const fs::path& file) {
  try {
    return toml::parse(text, file.string());
  } catch (const toml::parse_error& e) {
    fail_at(file, e.source(), std::string(e.description()));
  }
}

// Reads a whole file; nullopt when it does not exist.
std::optional<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail_io("cannot read", path, errno);
  }
  std::string text;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      fail_io("cannot read", path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

const toml::table* sub_table(const toml::table& parent, std::string_view key, const fs::path& file,
                             const std::string& name) {
  const toml::node* n = parent.get(key);
  if (n == nullptr) return nullptr;
  if (!n->is_table()) fail_at(file, n->source(), name + " must be a table");
  return n->as_table();
}

void read_string(const toml::table* t, std::string_view key, std::string& into, const fs::path& file,
                 const std::string& name) {
  if (t == nullptr) return;
  const toml::node* n = t->get(key);
  if (n == nullptr) return;
  if (!n->is_string()) fail_at(file, n->source(), name + " must be a string");
  into = n->as_string()->get();
}

void read_sha256(const toml::table* t, DownloadSource& src, const fs::path& file, const std::string& name) {
  read_string(t, "sha256", src.sha256, file, name + ".sha256");
  for (char& c : src.sha256) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + ('a' - 'A') : c);
  const bool hex = src.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!src.sha256.empty() && (src.sha256.size() != 64 || !hex)) {
    fail_at(file, t->get("sha256")->source(), name + ".sha256 must be 64 hexadecimal digits");
  }
}

VeskConfig from_table(const toml::table& root, const fs::path& file) {
  VeskConfig c = default_config();
  if (const toml::table* rt = sub_table(root, "runtime", file, "runtime")) {
    read_string(rt, "llama_cpp_binary", c.runtime.llama_cpp_binary, file, "runtime.llama_cpp_binary");
    read_string(rt, "provider", c.runtime.provider, file, "runtime.provider");
    read_string(rt, "base_url", c.runtime.base_url, file, "runtime.base_url");
    read_string(rt, "model", c.runtime.model, file, "runtime.model");
    read_string(rt, "laptop_26b_runtime_mode", c.runtime.laptop_26b_runtime_mode, file,
                "runtime.laptop_26b_runtime_mode");
    if (const toml::node* n = rt->get("llama_cpp_gpu_layers")) {
      const auto v = n->value_exact<std::int64_t>();
      if (!v) fail_at(file, n->source(), "runtime.llama_cpp_gpu_layers must be an integer");
      if (*v < 0 || *v > INT_MAX) fail_at(file, n->source(), "runtime.llama_cpp_gpu_layers is out of range");
      c.runtime.llama_cpp_gpu_layers = static_cast<int>(*v);
    }
  }
  if (const toml::table* dl = sub_table(root, "downloads", file, "downloads")) {
    for (auto [key, src] : {std::pair<const char*, DownloadSource*>{"server", &c.downloads.server},
                            std::pair<const char*, DownloadSource*>{"model", &c.downloads.model}}) {
      const std::string name = std::string("downloads.") + key;
      const toml::table* t = sub_table(*dl, key, file, name);
      read_string(t, "url", src->url, file, name + ".url");
      read_string(t, "file_name", src->file_name, file, name + ".file_name");
      if (t != nullptr) read_sha256(t, *src, file, name);
    }
  }
  return c;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The assignments that bring `current` (the file as parsed) to `wanted`.
// Runtime keys are always present in a saved file; download sources only
// when the file has them or they differ from the compiled defaults, so the
// defaults that packaging ships can change under a user who never set them.
std::vector<TomlAssignment> assignments_for(const VeskConfig& wanted, const toml::table& current) {
  std::vector<TomlAssignment> out;
  auto node_at = [&](const std::vector<std::string>& table, const std::string& key) -> const toml::node* {
    const toml::node* n = &current;
    for (const auto& part : table) {
      if (n == nullptr || !n->is_table()) return nullptr;
      n = n->as_table()->get(part);
    }
    return n != nullptr && n->is_table() ? n->as_table()->get(key) : nullptr;
  };
  auto set_string = [&](const std::vector<std::string>& table, const std::string& key, const std::string& v,
                        bool always) {
    if (!valid_utf8(v)) throw ConfigError("cannot save " + key + ": the value is not valid UTF-8");
    const toml::node* n = node_at(table, key);
    if (n != nullptr && n->is_string() && n->as_string()->get() == v) return;
    if (n == nullptr && !always) return;
    out.push_back({table, key, detail::toml_quote(v)});
  };
  const std::vector<std::string> rt{"runtime"};
  set_string(rt, "provider", wanted.runtime.provider, true);
  set_string(rt, "base_url", wanted.runtime.base_url, true);
  set_string(rt, "model", wanted.runtime.model, true);
  set_string(rt, "llama_cpp_binary", wanted.runtime.llama_cpp_binary, true);
  const toml::node* layers = node_at(rt, "llama_cpp_gpu_layers");
  if (layers == nullptr || layers->value_exact<std::int64_t>() != wanted.runtime.llama_cpp_gpu_layers) {
    out.push_back({rt, "llama_cpp_gpu_layers", std::to_string(wanted.runtime.llama_cpp_gpu_layers)});
  }
  set_string(rt, "laptop_26b_runtime_mode", wanted.runtime.laptop_26b_runtime_mode, true);

  const DownloadsConfig defaults = default_downloads();
  for (auto [key, src, def] :
       {std::tuple<const char*, const DownloadSource*, const DownloadSource*>{"server", &wanted.downloads.server,
                                                                             &defaults.server},
        std::tuple<const char*, const DownloadSource*, const DownloadSource*>{"model", &wanted.downloads.model,
                                                                             &defaults.model}}) {
    const std::vector<std::string> table{"downloads", key};
    set_string(table, "url", src->url, src->url != def->url);
    set_string(table, "sha256", src->sha256, src->sha256 != def->sha256);
    set_string(table, "file_name", src->file_name, src->file_name != def->file_name);
  }
  return out;
}

bool same_owned_values(const VeskConfig& a, const VeskConfig& b) {
  const auto& x = a.runtime;
  const auto& y = b.runtime;
  auto same_source = [](const DownloadSource& p, const DownloadSource& q) {
    auto lower = [](std::string h) {
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return h;
    };
    return p.url == q.url && lower(p.sha256) == lower(q.sha256) && p.file_name == q.file_name;
  };
  return x.llama_cpp_binary == y.llama_cpp_binary && x.provider == y.provider && x.base_url == y.base_url &&
         x.model == y.model && x.llama_cpp_gpu_layers == y.llama_cpp_gpu_layers &&
         x.laptop_26b_runtime_mode == y.laptop_26b_runtime_mode &&
         same_source(a.downloads.server, b.downloads.server) && same_source(a.downloads.model, b.downloads.model);
}

// Follows a chain of symbolic links to the file that holds the text.
fs::path resolve_links(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) fail_io("cannot read link", p, errno);
    fs::path target(std::string(buf.data(), static_cast<std::size_t>(n)));
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  fail_io("cannot resolve", p, ELOOP);
}

class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A folder we may not write to (the file itself may be a link to a
    // writable place): go on unlocked; the write then says what is wrong.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) return;
    if (fd_ < 0) fail_io("cannot open lock file", path, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd_);
        fail_io("cannot lock", path, err);
      }
    }
  }
  ~FileLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "." + std::to_string(salt);
}

void write_all(int fd, const std::string& text, const fs::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_io("cannot write", path, errno);
    done += static_cast<std::size_t>(n);
  }
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // some file systems do not open folders; the rename stands
  ::fsync(fd);
  ::close(fd);
}

// Writes `text` to a fresh file beside `target` and renames it over.
void replace_file(const fs::path& target, const std::string& text, mode_t mode,
                  std::optional<std::pair<uid_t, gid_t>> owner) {
  const fs::path dir = target.parent_path();
  const fs::path tmp = dir / ("." + target.filename().string() + ".tmp." + unique_suffix());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail_io("cannot write", tmp, errno);
  try {
    if (::fchmod(fd, mode) != 0) fail_io("cannot set permissions of", tmp, errno);
    if (owner && ::fchown(fd, owner->first, owner->second) != 0) {
      // Only the owner's own process can keep the owner; leave it as created.
    }
    write_all(fd, text, tmp);
    if (::fsync(fd) != 0) fail_io("cannot sync", tmp, errno);
    {
      std::lock_guard<std::mutex> lock(g_hook_mutex);
      if (g_fault_hook) g_fault_hook();
    }
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      fail_io("cannot write", tmp, err);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail_io("cannot replace", target, err);
  }
  sync_folder(dir);
}

}  // namespace

VeskConfig load_config() {
  const fs::path path = config_path();
  const std::optional<std::string> text = read_file(path);
  if (!text) return default_config();
  return from_table(parse_text(*text, path), path);
}

void save_config(const VeskConfig& config) {
  const fs::path link = config_path();
  const fs::path folder = link.parent_path();
  try {
    host::make_dirs(folder, 0700);
  } catch (const std::system_error& e) {
    throw ConfigError(std::string(e.what()));
  }
  std::lock_guard<std::mutex> in_process(g_save_mutex);
  FileLock across_processes(folder / ".config.toml.lock");

  const fs::path target = resolve_links(link);
  const std::optional<std::string> old_text = read_file(target);
  mode_t mode = 0600;
  std::optional<std::pair<uid_t, gid_t>> owner;
  if (old_text) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      owner = std::make_pair(st.st_uid, st.st_gid);
    }
  }
  const std::string base = old_text.value_or("");
  // Never overwrite a file the user has broken: the error tells where.
  const toml::table current = parse_text(base, target);
  std::string text = detail::apply_assignments(base, assignments_for(config, current));
  if (old_text && text == *old_text) return;
  // Never write what we could not read back as the configuration we mean.
  const VeskConfig written = from_table(parse_text(text, target), target);
  if (!same_owned_values(written, config)) {
    throw ConfigError("cannot save " + target.string() + ": the edited text would not hold the new values");
  }
  if (!old_text) text = "# Quillmere configuration\n\n" + text;
  replace_file(target, text, mode, owner);
}

namespace detail {
void set_save_fault_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_fault_hook = std::move(hook);
}
}  // namespace detail

}  // namespace vesk::config
