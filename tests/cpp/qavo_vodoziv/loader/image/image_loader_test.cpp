// Image loader: pictures as base64 media, animations split into frames of their own format,
// the corpus pictures, files that are no decodable picture; APNG headers; the picture codec
// loaded on first use.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "media_fixtures.hpp"
#include "qavo_vodoziv/loader/image/apng.hpp"
#include "qavo_vodoziv/loader/image/image_codec.hpp"
#include "qavo_vodoziv/loader/image/image_loader.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace {

namespace fs = qavo::support::fs;
namespace media = qavo::testing::media;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::TempDir;

// A generated 32x24 PNG stored under a name with no picture extension still loads, so the loader
// goes by the bytes rather than the suffix. The result is one element of structure "image" whose
// media entry holds the file's exact bytes in base64.
TEST(ImageLoader, KeepsSingleFramesAsTheyAreAndSplitsAnimations) {
    QAVO_REQUIRE_CORPUS();
    TempDir dir;
    std::string png = media::png_bytes(32, 24);
    fs::atomic_write(dir.file("picture.dat"), png);
    qavo_vodoziv::loader::image::ImageLoader loader;
    Value out = loader.load(dir.file("picture.dat"));
    ASSERT_EQ(out.size(), 1u);
    const Value& m = out[0]["metadata"]["media"][0];
    // The element's text is only the media id in square brackets, so the text points at the media
    // entry rather than describing the picture.
    EXPECT_EQ(out[0]["text"], "[" + m["media_id"].get<std::string>() + "]");
    EXPECT_EQ(out[0]["structure"], "image");
    // The decoded content must equal the written bytes byte for byte, so a single-frame picture is
    // passed through and not re-encoded.
    EXPECT_EQ(qavo::support::ids::base64_decode(m["media_content"].get<std::string>()), png);
    // Without an original_source keyword, source is the file's base name, not the full temporary
    // path.
    EXPECT_EQ(out[0]["metadata"]["source"], "picture.dat");

    std::string gif = qavo::testing::corpus_file("media/python-pptx_sonic_animated.gif");
    // corpus_file can name a file that is absent, so this part runs only when the animated GIF is
    // really there.
    if (fs::exists(gif)) {
        Kwargs kw;
        // original_source replaces the file name as source in every frame's metadata.
        kw.set("original_source", "https://example.org/sonic.gif");
        Value frames = loader.load(gif, Value(), kw);
        ASSERT_EQ(frames.size(), 2u);
        // Each frame gets a media id of its own, so two frames never share a text.
        EXPECT_NE(frames[0]["text"], frames[1]["text"]);
        for (const auto& f : frames) {
            EXPECT_EQ(f["metadata"]["source"], "https://example.org/sonic.gif");
            // Each frame is stored as a GIF of its own; "GIF89a" is the GIF header these frames
            // must start with.
            EXPECT_EQ(qavo::support::ids::base64_decode(f["metadata"]["media"][0]["media_content"].get<std::string>()).substr(0, 6), "GIF89a");
        }
    }
}

// Pillow draws three solid 24x16 frames in different colours and saves them as animated GIF, TIFF
// and WebP, plus a one-frame TIFF. Each loaded frame must keep its source format.
TEST(ImageLoader, SplitsEveryMultiFrameFormatIntoFramesOfItsOwnFormat) {
    TempDir dir;
    qavo::testing::run_python(
        "from PIL import Image\nout = '" + dir.path() + "'\n"
        "frames = [Image.new('RGB', (24, 16), c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]\n"
        "for ext in ('gif', 'tif', 'webp'):\n"
        "    frames[0].save(out + '/anim.' + ext, save_all=True, append_images=frames[1:], duration=100)\n"
        "frames[0].save(out + '/single.tif')\n");
    qavo_vodoziv::loader::image::ImageLoader loader;
    struct Case {
        const char* name;
        std::string magic;
        size_t frames;
    } cases[] = {{"anim.gif", "GIF8", 3}, {"anim.tif", "II*", 3}, {"anim.webp", "RIFF", 3}, {"single.tif", "II*", 1}};
    for (const auto& c : cases) {
        Value out = loader.load(dir.file(c.name));
        ASSERT_EQ(out.size(), c.frames) << c.name;
        // Because the frame colours differ, distinct frames give distinct bytes. A set the size of
        // the frame count therefore proves that no frame was emitted twice.
        std::set<std::string> contents;
        for (const auto& e : out) {
            std::string bytes = qavo::support::ids::base64_decode(e["metadata"]["media"][0]["media_content"].get<std::string>());
            EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.name;
            contents.insert(bytes);
        }
        EXPECT_EQ(contents.size(), c.frames) << c.name;
    }
}

