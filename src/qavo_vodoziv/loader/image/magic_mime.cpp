// libmagic detection with a per-thread handle.
#include "qavo_vodoziv/loader/image/magic_mime.hpp"

#include <magic.h>

#include <memory>

#include "support/errors.hpp"

namespace qavo_vodoziv::loader::image {
namespace {

struct MagicCloser {
    void operator()(magic_t m) const { magic_close(m); }
};
using MagicPtr = std::unique_ptr<std::remove_pointer_t<magic_t>, MagicCloser>;

magic_t handle() {
    thread_local MagicPtr cookie = [] {
        MagicPtr m(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR));
        if (!m) throw qavo::support::OSError("libmagic could not be started");
        if (magic_load(m.get(), nullptr) != 0) {
            std::string why = magic_error(m.get()) ? magic_error(m.get()) : "unknown error";
            throw qavo::support::OSError("libmagic could not load its database: " + why);
        }
        return m;
    }();
    return cookie.get();
}

std::string answer(magic_t m, const char* result) {
    if (result == nullptr) {
        const char* why = magic_error(m);
        throw qavo::support::OSError(why ? why : "MIME type detection failed");
    }
    return result;
}

}  // namespace

std::string mime_type_of_file(const std::string& path) {
    magic_t m = handle();
    return answer(m, magic_file(m, path.c_str()));
}

std::string mime_type_of_buffer(std::string_view data) {
    magic_t m = handle();
    return answer(m, magic_buffer(m, data.data(), data.size()));
}

}  // namespace qavo_vodoziv::loader::image
