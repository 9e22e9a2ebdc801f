// Image media parsers: PNG repair, MIME normalisation (Inkscape for EMF) and the small and plain
// image filter.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>

#include "media_fixtures.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "qavo_vodoziv/parser/image/image_mime_normalization_parser.hpp"
#include "qavo_vodoziv/parser/image/image_plain_small_filter_parser.hpp"
#include "qavo_vodoziv/parser/image/image_png_repair_parser.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"
#include "test_support.hpp"

namespace {

using namespace qavo_vodoziv::parser::image;
namespace core = qavo::platform::qavo_core;
namespace fs = qavo::support::fs;
namespace ids = qavo::support::ids;
namespace media = qavo::testing::media;
using qavo::support::Value;
using qavo::testing::TempDir;

// The result is a complete PNG chunk: the data length as four big-endian bytes, then the type and
// data, then a big-endian CRC-32 over type and data. A spliced chunk therefore passes its
// checksum.
std::string chunk(const std::string& type, const std::string& data) {
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string body = type + data;
    auto crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    return be(static_cast<std::uint32_t>(data.size())) + body + be(crc);
}

/// The PNG with a zTXt chunk whose text does not inflate (the reader refuses to identify it).
/// A text chunk the reader refuses (an unknown compression method), or one it reads as empty
/// text (method 0, data that does not inflate).
std::string with_broken_ztxt(const std::string& png, char method = 1) {
    // The keyword "Comment" keeps its NUL terminator, making 8 bytes, and is followed by the
    // method byte. Offset 33 is the 8-byte signature plus the 25-byte IHDR chunk, so the text
    // chunk sits right after IHDR.
    std::string body = std::string("Comment\0", 8) + method + "garbage-not-zlib";
    return png.substr(0, 33) + chunk("zTXt", body) + png.substr(33);
}

/// An 8-bit gray PNG of the given pixels (one row).
std::string gray_png(const std::vector<unsigned char>& pixels, int height = 1) {
    // The first write call only reports the needed size into size. The second fills the buffer,
    // and the final resize trims it to what was written. Width is the pixel count, and the row is
    // repeated height times.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pixels.size());
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> rows;
    for (int r = 0; r < height; ++r) rows.insert(rows.end(), pixels.begin(), pixels.end());
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rows.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, rows.data(), 0, nullptr);
    out.resize(size);
    return out;
}

/// An RGBA PNG, half transparent.
std::string rgba_png() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 4;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> px(4 * 4 * 4, 0);
    // The first 8 pixels, the top two rows, are opaque red. The bottom two rows stay fully
    // transparent black.
    for (size_t i = 0; i < 8; ++i) px[i * 4] = 255, px[i * 4 + 3] = 255;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// The result is the media_content string of media entry m of element e.
std::string content_of(const Value& elements, size_t e, size_t m = 0) {
    return elements[e]["metadata"]["media"][m]["media_content"].get<std::string>();
}

