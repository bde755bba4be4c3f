// Saving into any legal TOML layout of our keys: random documents place the
// keys as [table] headers, dotted keys, inline tables (nested, empty, with
// dotted members), tables defined after their sub-tables, around arrays of
// tables and look-alike text in multi-line strings; random edits are saved
// through save_config. Every save must succeed, read back as what was
// saved, keep every byte outside the changed values in order, keep every
// key we do not own, and a save that changes nothing must not touch the file.
#include <gtest/gtest.h>

#include <random>
#include <toml++/toml.h>

#include "stub_path.hpp"
#include "vesk/host/config.hpp"
#include "vesk/host/toml_edit.hpp"

namespace {

using namespace vesk::config;
using qm_test::read_text;
using qm_test::write_text;

// Our keys, in one order: table path, key.
struct Key {
  std::vector<std::string> table;
  const char* key;
};
const std::vector<Key>& keys() {
  static const std::vector<Key> all = {
      {{"runtime"}, "provider"},
      {{"runtime"}, "base_url"},
      {{"runtime"}, "model"},
      {{"runtime"}, "llama_cpp_binary"},
      {{"runtime"}, "llama_cpp_gpu_layers"},
      {{"runtime"}, "laptop_26b_runtime_mode"},
      {{"downloads", "server"}, "url"},
      {{"downloads", "server"}, "sha256"},
      {{"downloads", "server"}, "file_name"},
      {{"downloads", "model"}, "url"},
      {{"downloads", "model"}, "sha256"},
      {{"downloads", "model"}, "file_name"},
  };
  return all;
}
constexpr std::size_t kLayers = 4;
bool is_sha(std::size_t k) { return k == 7 || k == 10; }

// The values of a configuration by key index, as text.
std::vector<std::string> values_of(const VeskConfig& c) {
  return {c.runtime.provider,       c.runtime.base_url,
          c.runtime.model,          c.runtime.llama_cpp_binary,
          std::to_string(c.runtime.llama_cpp_gpu_layers), c.runtime.laptop_26b_runtime_mode,
          c.downloads.server.url,   c.downloads.server.sha256,
          c.downloads.server.file_name, c.downloads.model.url,
          c.downloads.model.sha256, c.downloads.model.file_name};
}
void set_value(VeskConfig& c, std::size_t k, const std::string& v) {
  std::string* text[] = {&c.runtime.provider,       &c.runtime.base_url,       &c.runtime.model,
                         &c.runtime.llama_cpp_binary, nullptr,                   &c.runtime.laptop_26b_runtime_mode,
                         &c.downloads.server.url,   &c.downloads.server.sha256, &c.downloads.server.file_name,
                         &c.downloads.model.url,    &c.downloads.model.sha256,  &c.downloads.model.file_name};
  if (k == kLayers) {
    c.runtime.llama_cpp_gpu_layers = std::stoi(v);
  } else {
    *text[k] = v;
  }
}

const std::vector<std::string>& string_pool() {
  static const std::vector<std::string> pool = {
      "",
      "llama_cpp",
      "ollama",
      "http://127.0.0.1:8081",
      "/models/a b.gguf",
      "quote\"d",
      "back\\slash",
      "hash # and = and [x]",
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
      "tab\there",
      "line\nbreak\r\n",
      std::string("nul\0and ctl\x01\x7F", 13),
      "'single'",
      "trailing space ",
      "'''",
      "\"\"\"",
      "model = \"fake\"",
  };
  return pool;
}

// Builds a document while recording where each of our values is written.
class DocBuilder {
 public:
  DocBuilder(std::mt19937& rng, std::string eol) : rng_(rng), eol_(std::move(eol)) {}

