// The regulation graph data generator over whole documents: the gate, per-document
// de-duplication, stamps, stubs, the chunk node and manifest, and the payload checks on
// fixture chunk lists of a law, the law amending it and a regulation with annexes.
#include <gtest/gtest.h>

#include "graph_payload_checks.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace r = qavo_vodoziv::data_generator::regulation;
namespace core = qavo::platform::qavo_core;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Loads a JSON chunk list from the fixture directory under the source tree; each call parses the
// file again, so a test may modify its copy without affecting later loads.
Value fixture(const std::string& name) {
    return qavo::support::pyjson::load_file(qavo::testing::source_dir() + "/tests/cpp/qavo_vodoziv/data_generator/regulation/data/" + name);
}

// Collects `key` from each element in order; a value that is not a string is added in its dumped
// form, so an element still gets an entry and positions stay aligned with the list.
std::vector<std::string> strings(const Value& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x[key].is_string() ? x[key].get<std::string>() : x[key].dump());
    return out;
}

// Searches every chunk's nodes in order and returns the first node with the id, or null; the
// pointer refers into `chunks` and is valid only while that value lives unchanged.
const Value* find_node(const Value& chunks, const std::string& id) {
    for (const auto& c : chunks)
        for (const auto& n : c["metadata"]["nodes"])
            if (n["id"] == id) return &n;
    return nullptr;
}

}  // namespace

TEST(GraphGenerator, FixtureDocumentsHoldTheirPayloadInvariants) {
    r::IDRegulationGraphDataGenerator gen;
    for (const char* name : {"law_uu_4_2023.json", "amending_uu_6_2023.json", "annexed_pp_35_2021.json"}) {
        Value input = fixture(name);
        Value out = gen.generate(input);
        // The generator annotates chunks rather than adding or dropping them, so the output has
        // one chunk per input chunk; the payload check runs strictly, with no open endpoints
        // allowed.
        ASSERT_EQ(out.size(), input.size());
        EXPECT_EQ(qavo::testing::graph_payload_problems(out), std::vector<std::string>{}) << name;
        EXPECT_EQ(gen.generate(input), out) << "generation is deterministic: " << name;
        // Running on its own output replaces the payload in place.
        EXPECT_EQ(gen.generate(out), out) << name;
    }
}

// As the expected ids show, an ArticleVersion id is "article_version:<article's
// regulation>:<article>:<regulation the version comes from>", so article 5 gets ":UU 4/2023" in
// the law and ":UU 6/2023" in the amending law.
TEST(GraphGenerator, AmendedAndAmendingVersionsNeverShareAnIdEvenWithoutVersionTags) {
    r::IDRegulationGraphDataGenerator gen;
    Value law = gen.generate(fixture("law_uu_4_2023.json"));
    Value amending = gen.generate(fixture("amending_uu_6_2023.json"));
    auto original = qavo::testing::article_version_ids(law);
    auto amended = qavo::testing::article_version_ids(amending);
    for (const auto& id : amended) EXPECT_EQ(original.count(id), 0u) << id;
    EXPECT_TRUE(original.count("article_version:UU 4/2023:5:UU 4/2023"));
    EXPECT_TRUE(amended.count("article_version:UU 4/2023:5:UU 6/2023"));
    EXPECT_TRUE(amended.count("article_version:UU 4/2023:5B:UU 6/2023"));
    EXPECT_TRUE(amended.count("article_version:UU 4/2023:6:UU 6/2023"));
    EXPECT_TRUE(amended.count("article_version:UU 6/2023:I:UU 6/2023"));
    // The Article identity of an amended article is shared by both documents.
    EXPECT_NE(find_node(law, "article:UU 4/2023:5"), nullptr);
    EXPECT_NE(find_node(amending, "article:UU 4/2023:5"), nullptr);
    // "5a" and the elucidation's "5A " name one article.
    EXPECT_NE(find_node(law, "article:UU 4/2023:5A"), nullptr);
    // The elucidation edge must start at the version of the normalised "5A", so finding it shows
    // the two spellings were joined.
    bool explained = false;
    for (const auto& c : law)
        for (const auto& e : c["metadata"]["edges"])
            if (e["type"] == "HAS_EXPLANATION" && e["source"] == "article_version:UU 4/2023:5A:UU 4/2023") explained = true;
    EXPECT_TRUE(explained);
}

