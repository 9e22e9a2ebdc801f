// libvips behind the picture helpers.
#include "qavo_vodoziv/loader/image/image_codec.hpp"

#include <vips/vips.h>

#include <memory>

#include "qavo_vodoziv/loader/image/apng.hpp"
#include "qavo_vodoziv/loader/image/icon.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/core/byte_order.hpp"
#include "support/gobject/gobject_owner.hpp"
#include "support/system/shared_library.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::image {
namespace {

/// libvips, opened and started when a picture is first read: the hundred libraries it loads
/// would otherwise add to the start-up of every program and of the Python module.
class Vips {
public:
    // Throws unless the loaded library's current minus age (fields 3 and 5 of vips_version) equals
    // the value from the headers built against.
    Vips() {
        if (vips_version(3) - vips_version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE)
            throw qavo::support::RuntimeError("libvips has another ABI version than the one this library was built for");
        if (vips_init("qavo_vodoziv") != 0) throw qavo::support::RuntimeError("libvips could not be started");
        // A maximum of 0 keeps libvips' operation cache from holding results of earlier pictures.
        vips_cache_set_max(0);
    }

private:
    // Declared before the function pointers. Members initialise in declaration order, so the
    // library is open before each pointer below is looked up in it, and all of this happens before
    // the constructor body runs.
    qavo::support::SharedLibrary library_{"libvips", {QAVO_VIPS_LIBRARY}};

public:
// Each member has the type of a pointer to the header's function of the same name, and is looked
// up in the library by that name.
#define QAVO_VIPS_FUNCTION(name) decltype(&::name) name = library_.function<decltype(::name)>(#name)
    QAVO_VIPS_FUNCTION(vips_version);
    QAVO_VIPS_FUNCTION(vips_init);
    QAVO_VIPS_FUNCTION(vips_cache_set_max);
    QAVO_VIPS_FUNCTION(vips_error_buffer);
    QAVO_VIPS_FUNCTION(vips_error_clear);
    QAVO_VIPS_FUNCTION(vips_foreign_find_load_buffer);
    QAVO_VIPS_FUNCTION(vips_blob_copy);
    QAVO_VIPS_FUNCTION(vips_area_unref);
    QAVO_VIPS_FUNCTION(vips_call);
    QAVO_VIPS_FUNCTION(vips_image_get_page_height);
    QAVO_VIPS_FUNCTION(vips_image_write_to_buffer);
    QAVO_VIPS_FUNCTION(vips_image_get_typeof);
    QAVO_VIPS_FUNCTION(vips_image_get_int);
    QAVO_VIPS_FUNCTION(vips_avg);
    QAVO_VIPS_FUNCTION(vips_crop);
    QAVO_VIPS_FUNCTION(vips_array_double_newv);
    QAVO_VIPS_FUNCTION(vips_flatten);
    QAVO_VIPS_FUNCTION(vips_cast_uchar);
    QAVO_VIPS_FUNCTION(vips_image_write_to_memory);
#undef QAVO_VIPS_FUNCTION
};

// A function-local static is built on the first call, once, even with several threads. If
// construction throws, the next call tries again.
const Vips& vips() {
    static const Vips library;
    return library;
}

using ImagePtr = qavo::support::gobject::GObjectPtr<VipsImage>;

// Takes and clears libvips' error text, so later messages do not repeat it. Trailing line feeds
// and blanks are trimmed.
std::string vips_message() {
    std::string m = vips().vips_error_buffer();
    vips().vips_error_clear();
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

// A case-insensitive substring match in table order. For example, "jpegload_buffer" contains
// "jpeg" and gives "JPEG". A loader matching no key gives "".
std::string format_of_loader(const std::string& loader) {
    static const std::pair<const char*, const char*> names[] = {
        {"png", "PNG"}, {"jpeg", "JPEG"}, {"gif", "GIF"}, {"webp", "WEBP"}, {"tiff", "TIFF"},
        {"heif", "HEIF"}, {"jp2k", "JPEG2000"}, {"svg", "SVG"}, {"pdf", "PDF"}, {"jxl", "JXL"}};
    const std::string lower = qavo::support::text::ascii_lower(loader);
    for (auto [key, name] : names)
        if (lower.find(key) != std::string::npos) return name;
    return "";
}

/// The frames of a GIF, counted by walking its blocks (libvips stops counting at 4,097).
int gif_frame_count(std::string_view d) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    // 13 bytes is the 6-byte signature plus the 7-byte screen descriptor. The high bit of byte 10
    // marks a global colour table of 3 * 2^(n+1) bytes, where n is the low three bits. Example: n
    // = 7 gives 768 bytes.
    size_t pos = 13;
    if (d.size() < pos) return 0;
    if (p[10] & 0x80) pos += 3u * (2u << (p[10] & 7));
    // Sub-blocks are a length byte followed by that many bytes, ending with a zero byte. The
    // increment steps past the zero byte.
    auto skip_sub_blocks = [&] {
        while (pos < d.size() && p[pos] != 0) pos += 1 + p[pos];
        ++pos;
    };
    int frames = 0;
    while (pos < d.size()) {
        const unsigned char kind = p[pos++];
        if (kind == 0x21) {
            ++pos;  // the extension's label
            skip_sub_blocks();
        } else if (kind == 0x2C) {
            // The image descriptor that follows 0x2C is 9 bytes, with its own packed byte at
            // offset 8 marking a local colour table.
            if (pos + 9 > d.size()) break;
            const unsigned char packed = p[pos + 8];
            pos += 9;
            if (packed & 0x80) pos += 3u * (2u << (packed & 7));
            ++pos;  // the LZW code size
            skip_sub_blocks();
            // A frame is counted only when its data sub-blocks end within the bytes.
            if (pos <= d.size()) ++frames;
        } else {
            break;  // the trailer, or bytes that are no block
        }
    }
    return frames;
}

/// The bytes libvips reads for a picture: an icon's chosen entry, else the bytes themselves.
std::string decodable_bytes(std::string_view data) {
    // Icons and cursors are identified from their own bytes. Only the entry chosen from them is
    // handed to libvips.
    const std::string format = qavo_vodoziv::utils::image_format_of(data);
    if (format != "ICO" && format != "CUR") return std::string(data);
    return icon_picture_bytes(data);
}

std::string loader_for(std::string_view data) {
    // Null when no loader recognises the bytes. The error text is then cleared so that it does not
    // appear in a later message.
    const char* loader = vips().vips_foreign_find_load_buffer(data.data(), data.size());
    if (loader == nullptr) {
        vips().vips_error_clear();
        throw qavo_vodoziv::utils::UnidentifiedImageError("cannot identify image file");
    }
    return loader;
}

/// Frame `page` (all frames when -1), header read, pixels decoded on demand.
ImagePtr open(std::string_view original, int page, int n) {
    // bytes owns the possibly rewritten input. The view and the blob copy below are both made from
    // it.
    const std::string bytes = decodable_bytes(original);
    std::string_view data(bytes);
    std::string loader = loader_for(data);
    VipsImage* out = nullptr;
    int rc = 0;
    const std::string lower = qavo::support::text::ascii_lower(loader);
    bool paged = false;
    // Loaders whose names contain one of these keys are passed page and n. All other loaders are
    // called without them.
    for (const char* key : {"gif", "webp", "tiff", "heif", "magick"}) paged = paged || lower.find(key) != std::string::npos;
    // The unique_ptr drops this function's reference to the blob on every exit, including throws.
    VipsBlob* blob = vips().vips_blob_copy(data.data(), data.size());
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob_owner(blob, [](VipsBlob* b) { vips().vips_area_unref(VIPS_AREA(b)); });
    // The caller's page -1 becomes page 0, with the caller's n (-1 for all frames). Failing on
    // errors makes damaged data throw rather than yield a partial picture.
    if (paged)
        rc = vips().vips_call(loader.c_str(), blob, &out, "page", std::max(page, 0), "n", n, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    else
        rc = vips().vips_call(loader.c_str(), blob, &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    // The error text from libvips is taken and cleared as part of the message.
    if (rc != 0 || out == nullptr) throw qavo::support::OSError("cannot read image: " + vips_message());
    return ImagePtr(out);
}

// Multi-frame images are loaded as one tall strip of stacked frames. The page height is one
// frame's height, and when it is not positive the whole image height is used.
int page_height(VipsImage* im) {
    int h = vips().vips_image_get_page_height(im);
    return h > 0 ? h : im->Ysize;
}

// The suffix picks libvips' saver. Any format other than these four is written as PNG.
std::string save(VipsImage* im, const std::string& format) {
    std::string suffix = format == "JPEG" ? ".jpg" : format == "GIF" ? ".gif" : format == "TIFF" ? ".tif"
                       : format == "WEBP" ? ".webp" : ".png";
    void* buf = nullptr;
    size_t len = 0;
    if (vips().vips_image_write_to_buffer(im, suffix.c_str(), &buf, &len, nullptr) != 0)
        throw qavo::support::OSError("cannot write image as " + format + ": " + vips_message());
    std::string out(static_cast<const char*>(buf), len);
    // The buffer libvips allocated is copied, then freed with g_free.
    g_free(buf);
    return out;
}

}  // namespace

namespace {

[[noreturn]] void throw_bomb(std::uint64_t pixels, long long limit) {
    throw DecompressionBombError("Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " +
                                 std::to_string(limit) +
                                 " pixels, could be decompression bomb DOS attack. (limit max_pixels=" +
                                 std::to_string(limit) +
                                 "; pass a larger max_pixels, or raise the default with set_media_limits, to allow it)");
}

// Without an argument, the shared default limit applies.
long long pixel_limit(std::optional<long long> max_pixels) {
    return max_pixels.value_or(qavo_vodoziv::utils::default_media_limits().max_pixels);
}

}  // namespace

// Animated PNGs are measured from their chunks without libvips. Everything else is opened at its
// first page only. Either way, a pixel count over the limit throws.
PictureInfo probe_picture(std::string_view data, std::optional<long long> max_pixels) {
    const long long limit = pixel_limit(max_pixels);
    PictureInfo info;
    const ApngInfo apng = apng_info(data);
    if (apng.animated) {
        info.format = "PNG";
        info.width = apng.width;
        info.height = apng.height;
        info.frames = apng.frames;
    } else {
        std::string loader = loader_for(decodable_bytes(data));
        // The format is taken from the bytes first. The loader's name is only a fallback.
        info.format = qavo_vodoziv::utils::image_format_of(data);
        if (info.format.empty()) info.format = format_of_loader(loader);
        ImagePtr im = open(data, 0, 1);
        info.width = im->Xsize;
        info.height = page_height(im.get());
        // Only animations and multi-page documents have frames; the levels of a JPEG 2000
        // or the pages of other formats are not frames to the reader.
        int pages = 1;
        const bool paged = info.format == "GIF" || info.format == "TIFF" || info.format == "WEBP";
        // The page count is only read for these three formats, and only when it is present.
        if (paged && vips().vips_image_get_typeof(im.get(), VIPS_META_N_PAGES) &&
            vips().vips_image_get_int(im.get(), VIPS_META_N_PAGES, &pages) == 0)
            info.frames = std::max(1, pages);
        // The GIF decoder reads at most 4,097 frames; a longer animation is counted here, so
        // that the frame limit sees its real length and no frame is dropped unsaid.
        if (info.format == "GIF") {
            const int counted = gif_frame_count(data);
            if (counted > info.frames) {
                info.frames = counted;
                // The truncated flag makes encode_frames refuse such an animation rather than save
                // fewer frames.
                if (counted > kMaxDecodedGifFrames)
                    info.truncated = true;
            }
        }
    }
    // Computed in 64 bits. Example: 20000 x 10000 = 200,000,000 pixels, which throws whenever the
    // limit is below that.
    const std::uint64_t pixels = std::uint64_t(info.width) * std::uint64_t(info.height);
    if (pixels > static_cast<std::uint64_t>(limit)) throw_bomb(pixels, limit);
    return info;
}

// For a PNG, or an icon's PNG entry, the size is read from IHDR bytes 16..23 without decoding.
// Other pictures go through probe_picture. Only a picture over the limit makes this function
// throw; every other error is swallowed.
void check_pixel_limit(std::string_view data, std::optional<long long> max_pixels) {
    const long long limit = pixel_limit(max_pixels);
    std::string inner;
    try {
        // A picture whose icon entry cannot be read is not this check's concern, so it returns
        // quietly.
        inner = decodable_bytes(data);
    } catch (const std::exception&) {
        return;
    }
    std::string_view view(inner);
    if (view.size() >= 24 && view.substr(0, 8) == qavo_vodoziv::utils::PNG_SIGNATURE) {
        const std::uint64_t pixels =
            std::uint64_t(qavo::support::load_be32(view.data() + 16)) * qavo::support::load_be32(view.data() + 20);
        if (pixels > static_cast<std::uint64_t>(limit)) throw_bomb(pixels, limit);
        return;
    }
    try {
        probe_picture(data, limit);
    } catch (const DecompressionBombError&) {
        throw;
    } catch (const std::exception&) {
    }
}

// Decodes every pixel of every frame and discards the result, so that damaged data shows up as an
// exception.
void decode_picture(std::string_view data) {
    if (apng_info(data).animated) {
        apng_frames(data);
        return;
    }
    ImagePtr im = open(data, 0, -1);
    double avg = 0;
    // libvips computes pixels only when they are asked for. Averaging asks for all of them.
    if (vips().vips_avg(im.get(), &avg, nullptr) != 0) throw qavo::support::OSError("image file is truncated or broken: " + vips_message());
}

// info must come from probe_picture of the same data. info.frames sets how many frames are
// written, and info.format sets the format they are written in.
std::vector<std::string> encode_frames(std::string_view data, const PictureInfo& info) {
    if (apng_info(data).animated) return apng_frames(data);
    const std::string format = info.format.empty() ? "PNG" : info.format;
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(info.frames));
    if (format == "TIFF") {
        // Pages of a TIFF may differ in size; each is reached directly through its directory.
        for (int i = 0; i < info.frames; ++i) {
            // A TIFF page is opened on its own and saved at its own size.
            ImagePtr page = open(data, i, 1);
            out.push_back(save(page.get(), format));
        }
        return out;
    }
    // A GIF with more frames than its decoder reads is refused before decoding.
    if (info.truncated)
        throw qavo::support::OSError("the animation has " + std::to_string(info.frames) + " frames, more than the " +
                                     std::to_string(kMaxDecodedGifFrames) + " its decoder reads");
    // Frames of an animation share one canvas: decoded once, front to back, and cut apart.
    ImagePtr all = open(data, 0, -1);
    // All frames share this height. Frame i is the strip starting at row i * height.
    const int height = page_height(all.get());
    for (int i = 0; i < info.frames; ++i) {
        VipsImage* frame = nullptr;
        // Example: with height 50, frame 2 covers rows 100..149.
        if (vips().vips_crop(all.get(), &frame, 0, i * height, all->Xsize, height, nullptr) != 0)
            throw qavo::support::OSError("cannot read frame " + std::to_string(i) + ": " + vips_message());
        // Owned at once, so the crop is released even when save throws.
        ImagePtr owned(frame);
        out.push_back(save(owned.get(), format));
    }
    return out;
}

std::string convert_picture(std::string_view data, const std::string& format) {
    // Called for its pixel-limit check: a picture over the default limit throws here before
    // anything is decoded.
    PictureInfo info = probe_picture(data);
    (void)info;
    ImagePtr im = open(data, 0, 1);
    // With 4 bands, alpha is flattened onto white, leaving 3 bands.
    if (im->Bands == 4) {
        VipsImage* flat = nullptr;
        // A one-element background of 255 serves as white.
        VipsArrayDouble* white = vips().vips_array_double_newv(1, 255.0);
        int rc = vips().vips_flatten(im.get(), &flat, "background", white, nullptr);
        vips().vips_area_unref(VIPS_AREA(white));
        if (rc != 0) throw qavo::support::OSError("cannot flatten image: " + vips_message());
        im.reset(flat);
    } else if (im->Bands == 2 && format == "JPEG") {
        // Two bands (grey with alpha) are refused for JPEG. Other formats save them as they are.
        throw qavo::support::OSError("cannot write mode LA as JPEG");
    }
    return save(im.get(), format);
}

std::vector<std::uint8_t> gray_pixels(std::string_view data) {
    probe_picture(data);
    ImagePtr im = open(data, 0, 1);
    VipsImage* tmp = nullptr;
    // Non-8-bit pixels are cast with shift, so 16-bit values are scaled down to 8 bits rather than
    // clipped.
    if (im->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips().vips_cast_uchar(im.get(), &tmp, "shift", TRUE, nullptr) != 0) throw qavo::support::OSError(vips_message());
        im.reset(tmp);
    }
    size_t size = 0;
    // Writes the whole image to one buffer of Xsize * Ysize * Bands bytes, with bands interleaved
    // per pixel.
    void* mem = vips().vips_image_write_to_memory(im.get(), &size);
    if (mem == nullptr) throw qavo::support::OSError("cannot decode image: " + vips_message());
    std::unique_ptr<void, decltype(&g_free)> owner(mem, g_free);
    const auto* p = static_cast<const std::uint8_t*>(mem);
    const size_t bands = static_cast<size_t>(im->Bands);
    const size_t n = static_cast<size_t>(im->Xsize) * static_cast<size_t>(im->Ysize);
    std::vector<std::uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        const std::uint8_t* px = p + i * bands;
        // The weights sum to 65536 (about 0.299, 0.587 and 0.114 in 16-bit fixed point), and
        // 0x8000 rounds the result. Example: 255, 255, 255 gives 255. With one or two bands, the
        // first band is the grey value and any alpha is ignored.
        if (bands >= 3)
            out[i] = static_cast<std::uint8_t>((px[0] * 19595u + px[1] * 38470u + px[2] * 7471u + 0x8000u) >> 16);
        else
            out[i] = px[0];
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::image