TEST(ImagePngRepairParser, StripsTextChunksOnlyFromPngsTheReaderCannotIdentify) {
    core::CapturingSink sink;
    std::string good = media::png_bytes(16, 16);
    std::string broken = with_broken_ztxt(good);
    std::string damaged = good;
    damaged[30] ^= 0x55;  // IHDR no longer matches its checksum
    std::string jpeg = "\xFF\xD8\xFF\xE0 not really a jpeg";
    // A readable PNG given as a data URL must come back unchanged.
    Value data_url = media::image_media(good, "image_a");
    data_url["media_content"] = "data:image/png;base64," + data_url["media_content"].get<std::string>();
    Value broken_url = media::image_media(broken, "image_b");
    broken_url["media_content"] = "data:image/png;base64," + broken_url["media_content"].get<std::string>();
    // A URL reference is not base64 content, so it must pass through untouched.
    Value url_media{{"media_id", "u"}, {"media_type", "image"}, {"media_content", "https://example.org/x.png"}, {"media_content_type", "url"}};
    Value bad64 = media::image_media(good, "image_bad");
    bad64["media_content"] = "abc";
    // A header declaring 100000 x 100000 pixels, and a text chunk that hides it from the reader.
    std::string bomb = broken;
    // These are big-endian 100000 for width and for height. They are written over IHDR's width and
    // height fields at bytes 16 to 23.
    const unsigned char dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    bomb.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
    Value elements = Value::array({
        media::element("image", Value::array({data_url, broken_url, media::image_media(bomb, "image_bomb")})),
        media::element("table", Value::array({media::image_media(damaged, "image_c"), media::image_media(jpeg, "image_d"), url_media})),
        media::element("uncategorized", Value()),
        media::element("image", Value::array({bad64, media::image_media(broken, "image_e"),
                                              media::image_media(with_broken_ztxt(good, 0), "image_f")})),
    });
    Value out = ImagePngRepairParser().parse(elements);
    // A repaired data URL keeps its prefix and decodes to exactly the original PNG, so removing
    // the spliced chunk restores the bytes. The oversized image is left as it was, with a warning.
    EXPECT_EQ(out[0]["metadata"]["media"][0], data_url);
    std::string repaired = content_of(out, 0, 1);
    ASSERT_EQ(repaired.rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(ids::base64_decode(repaired.substr(22)), good);
    EXPECT_EQ(out[0]["metadata"]["media"][2], elements[0]["metadata"]["media"][2]);
    // The table element's media, including the damaged PNG whose repair fails, comes back as it
    // was.
    EXPECT_EQ(out[1]["metadata"]["media"], elements[1]["metadata"]["media"]);
    // An element with null media comes back with an empty media array.
    EXPECT_EQ(out[2]["metadata"]["media"], Value::array());
    // Undecodable base64 is kept as written and only warned about. The method-0 variant is left
    // alone because the reader already identifies it.
    EXPECT_EQ(content_of(out, 3, 0), "abc");
    EXPECT_EQ(ids::base64_decode(content_of(out, 3, 1)), good);
    EXPECT_EQ(out[3]["metadata"]["media"][2], elements[3]["metadata"]["media"][2]);  // readable as it is
    EXPECT_TRUE(sink.contains("Repaired PNG with id image_b"));
    EXPECT_TRUE(sink.contains("Failed to repair PNG with id image_c"));
    // Both skips must appear among this parser's warnings, each quoting the media id.
    bool skipped = false, bomb_skipped = false;
    for (const auto& m : sink.messages("ImagePngRepairParser", core::LogLevel::Warning)) {
        skipped = skipped || m.find("'image_bad'") != std::string::npos;
        bomb_skipped = bomb_skipped || (m.find("'image_bomb'") != std::string::npos && m.find("decompression bomb") != std::string::npos);
    }
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(bomb_skipped);
}

// The default target is PNG, and only image/png is accepted. A JPEG target with one extra accepted
// type yields the union of both. An SVG target is refused with a ValueError listing the two
// allowed targets.
TEST(ImageMIMENormalizationParser, ConstructionSetsTargetsAndRefusesOthers) {
    ImageMIMENormalizationParser defaults;
    EXPECT_EQ(defaults.target_format, "PNG");
    EXPECT_EQ(defaults.supported_mime_types, (std::set<std::string>{"image/png"}));
    ImageMIMENormalizationParser jpeg("image/jpeg", std::vector<std::string>{"image/svg+xml"});
    EXPECT_EQ(jpeg.target_format, "JPEG");
    EXPECT_EQ(jpeg.supported_mime_types, (std::set<std::string>{"image/svg+xml", "image/jpeg"}));
    try {
        ImageMIMENormalizationParser("image/svg+xml");
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(),
                  "target_mime_type 'image/svg+xml' is not supported. Supported target MIME types are: {'image/png', 'image/jpeg'}");
    }
}

TEST(ImageMIMENormalizationParser, ReencodesUnacceptedTypesAndKeepsWhatNothingReads) {
    QAVO_REQUIRE_CORPUS();
    core::CapturingSink sink;
    std::string gif = fs::read_file(qavo::testing::corpus_file("media/python-pptx_sonic_animated.gif"));
    std::string png = media::png_bytes(8, 8);
    std::string junk = "\x01\x02\x03 definitely not a picture \x04\x05";
    Value png_url = media::image_media(png, "p");
    png_url["media_content"] = "data:image/png;base64," + png_url["media_content"].get<std::string>();
    Value junk_url = media::image_media(junk, "j");
    junk_url["media_content"] = "data:application/octet-stream;base64," + junk_url["media_content"].get<std::string>();
    Value elements = Value::array({media::element("image", Value::array({media::image_media(gif, "g"), png_url, junk_url}))});
    // No Inkscape on the search path: the byte stream cannot be converted at all.
    std::string old_path = std::getenv("PATH");
    // With PATH emptied, no external converter can be found for the junk bytes. The test restores
    // PATH right after the parse.
    setenv("PATH", "/nonexistent", 1);
    Value out = ImageMIMENormalizationParser().parse(elements);
    setenv("PATH", old_path.c_str(), 1);
    // The GIF is re-encoded, its media id is kept, and the decoded bytes sniff as PNG. The
    // accepted PNG data URL stays byte for byte. The junk, which cannot be converted, comes back
    // as plain base64 of its bytes without its data URL prefix.
    EXPECT_EQ(qavo_vodoziv::loader::image::mime_type_of_buffer(ids::base64_decode(content_of(out, 0, 0))), "image/png");
    EXPECT_EQ(out[0]["metadata"]["media"][0]["media_id"], "g");
    EXPECT_EQ(out[0]["metadata"]["media"][1], png_url);
    EXPECT_EQ(content_of(out, 0, 2), ids::base64_encode(junk));
    EXPECT_TRUE(sink.contains("Failed to normalize image with id j"));

    // Converting the half-transparent RGBA image to JPEG must still produce bytes starting with
    // the JPEG start marker FF D8 FF.
    Value rgba = Value::array({media::element("image", Value::array({media::image_media(rgba_png(), "r")}))});
    std::string jpeg = ids::base64_decode(content_of(ImageMIMENormalizationParser("image/jpeg").parse(rgba), 0));
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
}

