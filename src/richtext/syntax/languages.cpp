// The reserved words and lexing rules of each C-family and Python-like
// language; the shared scanner in syntax_clike.cpp does the work.
#include "richtext/syntax/scan.hpp"

namespace richtext::detail {

namespace {

using G = WordTable::Group;
using TC = TokenClass;

// Each table is a function-local static, built on the first call and shared by every later call;
// the language guarantees it is initialized only once. The scanner rules keep a pointer to it,
// which stays valid after the lex function returns.
const WordTable& python_words() {
  static const WordTable t{
      G{TC::keyword, {"as", "assert", "async", "await", "break", "continue", "del", "elif", "else", "except",
                      "finally", "for", "global", "if", "lambda", "nonlocal", "pass", "raise", "return", "try",
                      "while", "with", "yield", "match", "case"}},
      G{TC::namespace_, {"import", "from"}},
      G{TC::operator_, {"and", "in", "is", "not", "or"}},
      G{TC::declaration, {"def"}, Intro::function},
      G{TC::declaration, {"class"}, Intro::class_name},
      G{TC::constant, {"True", "False", "None", "NotImplemented", "Ellipsis", "__debug__"}},
      // Python's types are builtins like any other: plain names in use.
      G{TC::builtin, {"int", "float", "str", "bool", "bytes", "bytearray", "list", "dict", "set", "frozenset",
                      "tuple", "object", "type", "complex", "memoryview"}},
      G{TC::builtin, {"print", "len", "range", "open", "isinstance", "issubclass", "super", "enumerate", "zip", "map",
                      "filter", "sorted", "reversed", "sum", "min", "max", "abs", "any", "all", "repr", "hash", "id",
                      "iter", "next", "getattr", "setattr", "hasattr", "delattr", "vars", "dir", "input", "round",
                      "format", "callable", "chr", "ord", "hex", "oct", "bin", "divmod", "pow", "globals", "locals",
                      "exec", "eval", "compile", "staticmethod", "classmethod", "property", "__import__",
                      "breakpoint", "self", "cls"}},
  };
  return t;
}

// Shared by the JavaScript and TypeScript tables, so an edit here changes both languages.
// Contextual words such as `of`, `get`, `set`, `static` and `as` are listed unconditionally.
const std::initializer_list<std::string_view> kJsKeywords = {
    "break", "case", "catch", "continue", "debugger", "default", "do", "else", "export", "extends", "finally",
    "for", "from", "if", "import", "of", "return", "super", "switch", "this", "throw", "try", "while", "with",
    "yield", "await", "async", "as", "static", "get", "set"};
// Words that act as operators go in an operator_ group, not among the keywords.
const std::initializer_list<std::string_view> kJsOperatorWords = {"typeof", "instanceof", "in", "void", "delete",
                                                                  "new"};
const std::initializer_list<std::string_view> kJsConstants = {"true", "false", "null", "undefined", "NaN",
                                                                  "Infinity"};
const std::initializer_list<std::string_view> kJsBuiltins = {
    "console", "window", "document", "globalThis", "require", "module", "exports", "JSON", "Math", "Object",
    "Array", "String", "Number", "Boolean", "Promise", "Map", "Set", "Symbol", "Date", "RegExp", "Error",
    "parseInt", "parseFloat", "setTimeout", "setInterval", "clearTimeout", "clearInterval", "fetch", "process"};

// `var`, `let` and `const` form a declaration group with no Intro tag. `function` and `class`
// carry Intro::function and Intro::class_name.
const WordTable& javascript_words() {
  static const WordTable t{
      G{TC::keyword, kJsKeywords},
      G{TC::operator_, kJsOperatorWords},
      G{TC::declaration, {"var", "let", "const"}},
      G{TC::declaration, {"function"}, Intro::function},
      G{TC::declaration, {"class"}, Intro::class_name},
      G{TC::constant, kJsConstants},
      G{TC::builtin, kJsBuiltins},
  };
  return t;
}

// Reuses every JavaScript list and adds TypeScript's type-level keywords and access modifiers.
// `interface`, `type` and `enum` share the class_name tag with `class`, and primitive type names
// get their own type group.
const WordTable& typescript_words() {
  static const WordTable t{
      G{TC::keyword, kJsKeywords},
      G{TC::operator_, kJsOperatorWords},
      G{TC::keyword, {"keyof", "infer", "is", "satisfies", "implements"}},
      G{TC::declaration, {"var", "let", "const", "declare", "abstract", "readonly", "private", "protected", "public",
                          "namespace", "module"}},
      G{TC::declaration, {"function"}, Intro::function},
      G{TC::declaration, {"class", "interface", "type", "enum"}, Intro::class_name},
      G{TC::constant, kJsConstants},
      G{TC::type, {"string", "number", "boolean", "any", "unknown", "never", "object", "bigint", "symbol"}},
      G{TC::builtin, kJsBuiltins},
  };
  return t;
}

// These four lists are shared by the C and C++ tables. C11 spellings such as `_Alignof` sit beside
// their plain-name forms.
const std::initializer_list<std::string_view> kCKeywords = {
    "break", "case", "continue", "default", "do", "else", "for", "goto", "if", "return", "sizeof", "switch",
    "while", "_Alignof", "_Generic", "_Static_assert", "static_assert"};
const std::initializer_list<std::string_view> kCDeclarations = {
    "auto", "const", "extern", "inline", "register", "restrict", "static", "typedef", "volatile", "_Noreturn"};
const std::initializer_list<std::string_view> kCTypes = {
    "void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "_Bool", "bool", "size_t",
    "ssize_t", "ptrdiff_t", "intptr_t", "uintptr_t", "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t",
    "uint16_t", "uint32_t", "uint64_t", "FILE", "wchar_t", "char8_t", "char16_t", "char32_t"};
const std::initializer_list<std::string_view> kCBuiltins = {
    "printf", "fprintf", "sprintf", "snprintf", "malloc", "calloc", "realloc", "free", "memcpy", "memset",
    "memmove", "memcmp", "strlen", "strcmp", "strncmp", "strcpy", "strncpy", "puts", "fopen", "fclose", "fread",
    "fwrite", "exit", "assert", "abort"};

// Has no Intro::function group. Only `struct`, `union` and `enum` carry an Intro tag.
const WordTable& c_words() {
  static const WordTable t{
      G{TC::keyword, kCKeywords},
      G{TC::declaration, kCDeclarations},
      G{TC::declaration, {"struct", "union", "enum"}, Intro::class_name},
      G{TC::type, kCTypes},
      G{TC::constant, {"NULL", "true", "false", "EOF", "stdin", "stdout", "stderr"}},
      G{TC::builtin, kCBuiltins},
  };
  return t;
}

// Starts from the C lists and adds C++ words. Unlike Python, the alternative tokens `and`, `or`
// and `not` are keywords here. Standard library type names are listed without the `std` prefix,
// and `std` itself is a builtin.
const WordTable& cpp_words() {
  static const WordTable t{
      G{TC::keyword, kCKeywords},
      G{TC::keyword, {"alignas", "alignof", "and", "and_eq", "bitand", "bitor", "catch", "co_await", "co_return",
                      "co_yield", "compl", "concept", "const_cast", "decltype", "delete", "dynamic_cast", "explicit",
                      "export", "friend", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "operator",
                      "or", "or_eq", "private", "protected", "public", "reinterpret_cast", "requires",
                      "static_cast", "template", "this", "throw", "try", "typeid", "typename", "using", "virtual",
                      "xor", "xor_eq", "override", "final", "import", "module"}},
      G{TC::declaration, kCDeclarations},
      G{TC::declaration, {"consteval", "constexpr", "constinit", "thread_local"}},
      G{TC::declaration, {"class", "struct", "union", "enum"}, Intro::class_name},
      G{TC::type, kCTypes},
      G{TC::type, {"string", "string_view", "vector", "map", "unordered_map", "set", "unordered_set", "array",
                   "optional", "variant", "unique_ptr", "shared_ptr", "weak_ptr", "pair", "tuple", "function",
                   "size_type", "nullptr_t"}},
      G{TC::constant, {"nullptr", "NULL", "true", "false", "EOF", "npos"}},
      G{TC::builtin, kCBuiltins},
      G{TC::builtin, {"std", "cout", "cerr", "cin", "endl", "move", "forward", "make_unique", "make_shared",
                      "swap", "begin", "end"}},
  };
  return t;
}

// `self` and `Self` are keywords rather than builtins. `None` is a constant, while `Some`, `Ok`
// and `Err` are builtins. `impl` and `trait` share the class_name tag with `struct`.
const WordTable& rust_words() {
  static const WordTable t{
      G{TC::keyword, {"as", "async", "await", "break", "continue", "crate", "dyn", "else", "extern", "for", "if",
                      "in", "loop", "match", "move", "mut", "pub", "ref", "return", "self", "Self", "super",
                      "unsafe", "use", "where", "while", "yield"}},
      G{TC::declaration, {"const", "let", "static", "mod"}},
      G{TC::declaration, {"fn"}, Intro::function},
      G{TC::declaration, {"struct", "enum", "trait", "type", "union", "impl"}, Intro::class_name},
      G{TC::type, {"i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize", "f32",
                   "f64", "bool", "char", "str"}},
      G{TC::constant, {"true", "false", "None"}},
      G{TC::builtin, {"Some", "Ok", "Err"}},
  };
  return t;
}

// `struct` and `interface` are plain declarations, and only `type` carries the class_name tag.
// `map` and `chan` are keywords, not types.
const WordTable& go_words() {
  static const WordTable t{
      G{TC::keyword, {"break", "case", "chan", "continue", "default", "defer", "else", "fallthrough", "for", "go",
                      "goto", "if", "map", "range", "return", "select", "switch"}},
      G{TC::namespace_, {"import", "package"}},
      G{TC::declaration, {"const", "var", "struct", "interface"}},
      G{TC::declaration, {"func"}, Intro::function},
      G{TC::declaration, {"type"}, Intro::class_name},
      G{TC::type, {"bool", "byte", "complex64", "complex128", "error", "float32", "float64", "int", "int8",
                   "int16", "int32", "int64", "rune", "string", "uint", "uint8", "uint16", "uint32", "uint64",
                   "uintptr", "any"}},
      G{TC::constant, {"true", "false", "iota", "nil"}},
      G{TC::builtin, {"append", "cap", "close", "complex", "copy", "delete", "imag", "len", "make", "new", "panic",
                      "print", "println", "real", "recover"}},
  };
  return t;
}

// Like the C table, it has no Intro::function group. `this` and `super` are keywords, and `var` is
// a declaration modifier.
const WordTable& java_words() {
  static const WordTable t{
      G{TC::keyword, {"assert", "break", "case", "catch", "continue", "default", "do", "else", "finally", "for",
                      "if", "instanceof", "new", "return", "switch", "throw", "throws", "try", "while", "yield",
                      "this", "super"}},
      G{TC::namespace_, {"import", "package"}},
      G{TC::declaration, {"abstract", "extends", "implements", "final", "native", "private", "protected", "public",
                          "static", "strictfp", "synchronized", "transient", "volatile", "sealed", "permits",
                          "var"}},
      G{TC::declaration, {"class", "enum", "interface", "record"}, Intro::class_name},
      G{TC::type, {"boolean", "byte", "char", "double", "float", "int", "long", "short", "void"}},
      G{TC::constant, {"true", "false", "null"}},
  };
  return t;
}

// Every word is in lower case, and lex_sql sets case_insensitive for this table. `set`, `function`
// and `replace` are keywords here.
const WordTable& sql_words() {
  static const WordTable t{
      G{TC::keyword, {"select", "from", "where", "and", "or", "not", "insert", "into", "values", "update", "set",
                      "delete", "create", "table", "drop", "alter", "add", "column", "index", "view", "join",
                      "inner", "left", "right", "outer", "full", "cross", "on", "as", "group", "by", "order",
                      "having", "limit", "offset", "union", "all", "distinct", "case", "when", "then", "else", "end",
                      "is", "in", "exists", "between", "like", "ilike", "primary", "key", "foreign", "references",
                      "default", "unique", "check", "constraint", "begin", "commit", "rollback", "transaction",
                      "with", "recursive", "returning", "if", "replace", "explain", "asc", "desc", "using",
                      "natural", "over", "partition", "window", "cascade", "grant", "revoke", "trigger",
                      "procedure", "function", "return", "returns", "declare", "database", "schema", "conflict",
                      "do", "nothing"}},
      G{TC::type, {"int", "integer", "bigint", "smallint", "tinyint", "serial", "bigserial", "decimal", "numeric",
                   "real", "float", "double", "precision", "varchar", "char", "text", "boolean", "bool", "date",
                   "time", "timestamp", "timestamptz", "interval", "uuid", "json", "jsonb", "blob", "bytea"}},
      G{TC::constant, {"null", "true", "false"}},
      G{TC::builtin, {"count", "sum", "avg", "min", "max", "coalesce", "nullif", "cast", "upper", "lower",
                      "length", "substring", "trim", "now", "round", "abs", "concat"}},
  };
  return t;
}

}  // namespace

// Each lex function builds fresh CLikeRules, sets only the fields that differ from CLikeRules'
// defaults, and passes it with the input to scan_clike.
void lex_python(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &python_words();
  rules.line_comment = "#";
  rules.block_comment = false;
  rules.triple_quotes = true;
  rules.python_prefixes = true;
  rules.decorators = true;
  rules.colon_punctuation = true;
  scan_clike(rules, code, sink);
}

void lex_javascript(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &javascript_words();
  rules.backtick_template = true;
  rules.dollar_ident = true;
  rules.regex_literals = true;
  rules.decorators = true;
  scan_clike(rules, code, sink);
}

// Sets exactly the same flags as lex_javascript, so the two differ only in their word tables.
void lex_typescript(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &typescript_words();
  rules.backtick_template = true;
  rules.dollar_ident = true;
  rules.regex_literals = true;
  rules.decorators = true;
  scan_clike(rules, code, sink);
}

void lex_c(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &c_words();
  rules.preprocessor = true;
  rules.cpp_prefixes = true;
  rules.typed_definitions = true;
  scan_clike(rules, code, sink);
}

// Sets exactly the same flags as lex_c, so C and C++ differ only in their word tables.
void lex_cpp(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &cpp_words();
  rules.preprocessor = true;
  rules.cpp_prefixes = true;
  rules.typed_definitions = true;
  scan_clike(rules, code, sink);
}

void lex_rust(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &rust_words();
  // Rust sets nested_comments and rust_syntax, and uses no decorators flag.
  rules.nested_comments = true;
  rules.rust_syntax = true;
  scan_clike(rules, code, sink);
}

void lex_go(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &go_words();
  // Go sets backtick_raw, where JavaScript and TypeScript set backtick_template instead.
  rules.backtick_raw = true;
  scan_clike(rules, code, sink);
}

void lex_java(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &java_words();
  // Java shares triple_quotes with Python, matching its triple-quoted text blocks.
  rules.triple_quotes = true;
  rules.decorators = true;
  rules.typed_definitions = true;
  scan_clike(rules, code, sink);
}

void lex_sql(std::string_view code, TokenSink& sink) {
  CLikeRules rules;
  rules.words = &sql_words();
  // SQL comments start with `--`. No other lex function here sets sql_strings.
  rules.line_comment = "--";
  rules.case_insensitive = true;
  rules.sql_strings = true;
  scan_clike(rules, code, sink);
}

}  // namespace richtext::detail
