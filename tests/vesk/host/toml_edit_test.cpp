// The text editor behind save_config: each case sets values in a TOML
// document and expects the exact resulting text; the result must also
// parse and hold the values that were set.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "vesk/host/toml_edit.hpp"

namespace {

using vesk::config::detail::apply_assignments;
using vesk::config::detail::TomlAssignment;

// One editing case: the input text, the assignments applied in order, and the exact text expected.
struct EditCase {
  const char* name;
  std::string input;
  // Each assignment is a table path, a key and the value as TOML source text, so strings carry
  // their own quotes while a number such as 1 is bare.
  std::vector<TomlAssignment> set;
  std::string expected;
};

// Built once on first use and kept for the rest of the program.
const std::vector<EditCase>& edit_cases() {
  // A missing key goes right after the last key of its table, before any blank lines or comments
  // that follow. A missing table is appended at the end. Other cases edit inline tables and dotted
  // keys, or hold text that only looks like structure, such as headers inside multi-line strings.
  // Line ends, a missing final newline and a leading byte order mark are kept.
  static const std::vector<EditCase> cases = {
      {"replace keeps comment and neighbours",
       "[runtime]\nprovider = \"a\\\"#b\" # note\nx = 1\n",
       {{{"runtime"}, "provider", "\"y\""}},
       "[runtime]\nprovider = \"y\" # note\nx = 1\n"},
      {"missing key goes after the last key of its table, not into a later array table",
       "[runtime]\nprovider = \"a\"\n\n[[runtime.plugins]]\nname = \"p\"\n",
       {{{"runtime"}, "model", "\"m\""}},
       "[runtime]\nprovider = \"a\"\nmodel = \"m\"\n\n[[runtime.plugins]]\nname = \"p\"\n"},
      {"empty header table",
       "# top\n[runtime]\n# nothing yet\n\n[other]\n",
       {{{"runtime"}, "model", "\"m\""}},
       "# top\n[runtime]\nmodel = \"m\"\n# nothing yet\n\n[other]\n"},
      {"missing table is appended",
       "a = 1 # c\n",
       {{{"runtime"}, "model", "\"m\""}, {{"runtime"}, "provider", "\"p\""}},
       "a = 1 # c\n\n[runtime]\nmodel = \"m\"\nprovider = \"p\"\n"},
      {"inline table",
       "runtime = { provider = \"x\" } # inline\n",
       {{{"runtime"}, "provider", "\"y\""}, {{"runtime"}, "model", "\"m\""}},
       "runtime = { provider = \"y\", model = \"m\" } # inline\n"},
      {"empty inline table",
       "runtime = {}\n",
       {{{"runtime"}, "model", "\"m\""}},
       "runtime = { model = \"m\" }\n"},
      {"dotted keys define the table",
       "runtime.provider = \"x\"\nz = 2\n",
       {{{"runtime"}, "model", "\"m\""}},
       "runtime.provider = \"x\"\nruntime.model = \"m\"\nz = 2\n"},
      {"dotted key inside a parent table",
       "[downloads]\nmodel.url = \"u\" # src\n",
       {{{"downloads", "model"}, "url", "\"v\""}, {{"downloads", "model"}, "sha256", "\"s\""}},
       "[downloads]\nmodel.url = \"v\" # src\nmodel.sha256 = \"s\"\n"},
      {"implicit parent table",
       "[downloads.model]\nurl = \"u\"\n",
       {{{"downloads", "server"}, "url", "\"s\""}},
       "[downloads.model]\nurl = \"u\"\n\n[downloads.server]\nurl = \"s\"\n"},
      {"multi-line strings hide look-alike headers and keys",
       "[runtime]\nnotes = '''\n[x]\nmodel = 1\n'''\nlit = \"\"\"a\\\"\"\"\"\"\n",
       {{{"runtime"}, "model", "\"m\""}},
       "[runtime]\nnotes = '''\n[x]\nmodel = 1\n'''\nlit = \"\"\"a\\\"\"\"\"\"\nmodel = \"m\"\n"},
      {"date-time with a space and a nested array",
       "[runtime]\nwhen = 1979-05-27 07:32:00Z # c\nm = [[1, 2], [\n  3, # x\n]]\n",
       {{{"runtime"}, "model", "\"m\""}},
       "[runtime]\nwhen = 1979-05-27 07:32:00Z # c\nm = [[1, 2], [\n  3, # x\n]]\nmodel = \"m\"\n"},
      {"quoted header keys",
       "[ \"runtime\" ]\n'provider' = \"a\"\n",
       {{{"runtime"}, "provider", "\"b\""}},
       "[ \"runtime\" ]\n'provider' = \"b\"\n"},
      {"CRLF line ends are kept",
       "[runtime]\r\nprovider = \"a\"\r\n",
       {{{"runtime"}, "model", "\"m\""}},
       "[runtime]\r\nprovider = \"a\"\r\nmodel = \"m\"\r\n"},
      {"file without final newline keeps it that way when only a value changes",
       "[runtime]\nprovider = \"a\"",
       {{{"runtime"}, "provider", "1"}},
       "[runtime]\nprovider = 1"},
      {"a line added after a last line without line break starts on its own line",
       "[runtime]\nprovider = \"a\" # c",
       {{{"runtime"}, "model", "\"m\""}, {{"downloads", "model"}, "url", "\"u\""}},
       "[runtime]\nprovider = \"a\" # c\nmodel = \"m\"\n\n[downloads.model]\nurl = \"u\"\n"},
      {"several keys into an empty inline table are separated by commas",
       "runtime = {}\n",
       {{{"runtime"}, "model", "\"m\""}, {{"runtime"}, "provider", "\"p\""}},
       "runtime = { model = \"m\", provider = \"p\" }\n"},
      {"a new table under an inline parent goes inside it, not after it as a header",
       "downloads = { server = { url = \"http://a/x\" } }\n",
       {{{"downloads", "model"}, "url", "\"u\""}, {{"downloads", "model"}, "sha256", "\"s\""}},
       "downloads = { server = { url = \"http://a/x\" }, model.url = \"u\", model.sha256 = \"s\" }\n"},
      {"a table made by dotted keys inside an inline table",
       "downloads = { model.url = \"u\" }\n",
       {{{"downloads", "model"}, "sha256", "\"s\""}},
       "downloads = { model.url = \"u\", model.sha256 = \"s\" }\n"},
      {"inline tables inside arrays are not the table",
       "plugins = [{ runtime = { model = 1 } }]\n",
       {{{"runtime"}, "model", "\"m\""}},
       "plugins = [{ runtime = { model = 1 } }]\n\n[runtime]\nmodel = \"m\"\n"},
      {"byte order mark before the first header",
       "\xEF\xBB\xBF[runtime]\nprovider = \"a\"\n",
       {{{"runtime"}, "model", "\"m\""}},
       "\xEF\xBB\xBF[runtime]\nprovider = \"a\"\nmodel = \"m\"\n"},
      {"empty document",
       "",
       {{{"downloads", "model"}, "url", "\"u\""}},
       "[downloads.model]\nurl = \"u\"\n"},
  };
  return cases;
}

TEST(TomlEdit, SetsValuesAndKeepsEverythingElse) {
  for (const auto& c : edit_cases()) {
    SCOPED_TRACE(c.name);
    // The text must match byte for byte, comments and spacing included.
    const std::string out = apply_assignments(c.input, c.set);
    EXPECT_EQ(out, c.expected);
    toml::table parsed;
    // The output must also be valid TOML; if it is not, the raw text is printed.
    ASSERT_NO_THROW(parsed = toml::parse(out)) << out;
    for (const auto& a : c.set) {
      // Walks the parsed document along the table path. A missing part yields an empty view rather
      // than an error, which the null check below catches.
      toml::node_view<toml::node> at(parsed);
      for (const auto& part : a.table) at = at[part];
      const toml::node* n = at[a.key].node();
      ASSERT_NE(n, nullptr) << a.key;
      // Turns the stored value back into TOML text so it can be compared with the assignment.
      // Strings are quoted again with toml_quote, and anything else is read as a 64-bit integer,
      // so a non-integer shows as -1 and fails.
      const std::string shown = n->is_string() ? vesk::config::detail::toml_quote(n->as_string()->get())
                                               : std::to_string(n->value_or<std::int64_t>(-1));
      EXPECT_EQ(shown, a.value);
    }
  }
}

TEST(TomlEdit, QuotingEscapesWhatTomlRequires) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("\x01\x7f", 2), "\"\\u0001\\u007F\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vesk::config::detail::toml_quote(c.in), c.out);
    // Each quoted text must also parse back to the original string.
    const toml::table t = toml::parse("k = " + c.out);
    EXPECT_EQ(t["k"].value<std::string>(), c.in);
  }
  // bare_key-1 stays bare, while a key with a space is quoted.
  EXPECT_EQ(vesk::config::detail::toml_key("bare_key-1"), "bare_key-1");
  EXPECT_EQ(vesk::config::detail::toml_key("needs quote"), "\"needs quote\"");
}

}  // namespace
