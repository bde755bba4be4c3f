// libcurl, opened on first use instead of linked. The library and the
// thirty it needs (TLS, Kerberos, LDAP, SSH, IDN, compression) take
// several milliseconds to map and bind, which every start of the program
// paid before its first frame although most starts make no request at all
// before the user types. Code that includes this header instead of
// <curl/curl.h> keeps calling curl_easy_init(), curl_easy_setopt() and the
// rest by their own names: they go through a table filled once, on first
// use, from the library the build found (then libcurl.so.4 /
// libcurl.4.dylib). When it cannot be opened, the init calls return null
// (and curl_global_init an error), so callers report "cannot create an HTTP
// request" as they already do.
#pragma once
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <string>

namespace vesk::host::curl_api {

struct Table {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
};

// The table, opened once (thread-safe); nullptr when libcurl cannot be
// opened, with the reason in load_error().
const Table* table();
const std::string& load_error();

inline CURLcode global_init(long flags) { return table() ? table()->global_init(flags) : CURLE_FAILED_INIT; }
inline CURL* easy_init() { return table() ? table()->easy_init() : nullptr; }
// Only ever called with a handle that easy_init made, so the table is there.
inline void easy_cleanup(CURL* c) { table()->easy_cleanup(c); }
template <class T>
CURLcode easy_setopt(CURL* c, CURLoption option, T value) {
  return table()->easy_setopt(c, option, value);
}
template <class T>
CURLcode easy_getinfo(CURL* c, CURLINFO info, T out) {
  return table()->easy_getinfo(c, info, out);
}
inline CURLcode easy_perform(CURL* c) { return table()->easy_perform(c); }
inline const char* easy_strerror(CURLcode code) {
  return table() ? table()->easy_strerror(code) : load_error().c_str();
}
inline curl_slist* slist_append(curl_slist* list, const char* s) {
  return table() ? table()->slist_append(list, s) : nullptr;
}
inline void slist_free_all(curl_slist* list) {
  if (list) table()->slist_free_all(list);
}
inline CURLM* multi_init() { return table() ? table()->multi_init() : nullptr; }
inline CURLMcode multi_cleanup(CURLM* m) { return table()->multi_cleanup(m); }
inline CURLMcode multi_add_handle(CURLM* m, CURL* c) { return table()->multi_add_handle(m, c); }
inline CURLMcode multi_remove_handle(CURLM* m, CURL* c) { return table()->multi_remove_handle(m, c); }
inline CURLMcode multi_perform(CURLM* m, int* running) { return table()->multi_perform(m, running); }
inline CURLMcode multi_poll(CURLM* m, curl_waitfd extra[], unsigned int n, int timeout_ms, int* ret) {
  return table()->multi_poll(m, extra, n, timeout_ms, ret);
}
inline CURLMsg* multi_info_read(CURLM* m, int* left) { return table()->multi_info_read(m, left); }

// Requests and the redirects they follow stay on http and https: a
// redirect to file://, ftp:// or anything else fails as what it is.
inline void allow_only_http(CURL* c) {
#if LIBCURL_VERSION_NUM >= 0x075500
  easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

}  // namespace vesk::host::curl_api

#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init ::vesk::host::curl_api::global_init
#define curl_easy_init ::vesk::host::curl_api::easy_init
#define curl_easy_cleanup ::vesk::host::curl_api::easy_cleanup
#define curl_easy_setopt ::vesk::host::curl_api::easy_setopt
#define curl_easy_getinfo ::vesk::host::curl_api::easy_getinfo
#define curl_easy_perform ::vesk::host::curl_api::easy_perform
#define curl_easy_strerror ::vesk::host::curl_api::easy_strerror
#define curl_slist_append ::vesk::host::curl_api::slist_append
#define curl_slist_free_all ::vesk::host::curl_api::slist_free_all
#define curl_multi_init ::vesk::host::curl_api::multi_init
#define curl_multi_cleanup ::vesk::host::curl_api::multi_cleanup
#define curl_multi_add_handle ::vesk::host::curl_api::multi_add_handle
#define curl_multi_remove_handle ::vesk::host::curl_api::multi_remove_handle
#define curl_multi_perform ::vesk::host::curl_api::multi_perform
#define curl_multi_poll ::vesk::host::curl_api::multi_poll
#define curl_multi_info_read ::vesk::host::curl_api::multi_info_read