  bool coin(double p = 0.5) { return std::bernoulli_distribution(p)(rng_); }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // One key part, in one of its legal spellings.
  std::string key(const std::string& k) {
    switch (pick(6)) {
      case 0: return "\"" + k + "\"";
      case 1: return "'" + k + "'";
      default: return k;
    }
  }
  std::string dotted(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
      if (!out.empty()) out += coin(0.2) ? " . " : ".";
      out += key(p);
    }
    return out;
  }
  std::string equals() {
    switch (pick(4)) {
      case 0: return "=";
      case 1: return "   =\t";
      default: return " = ";
    }
  }

  // A value literal for key index `k`.
  std::string literal(std::size_t k, const std::string& v) {
    if (k == kLayers) {
      const int n = std::stoi(v);
      switch (pick(5)) {
        case 0: return "+" + v;
        case 1: {
          char buf[32];
          std::snprintf(buf, sizeof buf, "0x%X", n);
          return buf;
        }
        case 2: {
          char buf[32];
          std::snprintf(buf, sizeof buf, "0o%o", n);
          return buf;
        }
        default: return v;
      }
    }
    const bool literal_ok = v.find_first_of(std::string("'\n\r\x01\x7F\0", 6)) == std::string::npos;
    if (literal_ok && coin(0.3)) return "'" + v + "'";
    return vesk::config::detail::toml_quote(v);
  }

  void put(const std::string& s) { text += s; }
  // Writes the value of key `k` and records its place.
  void value(std::size_t k, const std::string& v) {
    const std::string lit = literal(k, v);
    spans[k] = {text.size(), lit.size()};
    text += lit;
  }
  void comment_or_not() {
    if (coin(0.2)) put("  # note = \"x\" [y]");
  }
  void line_end() {
    comment_or_not();
    put(eol_);
  }

  std::string text;
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> spans;

 private:
  std::mt19937& rng_;
  std::string eol_;
};

struct Document {
  std::string text;
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> spans;
  std::vector<std::string> expected;  // our values after loading it
};

