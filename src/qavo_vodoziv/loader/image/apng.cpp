// Animated PNG frames (see apng.hpp).
#include "qavo_vodoziv/loader/image/apng.hpp"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qavo_vodoziv/utils/png_writer.hpp"
#include "support/core/byte_order.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::image {

namespace {

using qavo::support::append_be32;
using qavo::support::load_be32;

// The eight bytes every PNG begins with. apng_info compares the start of its input with them, and
// decode_rgba puts them in front of each rebuilt single-frame file.
const std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

// Both fields are views into the bytes passed to chunks_of, so a Chunk is only usable while those
// bytes live.
struct Chunk {
    std::string_view type;
    std::string_view data;
};

/// The chunks of a PNG, in order; a chunk that runs past the end ends the list.
std::vector<Chunk> chunks_of(std::string_view png) {
    std::vector<Chunk> out;
    // Chunks start after the 8-byte signature. Each is 4 length bytes, 4 type bytes, the data and
    // a 4-byte CRC, which is where the 12 bytes beyond the data come from. The CRC is skipped, not
    // checked.
    for (size_t pos = 8; pos + 12 <= png.size();) {
        // Held in 64 bits so that pos + 12 + len on the next line cannot wrap, even for a length
        // near 2^32.
        const std::uint64_t len = load_be32(png.data() + pos);
        if (pos + 12 + len > png.size()) break;
        out.push_back({png.substr(pos + 4, 4), png.substr(pos + 8, static_cast<size_t>(len))});
        pos += 12 + static_cast<size_t>(len);
        // Anything after IEND is ignored.
        if (out.back().type == "IEND") break;
    }
    return out;
}

// The fcTL fields compositing needs. As apng_frames applies them, dispose 1 clears the frame's
// area after it is shown, and dispose 2 restores what the canvas held before it. Any other dispose
// value leaves the canvas as drawn. Blend 0 copies the frame's pixels, and any other blend value
// mixes them over the canvas.
struct FrameControl {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    int dispose = 0, blend = 0;
};

// The layout read here: a sequence number at 0 (skipped), width at 4, height at 8, x at 12, y at
// 16, a delay at 20..23 (skipped), dispose at 24 and blend at 25, which makes 26 bytes.
FrameControl read_fctl(std::string_view d) {
    if (d.size() < 26) throw qavo::support::OSError("APNG frame control chunk is too short");
    FrameControl f;
    f.width = load_be32(d.data() + 4);
    f.height = load_be32(d.data() + 8);
    f.x = load_be32(d.data() + 12);
    f.y = load_be32(d.data() + 16);
    f.dispose = static_cast<unsigned char>(d[24]);
    f.blend = static_cast<unsigned char>(d[25]);
    return f;
}

// For a default image that is not part of the animation, apng_frames fills control with the full
// image size at offset 0, with dispose and blend 0.
struct Frame {
    FrameControl control;
    std::string data;  // the zlib stream of its rows
};

/// One frame's rows decoded to RGBA through a PNG made of the frame's own size and data.
std::vector<unsigned char> decode_rgba(std::string_view ihdr, const std::vector<Chunk>& extra, const Frame& f) {
    // The image's IHDR is copied with its first eight bytes (width and height) replaced by the
    // frame's, so bit depth and colour type stay those of the image. For example, a 10x5 frame of
    // a 100x50 image gets a header whose size fields read 10 and 5.
    std::string header(ihdr);
    std::string size;
    append_be32(size, f.control.width);
    append_be32(size, f.control.height);
    header.replace(0, 8, size);
    std::string png(kSignature);
    utils::append_png_chunk(png, "IHDR", header);
    // The chunks kept before the first IDAT are replayed, so that every frame decodes with the
    // same palette and colour information.
    for (const auto& c : extra) utils::append_png_chunk(png, c.type, c.data);
    // fdAT data arrives here with its sequence number already stripped, so all of a frame's data
    // reads as one ordinary IDAT stream.
    utils::append_png_chunk(png, "IDAT", f.data);
    utils::append_png_chunk(png, "IEND", "");
    // This uses the simplified libpng API. Setting PNG_FORMAT_RGBA below converts any colour type
    // to 4 bytes per pixel, so pixels holds frame width * height * 4 bytes.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw qavo::support::OSError("broken data stream when reading image file");
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng take the minimum stride from the width, which matches the
    // tightly packed buffer that the compositing loop indexes.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        throw qavo::support::OSError("broken data stream when reading image file");
    }
    return pixels;
}

