// Image byte preparation: identification, a real decode (libpng, libjpeg) and zTXt stripping.
#include "qavo_vodoziv/utils/image_utils.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace qavo_vodoziv::utils {
namespace {

constexpr char kUnidentified[] = "cannot identify image file";

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool starts_with(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

/// zlib-inflates `data` (at most `limit` bytes out); false when the stream is broken or too big.
bool inflate_ok(const unsigned char* data, size_t size, size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    std::vector<unsigned char> buf(1 << 16);
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = static_cast<uInt>(size);
    size_t total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        total += buf.size() - zs.avail_out;
        if (total > limit) break;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END && total <= limit;
}

/// The header part of a PNG as a strict reader checks it while identifying the file: whole
/// chunks with correct CRCs up to the first IDAT, IHDR first, and readable zTXt chunks there.
void check_png_structure(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t pos = 8;
    bool first = true;
    while (true) {
        if (pos + 8 > data.size()) throw UnidentifiedImageError(kUnidentified);
        std::uint32_t len = be32(p + pos);
        std::string_view type = data.substr(pos + 4, 4);
        // Identification stops where the pixel data begins: a file cut inside it is identified,
        // and its decoding then reports the truncation.
        if (type == "IDAT" && !first) return;
        if (pos + 12 + std::uint64_t(len) > data.size()) throw UnidentifiedImageError(kUnidentified);
        const unsigned char* body = p + pos + 8;
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(crc32(0L, p + pos + 4, 4), body, len));
        if (crc != be32(body + len)) throw UnidentifiedImageError(kUnidentified);
        if (first && (type != "IHDR" || len != 13)) throw UnidentifiedImageError(kUnidentified);
        first = false;
        if (type == "IDAT") return;
        if (type == "IEND") throw UnidentifiedImageError(kUnidentified);
        if (type == "zTXt") {
            const void* nul = std::memchr(body, 0, len);
            size_t at = nul ? static_cast<const unsigned char*>(nul) - body + 1 : len;
            if (at < len) {
                if (body[at] != 0) throw UnidentifiedImageError(kUnidentified);  // unknown compression method
                // The reader refuses text that does not inflate or inflates beyond 1 MB.
                if (!inflate_ok(body + at + 1, len - at - 1, 1u << 20)) throw UnidentifiedImageError(kUnidentified);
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
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

/// 0 on success, 1 when the header cannot be read, 2 when the pixel data cannot. Plain C state
/// only between setjmp and longjmp.
int decode_jpeg_c(const unsigned char* data, size_t size, char* message) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.message[0] = 0;
    volatile int stage = 1;
    unsigned char* volatile row = nullptr;
    if (setjmp(err.jump)) {
        std::strcpy(message, err.message);
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        return stage;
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
}

/// Other formats the reader identifies by their signature (no decoder here: taken as readable).
bool other_known_format(std::string_view d) {
    return starts_with(d, "GIF87a") || starts_with(d, "GIF89a") || starts_with(d, "BM") ||
           (starts_with(d, "RIFF") && d.size() >= 12 && d.substr(8, 4) == "WEBP") ||
           starts_with(d, std::string_view("II*\0", 4)) || starts_with(d, std::string_view("MM\0*", 4)) ||
           starts_with(d, std::string_view("\0\0\1\0", 4));
}

}  // namespace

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
    if (other_known_format(data)) return;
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
        std::uint64_t end = pos + 8 + std::uint64_t(be32(p + pos)) + 4;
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