// Corpus JPEG, WebP and PNG files, including ones with EXIF or text chunks, each load as one
// element whose content is the unchanged file.
TEST(ImageLoader, LoadsTheCorpusPictures) {
    QAVO_REQUIRE_CORPUS();
    qavo_vodoziv::loader::image::ImageLoader loader;
    for (const char* name : {"media/docling_qr_bill_example.jpg", "media/docling_webp-test.webp", "media/python-docx_court-exif.jpg",
                             "media/pngsuite_ct1n0g04_tEXt.png"}) {
        std::string path = qavo::testing::corpus_file(name);
        // An empty path means the corpus lacks this file, and it is skipped.
        if (path.empty()) continue;
        Value out = loader.load(path);
        ASSERT_EQ(out.size(), 1u) << name;
        EXPECT_EQ(qavo::support::ids::base64_decode(out[0]["metadata"]["media"][0]["media_content"].get<std::string>()),
                  fs::read_file(path))
            << name;
    }
}

// Each kind of unusable input maps to its own exception type. is_image_file answers false instead
// of throwing.
TEST(ImageLoader, RejectsWhatIsNotADecodablePicture) {
    TempDir dir;
    qavo_vodoziv::loader::image::ImageLoader loader;
    fs::atomic_write(dir.file("text.png"), "hello, I am text\n");
    fs::atomic_write(dir.file("drawing.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg>");
    std::string png = media::png_bytes(40, 40);
    // The first half of a valid 40x40 PNG gives a truncated stream.
    fs::atomic_write(dir.file("cut.png"), png.substr(0, png.size() / 2));
    // A header declaring 100000 x 100000 pixels.
    std::string bomb = png;
    const unsigned char dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    // Offset 16 skips the 8-byte signature and the IHDR length and type fields, so these 8 bytes
    // overwrite the big-endian width and height.
    bomb.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
    fs::atomic_write(dir.file("bomb.png"), bomb);

    // A missing file fails as not found, before any content check.
    EXPECT_THROW(loader.load(dir.file("missing.png")), qavo::support::FileNotFoundError);
    try {
        // Text saved under a .png name gets a ValueError with this fixed message.
        loader.load(dir.file("text.png"));
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "File is not a valid image file.");
    }
    // SVG is vector markup, which the loader does not identify as a picture.
    EXPECT_THROW(loader.load(dir.file("drawing.svg")), qavo_vodoziv::utils::UnidentifiedImageError);
    // The truncated PNG is identified but fails while decoding.
    EXPECT_THROW(loader.load(dir.file("cut.png")), qavo::support::OSError);
    // The declared size alone is refused, so no canvas of that size is allocated.
    EXPECT_THROW(loader.load(dir.file("bomb.png")), qavo_vodoziv::loader::image::DecompressionBombError);
    EXPECT_FALSE(loader.is_image_file(dir.file("missing.png")));
    // A directory is not a picture, and asking about one does not throw.
    EXPECT_FALSE(loader.is_image_file(dir.path()));
}

// A file's type is detected once for the questions asked of it in a row, and anew once it
// changes: replaced by another file, or rewritten in place.
TEST(ImageLoader, AFileIsDetectedAnewOnceItChanges) {
    TempDir dir;
    qavo_vodoziv::loader::image::ImageLoader loader;
    const std::string path = dir.file("picture.png");
    fs::atomic_write(path, "hello, I am text\n");
    EXPECT_FALSE(loader.is_image_file(path));
    // Asking again about the unchanged file gives the same answer.
    EXPECT_FALSE(loader.is_image_file(path));
    // atomic_write puts a new file in place of the old one at the same path.
    fs::atomic_write(path, media::png_bytes(8, 8));
    EXPECT_TRUE(loader.is_image_file(path));
    {
        // Truncating and rewriting keeps the same file. Only its contents change, and detection
        // must still see the change.
        std::ofstream in_place(path, std::ios::binary | std::ios::trunc);
        in_place << "text again, written over the picture\n";
    }
    EXPECT_FALSE(loader.is_image_file(path));
    const std::string other = dir.file("other.png");
    fs::atomic_write(other, media::png_bytes(8, 8));
    // Asking about a second path leaves the answer for the first path untouched.
    EXPECT_TRUE(loader.is_image_file(other));
    EXPECT_FALSE(loader.is_image_file(path));
}

}  // namespace

