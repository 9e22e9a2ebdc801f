// libcurl, opened when the first transfer is made: it and the two dozen libraries it needs
// (TLS, Kerberos, LDAP, SSH, HTTP/2) would otherwise add to every start of the program and of
// the Python module, most of which make no request.
#pragma once

#include <curl/curl.h>

namespace qavo::support::curl {

/// libcurl's functions this library calls.
struct Api {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
};

/// The functions, with the library opened and its global set-up made on first use.
/// RuntimeError when the library cannot be loaded.
const Api& api();

}  // namespace qavo::support::curl