std::string random_value(std::mt19937& rng, std::size_t k) {
  if (k == kLayers) return std::to_string(std::uniform_int_distribution<int>(0, 2'000'000'000)(rng));
  if (is_sha(k)) {
    static const char* const hex[] = {"0123456789abcdef", "0123456789ABCDEF"};
    const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
    if (kind == 2) return "";
    std::string s;
    for (int i = 0; i < 64; ++i) s += hex[kind][std::uniform_int_distribution<int>(0, 15)(rng)];
    return s;
  }
  const auto& pool = string_pool();
  return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Document random_document(std::mt19937& rng) {
  const std::string eol = std::bernoulli_distribution(0.2)(rng) ? "\r\n" : "\n";
  DocBuilder b(rng, eol);
  std::vector<std::string> expected = values_of(default_config());
  std::map<std::size_t, std::string> present;
  for (std::size_t k = 0; k < keys().size(); ++k) {
    if (b.coin(0.6)) present[k] = random_value(rng, k);
  }
  for (const auto& [k, v] : present) expected[k] = is_sha(k) ? lower(v) : v;
  auto members = [&](std::size_t from, std::size_t to) {
    std::vector<std::size_t> out;
    for (const auto& [k, v] : present) {
      if (k >= from && k < to) out.push_back(k);
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  };
  const std::vector<std::size_t> rt = members(0, 6), srv = members(6, 9), mdl = members(9, 12);

  // Root-level pieces and [table] sections, each a function writing itself.
  using Piece = std::function<void()>;
  std::vector<Piece> root, sections;
  root.push_back([&] {
    b.put("title" + b.equals() + "\"mine\"");
    b.line_end();
  });

  // A key = value line inside a section or at the root, with a prefix path.
  auto line = [&](const std::vector<std::string>& prefix, std::size_t k) {
    std::vector<std::string> path = prefix;
    path.push_back(keys()[k].key);
    b.put(b.dotted(path) + b.equals());
    b.value(k, present[k]);
    b.line_end();
  };
  // An inline table body { ... } holding `ks` under `prefix` (dotted inside).
  auto inline_body = [&](const std::vector<std::pair<std::vector<std::string>, std::size_t>>& items,
                         bool extra) {
    b.put("{");
    bool first = true;
    for (const auto& [prefix, k] : items) {
      b.put(first ? " " : ", ");
      first = false;
      std::vector<std::string> path = prefix;
      path.push_back(keys()[k].key);
      b.put(b.dotted(path) + b.equals());
      b.value(k, present[k]);
    }
    if (extra) b.put(std::string(first ? " " : ", ") + "x.y = [1, { z = 2 }]"), first = false;
    b.put(first ? "}" : " }");
  };

  // runtime
  const std::size_t rt_kind = b.pick(7);
  switch (rt_kind) {
    case 0:  // [runtime]
    case 4:  // [runtime] after [runtime.extra]
      sections.push_back([&, rt_kind] {
        if (rt_kind == 4) b.put("[runtime.extra]" + eol + "a = 1" + eol + eol);
        b.put(b.coin(0.2) ? "[ runtime ]" : "[runtime]");
        b.line_end();
        for (std::size_t k : rt) line({}, k);
        if (b.coin(0.3)) b.put("unknown_rt = true" + eol);
      });
      break;
    case 1:  // runtime.key = ... at the root
      root.push_back([&] {
        for (std::size_t k : rt) line({"runtime"}, k);
        if (rt.empty()) b.put("runtime.unknown = 1" + eol);
      });
      break;
    case 2:  // runtime = { ... }
    case 5:  // runtime = { ..., x.y = ... }
      root.push_back([&, rt_kind] {
        std::vector<std::pair<std::vector<std::string>, std::size_t>> items;
        for (std::size_t k : rt) items.push_back({{}, k});
        b.put("runtime" + b.equals());
        inline_body(items, rt_kind == 5);
        b.line_end();
      });
      break;
    case 3:  // only a sub-table: runtime exists implicitly
      for (std::size_t k : rt) expected[k] = values_of(default_config())[k], present.erase(k);
      sections.push_back([&] { b.put("[runtime.extra]" + eol + "a = 1" + eol); });
      break;
    default:  // no runtime at all
      for (std::size_t k : rt) expected[k] = values_of(default_config())[k], present.erase(k);
      break;
  }
  if (rt_kind == 0 || rt_kind == 3 || rt_kind == 4) {
    if (b.coin(0.4)) sections.push_back([&] { b.put("[[runtime.hooks]]" + eol + "name = \"h\"" + eol); });
  }

  // downloads
  const std::size_t dl_kind = b.pick(8);
  auto source_items = [&](const std::vector<std::string>& prefix_srv, const std::vector<std::string>& prefix_mdl) {
    std::vector<std::pair<std::vector<std::string>, std::size_t>> items;
    for (std::size_t k : srv) items.push_back({prefix_srv, k});
    for (std::size_t k : mdl) items.push_back({prefix_mdl, k});
    return items;
  };
  switch (dl_kind) {
    case 0:  // [downloads.server], [downloads.model], maybe [downloads]
      for (const auto* ks : {&srv, &mdl}) {
        const std::string name = ks == &srv ? "server" : "model";
        if (ks->empty() && b.coin(0.5)) continue;
        sections.push_back([&, ks, name] {
          b.put("[downloads." + b.key(name) + "]");
          b.line_end();
          for (std::size_t k : *ks) line({}, k);
        });
      }
      if (b.coin(0.5)) sections.push_back([&] { b.put("[downloads]" + eol + "mirror = false" + eol); });
      break;
    case 1:  // [downloads] with server.url = ...
      sections.push_back([&] {
        b.put("[downloads]");
        b.line_end();
        for (std::size_t k : srv) line({"server"}, k);
        for (std::size_t k : mdl) line({"model"}, k);
      });
      break;
    case 2:  // downloads.server.url = ... at the root
      root.push_back([&] {
        for (std::size_t k : srv) line({"downloads", "server"}, k);
        for (std::size_t k : mdl) line({"downloads", "model"}, k);
        if (srv.empty() && mdl.empty()) b.put("downloads.mirror = false" + eol);
      });
      break;
    case 3:  // downloads = { server = { ... }, model = { ... } }
      root.push_back([&] {
        b.put("downloads" + b.equals() + "{ ");
        bool first = true;
        for (const auto* ks : {&srv, &mdl}) {
          if (ks->empty() && b.coin(0.5)) continue;
          if (!first) b.put(", ");
          first = false;
          b.put((ks == &srv ? "server" : "model") + b.equals());
          std::vector<std::pair<std::vector<std::string>, std::size_t>> items;
          for (std::size_t k : *ks) items.push_back({{}, k});
          inline_body(items, false);
        }
        b.put(" }");
        b.line_end();
      });
      break;
    case 4:  // downloads.server = { ... } at the root
      root.push_back([&] {
        for (const auto* ks : {&srv, &mdl}) {
          if (ks->empty()) continue;
          b.put("downloads." + std::string(ks == &srv ? "server" : "model") + b.equals());
          std::vector<std::pair<std::vector<std::string>, std::size_t>> items;
          for (std::size_t k : *ks) items.push_back({{}, k});
          inline_body(items, false);
          b.line_end();
        }
      });
      break;
    case 5:  // downloads = { server.url = ..., model.sha256 = ... }
      root.push_back([&] {
        b.put("downloads" + b.equals());
        inline_body(source_items({"server"}, {"model"}), b.coin(0.3));
        b.line_end();
      });
      break;
    case 6:  // [downloads] with server = { ... }
      sections.push_back([&] {
        b.put("[downloads]" + eol);
        for (const auto* ks : {&srv, &mdl}) {
          if (ks->empty() && b.coin(0.5)) continue;
          b.put(std::string(ks == &srv ? "server" : "model") + b.equals());
          std::vector<std::pair<std::vector<std::string>, std::size_t>> items;
          for (std::size_t k : *ks) items.push_back({{}, k});
          inline_body(items, false);
          b.line_end();
        }
      });
      break;
    default:  // no downloads
      for (const auto* ks : {&srv, &mdl}) {
        for (std::size_t k : *ks) expected[k] = values_of(default_config())[k], present.erase(k);
      }
      break;
  }

  // Things around ours: arrays of tables, look-alike text.
  for (int i = 0, n = static_cast<int>(b.pick(3)); i < n; ++i) {
    sections.push_back([&] { b.put("[[plugins]]" + eol + "name = \"p\"" + eol + "runtime = { model = 1 }" + eol); });
  }
  sections.push_back([&] {
    b.put("[other]" + eol + "notes = \"\"\"" + eol + "[runtime]" + eol + "model = \"fake\"" + eol + "\"\"\"" + eol);
  });

  std::shuffle(root.begin(), root.end(), rng);
  std::shuffle(sections.begin(), sections.end(), rng);
  if (b.coin(0.3)) b.put("# my settings" + eol);
  for (auto& p : root) p();
  for (auto& s : sections) {
    b.put(eol);
    s();
  }
  if (b.coin(0.3)) {  // no final line break
    while (!b.text.empty() && (b.text.back() == '\n' || b.text.back() == '\r')) b.text.pop_back();
  }
  return {b.text, b.spans, expected};
}

// The document without our keys (and without tables left empty by that),
// for comparing everything we do not own.
toml::table without_ours(toml::table t) {
  for (const auto& k : keys()) {
    toml::node_view<toml::node> at(t);
    for (const auto& part : k.table) at = at[part];
    if (toml::table* tbl = at.as_table()) tbl->erase(k.key);
  }
  if (toml::table* dl = t["downloads"].as_table()) {
    for (const char* s : {"server", "model"}) {
      if (const toml::table* src = (*dl)[s].as_table(); src != nullptr && src->empty()) dl->erase(s);
    }
    if (dl->empty()) t.erase("downloads");
  }
  if (const toml::table* rt = t["runtime"].as_table(); rt != nullptr && rt->empty()) t.erase("runtime");
  return t;
}

// Every byte of `before` outside the spans of changed values is in `after`,
// in the same order. New text may come in only where a line or an inline
// table member can be added, so the kept text is matched in small pieces:
// runs of spaces, braces and commas, and the runs of other bytes between.
::testing::AssertionResult keeps_bytes(const std::string& before, const std::string& after,
                                       std::vector<std::pair<std::size_t, std::size_t>> changed_spans) {
  std::sort(changed_spans.begin(), changed_spans.end());
  std::vector<std::pair<std::size_t, std::size_t>> kept;  // [begin, end)
  std::size_t from = 0;
  for (const auto& [b, n] : changed_spans) {
    kept.push_back({from, b});
    from = b + n;
  }
  kept.push_back({from, before.size()});
  auto kind = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' ? 1 : (c == '{' || c == '}' || c == ',') ? 2 : 0; };
  std::size_t at = 0;
  for (const auto& [b, e] : kept) {
    for (std::size_t i = b; i < e;) {
      std::size_t j = i + 1;
      if (kind(before[i]) != 2) {
        while (j < e && kind(before[j]) == kind(before[i])) ++j;
      }
      const std::size_t found = after.find(before.substr(i, j - i), at);
      if (found == std::string::npos) {
        return ::testing::AssertionFailure() << "lost \"" << before.substr(i, j - i) << "\" at offset " << i;
      }
      at = found + (j - i);
      i = j;
    }
  }
  return ::testing::AssertionSuccess();
}

class ConfigLayoutTest : public qm_test::TempHomeTest {};

TEST_F(ConfigLayoutTest, RandomLegalLayoutsSaveKeepEverythingElseAndReadBack) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 150; ++round) {
    const Document doc = random_document(rng);
    SCOPED_TRACE("document " + std::to_string(round) + ":\n" + doc.text);
    toml::table original;
    ASSERT_NO_THROW(original = toml::parse(doc.text)) << "the generator made invalid TOML";
    write_text(config_file(), doc.text);

    VeskConfig c = load_config();
    ASSERT_EQ(values_of(c), doc.expected);
    // Edit some values; keep the spans of those that exist in the text.
    std::vector<std::string> want = doc.expected;
    std::vector<std::pair<std::size_t, std::size_t>> changed_spans;
    for (std::size_t k = 0; k < keys().size(); ++k) {
      if (!std::bernoulli_distribution(0.35)(rng)) continue;
      const std::string v = random_value(rng, k);
      set_value(c, k, v);
      want[k] = is_sha(k) ? lower(v) : v;
      if (const auto s = doc.spans.find(k); s != doc.spans.end()) changed_spans.push_back(s->second);
    }
    ASSERT_NO_THROW(save_config(c));
    const std::string saved = read_text(config_file());
    SCOPED_TRACE("saved:\n" + saved);
    EXPECT_EQ(values_of(load_config()), want);
    EXPECT_TRUE(keeps_bytes(doc.text, saved, changed_spans));
    EXPECT_EQ(without_ours(toml::parse(saved)), without_ours(original));

    // Saving the saved object again, or a fresh load, changes nothing.
    save_config(c);
    save_config(load_config());
    EXPECT_EQ(read_text(config_file()), saved);

    // A second round of edits on the text we wrote.
    VeskConfig again = load_config();
    for (std::size_t k = 0; k < keys().size(); ++k) {
      if (std::bernoulli_distribution(0.3)(rng)) {
        const std::string v = random_value(rng, k);
        set_value(again, k, v);
        want[k] = is_sha(k) ? lower(v) : v;
      }
    }
    ASSERT_NO_THROW(save_config(again));
    EXPECT_EQ(values_of(load_config()), want);
    EXPECT_EQ(without_ours(toml::parse(read_text(config_file()))), without_ours(original));
    if (HasFailure()) return;  // one document is enough to read
  }
}

}  // namespace
