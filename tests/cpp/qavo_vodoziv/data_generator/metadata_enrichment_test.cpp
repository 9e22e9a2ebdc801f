// The metadata enrichment generator: how caller metadata is collected and written, and the
// mandatory fields it refuses to break.
#include <gtest/gtest.h>

#include "elements.hpp"
#include "qavo_vodoziv/data_generator/metadata_enrichment_data_generator.hpp"
#include "support/core/errors.hpp"

namespace dg = qavo_vodoziv::data_generator;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::element_map;

namespace {

Kwargs kw(Value v) { return Kwargs(std::move(v)); }

}  // namespace

// Nothing is collected from these kwargs: the generator has no lists, or the named kwargs are null
// or empty. The element without metadata then comes back as is, without being checked.
TEST(MetadataEnrichment, NothingCollectedAnswersTheInputItself) {
    Value malformed = Value::array({Value{{"text", "no metadata"}}});
    dg::MetadataEnrichmentDataGenerator none;
    EXPECT_EQ(none.generate(malformed, kw({{"a", {{"k", 1}}}})), malformed);
    // The first list names kwargs whose maps are unpacked into metadata; the second names kwargs
    // stored as single values.
    dg::MetadataEnrichmentDataGenerator gen({"a", "b"}, {"c"});
    EXPECT_EQ(gen.generate(malformed, kw({{"a", Value()}, {"b", Value::object()}, {"c", Value()}})), malformed);
}

TEST(MetadataEnrichment, MergesMapsInOrderAndKeepValuesWin) {
    // Maps merge in list order: b's k=2 overwrites a's k=1, and b's null m leaves a's 1. Falsy
    // values (false, 0, "", []) are still written. Unlisted kwargs such as "other" are dropped.
    dg::MetadataEnrichmentDataGenerator gen({"a", "b"}, {"k", "flag", "zero", "empty", "list"});
    Value in = Value::array({element_map("x", {{"chunk_id", "c-1"}, {"k", "old"}}), element_map("y")});
    const Value before = in;
    Value out = gen.generate(in, kw({{"a", {{"k", 1}, {"m", 1}}},
                                      {"b", {{"k", 2}, {"m", Value()}}},
                                      {"flag", false}, {"zero", 0}, {"empty", ""}, {"list", Value::array()},
                                      {"other", 5}}));
    EXPECT_EQ(in, before);
    for (const auto& e : out) {
        const Value& m = e["metadata"];
        EXPECT_EQ(m["m"], 1);  // a later null neither removes nor replaces
        EXPECT_EQ(m["flag"], false);
        EXPECT_EQ(m["zero"], 0);
        EXPECT_EQ(m["empty"], "");
        EXPECT_EQ(m["list"], Value::array());
        EXPECT_FALSE(m.contains("other"));
    }
    // Existing metadata not named by any kwarg, such as chunk_id, is kept; an existing "k" is
    // overwritten.
    EXPECT_EQ(out[0]["metadata"]["chunk_id"], "c-1");
    // "k" was unpacked as 1 then 2, then kept as a value: absent here, so 2 stays.
    EXPECT_EQ(out[0]["metadata"]["k"], 2);

    // A kept value is written after unpacking, so "kept" wins over the unpacked 1.
    out = gen.generate(in, kw({{"a", {{"k", 1}}}, {"k", "kept"}}));
    EXPECT_EQ(out[1]["metadata"]["k"], "kept");
}

TEST(MetadataEnrichment, ANameInBothListsMergesAndStoresTheMap) {
    // A name in both lists has its map unpacked into metadata and also stored whole under its own
    // name.
    dg::MetadataEnrichmentDataGenerator gen({"extra"}, {"extra"});
    Value out = gen.generate(Value::array({element_map("x")}), kw({{"extra", {{"k", "v"}}}}));
    EXPECT_EQ(out[0]["metadata"]["k"], "v");
    EXPECT_EQ(out[0]["metadata"]["extra"], (Value{{"k", "v"}}));
    EXPECT_EQ(gen.generate(Value::array(), kw({{"extra", {{"k", "v"}}}})), Value::array());
}

TEST(MetadataEnrichment, Errors) {
    dg::MetadataEnrichmentDataGenerator gen({"a"}, {"source_type"});
    // A list given where a map is to be unpacked raises AttributeError.
    EXPECT_THROW(gen.generate(Value::array({element_map("x")}), kw({{"a", Value::array({1})}})),
                 qavo::support::AttributeError);
    // The mandatory fields take strings only; a string replaces them.
    EXPECT_THROW(gen.generate(Value::array({element_map("x")}), kw({{"a", {{"source", 1}}}})),
                 qavo::support::ValueError);
    EXPECT_THROW(gen.generate(Value::array({element_map("x")}), kw({{"source_type", Value::array()}})),
                 qavo::support::ValueError);
    // A string from an unpacked map replaces the mandatory "source" field.
    Value out = gen.generate(Value::array({element_map("x")}), kw({{"a", {{"source", "other.pdf"}}}}));
    EXPECT_EQ(out[0]["metadata"]["source"], "other.pdf");
    // A constructor setting of the wrong type and an unknown constructor kwarg both raise
    // TypeError.
    EXPECT_THROW(dg::MetadataEnrichmentDataGenerator(kw({{"kwargs_to_unpack_into_metadata", 3}})),
                 qavo::support::TypeError);
    EXPECT_THROW(dg::MetadataEnrichmentDataGenerator(kw({{"unknown", 3}})), qavo::support::TypeError);
}
