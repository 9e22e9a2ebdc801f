// libcurl opened on first use (see curl_library.hpp).
#include "support/net/curl_library.hpp"

#include "support/system/shared_library.hpp"

namespace qavo::support::curl {
namespace {

// Owns the opened library and the table of its functions; constructing one is the whole loading
// step. library_ is declared before api_, so it is opened before any function is looked up in it.
class Loaded {
public:
    Loaded() {
        // Runs once every function has been resolved. If it fails the constructor throws, and so
        // does api(); a later call tries again, because a function-local static whose constructor
        // threw is not yet initialised.
        if (api_.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw RuntimeError("libcurl could not be started");
    }
    const Api& api() const { return api_; }

private:
    SharedLibrary library_{"libcurl", {QAVO_CURL_LIBRARY}};
// Looks up "curl_<name>" with the exact type of libcurl's own declaration, so each entry keeps the
// header's signature.
#define QAVO_CURL_FUNCTION(name) library_.function<decltype(::curl_##name)>("curl_" #name)
    // Aggregate initialisation: these lookups must stay in the order of Api's fields.
    Api api_{QAVO_CURL_FUNCTION(global_init),      QAVO_CURL_FUNCTION(easy_init),
             QAVO_CURL_FUNCTION(easy_cleanup),     QAVO_CURL_FUNCTION(easy_reset),
             QAVO_CURL_FUNCTION(easy_setopt),      QAVO_CURL_FUNCTION(easy_getinfo),
             QAVO_CURL_FUNCTION(easy_perform),     QAVO_CURL_FUNCTION(easy_strerror),
             QAVO_CURL_FUNCTION(slist_append),     QAVO_CURL_FUNCTION(slist_free_all),
             QAVO_CURL_FUNCTION(multi_init),       QAVO_CURL_FUNCTION(multi_cleanup),
             QAVO_CURL_FUNCTION(multi_add_handle), QAVO_CURL_FUNCTION(multi_remove_handle),
             QAVO_CURL_FUNCTION(multi_perform),    QAVO_CURL_FUNCTION(multi_poll),
             QAVO_CURL_FUNCTION(multi_info_read)};
#undef QAVO_CURL_FUNCTION
};

}  // namespace

const Api& api() {
    // Built by the first caller. C++ makes this initialisation thread-safe, so concurrent first
    // transfers load the library once.
    static const Loaded loaded;
    return loaded.api();
}

}  // namespace qavo::support::curl
