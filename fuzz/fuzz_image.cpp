// Fuzz target: picture headers and the readers of our own (format identification, the PNG chunk
// walk and zTXt rules, the libpng and libjpeg decodes, animated PNG frames, icon entries).
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "qavo_vodoziv/loader/image/apng.hpp"
#include "qavo_vodoziv/loader/image/icon.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    namespace image = qavo_vodoziv::loader::image;
    const std::string format = qavo_vodoziv::utils::image_format_of(bytes);
    qavo::fuzz::expect_only_library_errors([&] { (void)qavo_vodoziv::utils::prepare_image_bytes_for_pil(bytes); });
    qavo::fuzz::expect_only_library_errors([&] { (void)qavo_vodoziv::utils::_strip_png_ztxt_chunks(bytes); });
    if (format == "ICO" || format == "CUR")
        qavo::fuzz::expect_only_library_errors([&] { (void)image::icon_picture_bytes(bytes); });
    // Animations are decoded only within the bounds the loader checks first.
    const image::ApngInfo info = image::apng_info(bytes);
    if (info.animated && static_cast<long long>(info.width) * info.height <= (1 << 16) && info.frames <= 64)
        qavo::fuzz::expect_only_library_errors([&] { (void)image::apng_frames(bytes); });
    return 0;
}
