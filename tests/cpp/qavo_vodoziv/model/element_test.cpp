// Element records: map round trips, conversion errors, chunks, shared metadata.
#include "qavo_vodoziv/model/element.hpp"

#include <gtest/gtest.h>

#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::model {
namespace {

using qavo::support::pyjson::dumps_indent4;
using qavo::support::pyjson::loads;

// The same input goes through from_list_dict and to_list_dict here and through a Python script
// there, and the two four-space indented dumps must match byte for byte. That means the escaping
// of the non-ASCII text, the writing of 1.0 versus 1 and true versus 1, and the key order must all
// come out the same.
TEST(Element, RoundTripWritesTheSameBytesAsCPython) {
    // Mixed kinds the host keeps apart: int vs float vs bool vs None, nested maps, non-ASCII.
    const std::string json = R"([
      {"text": "caf\u00e9 \ud83d\ude00", "structure": "title",
       "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                    "page_number": 1, "score": 1.0, "flag": true, "none": null, "coordinates": [1, 2.5, 3, 4],
                    "nested": {"z": [], "a": {}}}},
      {"text": "x", "metadata": {"page_number": 2, "source": "b", "loaded_datetime": "t", "source_type": "txt"}}
    ])";
    Value parsed = loads(json);
    std::string ours = dumps_indent4(Element::to_list_dict(Element::from_list_dict(parsed)));
    // The script states the expected shape. A missing structure becomes 'uncategorized'. The three
    // required metadata keys move to the front, and the other keys follow in their input order.
    // Each element keeps only text, structure and metadata, in that order.
    std::string expected = qavo::testing::run_python(
        "import json,sys\n"
        "x=json.load(sys.stdin)\n"
        "for e in x:\n"
        "    m=e['metadata']; e['structure']=e.get('structure','uncategorized')\n"
        "    e['metadata']={k:m[k] for k in ('source','source_type','loaded_datetime')} | m\n"
        "    e2={'text':e['text'],'structure':e['structure'],'metadata':e['metadata']}; e.clear(); e.update(e2)\n"
        "sys.stdout.write(json.dumps(x, indent=4))",
        json);
    EXPECT_EQ(ours, expected);
}

// The extra top-level key "extra" is absent from the dump. page_number, given first in the input,
// ends up behind the three required metadata keys.
TEST(Element, FromDictDefaultsStructureAndDropsUnknownKeys) {
    Element e = Element::from_dict(loads(
        R"({"text": "t", "extra": 1, "metadata": {"page_number": 3, "source": "s", "source_type": "pdf", "loaded_datetime": "d"}})"));
    EXPECT_EQ(e.structure, "uncategorized");
    Value map = e.to_dict();
    EXPECT_EQ(map.dump(), R"({"text":"t","structure":"uncategorized","metadata":{"source":"s","source_type":"pdf","loaded_datetime":"d","page_number":3}})");
}

TEST(Element, FromDictErrors) {
    struct Case {
        const char* json;
        const char* kind;
    };
    // A missing text or metadata key raises a KeyError, and a metadata value that is not a map
    // raises a TypeError. A missing or wrongly typed field raises a ValidationError. An explicit
    // null structure is also a ValidationError rather than falling back to 'uncategorized'.
    const Case cases[] = {
        {R"({"metadata": {}})", "key"},                                                       // no text, read first
        {R"({"text": "t"})", "key"},                                                          // no metadata
        {R"({"text": "t", "metadata": []})", "type"},                                         // metadata not a map
        {R"({"text": "t", "metadata": {"source": "s", "source_type": "pdf"}})", "validation"},  // field missing
        {R"({"text": "t", "metadata": {"source": 1, "source_type": "pdf", "loaded_datetime": "d"}})", "validation"},
        {R"({"text": 5, "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d"}})", "validation"},
        {R"({"text": "t", "structure": null, "metadata": {"source": "s", "source_type": "p", "loaded_datetime": "d"}})",
         "validation"},
    };
    // A case that raises nothing is flagged by ADD_FAILURE. An exception outside the three caught
    // families leaves the loop and fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            Element::from_dict(loads(c.json));
            ADD_FAILURE() << "no error";
        } catch (const qavo::support::KeyError&) {
            EXPECT_STREQ(c.kind, "key");
        } catch (const qavo::support::ValidationError&) {
            EXPECT_STREQ(c.kind, "validation");
        } catch (const qavo::support::TypeError&) {
            EXPECT_STREQ(c.kind, "type");
        }
    }
    // This repeats the first case: the KeyError message is the bare key name "text", so text is
    // checked before the empty metadata map is looked at.
    try {
        Element::from_dict(loads(R"({"metadata": {}})"));
    } catch (const qavo::support::KeyError& e) {
        EXPECT_EQ(e.message(), "text");
    }
}

