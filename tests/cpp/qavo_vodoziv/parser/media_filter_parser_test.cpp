// Media filter parser: which media go, what happens to texts and media-only elements, logs.
#include "qavo_vodoziv/parser/media_filter_parser.hpp"

#include <gtest/gtest.h>

#include "support/core/errors.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::parser {
namespace {

using qavo::platform::qavo_core::CapturingSink;

// Builds one image media entry with the four keys the filter reads. The content type defaults to
// "url"; passing "base64" changes how the filter reads the content in the cases below.
Value media(const std::string& id, const std::string& content, const std::string& type = "url") {
    return {{"media_id", id}, {"media_type", "image"}, {"media_content", content}, {"media_content_type", type}};
}

// The metadata names page.html as the source. A null media_list leaves the "media" key out
// entirely, while an empty array keeps the key with no items; later checks rely on that
// difference.
Value element(const std::string& text, const std::string& structure, Value media_list) {
    Value meta = {{"source", "page.html"}, {"source_type", "html"}, {"loaded_datetime", "d"}};
    if (!media_list.is_null()) meta["media"] = std::move(media_list);
    return {{"text", text}, {"structure", structure}, {"metadata", meta}};
}

// Either list alone is enough to build the parser; only both empty is refused, with the exact
// message checked below.
TEST(MediaFilterParser, RefusesAnEmptyConfiguration) {
    try {
        // The temporary exists only to throw; ADD_FAILURE marks the test failed if construction
        // returns normally.
        MediaFilterParser({}, {});
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "At least one of filtered_mime_types or filtered_extensions must be provided and non-empty");
    }
    EXPECT_NO_THROW(MediaFilterParser({}, {".svg"}));
    EXPECT_NO_THROW(MediaFilterParser({"image/svg+xml"}, {}));
}

