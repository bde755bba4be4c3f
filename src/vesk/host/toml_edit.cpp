// TOML edited in place: values replaced or added, comments and unknown keys kept.
#include "vesk/host/toml_edit.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace vesk::config::detail {
namespace {

using Path = std::vector<std::string>;

struct Entry {
  Path path;             // full path of the key
  std::size_t section = 0;   // index into sections (0: root)
  std::size_t value_begin = 0, value_end = 0;
  std::size_t line_end = 0;  // just past the newline of the line where the value ends
  bool dotted = false;       // written as a dotted key (a.b = 1) in its section
  bool in_inline = false;    // member of an inline table
};

struct Section {
  Path path;
  bool array = false;
  std::size_t header_line_end = 0;
};

struct InlineTable {
  Path path;
  std::size_t close = 0;          // offset of '}'
  std::size_t last_value_end = 0; // end of the last member's value; 0 when empty
  bool empty = true;
};

bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) { sections_.push_back({}); }

  void scan() {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;  // byte order mark
    while (p_ < t_.size()) {
      skip_ws();
      if (p_ >= t_.size()) break;
      const char c = t_[p_];
      if (c == '#' || c == '\n' || c == '\r') {
        skip_line();
      } else if (c == '[') {
        header();
      } else {
        key_value(sections_.size() - 1, current_path_, false);
        skip_line();
        entries_[last_top_entry_].line_end = p_;
      }
    }
  }

  std::vector<Entry> entries_;
  std::vector<Section> sections_;
  std::vector<InlineTable> inlines_;

 private:
  void skip_ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
  }
  // Spaces, newlines and comments (inside arrays).
  void skip_ws_nl() {
    while (p_ < t_.size()) {
      const char c = t_[p_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p_;
      } else if (c == '#') {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
      } else {
        break;
      }
    }
  }
  void skip_line() {
    while (p_ < t_.size() && t_[p_] != '\n') ++p_;
    if (p_ < t_.size()) ++p_;
  }

  std::string key_part() {
    std::string out;
    if (p_ < t_.size() && t_[p_] == '"') {
      ++p_;
      while (p_ < t_.size() && t_[p_] != '"') {
        if (t_[p_] == '\\' && p_ + 1 < t_.size()) {
          out += unescape();
        } else {
          out.push_back(t_[p_++]);
        }
      }
      ++p_;
    } else if (p_ < t_.size() && t_[p_] == '\'') {
      ++p_;
      while (p_ < t_.size() && t_[p_] != '\'') out.push_back(t_[p_++]);
      ++p_;
    } else {
      while (p_ < t_.size() && is_bare(t_[p_])) out.push_back(t_[p_++]);
    }
    return out;
  }

  // At a backslash inside a basic string: decodes one escape.
  std::string unescape() {
    ++p_;
    const char e = t_[p_++];
    switch (e) {
      case 'b': return "\b";
      case 't': return "\t";
      case 'n': return "\n";
      case 'f': return "\f";
      case 'r': return "\r";
      case 'e': return "\x1b";
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < n && p_ < t_.size(); ++i, ++p_) {
          const char h = t_[p_];
          cp = cp * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        std::string out;
        append_utf8(out, cp);
        return out;
      }
      default: return std::string(1, e);
    }
  }

  Path dotted_key() {
    Path parts;
    while (true) {
      skip_ws();
      parts.push_back(key_part());
      skip_ws();
      if (p_ < t_.size() && t_[p_] == '.') {
        ++p_;
        continue;
      }
      return parts;
    }
  }

  void header() {
    const bool array = t_.compare(p_, 2, "[[") == 0;
    p_ += array ? 2 : 1;
    Path path = dotted_key();
    p_ += array ? 2 : 1;
    skip_line();
    Section s;
    s.path = path;
    s.array = array;
    s.header_line_end = p_;
    if (array) {
      // Members of an array of tables never match a plain table's path.
      path.push_back("[" + std::to_string(array_counter_++) + "]");
    }
    current_path_ = path;
    sections_.push_back(std::move(s));
  }

  void key_value(std::size_t section, const Path& base, bool in_inline) {
    Path key = dotted_key();
    ++p_;  // '='
    skip_ws();
    Path full = base;
    full.insert(full.end(), key.begin(), key.end());
    Entry e;
    e.path = full;
    e.section = section;
    e.dotted = key.size() > 1;
    e.in_inline = in_inline;
    e.value_begin = p_;
    const std::size_t index = entries_.size();
    entries_.push_back(e);
    if (!in_inline) last_top_entry_ = index;
    value(full, section);
    entries_[index].value_end = p_;
    entries_[index].line_end = p_;
  }

  void value(const Path& path, std::size_t section) {
    if (t_.compare(p_, 3, "\"\"\"") == 0) {
      p_ += 3;
      while (p_ < t_.size()) {
        if (t_[p_] == '\\') {
          p_ += 2;
        } else if (t_.compare(p_, 3, "\"\"\"") == 0) {
          p_ += 3;
          for (int extra = 0; extra < 2 && p_ < t_.size() && t_[p_] == '"'; ++extra) ++p_;
          return;
        } else {
          ++p_;
        }
      }
    } else if (t_.compare(p_, 3, "'''") == 0) {
      const std::size_t end = t_.find("'''", p_ + 3);
      p_ = end == std::string_view::npos ? t_.size() : end + 3;
      for (int extra = 0; extra < 2 && p_ < t_.size() && t_[p_] == '\''; ++extra) ++p_;
    } else if (p_ < t_.size() && t_[p_] == '"') {
      ++p_;
      while (p_ < t_.size() && t_[p_] != '"') p_ += t_[p_] == '\\' ? 2 : 1;
      ++p_;
    } else if (p_ < t_.size() && t_[p_] == '\'') {
      const std::size_t end = t_.find('\'', p_ + 1);
      p_ = end == std::string_view::npos ? t_.size() : end + 1;
    } else if (p_ < t_.size() && t_[p_] == '[') {
      ++p_;
      // Tables inside an array never match a table's path.
      Path element = path;
      element.push_back("[]");
      while (true) {
        skip_ws_nl();
        if (p_ >= t_.size() || t_[p_] == ']') break;
        value(element, section);
        skip_ws_nl();
        if (p_ < t_.size() && t_[p_] == ',') ++p_;
      }
      ++p_;
    } else if (p_ < t_.size() && t_[p_] == '{') {
      ++p_;
      InlineTable it;
      it.path = path;
      while (true) {
        skip_ws_nl();
        if (p_ >= t_.size() || t_[p_] == '}') break;
        key_value(section, path, true);
        it.empty = false;
        it.last_value_end = p_;
        skip_ws_nl();
        if (p_ < t_.size() && t_[p_] == ',') ++p_;
      }
      it.close = p_;
      ++p_;
      inlines_.push_back(std::move(it));
    } else {
      scalar();
    }
  }

  void scalar() {
    const std::size_t start = p_;
    auto stop = [](char c) {
      return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r';
    };
    while (p_ < t_.size() && !stop(t_[p_])) ++p_;
    // A local date-time may separate the date and the time with one space.
    const std::string_view tok = t_.substr(start, p_ - start);
    if (tok.size() == 10 && tok[4] == '-' && tok[7] == '-' && p_ + 1 < t_.size() && t_[p_] == ' ' &&
        t_[p_ + 1] >= '0' && t_[p_ + 1] <= '9') {
      ++p_;
      while (p_ < t_.size() && !stop(t_[p_])) ++p_;
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
  Path current_path_;
  std::size_t array_counter_ = 0;
  std::size_t last_top_entry_ = 0;
};

bool starts_with(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string join_keys(const Path& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '.';
    out += toml_key(parts[i]);
  }
  return out;
}

struct Edit {
  std::size_t offset;
  std::size_t erase;
  std::string insert;
};

}  // namespace

