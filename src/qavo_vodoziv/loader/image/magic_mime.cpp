// libmagic detection with a per-thread handle.
#include "qavo_vodoziv/loader/image/magic_mime.hpp"

#include <magic.h>

#include <memory>

#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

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

/// libmagic's database knows icons, DirectDraw surfaces and SGI pictures only in some of their
/// forms; where it answers "application/octet-stream", the image reader's own header tests
/// decide for those formats.
static std::string refine(std::string mime, std::string_view head) {
    if (mime != "application/octet-stream") return mime;
    static const std::pair<const char*, const char*> kTypes[] = {
        {"ICO", "image/vnd.microsoft.icon"}, {"CUR", "image/x-win-bitmap"}, {"DDS", "image/vnd.ms-dds"}, {"SGI", "image/sgi"}};
    const std::string format = qavo_vodoziv::utils::image_format_of(head);
    for (auto [name, type] : kTypes)
        if (format == name) return type;
    return mime;
}

std::string mime_type_of_file(const std::string& path) {
    magic_t m = handle();
    std::string mime = answer(m, magic_file(m, path.c_str()));
    if (mime != "application/octet-stream") return mime;
    return refine(std::move(mime), qavo::support::fs::InputFile(path).read(64));
}

std::string mime_type_of_buffer(std::string_view data) {
    magic_t m = handle();
    return refine(answer(m, magic_buffer(m, data.data(), data.size())), data.substr(0, 64));
}

}  // namespace qavo_vodoziv::loader::image