TEST(MediaFilterParser, DecidesByMimeTypeAndExtension) {
    // The configured type and extension are upper-case, but the content below is mostly lower or
    // mixed case, so matching ignores case on both sides.
    MediaFilterParser p({"IMAGE/SVG+XML"}, {".SVG"});
    struct Case {
        const char* content;
        const char* type;
        bool removed;
    };
    // Data URIs are judged by their MIME type whatever the content type says, after trimming and
    // ignoring case. A bare base64 payload has no type and stays. URLs are judged by the last
    // extension of the path, ignoring the query and ";v=1", so ".svg.png" and ".svgz" stay. Only a
    // "url" query parameter is decoded, even twice, and checked, and any repeat of it counts. A
    // URL marked base64 and an address that fails to parse are kept.
    const Case cases[] = {
        {"data:image/svg+xml;base64,PHN2Zz4=", "base64", true},
        {"data:image/svg+xml;base64,PHN2Zz4=", "url", true},
        {"  DATA:IMAGE/SVG+XML;base64,PHN2Zz4= ", "base64", true},
        {"PHN2Zz4=", "base64", false},
        {"data:image/png;base64,AAAA", "base64", false},
        {"https://x.org/icons/logo.svg?size=2", "url", true},
        {"https://x.org/icons/Logo.SVG", "url", true},
        {"https://x.org/logo.svg.png", "url", false},
        {"https://x.org/logo.svgz", "url", false},
        {"https://x.org/logo.svg;v=1", "url", true},
        {"https://x.org/page?file=logo.svg", "url", false},
        {"https://proxy.org/img?url=https%3A%2F%2Fcdn.org%2Fa.svg", "url", true},
        {"https://proxy.org/img?src=https%3A%2F%2Fcdn.org%2Fa.svg", "url", false},
        {"https://proxy.org/img?url=https%3A%2F%2Fcdn.org%2Fa.png&url=https%3A%2F%2Fcdn.org%2Fb.svg", "url", true},
        {"https://proxy.org/img?url=https%253A%252F%252Fcdn.org%252Fa.svg", "url", true},
        {"https://x.org/logo.svg", "base64", false},
        {"http://[broken/logo.svg", "url", false},  // rejected by the address parser: kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(p._should_filter_media(c.content, c.type, "image_1"), c.removed) << c.content << " " << c.type;
    // Configured without a leading dot, "svg" matches as a plain case-insensitive suffix, so
    // "/a/fileSVG" counts although it has no dot.
    MediaFilterParser bare({}, {"svg"});
    EXPECT_TRUE(bare._matches_extension("/a/fileSVG"));
}

TEST(MediaFilterParser, FiltersMediaTextsAndMediaOnlyElements) {
    MediaFilterParser p({}, {".svg"});
    Value in = Value::array();
    in.push_back(element("Intro [image_1]  and\n\n[image_2]\n\nOutro", "paragraph",
                         Value::array({media("image_1", "https://x.org/a.svg"), media("image_2", "https://x.org/b.png")})));
    in.push_back(element("[image_3]", "image", Value::array({media("image_3", "https://x.org/c.svg")})));
    in.push_back(element("kept  as is\n\n", "paragraph", Value::array({media("image_4", "")})));
    in.push_back(element("", "image", Value::array()));  // never had media: dropped
    in.push_back(element("none", "table", Value::array()));
    in.push_back(element("[image_1]", "paragraph", Value::array({media("image_1", "https://x.org/a.svg")})));
    // Kept as a copy so the check after parse can show the input was not changed.
    const Value original = in;
    CapturingSink sink;
    Value out = p.parse(in, {});
    EXPECT_EQ(in, original);
    // Six in, four out: the image element whose only media is filtered and the image element with
    // an empty list are dropped.
    ASSERT_EQ(out.size(), 4u);
    // Removing "[image_1]" collapses the doubled space, and the blank lines shrink to single
    // newlines, even the one that never held a filtered placeholder.
    EXPECT_EQ(out[0]["text"], "Intro and\n[image_2]\nOutro");
    EXPECT_EQ(out[0]["metadata"]["media"].size(), 1u);
    // Empty content is not filtered. Because nothing was removed, this text keeps its double space
    // and trailing blank lines, so cleanup happens only where a placeholder was taken out.
    EXPECT_EQ(out[1]["text"], "kept  as is\n\n");
    EXPECT_EQ(out[1]["metadata"]["media"].size(), 1u);
    // The table keeps its empty media list. Only image-structure elements without media are
    // removed.
    EXPECT_EQ(out[2]["metadata"]["media"], Value::array());
    EXPECT_EQ(out[3]["text"], "");
    // A paragraph whose only media went survives with empty text, and its emptied "media" key is
    // removed rather than left as an empty list.
    EXPECT_FALSE(out[3]["metadata"].contains("media"));
    auto info = sink.messages("MediaFilterParser", qavo::platform::qavo_core::LogLevel::Info);
    ASSERT_EQ(info.size(), 1u);
    // There are five media items across all elements, image_1 appearing twice. Three were filtered
    // (image_1 twice, image_3), but the ID list names each ID once.
    EXPECT_EQ(info[0],
              "MediaFilterParser filtered 3 out of 5 media items (2 remaining) from source=page.html. "
              "Filtered media IDs: image_1, image_3");
    EXPECT_TRUE(sink.contains(
        "Removing element with structure in media types that has no media (source=page.html, structure=image)"));
}

TEST(MediaFilterParser, LogLinesShowShortenedContentAndNoSummaryWithoutMedia) {
    MediaFilterParser p({}, {".svg"});
    // 14 characters of scheme and host, plus 33, plus ".svg" gives 51, one more than the 50 shown
    // in the log.
    std::string long_url = "https://x.org/" + std::string(33, 'a') + ".svg";  // 51 characters
    ASSERT_EQ(long_url.size(), 51u);
    CapturingSink sink;
    p._filter_media(Value::array({media("image_9", long_url)}), "s");
    // Content longer than 50 characters is cut to its first 50 and followed by "...".
    EXPECT_TRUE(sink.contains("Filtering out media (media_id=image_9, source=s): " + long_url.substr(0, 50) + "..."));
    // Cleared so the checks below see only what the two parse calls log.
    sink.clear();
    // With no "media" key anywhere, no summary line is logged at all.
    p.parse(Value::array({element("t", "paragraph", Value())}), {});
    EXPECT_TRUE(sink.messages("MediaFilterParser").empty());
    // One kept png is enough to log a summary, with 0 filtered and "none" as the ID list.
    p.parse(Value::array({element("t", "paragraph", Value::array({media("image_1", "x.png")}))}), {});
    EXPECT_TRUE(sink.contains(
        "MediaFilterParser filtered 0 out of 1 media items (1 remaining) from source=page.html. Filtered media IDs: none"));
}

TEST(MediaFilterParser, MediaWithoutRequiredKeyIsAKeyError) {
    MediaFilterParser p({}, {".svg"});
    // A media map holding only media_id lacks the content keys the filter reads, so parse throws
    // KeyError instead of skipping it.
    Value broken = Value::array({element("t", "paragraph", Value::array({Value{{"media_id", "x"}}}))});
    EXPECT_THROW(p.parse(broken, {}), qavo::support::KeyError);
}

}  // namespace
}  // namespace qavo_vodoziv::parser
