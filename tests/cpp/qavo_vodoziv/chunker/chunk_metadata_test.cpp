// Base chunk metadata: the three mandatory fields plus a deep copy of the original-file bag.
#include <gtest/gtest.h>

#include "qavo_vodoziv/chunker/utils.hpp"

namespace qavo_vodoziv::chunker {
namespace {

using model::ElementMetadata;
using model::Value;

// Only source, source type and load time are kept, plus the original-file bag; per-element keys
// such as page number and chunk id are dropped. The bag is a deep copy: pushing onto a nested
// array in the output leaves the input's array at one item.
TEST(CreateBaseChunkMetadata, KeepsOnlyMandatoryFieldsAndTheBag) {
    ElementMetadata in("s", "pdf", "2020-01-01 00:00:00");
    in.set("page_number", 1);
    in.set("chunk_id", "c");
    in.set("original_file_metadata", Value::parse(R"({"a": {"b": [1]}})"));
    ElementMetadata out = create_base_chunk_metadata(in);
    EXPECT_EQ(out.dump().dump(),
              R"({"source":"s","source_type":"pdf","loaded_datetime":"2020-01-01 00:00:00","original_file_metadata":{"a":{"b":[1]}}})");
    out.find("original_file_metadata")->at("a").at("b").push_back(2);
    EXPECT_EQ(in.find("original_file_metadata")->at("a").at("b").size(), 1u);
}

// A null bag is left out of the output entirely, while an empty object is still copied as an empty
// object.
TEST(CreateBaseChunkMetadata, NullBagIsAbsentButEmptyBagIsKept) {
    ElementMetadata with_null("s", "pdf", "d");
    with_null.set("original_file_metadata", Value());
    EXPECT_FALSE(create_base_chunk_metadata(with_null).has("original_file_metadata"));
    ElementMetadata with_empty("s", "pdf", "d");
    with_empty.set("original_file_metadata", Value::object());
    EXPECT_EQ(*create_base_chunk_metadata(with_empty).find("original_file_metadata"), Value::object());
}

}  // namespace
}  // namespace qavo_vodoziv::chunker