// Without alpha, the fourth byte of each canvas pixel is dropped into a packed RGB copy before
// writing.
std::string encode_png(const std::vector<unsigned char>& rgba, int width, int height, bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> rows;
    const unsigned char* source = rgba.data();
    if (!alpha) {
        rows.resize(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i)
            std::memcpy(&rows[i * 3], &rgba[i * 4], 3);
        source = rows.data();
    }
    // Two passes. The first call, with a null buffer, only reports the needed size in `size`. The
    // second writes into a string of that size, and the resize trims it to the bytes actually
    // written.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, source, 0, nullptr))
        throw qavo::support::OSError("cannot write image as PNG");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, source, 0, nullptr))
        throw qavo::support::OSError("cannot write image as PNG");
    out.resize(size);
    return out;
}

}  // namespace

// The loop stops at the first IDAT, so only chunks before the image data count. Seeing an fcTL
// there means the default image is itself the first animation frame.
ApngInfo apng_info(std::string_view png) {
    ApngInfo info;
    if (png.substr(0, 8) != kSignature) return info;
    bool fctl_before_idat = false;
    int num_frames = 0;
    const std::vector<Chunk> chunks = chunks_of(png);
    for (const auto& c : chunks) {
        // Width and height are only taken when IHDR is the first chunk, and are otherwise left at
        // 0. Values are clamped to the int range.
        if (c.type == "IHDR" && c.data.size() >= 8 && &c == &chunks.front()) {
            info.width = static_cast<int>(std::min<std::uint32_t>(load_be32(c.data.data()), 0x7FFFFFFF));
            info.height = static_cast<int>(std::min<std::uint32_t>(load_be32(c.data.data() + 4), 0x7FFFFFFF));
        } else if (c.type == "acTL" && c.data.size() >= 8) {
            info.animated = true;
            // One below the largest int: the default image may count as one more frame.
            num_frames = static_cast<int>(std::min<std::uint32_t>(load_be32(c.data.data()), 0x7FFFFFFE));
        } else if (c.type == "fcTL") {
            fctl_before_idat = true;
        } else if (c.type == "IDAT") {
            break;
        }
    }
    // Example: acTL declares 3 and no fcTL precedes IDAT, so the default image is an extra frame
    // and frames = 4. With an fcTL first, frames = 3. A declared 0 still yields 1.
    if (info.animated) info.frames = std::max(1, num_frames + (fctl_before_idat ? 0 : 1));
    return info;
}

