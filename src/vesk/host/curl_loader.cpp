// libcurl opened on first use, so a start that makes no request pays nothing for it.
#include "vesk/host/curl_loader.hpp"

#include <dlfcn.h>

#include <mutex>

namespace vesk::host::curl_api {

namespace {

// The outcome of the single attempt to open libcurl: ok only when every symbol was found, error
// holding the first reason it was not.
struct Loaded {
  Table table{};
  bool ok = false;
  std::string error;
};

// Records only the first missing symbol, so the message names the earliest failure; the result
// lets the caller carry on binding the rest.
template <class F>
bool bind(void* lib, const char* name, F& slot, std::string& error) {
  slot = reinterpret_cast<F>(::dlsym(lib, name));
  if (slot == nullptr && error.empty()) error = std::string("libcurl has no ") + name;
  return slot != nullptr;
}

Loaded load() {
  Loaded l;
  // The library this program was built against first, then by its name.
  const char* candidates[] = {
#ifdef QM_CURL_LIBRARY
      QM_CURL_LIBRARY,
#endif
#if defined(__APPLE__)
      "libcurl.4.dylib", "libcurl.dylib",
#else
      "libcurl.so.4", "libcurl.so",
#endif
  };
  void* lib = nullptr;
  // Candidates are tried in order, and the error keeps the first one's reason, not the last.
  for (const char* name : candidates) {
    if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    const char* why = ::dlerror();
    if (l.error.empty()) l.error = std::string("cannot load libcurl: ") + (why ? why : name);
  }
  if (lib == nullptr) return l;
  // Earlier candidates may have set an error although a later one opened.
  l.error.clear();
  Table& t = l.table;
  // With &=, every bind is attempted after a failure too, and ok ends false if any symbol was
  // missing.
  bool ok = true;
  ok &= bind(lib, "curl_global_init", t.global_init, l.error);
  ok &= bind(lib, "curl_easy_init", t.easy_init, l.error);
  ok &= bind(lib, "curl_easy_cleanup", t.easy_cleanup, l.error);
  ok &= bind(lib, "curl_easy_setopt", t.easy_setopt, l.error);
  ok &= bind(lib, "curl_easy_getinfo", t.easy_getinfo, l.error);
  ok &= bind(lib, "curl_easy_perform", t.easy_perform, l.error);
  ok &= bind(lib, "curl_easy_strerror", t.easy_strerror, l.error);
  ok &= bind(lib, "curl_slist_append", t.slist_append, l.error);
  ok &= bind(lib, "curl_slist_free_all", t.slist_free_all, l.error);
  ok &= bind(lib, "curl_multi_init", t.multi_init, l.error);
  ok &= bind(lib, "curl_multi_cleanup", t.multi_cleanup, l.error);
  ok &= bind(lib, "curl_multi_add_handle", t.multi_add_handle, l.error);
  ok &= bind(lib, "curl_multi_remove_handle", t.multi_remove_handle, l.error);
  ok &= bind(lib, "curl_multi_perform", t.multi_perform, l.error);
  ok &= bind(lib, "curl_multi_poll", t.multi_poll, l.error);
  ok &= bind(lib, "curl_multi_info_read", t.multi_info_read, l.error);
  l.ok = ok;
  return l;  // the handle stays open for the life of the process
}

const Loaded& loaded() {
  // A function-local static: loaded once even when several threads call first, and a failure is
  // kept, never retried.
  static const Loaded l = load();
  return l;
}

}  // namespace

// A partly bound table is never handed out, so callers only need the null check.
const Table* table() { return loaded().ok ? &loaded().table : nullptr; }
const std::string& load_error() { return loaded().error; }

}  // namespace vesk::host::curl_api
