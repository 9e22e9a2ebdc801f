// The chunk relation generator: the chain it writes, file id resolution, and when it skips.
#include <gtest/gtest.h>

#include <regex>

#include "elements.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/data_generator/chunk_relation_metadata_data_generator.hpp"
#include "support/core/errors.hpp"

namespace dg = qavo_vodoziv::data_generator;
namespace core = qavo::platform::qavo_core;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::element_map;

namespace {

// Wraps a Value object as keyword arguments for generate.
Kwargs kw(Value v) { return Kwargs(std::move(v)); }

}  // namespace

TEST(ChunkRelation, ThreeElementsFormAChainWithNullEnds) {
    dg::ChunkRelationMetadataDataGenerator gen;
    Value in = Value::array({element_map("a"), element_map("b"), element_map("c")});
    // "extra" sits on the element itself, not in its metadata; the check at the end shows the
    // rebuilt elements drop it.
    in[1]["extra"] = 1;
    const Value before = in;
    Value out = gen.generate(in, kw({{"file_id", "abc"}}));
    // The input is left as it was, so generate works on a copy.
    EXPECT_EQ(in, before);
    ASSERT_EQ(out.size(), 3u);
    // Chunk ids are "<file_id>-ChunkRelationMetadataDataGenerator-<n>" with n counted from 1; for
    // three elements, the first has no previous chunk and the third no next.
    const std::string base = "abc-ChunkRelationMetadataDataGenerator-";
    for (size_t i = 0; i < 3; ++i) {
        const Value& m = out[i]["metadata"];
        EXPECT_EQ(m["file_id"], "abc");
        EXPECT_EQ(m["chunk_id"], base + std::to_string(i + 1));
        EXPECT_EQ(m["previous_chunk"], i == 0 ? Value() : Value(base + std::to_string(i)));
        EXPECT_EQ(m["next_chunk"], i == 2 ? Value() : Value(base + std::to_string(i + 2)));
        EXPECT_TRUE(m["parent_chunk"].is_null());
        EXPECT_TRUE(m["children_chunk"].is_null());
        // order is stored as a floating-point value, 1.0, 2.0, 3.0.
        EXPECT_TRUE(m["order"].is_number_float());
        EXPECT_EQ(m["order"].get<double>(), double(i + 1));
    }
    EXPECT_FALSE(out[1].contains("extra"));
}

TEST(ChunkRelation, EmptyInputAndFullyLinkedListsComeBackUnchanged) {
    dg::ChunkRelationMetadataDataGenerator gen;
    core::CapturingSink sink;
    EXPECT_EQ(gen.generate(Value::array()), Value::array());
    EXPECT_TRUE(sink.contains("Input elements are empty. Skipping chunk relation metadata assignment."));

    // All six link keys present, even as null, count as already linked: what matters is that the
    // keys are there, not their values.
    Value linked = {{"file_id", Value()}, {"chunk_id", Value()}, {"previous_chunk", Value()},
                    {"next_chunk", Value()}, {"parent_chunk", Value()}, {"children_chunk", Value()}};
    Value in = Value::array({element_map("a", linked), element_map("b", linked)});
    in[0]["kept"] = true;
    Value out = gen.generate(in, kw({{"file_id", "x"}}));
    // The list comes back exactly as given, "kept" included, unlike the relinked list above.
    EXPECT_EQ(out, in);
    EXPECT_TRUE(sink.contains("Chunk relation metadata already exists. Skipping assignment."));
}

TEST(ChunkRelation, AListWhoseLaterElementsLackLinksIsRelinked) {
    dg::ChunkRelationMetadataDataGenerator gen;
    Value linked = {{"file_id", "f"}, {"chunk_id", "old-1"}, {"previous_chunk", Value()},
                    {"next_chunk", Value()}, {"parent_chunk", Value()}, {"children_chunk", Value()}};
    // Only the first element carries links, so the whole list is relinked, "old-1" is replaced,
    // and with no keyword the file id "f" comes from the first element's metadata.
    Value out = gen.generate(Value::array({element_map("a", linked), element_map("b")}));
    EXPECT_EQ(out[0]["metadata"]["chunk_id"], "f-ChunkRelationMetadataDataGenerator-1");
    EXPECT_EQ(out[1]["metadata"]["previous_chunk"], "f-ChunkRelationMetadataDataGenerator-1");
    EXPECT_EQ(out[1]["metadata"]["file_id"], "f");
}

TEST(ChunkRelation, FileIdResolution) {
    dg::ChunkRelationMetadataDataGenerator gen;
    // An empty keyword falls back to the first element's file id.
    Value out = gen.generate(Value::array({element_map("a", {{"file_id", "abc"}}), element_map("b", {{"file_id", "z"}})}),
                             kw({{"file_id", ""}}));
    EXPECT_EQ(out[1]["metadata"]["file_id"], "abc");
    // An empty file id in the metadata is kept as is.
    out = gen.generate(Value::array({element_map("a", {{"file_id", ""}})}));
    // Unlike the keyword, an empty file id in the metadata is used as it is, so the chunk id
    // begins with "-".
    EXPECT_EQ(out[0]["metadata"]["chunk_id"], "-ChunkRelationMetadataDataGenerator-1");
    // A number stays a number; the ids carry its text.
    out = gen.generate(Value::array({element_map("a")}), kw({{"file_id", 42}}));
    // The number keeps its type in file_id but appears as its text in chunk_id.
    EXPECT_EQ(out[0]["metadata"]["file_id"], 42);
    EXPECT_EQ(out[0]["metadata"]["chunk_id"], "42-ChunkRelationMetadataDataGenerator-1");
    // Nothing given: one fresh 32-digit id per call, shared by the call's elements.
    core::CapturingSink sink;
    out = gen.generate(Value::array({element_map("a", {{"file_id", Value()}}), element_map("b")}));
    std::string id = out[0]["metadata"]["file_id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(out[1]["metadata"]["file_id"], id);
    EXPECT_TRUE(sink.contains("No file_id provided. Generated UUID: " + id));
    Value again = gen.generate(Value::array({element_map("a")}));
    // Each call generates its own id; nothing is kept between calls.
    EXPECT_NE(again[0]["metadata"]["file_id"], id);
}

TEST(ChunkRelation, MalformedMapsFailEvenWhenTheListWouldBeSkipped) {
    dg::ChunkRelationMetadataDataGenerator gen;
    // A missing metadata map raises KeyError and metadata without a source raises ValueError, both
    // checked before the list is tested for existing links.
    Value bad = Value::array({Value{{"text", "a"}}});
    EXPECT_THROW(gen.generate(bad), qavo::support::KeyError);
    Value no_source = Value::array({Value{{"text", "a"}, {"metadata", Value::object()}}});
    EXPECT_THROW(gen.generate(no_source), qavo::support::ValueError);
}