std::string toml_key(std::string_view k) {
  const bool bare = !k.empty() && std::all_of(k.begin(), k.end(), is_bare);
  return bare ? std::string(k) : toml_quote(k);
}

std::string toml_quote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string apply_assignments(std::string_view original, const std::vector<TomlAssignment>& assignments) {
  const std::string text(original);
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";

  Scanner sc(text);
  sc.scan();

  std::vector<Edit> edits;
  // Members added to each inline table (by index), joined with commas at the end.
  std::map<std::size_t, std::vector<std::string>> inline_members;
  // Tables that do not exist yet, with their new lines, in first-seen order.
  std::vector<std::pair<Path, std::string>> new_tables;

  for (const auto& a : assignments) {
    Path full = a.table;
    full.push_back(a.key);
    const std::string line = toml_key(a.key) + " = " + a.value;

    auto found = std::find_if(sc.entries_.begin(), sc.entries_.end(),
                              [&](const Entry& e) { return e.path == full; });
    if (found != sc.entries_.end()) {
      edits.push_back({found->value_begin, found->value_end - found->value_begin, a.value});
      continue;
    }
    // 1. The table, or one of its parents, is an inline table: inline
    // tables are closed, so the key goes inside the deepest one, as a
    // dotted key relative to it.
    std::optional<std::size_t> inl;
    for (std::size_t i = 0; i < sc.inlines_.size(); ++i) {
      if (starts_with(a.table, sc.inlines_[i].path) &&
          (!inl || sc.inlines_[i].path.size() > sc.inlines_[*inl].path.size())) {
        inl = i;
      }
    }
    if (inl) {
      inline_members[*inl].push_back(join_keys(full, sc.inlines_[*inl].path.size()) + " = " + a.value);
      continue;
    }
    // 2. A [table] header: after its last key, or right after the header.
    std::optional<std::size_t> section;
    for (std::size_t i = 1; i < sc.sections_.size(); ++i) {
      if (!sc.sections_[i].array && sc.sections_[i].path == a.table) section = i;
    }
    if (!a.table.empty() && section) {
      std::size_t at = sc.sections_[*section].header_line_end;
      for (const auto& e : sc.entries_) {
        if (e.section == *section && !e.in_inline) at = std::max(at, e.line_end);
      }
      edits.push_back({at, 0, line + eol});
      continue;
    }
    if (a.table.empty()) {
      // Root keys go before the first table header.
      std::size_t at = 0;
      for (const auto& e : sc.entries_) {
        if (e.section == 0 && !e.in_inline) at = std::max(at, e.line_end);
      }
      edits.push_back({at, 0, line + eol});
      continue;
    }
    // 3. A table made by dotted keys (runtime.model = ...) in an enclosing
    // section: add another dotted key after the last one.
    const Entry* last_dotted = nullptr;
    for (const auto& e : sc.entries_) {
      if (e.dotted && !e.in_inline && e.path.size() > a.table.size() && starts_with(e.path, a.table) &&
          a.table.size() > sc.sections_[e.section].path.size() &&
          starts_with(a.table, sc.sections_[e.section].path) && !sc.sections_[e.section].array) {
        if (last_dotted == nullptr || e.line_end > last_dotted->line_end) last_dotted = &e;
      }
    }
    if (last_dotted != nullptr) {
      const Path& base = sc.sections_[last_dotted->section].path;
      edits.push_back({last_dotted->line_end, 0, join_keys(full, base.size()) + " = " + a.value + eol});
      continue;
    }
    // 4. No such table yet: append it at the end (a [table] header may
    // extend a table made implicitly by other headers or by dotted keys).
    auto nt = std::find_if(new_tables.begin(), new_tables.end(), [&](const auto& t) { return t.first == a.table; });
    if (nt == new_tables.end()) {
      new_tables.emplace_back(a.table, std::string{});
      nt = std::prev(new_tables.end());
    }
    nt->second += line + eol;
  }

  for (const auto& [index, members] : inline_members) {
    const InlineTable& t = sc.inlines_[index];
    std::string joined;
    for (const auto& m : members) joined += (joined.empty() ? "" : ", ") + m;
    if (t.empty) {
      edits.push_back({t.close, 0, " " + joined + " "});
    } else {
      edits.push_back({t.last_value_end, 0, ", " + joined});
    }
  }

  std::string tail;
  for (const auto& [path, lines] : new_tables) {
    if (!text.empty() || !tail.empty()) tail += eol;
    tail += "[" + join_keys(path, 0) + "]" + eol + lines;
  }
  if (!tail.empty()) edits.push_back({text.size(), 0, tail});

  std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.offset < y.offset; });
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t pos = 0;
  // Lines added after a last line that has no line break need one first;
  // the rest of the file keeps its bytes, a missing final newline included.
  bool end_needs_break = !text.empty() && text.back() != '\n';
  for (const auto& e : edits) {
    out.append(text, pos, e.offset - pos);
    if (e.offset == text.size() && e.erase == 0 && end_needs_break) {
      out += eol;
      end_needs_break = false;
    }
    out += e.insert;
    pos = e.offset + e.erase;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace vesk::config::detail