TEST(GraphGenerator, FrontMatterCarriesDocumentEdgesWithoutSelfLoopsAndStubsOthers) {
    r::IDRegulationGraphDataGenerator gen;
    Value out = gen.generate(fixture("law_uu_4_2023.json"));
    const Value& first = out[0]["metadata"];
    // The law's first chunk carries the document-level edges: one REVOKES, two IMPLEMENTS and four
    // MENTIONS, with its own Regulation node first, three stub Regulations next and the Chunk node
    // last.
    EXPECT_EQ(strings(first["edges"], "type"),
              (std::vector<std::string>{"REVOKES", "IMPLEMENTS", "IMPLEMENTS", "MENTIONS", "MENTIONS", "MENTIONS", "MENTIONS"}));
    EXPECT_EQ(strings(first["nodes"], "id"),
              (std::vector<std::string>{"UU 4/2023", "UU 21/2011", "UUD 1945", "UU 3/2004", first["chunk_id"]}));
    // A referenced regulation is a stub with empty properties, while the document's own Regulation
    // node is stamped with the first chunk's id.
    EXPECT_TRUE(first["nodes"][1]["properties"].empty());
    EXPECT_EQ(first["nodes"][0]["properties"]["chunk_id"], first["chunk_id"]);

    // A front-matter chunk that is not the first makes no document edges; one without an index does.
    Value input = fixture("law_uu_4_2023.json");
    // With index 2 the chunk counts as a later front-matter chunk and keeps a single edge; with no
    // index it is treated as the first and gets all seven again.
    input[0]["metadata"]["chunk_index"] = 2;
    EXPECT_EQ(gen.generate(Value::array({input[0]}))[0]["metadata"]["edges"].size(), 1u);
    input[0]["metadata"].erase("chunk_index");
    EXPECT_EQ(gen.generate(Value::array({input[0]}))[0]["metadata"]["edges"].size(), 7u);
}

TEST(GraphGenerator, SharedNodesStayWithTheirFirstChunkAndEveryChunkMentionsThem) {
    r::IDRegulationGraphDataGenerator gen;
    Value out = gen.generate(fixture("annexed_pp_35_2021.json"));
    // Article 3 produces only what article 2 already emitted (PKWT, the obligation) plus its own.
    const Value& third = out[2]["metadata"];
    std::vector<std::string> third_ids = strings(third["nodes"], "id");
    EXPECT_EQ(std::count(third_ids.begin(), third_ids.end(), "PKWT"), 0);
    int mentions_pkwt = 0, contains = 0;
    for (const auto& e : third["edges"]) {
        if (e["type"] == "MENTIONS" && e["target"] == "PKWT") ++mentions_pkwt;
        if (e["type"] == "CONTAINS_OBLIGATION") ++contains;
    }
    EXPECT_EQ(mentions_pkwt, 1);
    EXPECT_EQ(contains, 1);  // a second version links the same obligation
    const Value* pkwt = find_node(out, "PKWT");
    ASSERT_NE(pkwt, nullptr);
    // The surviving node keeps the properties of the chunk that first emitted it: chunk 1's
    // description and chunk id.
    EXPECT_EQ((*pkwt)["properties"]["description"], "perjanjian");
    EXPECT_EQ((*pkwt)["properties"]["chunk_id"], out[1]["metadata"]["chunk_id"]);
    // Chunk 2 names PKWT twice: one node survives, two MENTIONS edges stand.
    int twice = 0;
    for (const auto& e : out[1]["metadata"]["edges"])
        if (e["type"] == "MENTIONS" && e["target"] == "PKWT") ++twice;
    EXPECT_EQ(twice, 2);
    // Annex chunks carry only their chunk node and their manifest.
    EXPECT_EQ(strings(out[3]["metadata"]["nodes"], "type"), (std::vector<std::string>{"Chunk"}));
    EXPECT_EQ(strings(out[3]["metadata"]["edges"], "type"), (std::vector<std::string>{"MENTIONS"}));
}