// Chunks are walked in order. Each fcTL opens a new frame, and the data of the following IDAT or
// fdAT chunks is appended to the latest frame, so a frame's data runs up to the next fcTL.
std::vector<std::string> apng_frames(std::string_view png) {
    const std::vector<Chunk> chunks = chunks_of(png);
    std::string_view ihdr;
    std::vector<Chunk> extra;  // palette, transparency and colour chunks every frame needs
    std::vector<Frame> frames;
    bool seen_idat = false, default_in_animation = false;
    Frame default_image;
    for (const auto& c : chunks) {
        if (c.type == "IHDR") {
            // The header is the first chunk and there is one: the size checked before decoding
            // is the one every frame is drawn on.
            if (&c != &chunks.front()) throw qavo::support::OSError("broken PNG file (image header out of place)");
            ihdr = c.data;
        } else if (c.type == "fcTL") {
            frames.push_back({read_fctl(c.data), {}});
            // An fcTL before any IDAT makes the default image the first animation frame. Its IDAT
            // data then goes into that frame rather than into default_image.
            if (!seen_idat) default_in_animation = true;
        } else if (c.type == "IDAT") {
            seen_idat = true;
            if (default_in_animation && !frames.empty()) frames.back().data.append(c.data);
            else default_image.data.append(c.data);
        } else if (c.type == "fdAT") {
            // The first four bytes of fdAT are a sequence number and are dropped. An fdAT that
            // comes before any fcTL is ignored.
            if (c.data.size() >= 4 && !frames.empty()) frames.back().data.append(c.data.substr(4));
        } else if (!seen_idat && c.type != "acTL" && c.type != "IEND") {
            // Only chunks before the first IDAT are kept for every frame. acTL, fcTL and IEND
            // never are.
            extra.push_back(c);
        }
    }
    // 13 bytes is the full IHDR. decode_rgba copies all of it, and the colour type is read from
    // byte 9.
    if (ihdr.size() != 13) throw qavo::support::OSError("broken PNG file (no image header)");
    const std::uint32_t raw_width = load_be32(ihdr.data()), raw_height = load_be32(ihdr.data() + 4);
    if (raw_width == 0 || raw_height == 0 || raw_width > 0x7FFFFFFF || raw_height > 0x7FFFFFFF)
        throw qavo::support::OSError("broken PNG file (bad image size)");
    const int width = static_cast<int>(raw_width), height = static_cast<int>(raw_height);
    const int colour_type = static_cast<unsigned char>(ihdr[9]);
    // Colour types 4 and 6 carry alpha. A tRNS chunk gives the other types transparency, and in
    // both cases the output stays RGBA.
    bool alpha = colour_type == 4 || colour_type == 6;
    for (const auto& c : extra) alpha = alpha || c.type == "tRNS";
    // Frames past the count the animation control chunk declares are not shown by the reader
    // (and are not decoded here).
    const ApngInfo info = apng_info(png);
    // info.frames counts a separate default image, so one is subtracted before comparing with the
    // fcTL frames. Example: with info.frames 4 and a separate default, at most 3 fcTL frames are
    // kept, and inserting the default makes 4.
    if (frames.size() > static_cast<size_t>(info.frames - (default_in_animation ? 0 : 1)))
        frames.resize(static_cast<size_t>(std::max(0, info.frames - (default_in_animation ? 0 : 1))));
    if (!default_in_animation) {
        default_image.control.width = static_cast<std::uint32_t>(width);
        default_image.control.height = static_cast<std::uint32_t>(height);
        frames.insert(frames.begin(), std::move(default_image));
    }

    // The canvas is RGBA at the full image size and starts transparent black.
    const size_t canvas_size = static_cast<size_t>(width) * height * 4;
    std::vector<unsigned char> canvas(canvas_size, 0);
    std::vector<std::string> out;
    const FrameControl* previous = nullptr;
    std::vector<unsigned char> before_previous;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const FrameControl& fc = f.control;
        // The check is done in 64 bits so that x + width cannot wrap. Every canvas index in the
        // loops below relies on this check.
        if (std::uint64_t(fc.x) + fc.width > std::uint64_t(width) || std::uint64_t(fc.y) + fc.height > std::uint64_t(height) ||
            fc.width == 0 || fc.height == 0)
            throw qavo::support::OSError("APNG frame lies outside the image");
        // The previous frame's disposal, then this frame drawn over what remains.
        if (previous != nullptr) {
            // Dispose 2 with nothing saved acts as dispose 1, clearing the previous frame's area.
            // This always happens after the first frame, because the first frame never saves the
            // canvas.
            if (previous->dispose == 1 || (previous->dispose == 2 && before_previous.empty())) {
                for (std::uint32_t y = 0; y < previous->height; ++y)
                    std::memset(&canvas[(size_t(previous->y + y) * width + previous->x) * 4], 0, size_t(previous->width) * 4);
            } else if (previous->dispose == 2) {
                canvas = before_previous;
            }
        }
        // The canvas is saved only when this frame will need it restored. The i > 0 condition
        // keeps the first frame's copy empty, which the branch above then treats as a clear.
        before_previous = fc.dispose == 2 && i > 0 ? canvas : std::vector<unsigned char>();
        const std::vector<unsigned char> rgba = decode_rgba(ihdr, extra, f);
        for (std::uint32_t y = 0; y < fc.height; ++y) {
            for (std::uint32_t x = 0; x < fc.width; ++x) {
                const unsigned char* src = &rgba[(size_t(y) * fc.width + x) * 4];
                unsigned char* dst = &canvas[(size_t(fc.y + y) * width + fc.x + x) * 4];
                // Blend 0, or a fully opaque pixel, copies the pixel. With blending, a fully
                // transparent pixel leaves the canvas unchanged.
                if (fc.blend == 0 || src[3] == 255) {
                    std::memcpy(dst, src, 4);
                } else if (src[3] != 0) {
                    // "Over" as the reader applies it: the frame pasted through its own alpha,
                    // every channel (alpha included) mixed by that alpha.
                    const unsigned a = src[3];
                    // Example: a = 128, src = 200, dst = 0 gives (25600 + 0 + 127) / 255 = 100.
                    for (int k = 0; k < 4; ++k)
                        dst[k] = static_cast<unsigned char>((src[k] * a + dst[k] * (255 - a) + 127) / 255);
                }
            }
        }
        // Each output is the whole canvas after this frame is drawn, not just the frame's area.
        out.push_back(encode_png(canvas, width, height, alpha));
        // This points into frames, which is not resized inside the loop, so the pointer stays
        // valid on the next pass.
        previous = &fc;
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::image
