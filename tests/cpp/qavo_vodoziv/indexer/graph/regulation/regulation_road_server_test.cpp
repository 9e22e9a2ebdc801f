// The regulation road into a real Neo4j server: every regulation PDF of the corpus with a text
// layer loaded, parsed, tagged, chunked, given its graph and indexed; then the text of every
// chunk is read back from the graph, and an article of a law is updated and deleted while
// the citations other articles own stay.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "real_server.hpp"
#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo_vodoziv::indexer::graph::regulation::GraphIndexer;

namespace {

const std::string kDir = "regulation_pdf";

std::shared_ptr<ds::Neo4jGraphCapability> connect(const std::string& url) {
    ds::Neo4jSettings s = ds::Neo4jSettings::from_url(url);
    s.timeout = 120;
    return std::make_shared<ds::Neo4jGraphCapability>(s);
}

/// The graph-carrying chunks of one corpus PDF (empty when it has no text layer).
Value road(const std::string& file) {
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    Value loaded = Value::array();
    bool text = false;
    for (const Value& e : loader.load(qavo::testing::corpus_file(kDir + "/" + file))) {
        text = text || !e["text"].get<std::string>().empty();
        loaded.push_back(e);
    }
    if (!text) return Value::array();
    Value tagged = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(
        qavo_vodoziv::parser::document::PDFParser().parse(loaded));
    Value chunks = qavo_vodoziv::chunker::id_regulation::IDRegulationChunker().chunk(tagged);
    return qavo_vodoziv::data_generator::regulation::IDRegulationGraphDataGenerator().generate(chunks);
}

/// Every CITES relationship of the index: (source, target, owning chunk).
std::set<std::tuple<std::string, std::string, std::string>> citations(ds::Neo4jGraphCapability& cap, const std::string& ns) {
    std::set<std::tuple<std::string, std::string, std::string>> out;
    for (const Value& r : cap.query("MATCH (a)-[r:CITES {index_name: $ns}]->(b) RETURN a.id AS a, b.id AS b, r.chunk_id AS c",
                                    Value::object({{"ns", ns}})))
        out.emplace(r["a"].get<std::string>(), r["b"].get<std::string>(), r["c"].get<std::string>());
    return out;
}

}  // namespace

TEST(RegulationRoadIntoNeo4j, EveryChunksTextIsInTheGraphAndUpdatesKeepOtherArticlesCitations) {
    QAVO_REQUIRE_CORPUS();
    QAVO_REAL_SERVER(url, "neo4j");
    auto cap = connect(url);
    const std::string ns = qavo::testing::unique_store_name("road");
    GraphIndexer indexer(cap, ns);
    std::map<std::string, Value> indexed;  // file id -> chunks
    for (const std::string& file : qavo::testing::corpus_files(kDir, ".pdf")) {
        Value chunks = road(file);
        if (chunks.empty()) continue;  // no text layer
        const std::string file_id = chunks[0]["metadata"]["file_id"];
        Value result = indexer.index_file_chunks(chunks, file_id, Kwargs());
        ASSERT_TRUE(result["success"].get<bool>()) << file << ": " << result.dump();
        // A document whose regulation id was not read has no graph form: nothing to read back.
        if (!chunks[0]["metadata"]["nodes"].empty()) indexed[file] = std::move(chunks);
    }
    ASSERT_GT(indexed.size(), 20u);

    // Every chunk's text, read back from the graph: from the article version or elucidation it
    // made (which holds every piece of a split article), else from its stored element.
    Value rows = cap->query("MATCH (c:Chunk {index_name: $ns}) "
                            "OPTIONAL MATCH (c)-[:MENTIONS]->(t) WHERE t:ArticleVersion OR t:Explanation "
                            "RETURN c.chunk_id AS chunk, c.element_json AS element, collect(t.text) AS texts",
                            Value::object({{"ns", ns}}));
    std::map<std::string, std::pair<std::string, Value>> graph;
    for (const Value& r : rows) graph[r["chunk"].get<std::string>()] = {r["element"].get<std::string>(), r["texts"]};
    size_t pieces = 0, read = 0;
    for (const auto& [file, chunks] : indexed) {
        for (const Value& chunk : chunks) {
            const Value& m = chunk["metadata"];
            const std::string id = m["chunk_id"];
            auto it = graph.find(id);
            ASSERT_NE(it, graph.end()) << file << ": " << id;
            EXPECT_EQ(qavo::support::pyjson::loads(it->second.first)["text"], chunk["text"]) << id;
            const std::string& section = m["section_type"].get_ref<const std::string&>();
            if (section != "body" && section != "explanation") continue;
            // Only a change item that changes no article (a chapter deleted) has no graph form.
            if (it->second.second.empty() && m["amendment_item_number"].is_number() && m["target_article"].is_null()) continue;
            bool found = false;
            for (const Value& t : it->second.second)
                found = found || t.get<std::string>().find(chunk["text"].get<std::string>()) != std::string::npos;
            EXPECT_TRUE(found) << file << ": the text of " << id << " is in no version or elucidation it mentions";
            ++read;
            if (m["sub_chunk_index"].is_number() && m["sub_chunk_index"].get<long long>() > 1) ++pieces;
        }
    }
    EXPECT_GT(read, 500u);
    EXPECT_GT(pieces, 0u) << "the corpus holds split articles";

    // One article of the law UU 11/2008, the one most cited by others, updated and then deleted.
    const Value* law = nullptr;
    for (const auto& [file, chunks] : indexed)
        if (chunks[0]["metadata"]["regulation_id"] == "UU 11/2008") law = &chunks;
    ASSERT_NE(law, nullptr) << "no indexed document has the regulation id UU 11/2008";
    std::map<std::string, int> cited;  // raw Article id -> citations by other chunks
    for (const Value& chunk : *law)
        for (const Value& e : chunk["metadata"]["edges"])
            if (e["type"] == "CITES" && e["target_type"] == "Article") ++cited[e["target"].get<std::string>()];
    std::string target;
    for (const auto& [id, n] : cited)
        if (target.empty() || n > cited[target]) target = id;
    const Value* owner = nullptr;
    for (const Value& chunk : *law)
        for (const Value& n : chunk["metadata"]["nodes"])
            if (n["type"] == "Article" && n["id"] == target) owner = &chunk;
    ASSERT_NE(owner, nullptr) << target;
    const std::string owner_id = (*owner)["metadata"]["chunk_id"];

    auto before = citations(*cap, ns);
    Value changed = *owner;
    changed["text"] = changed["text"].get<std::string>() + " (diubah)";
    Value updated = indexer.update_chunk(changed, Kwargs());
    ASSERT_TRUE(updated["success"].get<bool>()) << updated.dump();
    EXPECT_EQ(citations(*cap, ns), before);
    size_t into_target = 0;
    for (const auto& [a, b, c] : before) into_target += b == ns + ":" + target && c != owner_id;
    EXPECT_GT(into_target, 0u);

    ASSERT_EQ(indexer.delete_chunk(owner_id, "", Kwargs())["chunks_deleted"], 1);
    auto after = citations(*cap, ns);
    for (const auto& cite : before)
        if (std::get<2>(cite) != owner_id) {
            EXPECT_TRUE(after.count(cite)) << std::get<0>(cite) << " -> " << std::get<1>(cite);
        }

    for (const auto& [file, chunks] : indexed) indexer.delete_file_chunks(chunks[0]["metadata"]["file_id"], Kwargs());
    EXPECT_EQ(cap->query("MATCH (n {index_name: $ns}) RETURN count(n) AS n", Value::object({{"ns", ns}}))[0]["n"], 0);
}