TEST(GraphGenerator, GateContinuationAndChunksWithoutIds) {
    // The sink captures log messages from here on, so the first call's messages are checked
    // exactly.
    core::CapturingSink sink;
    r::IDRegulationGraphDataGenerator gen;
    EXPECT_EQ(gen.generate(Value::array()), Value::array());
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"Starting IDRegulationGraphDataGenerator.",
                                                         "Skipping graph enrichment: no regulation_id in document metadata."}));
    Value input = fixture("law_uu_4_2023.json");
    // An empty regulation_id on the first chunk fails the gate for the whole document: every chunk
    // comes back with empty node and edge lists.
    input[0]["metadata"]["regulation_id"] = "";
    Value out = gen.generate(input, Kwargs(Value{{"ignored", true}}));
    for (const auto& c : out) {
        EXPECT_EQ(c["metadata"]["nodes"], Value::array());
        EXPECT_EQ(c["metadata"]["edges"], Value::array());
    }
    // A chunk without metadata raises KeyError rather than being skipped.
    EXPECT_THROW(gen.generate(Value::array({Value{{"text", "x"}}})), qavo::support::KeyError);

    input = fixture("law_uu_4_2023.json");
    // Chunks 4 and 5 are the two pieces of article 6; generated alone, the second piece yields the
    // same node types as the first.
    Value continuation = gen.generate(Value::array({input[5]}))[0]["metadata"];
    // A later piece of a split article is handled as the article, as its first piece is.
    EXPECT_EQ(strings(continuation["nodes"], "type"), strings(gen.generate(Value::array({input[4]}))[0]["metadata"]["nodes"], "type"));
    // Without a chunk_id the Chunk node's id is null, no MENTIONS edge is made, and stamped nodes
    // carry a null chunk_id.
    Value no_id = input[2];
    no_id["metadata"].erase("chunk_id");
    Value lone = gen.generate(Value::array({no_id}))[0]["metadata"];
    EXPECT_TRUE(lone["nodes"].back()["id"].is_null());
    for (const auto& e : lone["edges"]) EXPECT_NE(e["type"], "MENTIONS");
    for (const auto& n : lone["nodes"]) {
        if (!n["properties"].empty()) {
            EXPECT_TRUE(n["properties"]["chunk_id"].is_null());
        }
    }
    // The count reported is that of the last call, which had one chunk.
    EXPECT_TRUE(sink.contains("Generated graph data for 1 chunks."));
}

TEST(GraphGenerator, AmendingDocumentOfTwoRegulationsLeavesItemsUnhandled) {
    core::CapturingSink sink;
    r::IDRegulationGraphDataGenerator gen;
    Value input = fixture("amending_uu_6_2023.json");
    // With two amended regulations both become stubs in the first chunk, at positions 1 and 2; the
    // amendment items cannot be tied to one of them, so they are logged as unhandled and no
    // version of a UU 4/2023 article appears.
    for (auto& c : input) c["metadata"]["amends_regulations"] = Value::array({"UU 4/2023", "UU 5/2023"});
    Value out = gen.generate(input);
    EXPECT_EQ(strings(out[0]["metadata"]["nodes"], "id")[1], "UU 4/2023");
    EXPECT_EQ(strings(out[0]["metadata"]["nodes"], "id")[2], "UU 5/2023");
    EXPECT_TRUE(sink.contains("Unhandled body chunk: operation=update, article=I, target_article=5"));
    for (const auto& c : out)
        for (const auto& n : c["metadata"]["nodes"])
            EXPECT_NE(n["id"].get<std::string>().rfind("article_version:UU 4/2023", 0), 0u) << n.dump();
}

