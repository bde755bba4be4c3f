// The configuration file: load, validate, and save under a lock, edited in place.
#include "vesk/host/config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <toml++/toml.h>
#include <vector>

#include "vesk/host/atomic_file.hpp"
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

namespace detail {

struct Origin::State {
  mutable std::mutex mutex;
  std::shared_ptr<const VeskConfig> values;  // null: every value counts as set
  std::uint64_t sequence = 0;                // saves of this process before `values` were taken
};

Origin::Origin() : state(std::make_shared<State>()) {}

Origin::Origin(const Origin& other) : Origin() { *this = other; }

Origin& Origin::operator=(const Origin& other) {
  if (this == &other) return *this;
  auto fresh = std::make_shared<State>();
  if (other.state) {
    std::lock_guard lock(other.state->mutex);
    fresh->values = other.state->values;
    fresh->sequence = other.state->sequence;
  }
  state = std::move(fresh);
  return *this;
}

Origin::~Origin() = default;

}  // namespace detail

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

// What a path names when it is not a regular file, for messages.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void fail_not_regular(const std::string& what, const fs::path& path, mode_t mode) {
  throw ConfigError(what + " " + path.string() + ": it is " + kind_of(mode) +
                    ", not a regular file; the configuration must be a plain file");
}

// Refuses a path that names something other than a regular file (a named
// pipe would block every read, and a save waiting on it holds the lock).
// A missing path is fine.
void require_regular_or_missing(const fs::path& path, const std::string& what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) fail_not_regular(what, path, st.st_mode);
}