// An animation control chunk may claim any frame count: the count is held within an int, the
// default image counted too, so a limit on frames can refuse it.
TEST(ApngInfo, FrameCountsNearTheLargestAreHeldWithinRange) {
    // Builds a PNG chunk: a big-endian length, the type, the data, and a CRC written as zero.
    auto chunk = [](const std::string& type, const std::string& data) {
        auto be = [](std::uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
        };
        return be(static_cast<std::uint32_t>(data.size())) + type + data + be(0);
    };
    const std::string signature = "\x89PNG\r\n\x1a\n";
    // IHDR data: width 16, height 16, bit depth 8, colour type 6, then compression, filter and
    // interlace all zero.
    const std::string ihdr = chunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 13));
    for (const std::uint32_t claimed : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // acTL data is the claimed frame count followed by a play count of zero.
        const std::string actl = chunk("acTL", std::string{char(claimed >> 24), char(claimed >> 16 & 0xFF),
                                                           char(claimed >> 8 & 0xFF), char(claimed & 0xFF), 0, 0, 0, 0});
        const auto info = qavo_vodoziv::loader::image::apng_info(signature + ihdr + actl + chunk("IDAT", "") + chunk("IEND", ""));
        EXPECT_TRUE(info.animated);
        // Both claims, including 0xFFFFFFFF, which would be negative as a signed int, come back as
        // 0x7FFFFFFF.
        EXPECT_EQ(info.frames, 0x7FFFFFFF) << claimed;
        EXPECT_EQ(info.width, 16);
    }
}

// The header read before decoding is the one frames are drawn on: a second header later in the
// file, or a size past an int, is a broken file and not a canvas of its size.
TEST(ApngFrames, HeadersOutOfPlaceOrTooLargeAreBrokenFiles) {
    auto be = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(static_cast<std::uint32_t>(data.size())) + type + data + be(0);
    };
    // Builds an IHDR for the given width and height with bit depth 8, colour type 6, and the last
    // three fields zero.
    auto ihdr = [&](std::uint32_t w, std::uint32_t h) { return chunk("IHDR", be(w) + be(h) + std::string("\x08\x06\0\0\0", 5)); };
    const std::string signature = "\x89PNG\r\n\x1a\n";
    const std::string actl = chunk("acTL", be(1) + be(0));
    // fcTL data: sequence 0, a 6x4 frame at offset 0,0, delay 1/1, and dispose and blend both
    // zero.
    const std::string fctl = chunk("fcTL", be(0) + be(6) + be(4) + be(0) + be(0) + std::string("\0\1\0\1\0\0", 6));
    const std::string idat = chunk("IDAT", "");
    // The first file has a valid 6x4 header, but a second IHDR with huge sizes follows the image
    // data. The second file's width 0x80000000 is one past the largest int.
    for (const std::string& png : {signature + ihdr(6, 4) + actl + fctl + idat + ihdr(0x702B0000, 0xD0600000) + chunk("IEND", ""),
                                   signature + ihdr(0x80000000, 4) + actl + fctl + idat + chunk("IEND", "")}) {
        try {
            qavo_vodoziv::loader::image::apng_frames(png);
            // Reaching this line means apng_frames returned frames instead of throwing.
            ADD_FAILURE() << "decoded";
        } catch (const qavo::support::OSError& e) {
            EXPECT_NE(std::string(e.what()).find("broken PNG file"), std::string::npos) << e.what();
        }
    }
}

namespace {

// Reads this process's memory map from /proc/self/maps and reports whether any mapped path
// contains the given text.
bool mapped(const std::string& library) {
    return qavo::support::fs::read_file("/proc/self/maps").find(library) != std::string::npos;
}

}  // namespace

TEST(PictureCodec, LibvipsIsLoadedWhenAPictureIsFirstReadNotAtStartUp) {
    // It and the libraries it needs would otherwise add to every program's start-up.
    EXPECT_FALSE(mapped("/libvips.so"));
    // probe_picture reports the size from the PNG bytes, and this first read is what maps the
    // library.
    const auto info = qavo_vodoziv::loader::image::probe_picture(media::png_bytes(32, 24));
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 24);
    EXPECT_TRUE(mapped("/libvips.so"));
}