TEST(GraphGenerator, AnArticleVersionHoldsTheTextOfEveryChunkOfTheArticle) {
    r::IDRegulationGraphDataGenerator gen;
    // Returns "<absent>" for a missing node so a failed comparison shows the cause.
    auto version_text = [](const Value& chunks, const std::string& id) {
        const Value* node = find_node(chunks, id);
        return node == nullptr ? std::string("<absent>") : (*node)["properties"]["text"].get<std::string>();
    };
    auto mentions = [](const Value& chunk, const std::string& id) {
        for (const auto& e : chunk["metadata"]["edges"])
            if (e["type"] == "MENTIONS" && e["target"] == id) return true;
        return false;
    };

    // The two pieces of a split article: one version, emitted by the first piece, holding
    // both texts; the second piece mentions it, adds its own clause and links its concepts.
    Value law = fixture("law_uu_4_2023.json");
    // A concept on the second piece lets the test see that its MENTIONS_CONCEPT edge starts at the
    // version emitted by the first piece.
    law[5]["metadata"]["extractions"] = Value{{"concepts", Value::array({Value{{"name", "Tata cara"}}})}};
    Value out = gen.generate(law);
    const std::string six = "article_version:UU 4/2023:6:UU 4/2023";
    // The version's text joins the pieces in chunk order with a blank line between them.
    EXPECT_EQ(version_text(out, six), law[4]["text"].get<std::string>() + "\n\n" + law[5]["text"].get<std::string>());
    std::vector<std::string> second_ids = strings(out[5]["metadata"]["nodes"], "id");
    EXPECT_EQ(std::count(second_ids.begin(), second_ids.end(), six), 0);
    EXPECT_TRUE(mentions(out[5], six));
    bool linked = false;
    for (const auto& e : out[5]["metadata"]["edges"])
        if (e["type"] == "MENTIONS_CONCEPT" && e["source"] == six && e["target"] == "Tata cara") linked = true;
    EXPECT_TRUE(linked);
    EXPECT_EQ(qavo::testing::graph_payload_problems(out), std::vector<std::string>{});

    // Pieces cut from one long passage repeat the end of the piece before: written once.
    const std::string head = "Pasal 6 (1) Ketentuan mengenai tata cara pelaporan diatur dengan Peraturan OJK ";
    const std::string shared = "yang ditetapkan setelah berkonsultasi dengan Menteri Keuangan.";
    // Piece 5 begins with the sentence that ends piece 4; the version text keeps one copy: head,
    // shared, then piece 5's remainder, not head + shared + "\n\n" + shared + remainder.
    law[4]["text"] = head + shared;
    law[5]["text"] = shared + " (2) Peraturan OJK ditetapkan paling lama satu tahun.";
    EXPECT_EQ(version_text(gen.generate(law), six), head + shared + " (2) Peraturan OJK ditetapkan paling lama satu tahun.");

    // An amending regulation's own article told in several chunks without an operation.
    Value amending = fixture("amending_uu_6_2023.json");
    Value closing = amending[1];
    closing["text"] = "Ketentuan peralihan dalam Pasal I berlaku bagi laporan yang belum disampaikan.";
    closing["metadata"]["chunk_id"] = "pasal-I-closing";
    amending.insert(amending.begin() + 7, closing);
    Value amended = gen.generate(amending);
    const std::string one = "article_version:UU 6/2023:I:UU 6/2023";
    EXPECT_EQ(version_text(amended, one), amending[1]["text"].get<std::string>() + "\n\n" + closing["text"].get<std::string>());
    // The inserted chunk adds text to the version emitted by chunk 1 and mentions that version
    // without emitting it again.
    EXPECT_TRUE(mentions(amended[7], one));
}
