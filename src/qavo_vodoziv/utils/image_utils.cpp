// Image byte preparation: identification, a real decode (libpng, libjpeg) and zTXt stripping.
#include "qavo_vodoziv/utils/image_utils.hpp"

#include <png.h>
#include <zlib.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "support/core/byte_order.hpp"

namespace qavo_vodoziv::utils {
namespace {

using qavo::support::load_be32;

constexpr char kUnidentified[] = "cannot identify image file";

bool starts_with(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

enum class TextInflate { Ok, TooLarge };

/// What the reader makes of a zTXt chunk's compressed text: a stream that does not inflate is
/// read as empty text, one that inflates to more than `limit` bytes before its input is used
/// up is refused.
TextInflate inflate_text(const unsigned char* data, size_t size, size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return TextInflate::Ok;
    std::vector<unsigned char> buf(1 << 16);
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = static_cast<uInt>(size);
    size_t total = 0;
    TextInflate result = TextInflate::Ok;
    for (int rc = Z_OK; rc == Z_OK;) {
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        total += buf.size() - zs.avail_out;
        if (total >= limit && rc == Z_OK && zs.avail_in > 0) {
            result = TextInflate::TooLarge;
            break;
        }
        if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    return result;
}

/// The header part of a PNG as a strict reader checks it while identifying the file: whole
/// chunks with correct CRCs up to the first IDAT, IHDR first, and readable zTXt chunks there.
void check_png_structure(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t pos = 8;
    bool first = true;
    while (true) {
        if (pos + 8 > data.size()) throw UnidentifiedImageError(kUnidentified);
        std::uint32_t len = load_be32(p + pos);
        std::string_view type = data.substr(pos + 4, 4);
        // Identification stops where the pixel data begins: a file cut inside it is identified,
        // and its decoding then reports the truncation.
        if (type == "IDAT" && !first) return;
        if (pos + 12 + std::uint64_t(len) > data.size()) throw UnidentifiedImageError(kUnidentified);
        const unsigned char* body = p + pos + 8;
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(crc32(0L, p + pos + 4, 4), body, len));
        if (crc != load_be32(body + len)) throw UnidentifiedImageError(kUnidentified);
        if (first && (type != "IHDR" || len != 13)) throw UnidentifiedImageError(kUnidentified);
        first = false;
        if (type == "IDAT") return;
        if (type == "IEND") throw UnidentifiedImageError(kUnidentified);
        if (type == "zTXt") {
            const void* nul = std::memchr(body, 0, len);
            size_t at = nul ? static_cast<const unsigned char*>(nul) - body + 1 : len;
            if (at < len) {
                if (body[at] != 0) throw UnidentifiedImageError(kUnidentified);  // unknown compression method
                // Damaged compressed text is read as empty; text of more than 1 MB is refused.
                if (inflate_text(body + at + 1, len - at - 1, 1u << 20) == TextInflate::TooLarge)
                    throw qavo::support::ValueError("Decompressed Data Too Large");
            }
        }
        pos += 12 + len;
    }
}

void decode_png(std::string_view data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        throw UnidentifiedImageError(kUnidentified);
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        // Pillow's texts: a file that ends before its last chunk is truncated, anything else broken.
        if (data.find("IEND") == std::string_view::npos) throw qavo::support::OSError("image file is truncated");
        throw qavo::support::OSError("broken data stream when reading image file");
    }
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

/// The data ran out before the picture did: libjpeg would fill the rest with gray and carry
/// on, the image reader refuses the file as truncated.
void jpeg_warn(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        err->truncated = true;
        (*cinfo->err->format_message)(cinfo, err->message);
        std::longjmp(err->jump, 1);
    }
}

/// 0 on success, 1 when the header cannot be read, 2 when the pixel data cannot, 3 when the data
/// ends before the picture. Plain C state
/// only between setjmp and longjmp.
int decode_jpeg_c(const unsigned char* data, size_t size, char* message) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_warn;
    err.message[0] = 0;
    err.truncated = false;
    volatile int stage = 1;
    unsigned char* volatile row = nullptr;
    if (setjmp(err.jump)) {
        std::strcpy(message, err.message);
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        return err.truncated && stage == 2 ? 3 : stage;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    stage = 2;
    jpeg_start_decompress(&cinfo);
    row = static_cast<unsigned char*>(std::malloc(size_t(cinfo.output_width) * cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    return 0;
}

void decode_jpeg(std::string_view data) {
    char message[JMSG_LENGTH_MAX] = {0};
    int rc = decode_jpeg_c(reinterpret_cast<const unsigned char*>(data.data()), data.size(), message);
    if (rc == 1) throw UnidentifiedImageError(kUnidentified);
    if (rc == 2) throw qavo::support::OSError(std::string("image file is truncated or broken (") + message + ")");
    if (rc == 3) throw qavo::support::OSError("image file is truncated");
}

}  // namespace

std::string image_format_of(std::string_view d) {
    auto u = [&](size_t i) { return i < d.size() ? static_cast<unsigned char>(d[i]) : 0u; };
    if (starts_with(d, PNG_SIGNATURE)) return "PNG";
    if (starts_with(d, "\xFF\xD8\xFF")) return "JPEG";
    if (starts_with(d, "GIF87a") || starts_with(d, "GIF89a")) return "GIF";
    if (starts_with(d, "BM")) return "BMP";
    if (starts_with(d, std::string_view("II*\0", 4)) || starts_with(d, std::string_view("MM\0*", 4)) ||
        starts_with(d, std::string_view("II+\0", 4)) || starts_with(d, std::string_view("MM\0+", 4)))
        return "TIFF";
    if (starts_with(d, "RIFF") && d.size() >= 12 && d.substr(8, 4) == "WEBP") return "WEBP";
    // Icons and cursors: the signature and at least one directory entry (an uncompressed TGA
    // also begins 00 00 02 00, with no entries).
    const unsigned entries = u(4) | u(5) << 8;
    if (entries > 0 && d.size() >= 6 + 16 * size_t(entries)) {
        if (starts_with(d, std::string_view("\0\0\1\0", 4))) return "ICO";
        if (starts_with(d, std::string_view("\0\0\2\0", 4))) return "CUR";
    }
    if (starts_with(d, "\xFF\x4F\xFF\x51") || starts_with(d, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)))
        return "JPEG2000";
    if (starts_with(d, "DDS ")) return "DDS";
    if (u(0) == 0x01 && u(1) == 0xDA) return "SGI";
    if (is_netpbm_header(d, false)) return "PPM";
    // PCX: manufacturer 10, a known version, 1, 2, 4 or 8 bits per plane, a sane box.
    if (d.size() >= 128 && u(0) == 10 && (u(1) == 0 || u(1) == 2 || u(1) == 3 || u(1) == 5) && u(2) <= 1 &&
        (u(3) == 1 || u(3) == 2 || u(3) == 4 || u(3) == 8)) {
        const unsigned x0 = u(4) | u(5) << 8, y0 = u(6) | u(7) << 8, x1 = u(8) | u(9) << 8, y1 = u(10) | u(11) << 8;
        if (x1 >= x0 && y1 >= y0) return "PCX";
    }
    // TGA has no signature: a header whose colour map kind, picture kind, depth and size are
    // all possible, as the reader tests them.
    if (d.size() >= 18) {
        const unsigned map_type = u(1), kind = u(2), depth = u(16);
        const unsigned w = u(12) | u(13) << 8, h = u(14) | u(15) << 8;
        const bool kind_ok = kind == 1 || kind == 2 || kind == 3 || kind == 9 || kind == 10 || kind == 11;
        if (map_type <= 1 && kind_ok && w > 0 && h > 0 &&
            (depth == 1 || depth == 8 || depth == 16 || depth == 24 || depth == 32))
            return "TGA";
    }
    return "";
}

bool is_netpbm_header(std::string_view d, bool whole) {
    if (d.size() < 3 || d[0] != 'P' || d[1] < '1' || d[1] > '6') return false;
    const bool has_maximum = d[1] != '1' && d[1] != '4';
    size_t i = 2;
    // White space, with comments running to the end of their line; false at the end of `d`.
    auto skip_space = [&] {
        const size_t from = i;
        while (i < d.size()) {
            const char c = d[i];
            if (c == '#') {
                while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++i;
            } else {
                break;
            }
        }
        return i > from;
    };
    // A decimal number from 1 to `most`; nullopt at the end of `d`.
    auto number = [&](unsigned long most) -> std::optional<bool> {
        const size_t from = i;
        unsigned long value = 0;
        while (i < d.size() && d[i] >= '0' && d[i] <= '9') {
            value = value * 10 + static_cast<unsigned long>(d[i] - '0');
            if (value > most) return false;
            ++i;
        }
        if (i == d.size()) return std::nullopt;
        return i > from && value > 0;
    };
    const int fields = has_maximum ? 3 : 2;
    for (int field = 0; field < fields; ++field) {
        const bool spaced = skip_space();
        if (i == d.size()) return !whole;
        if (!spaced) return false;
        const std::optional<bool> ok = number(field == 2 ? 65535ul : 0xFFFFFFFFul);
        if (!ok) return !whole;
        if (!*ok) return false;
    }
    // The header ends with one white-space character (the raster may follow at once).
    if (i == d.size()) return !whole;
    const char c = d[i];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#';
}

bool image_header_holds(std::string_view mime, std::string_view d, bool whole) {
    auto u = [&](size_t i) { return i < d.size() ? static_cast<unsigned char>(d[i]) : 0u; };
    if (mime.substr(0, 17) == "image/x-portable-") return is_netpbm_header(d, whole);
    if (mime == "image/gif") {
        // The screen descriptor, the global colour table when it has one, then a block: an
        // extension, an image or the trailer.
        if (!starts_with(d, "GIF87a") && !starts_with(d, "GIF89a")) return false;
        const size_t next = 13 + ((u(10) & 0x80) != 0 ? 3 * (size_t{2} << (u(10) & 7)) : 0);
        if (next >= d.size()) return !whole;
        return u(next) == 0x21 || u(next) == 0x2C || u(next) == 0x3B;
    }
    if (mime == "image/vnd.adobe.photoshop") {
        // Version 1 (or 2 for large documents), then six reserved zero bytes.
        if (d.size() < 12) return !whole && starts_with(d, "8BPS");
        return starts_with(d, "8BPS") && u(4) == 0 && (u(5) == 1 || u(5) == 2) &&
               d.substr(6, 6) == std::string_view("\0\0\0\0\0\0", 6);
    }
    if (mime == "image/x-xcf") {
        // "gimp xcf file" or "gimp xcf v" and three digits, ended by a zero byte.
        if (starts_with(d, std::string_view("gimp xcf file\0", 14))) return true;
        if (d.size() < 14) return !whole && starts_with(d, "gimp xcf ");
        return starts_with(d, "gimp xcf v") && std::isdigit(u(10)) && std::isdigit(u(11)) && std::isdigit(u(12)) &&
               u(13) == 0;
    }
    if (mime == "image/fits") {
        // The first 80-column card: "SIMPLE  =", blanks, and the value T or F in column 30.
        if (d.size() < 30) return !whole && starts_with(d, "SIMPLE  =");
        if (!starts_with(d, "SIMPLE  =")) return false;
        for (size_t i = 9; i < 29; ++i)
            if (d[i] != ' ') return false;
        return d[29] == 'T' || d[29] == 'F';
    }
    if (mime == "image/x-xfig") {
        // "#FIG" and a version: "#FIG 3.2".
        if (d.size() < 8) return !whole && starts_with(d, "#FIG");
        return starts_with(d, "#FIG ") && std::isdigit(u(5)) && u(6) == '.' && std::isdigit(u(7));
    }
    return true;
}

void open_and_load_image(std::string_view data) {
    if (starts_with(data, PNG_SIGNATURE)) {
        check_png_structure(data);
        decode_png(data);
        return;
    }
    if (starts_with(data, "\xFF\xD8\xFF")) {
        decode_jpeg(data);
        return;
    }
    if (!image_format_of(data).empty()) return;
    throw UnidentifiedImageError(kUnidentified);
}

std::string prepare_image_bytes_for_pil(const std::string& image_bytes, bool* stripped) {
    if (stripped) *stripped = false;
    try {
        open_and_load_image(image_bytes);
        return image_bytes;
    } catch (const UnidentifiedImageError&) {
        if (!starts_with(image_bytes, PNG_SIGNATURE)) throw;
        auto [without, count] = _strip_png_ztxt_chunks(image_bytes);
        if (count == 0) throw;
        open_and_load_image(without);
        if (stripped) *stripped = true;
        return without;
    }
}

std::pair<std::string, int> _strip_png_ztxt_chunks(std::string_view in) {
    std::string out = PNG_SIGNATURE;
    out.reserve(in.size());
    int removed = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t pos = 8;
    while (pos + 12 <= in.size()) {
        std::uint64_t end = pos + 8 + std::uint64_t(load_be32(p + pos)) + 4;
        std::string_view type = in.substr(pos + 4, 4);
        if (end > in.size()) {
            out.append(in.substr(pos));
            break;
        }
        if (type == "zTXt") ++removed;
        else out.append(in.substr(pos, end - pos));
        pos = static_cast<size_t>(end);
        if (type == "IEND") {
            out.append(in.substr(pos));
            break;
        }
    }
    return {std::move(out), removed};
}

}  // namespace qavo_vodoziv::utils
