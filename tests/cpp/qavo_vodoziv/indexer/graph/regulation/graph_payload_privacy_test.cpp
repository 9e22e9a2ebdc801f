// The graph indexer keeps a chunk's retrievable payload without the private PII keys.
#include <gtest/gtest.h>

#include "recording_capability.hpp"
#include "regulation_graph_fixture.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"

namespace fx = qavo::testing::graph_fixture;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::RecordingCapability;
using qavo_vodoziv::indexer::graph::regulation::GraphIndexer;

TEST(GraphPayloadPrivacy, PrivatePIIKeysNeverReachTheGraph) {
    auto cap = std::make_shared<RecordingCapability>();
    cap->answer = [](const RecordingCapability::Call& c) -> Value {
        // Merges report every row written; all other statements get an empty result.
        if (c.parameters.is_object() && c.parameters.contains("rows"))
            return Value::array({Value::object({{"written", c.parameters["rows"].size()}})});
        return Value::array();
    };
    GraphIndexer indexer(cap, "ns");
    Value chunks = fx::build_chunks(fx::sample_regulation("PP 35/2021", "file-1", 2));
    // Each chunk gets a person name in three places: unmasked text, a PII mapping and an entity
    // list.
    for (auto& c : chunks) {
        c["metadata"]["unmasked_text"] = "Surat dari Budi Santoso";
        c["metadata"]["pii_mapping"] = {{"<PERSON_1>", "Budi Santoso"}};
        c["metadata"]["entities"] = Value::array({"Budi Santoso"});
    }
    Value result = indexer.index_file_chunks(chunks, "file-1", Kwargs());
    ASSERT_TRUE(result["success"].get<bool>()) << result.dump();
    std::string written;
    // Every statement and parameter sent to the store is joined into one string, so a leak
    // anywhere would be found.
    for (const auto& call : cap->calls()) written += call.statement + call.parameters.dump();
    // The payload was written, yet neither the name nor the pii_mapping key appears, so the
    // private keys were stripped before serialising.
    EXPECT_NE(written.find("element_json"), std::string::npos);
    EXPECT_EQ(written.find("Budi Santoso"), std::string::npos);
    EXPECT_EQ(written.find("pii_mapping"), std::string::npos);
}