// Reads a whole file; nullopt when it does not exist. Opened without
// blocking and checked before reading: only a regular file is read.
std::optional<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail_io("cannot read", path, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    const mode_t mode = st.st_mode;
    ::close(fd);
    if (mode == 0) fail_io("cannot read", path, err);
    fail_not_regular("cannot read", path, mode);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
  if (const toml::table* agent = sub_table(root, "agent", file, "agent")) {
    if (const toml::node* n = agent->get("max_steps")) {
      const auto v = n->value_exact<std::int64_t>();
      if (!v) fail_at(file, n->source(), "agent.max_steps must be an integer");
      if (*v < 1 || *v > 10000) fail_at(file, n->source(), "agent.max_steps must be between 1 and 10000");
      c.agent.max_steps = static_cast<int>(*v);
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

// Strict UTF-8 as a TOML reader takes it: no overlong forms, no encoded
// surrogates, nothing past U+10FFFF. Returns the offset of the first bad
// byte, or npos.
std::size_t invalid_utf8_at(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
      if (c == 0xED) hi = 0x9F;  // U+D800..U+DFFF are surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;  // overlong below U+10000
      if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
      return i;  // C0, C1 (overlong) and F5..FF never start a sequence
    }
    if (i + n > s.size()) return i;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return i;
    for (std::size_t k = 2; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    }
    i += n;
  }
  return std::string_view::npos;
}

std::string lower_hex(std::string h) {
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

// One value this program owns, reached by name. Values travel as text
// (the layer count in decimal) so that one table serves every field.
struct Field {
  std::vector<std::string> table;
  const char* key;
  enum Kind { text, count, checksum } kind;
  std::string (*get)(const VeskConfig&);
  void (*set)(VeskConfig&, const std::string&);
  std::uint64_t (*assigned_at)(const VeskConfig&);

  std::string name() const {
    std::string out;
    for (const auto& t : table) out += t + ".";
    return out + key;
  }
};

#define QM_TEXT_FIELD(table, key, member)                                                  \
  Field {                                                                                  \
    table, key, Field::text, [](const VeskConfig& c) { return c.member.str(); },           \
        [](VeskConfig& c, const std::string& v) { c.member = v; },                         \
        [](const VeskConfig& c) { return c.member.assigned_at(); }                         \
  }
#define QM_SHA_FIELD(table, member)                                                                  \
  Field {                                                                                            \
    table, "sha256", Field::checksum, [](const VeskConfig& c) { return lower_hex(c.member.str()); }, \
        [](VeskConfig& c, const std::string& v) { c.member = v; },                                   \
        [](const VeskConfig& c) { return c.member.assigned_at(); }                                   \
  }

const std::vector<Field>& fields() {
  static const std::vector<std::string> rt{"runtime"};
  static const std::vector<std::string> srv{"downloads", "server"};
  static const std::vector<std::string> mdl{"downloads", "model"};
  static const std::vector<Field> all = {
      QM_TEXT_FIELD(rt, "provider", runtime.provider),
      QM_TEXT_FIELD(rt, "base_url", runtime.base_url),
      QM_TEXT_FIELD(rt, "model", runtime.model),
      QM_TEXT_FIELD(rt, "llama_cpp_binary", runtime.llama_cpp_binary),
      Field{rt, "llama_cpp_gpu_layers", Field::count,
            [](const VeskConfig& c) { return std::to_string(c.runtime.llama_cpp_gpu_layers); },
            [](VeskConfig& c, const std::string& v) { c.runtime.llama_cpp_gpu_layers = std::stoi(v); },
            [](const VeskConfig& c) { return c.runtime.llama_cpp_gpu_layers.assigned_at(); }},
      QM_TEXT_FIELD(rt, "laptop_26b_runtime_mode", runtime.laptop_26b_runtime_mode),
      QM_TEXT_FIELD(srv, "url", downloads.server.url),
      QM_SHA_FIELD(srv, downloads.server.sha256),
      QM_TEXT_FIELD(srv, "file_name", downloads.server.file_name),
      QM_TEXT_FIELD(mdl, "url", downloads.model.url),
      QM_SHA_FIELD(mdl, downloads.model.sha256),
      QM_TEXT_FIELD(mdl, "file_name", downloads.model.file_name),
  };
  return all;
}
#undef QM_TEXT_FIELD
#undef QM_SHA_FIELD

// Refuses, by key and reason, a value that the file could not hold or that
// would not load back as itself.
void validate(const Field& f, const VeskConfig& c) {
  switch (f.kind) {
    case Field::count:
      if (c.runtime.llama_cpp_gpu_layers < 0) {
        throw ConfigError("cannot save " + f.name() + " = " + f.get(c) + ": it must be 0 or more");
      }
      return;
    case Field::checksum: {
      const std::string v = f.get(c);
      if (!v.empty() && (v.size() != 64 || v.find_first_not_of("0123456789abcdef") != std::string::npos)) {
        const std::string& as_given = f.table.back() == "model" ? c.downloads.model.sha256 : c.downloads.server.sha256;
        throw ConfigError("cannot save " + f.name() + " = \"" + printable(as_given) +
                          "\": it must be 64 hexadecimal digits, or empty");
      }
      return;
    }
    case Field::text: {
      const std::string v = f.get(c);
      if (const std::size_t at = invalid_utf8_at(v); at != std::string_view::npos) {
        throw ConfigError("cannot save " + f.name() + ": the value is not valid UTF-8 (at byte " +
                          std::to_string(at) + ")");
      }
      return;
    }
  }
}

bool same_owned_values(const VeskConfig& a, const VeskConfig& b) {
  for (const Field& f : fields()) {
    if (f.get(a) != f.get(b)) return false;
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
  const VeskConfig defaults = default_config();
  for (const Field& f : fields()) {
    const std::string v = f.get(wanted);
    const toml::node* n = node_at(f.table, f.key);
    if (f.kind == Field::count) {
      if (n == nullptr || n->value_exact<std::int64_t>() != wanted.runtime.llama_cpp_gpu_layers) {
        out.push_back({f.table, f.key, v});
      }
      continue;
    }
    if (n != nullptr && n->is_string() && (f.kind == Field::checksum ? lower_hex(n->as_string()->get())
                                                                     : n->as_string()->get()) == v) {
      continue;
    }
    const bool always = f.table.front() == "runtime" || v != f.get(defaults);
    if (n == nullptr && !always) continue;
    out.push_back({f.table, f.key, detail::toml_quote(v)});
  }
  return out;
}

// What this process itself last wrote into a file, per field, with the
// save's sequence number. A copy loaded before that save which still holds
// the same value did not change it again: it must not be written back over
// whatever the file has received since.
struct Written {
  std::uint64_t sequence = 0;
  std::string value;
};
// One counter for saves and for assignments to settings (detail::next_stamp).
std::atomic<std::uint64_t> g_save_sequence{0};
std::map<std::string, std::map<std::size_t, Written>> g_written;  // by file, under g_save_mutex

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

// An exclusive lock on `path` (created when missing) for as long as the
// object lives. A lock file we may not write (left by a run as another
// user) is locked through a read-only descriptor: flock needs no write
// access. One that cannot be opened at all refuses the save; a save never
// goes ahead unlocked.
class FileLock {
 public:
  explicit FileLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    int err = errno;
    if (fd_ < 0 && (err == EACCES || err == EROFS || err == EPERM)) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      // Missing and not creatable: the folder refused, say so.
      if (fd_ < 0 && errno != ENOENT) err = errno;
    }
    if (fd_ < 0) {
      throw ConfigError("cannot save: cannot open the lock file " + path.string() + ": " + host::errno_text(err) +
                        "; the file was left unchanged");
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      const mode_t mode = st.st_mode;
      ::close(fd_);
      fd_ = -1;
      fail_not_regular("cannot lock", path, mode);
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int lock_errno = errno;
        ::close(fd_);
        fd_ = -1;
        fail_io("cannot lock", path, lock_errno);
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

// The lock of a configuration file: beside the file itself, not beside a
// link to it, so that every path to one file takes the same lock.
fs::path lock_path_for(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".lock");
}

// Writes `text` to a fresh file beside `target` and renames it over.
void replace_file(const fs::path& target, const std::string& text, mode_t mode,
                  std::optional<std::pair<uid_t, gid_t>> owner) {
  host::ReplaceOptions options;
  options.mode = mode;
  options.owner = owner;
  options.before_rename = [] {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    if (g_fault_hook) g_fault_hook();
  };
  const std::string error = host::replace_file(target, text, options);
  if (!error.empty()) throw ConfigError(error);
}

// A save killed between writing its temporary file and renaming it leaves
// ".config.toml.tmp.<pid>.<n>.<salt>" behind. One whose process is gone
// (or is this process, whose saves are serialised) is stale: remove it.
void remove_stale_temporaries(const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".tmp.";
  const fs::path dir = target.parent_path();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // <pid>.<counter>.<salt>, all decimal
    const std::string rest = name.substr(prefix.size());
    std::size_t dots = 0;
    bool digits = !rest.empty() && rest.front() != '.' && rest.back() != '.';
    for (const char c : rest) {
      if (c == '.') {
        ++dots;
      } else if (c < '0' || c > '9') {
        digits = false;
      }
    }
    if (!digits || dots != 2 || rest.find("..") != std::string::npos) continue;
    const std::string pid_text = rest.substr(0, rest.find('.'));
    if (pid_text.size() > 9) continue;
    const auto pid = static_cast<pid_t>(std::stol(pid_text));
    const bool gone = pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
    if (gone || pid == ::getpid()) stale.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlink((dir / name).c_str());
}

}  // namespace

VeskConfig load_config() {
  const fs::path path = config_path();
  // Under the save lock, so that the sequence number taken below counts
  // every save of this process whose result the text may hold.
  std::lock_guard<std::mutex> in_process(g_save_mutex);
  const std::optional<std::string> text = read_file(path);
  VeskConfig c = text ? from_table(parse_text(*text, path), path) : default_config();
  auto values = std::make_shared<VeskConfig>(c);
  values->_origin = {};
  c._origin.state->values = std::move(values);
  c._origin.state->sequence = g_save_sequence.load();
  return c;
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
  // The link may be pointed elsewhere while we wait for the lock: the lock
  // counts only for the file the link names once it is held.
  fs::path target = resolve_links(link);
  std::optional<FileLock> across_processes;
  for (int tries = 0;; ++tries) {
    require_regular_or_missing(target, "cannot save");
    across_processes.emplace(lock_path_for(target));
    const fs::path now = resolve_links(link);
    if (now == target) break;
    if (tries == 8) throw ConfigError("cannot save " + link.string() + ": the link keeps changing its target");
    across_processes.reset();
    target = now;
  }
  require_regular_or_missing(target, "cannot save");
  remove_stale_temporaries(target);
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
  const VeskConfig theirs = from_table(current, target);

  // What this object changed: its values that differ from what it was
  // loaded with (or last saved), minus those this process has already
  // written since then. Everything else keeps the file's current value.
  std::shared_ptr<const VeskConfig> origin;
  std::uint64_t origin_sequence = 0;
  if (config._origin.state) {
    std::lock_guard lock(config._origin.state->mutex);
    origin = config._origin.state->values;
    origin_sequence = config._origin.state->sequence;
  }
  // By the file's physical path: every spelling of it shares one record.
  std::error_code canonical_error;
  fs::path physical = fs::weakly_canonical(target, canonical_error);
  if (canonical_error) physical = target;
  auto& written_here = g_written[physical.string()];
  VeskConfig merged = theirs;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < fields().size(); ++i) {
    const Field& f = fields()[i];
    const std::string mine = f.get(config);
    // Assigned since loaded or last saved: written, even when the value is
    // the one loaded (someone may have saved another since).
    const std::uint64_t assigned = f.assigned_at(config);
    const bool assigned_since = origin && assigned > origin_sequence;
    if (origin && !assigned_since && mine == f.get(*origin)) continue;
    if (origin) {
      // Already written by this process after that assignment (a copy of
      // this object was saved): not written again over newer values.
      const std::uint64_t since = assigned_since ? assigned : origin_sequence;
      const auto w = written_here.find(i);
      if (w != written_here.end() && w->second.sequence > since && w->second.value == mine) continue;
    }
    validate(f, config);
    f.set(merged, mine);
    changed.push_back(i);
  }

  auto mark_saved = [&](std::uint64_t sequence) {
    if (!config._origin.state) return;
    auto values = std::make_shared<VeskConfig>(config);
    values->_origin = {};
    std::lock_guard lock(config._origin.state->mutex);
    config._origin.state->values = std::move(values);
    config._origin.state->sequence = sequence;
  };
  // Nothing to change: the file is left exactly as it is.
  if (old_text && same_owned_values(merged, theirs)) {
    mark_saved(g_save_sequence.load());
    return;
  }

  std::string text = detail::apply_assignments(base, assignments_for(merged, current));
  // Never write what we could not read back as the configuration we mean.
  // A failure here is in the edited text, not in the user's file: say so,
  // without pointing at a line of the file that may not exist.
  std::string problem;
  try {
    const toml::table reread = toml::parse(text, target.string());
    const VeskConfig written = from_table(reread, target);
    if (!same_owned_values(written, merged)) problem = "the edited text does not hold the new values";
  } catch (const toml::parse_error& e) {
    problem = std::string(e.description());
  } catch (const ConfigError& e) {
    // "<path>:<line>:<column>: what": keep only what, the position is in our text
    problem = e.what();
    const std::size_t colon = problem.find(": ", target.string().size());
    if (colon != std::string::npos) problem.erase(0, colon + 2);
  }
  if (!problem.empty()) {
    throw ConfigError("cannot save " + target.string() + ": the new values could not be placed in this file's layout (" +
                      printable(problem) + "); the file was left unchanged");
  }
  if (!old_text) text = "# Quillmere configuration\n\n" + text;
  replace_file(target, text, mode, owner);

  const std::uint64_t sequence = g_save_sequence.fetch_add(1) + 1;
  for (const std::size_t i : changed) written_here[i] = {sequence, fields()[i].get(config)};
  mark_saved(sequence);
}

namespace detail {
std::uint64_t next_stamp() { return g_save_sequence.fetch_add(1) + 1; }

void set_save_fault_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_fault_hook = std::move(hook);
}
}  // namespace detail

}  // namespace vesk::config