TEST(ImageMIMENormalizationParser, ConvertsEmfThroughInkscapeAndRefusesAnOutputThatIsNoPicture) {
    // The EMF input is made by Inkscape itself from a small SVG, with HOME pointed at the
    // temporary directory and a 60 second limit. The parser then must turn it into a PNG (bytes 1
    // to 3 of the signature) and into a JPEG.
    QAVO_REQUIRE_PREREQUISITE(!qavo::support::process::find_executable("inkscape").empty(), "Inkscape is not installed");
    TempDir dir;
    fs::atomic_write(dir.file("d.svg"),
                     "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><rect width='40' height='30' fill='#c00'/>"
                     "<circle cx='20' cy='15' r='9' fill='#00c'/></svg>");
    qavo::support::process::RunOptions o;
    o.timeout = std::chrono::seconds(60);
    o.environment = {{"HOME", dir.path()}};
    auto made = qavo::support::process::run({"inkscape", dir.file("d.svg"), "--export-type=emf", "--export-filename", dir.file("d.emf")}, o);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    std::string emf = fs::read_file(dir.file("d.emf"));
    Value elements = Value::array({media::element("image", Value::array({media::image_media(emf, "e")}))});
    std::string png = ids::base64_decode(content_of(ImageMIMENormalizationParser().parse(elements), 0));
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(ids::base64_decode(content_of(ImageMIMENormalizationParser("image/jpeg").parse(elements), 0)).substr(0, 3), "\xFF\xD8\xFF");

    // A converter that succeeds but writes an empty file must not replace the image.
    fs::create_folder(dir.file("bin"));
    fs::atomic_write(dir.file("bin/inkscape"), "#!/bin/sh\nfor a; do out=\"$a\"; done\n: > \"$out\"\nexit 0\n");
    qavo::support::process::run({"chmod", "+x", dir.file("bin/inkscape")});
    std::string old_path = std::getenv("PATH");
    setenv("PATH", (dir.file("bin") + ":" + old_path).c_str(), 1);
    core::CapturingSink sink;
    Value kept = ImageMIMENormalizationParser().parse(elements);
    setenv("PATH", old_path.c_str(), 1);
    // The empty output is refused, so the original EMF bytes stay and a failure is logged.
    EXPECT_EQ(ids::base64_decode(content_of(kept, 0)), emf);
    EXPECT_TRUE(sink.contains("Failed to normalize image with id e"));
}

// Coordinates are attached only when given, so a null leaves the element with media alone.
Value image_element(Value media, Value coordinates) {
    Value e = media::element("image", std::move(media));
    if (!coordinates.is_null()) e["metadata"]["coordinates"] = std::move(coordinates);
    return e;
}

TEST(ImagePlainSmallFilterParser, DropsPlainAndSmallImagesOnly) {
    Value rich = Value::array({media::image_media(media::png_bytes(16, 16))});
    Value flat = Value::array({media::image_media(media::png_bytes(16, 16, true))});
    Value unreadable = Value::array({media::image_media("not a picture")});
    // Each case pairs an element with whether the filter keeps it. Missing or empty media is kept,
    // and one plain image among rich ones drops the whole element. Where the image cannot be read,
    // the coordinates decide: 13 and 13.9 drop the element and 14 keeps it. Two gray pixels 0 and
    // 25 are dropped, while 0 and 26 are kept. A table element is kept even with a plain image.
    struct Case {
        Value element;
        bool kept;
    } cases[] = {
        {image_element(Value(), Value()), true},
        {image_element(Value::array(), Value()), true},
        {image_element(rich, Value()), true},
        {image_element(flat, Value()), false},
        {image_element(Value::array({flat[0], rich[0]}), Value()), false},
        {image_element(unreadable, Value::array({0, 10, 10, 0})), true},
        {image_element(unreadable, Value::array({0, 3, 10, 0})), false},
        {image_element(Value(), Value::array({10, 13, 20, 0})), false},
        {image_element(Value(), Value::array({10, 14, 20, 0})), true},
        {image_element(Value(), Value::array({14, 10, 0, 20})), true},
        {image_element(Value(), Value::array({10, 13.9, 20, 0})), false},
        {image_element(Value(), Value::array({0, 0, 0, 0})), false},
        {image_element(Value::array({media::image_media(gray_png({0, 25}))}), Value()), false},
        {image_element(Value::array({media::image_media(gray_png({0, 26}))}), Value()), true},
        {media::element("table", flat), true},
    };
    ImagePlainSmallFilterParser parser;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Value out = parser.parse(Value::array({cases[i].element}));
        EXPECT_EQ(out.size(), cases[i].kept ? 1u : 0u) << "case " << i;
    }
    // Coordinates with only three values raise a ValueError.
    EXPECT_THROW(parser.parse(Value::array({image_element(Value(), Value::array({1, 2, 3}))})), qavo::support::ValueError);
    // With constructor arguments 4, 4 and 0.0, a two-pixel image whose values differ by only 1 is
    // kept.
    ImagePlainSmallFilterParser strict(4, 4, 0.0);
    EXPECT_EQ(strict.parse(Value::array({image_element(Value::array({media::image_media(gray_png({0, 1}))}), Value())})).size(), 1u);
}

}  // namespace