TEST(Element, ChunkConversionsKeepIdAndStructure) {
    ElementMetadata meta("s", "pdf", "d");
    meta.set("chunk_id", "c1");
    meta.set("structure", "lost");  // an extra key of this name is overwritten by the structure
    Element e("body", "table", meta);
    // to_chunk takes the id from the metadata's chunk_id and the content from the text. Into the
    // chunk's metadata it writes the element's structure, replacing the stray "lost" value.
    auto chunk = e.to_chunk();
    EXPECT_EQ(chunk.id, "c1");
    EXPECT_EQ(chunk.content, "body");
    EXPECT_EQ(chunk.metadata.at("structure"), "table");
    EXPECT_EQ(chunk.metadata.at("chunk_id"), "c1");

    // Changing the chunk's own id shows that from_chunk reads the id back from the metadata rather
    // than from chunk.id.
    chunk.id = "other";
    Element back = Element::from_chunk(chunk);
    EXPECT_EQ(back.structure, "table");
    EXPECT_EQ(back.metadata->get("chunk_id"), "c1");  // the metadata's id wins over the chunk's
    // from_chunk lifts structure out of the metadata into the element's field, so the rebuilt
    // record no longer holds that key.
    EXPECT_FALSE(back.metadata->has("structure"));
    EXPECT_TRUE(chunk.metadata.contains("structure"));  // the chunk is not changed

    // With no structure key in the chunk's metadata, from_chunk falls back to 'uncategorized'.
    chunk.metadata.erase("structure");
    EXPECT_EQ(Element::from_chunk(chunk).structure, "uncategorized");
}

// chunk_id must be present and truthy. A missing key (the null Value, never set), the empty string
// and 0 all raise the same AttributeError.
TEST(Element, ToChunkNeedsATrueChunkId) {
    for (const Value& id : {Value(), Value(""), Value(0)}) {
        ElementMetadata meta("s", "pdf", "d");
        if (!id.is_null()) meta.set("chunk_id", id);
        Element e("t", "paragraph", meta);
        try {
            e.to_chunk();
            ADD_FAILURE() << "no error for " << id.dump();
        } catch (const qavo::support::AttributeError& err) {
            EXPECT_EQ(err.message(), "Missing required metadata field: 'chunk_id'");
        }
    }
}

// Both elements hold the same shared record, so a set through one is read through the other.
// to_dict, by contrast, returns an independent value.
TEST(Element, ElementsBuiltFromOneRecordShareIt) {
    auto meta = std::make_shared<ElementMetadata>("s", "pdf", "d");
    Element a("a", UNCATEGORIZED_TEXT, meta), b("b", UNCATEGORIZED_TEXT, meta);
    a.metadata->set("page_number", 4);
    EXPECT_EQ(b.metadata->get("page_number"), 4);
    Value dumped = a.to_dict();
    dumped["metadata"]["page_number"] = 9;  // the dump is a copy
    EXPECT_EQ(a.metadata->get("page_number"), 4);
}

// Setting an existing key replaces its value in place, so b keeps its slot before a. New keys
// follow the three required fields in insertion order.
TEST(ElementMetadata, SettingAnExistingKeyKeepsItsPlace) {
    ElementMetadata meta("s", "pdf", "d");
    meta.set("b", 1);
    meta.set("a", 2);
    meta.set("b", 3);
    EXPECT_EQ(meta.dump().dump(), R"({"source":"s","source_type":"pdf","loaded_datetime":"d","b":3,"a":2})");
}

}  // namespace
}  // namespace qavo_vodoziv::model
