// The regulation graph data generator on real regulation PDFs, loaded with PyMuPDFLoader,
// structured by PDFParser, tagged by RAZovivadidaVadadu and chunked by IDRegulationChunker: a
// law (UU 11/2008), the law amending it (UU 19/2016) and a regulation with an annex (POJK
// 13/2024).
#include <gtest/gtest.h>

#include <map>

#include "graph_payload_checks.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "test_support.hpp"

using qavo::support::Value;

namespace {

const char* const kLaw = "UU_11_2008_ITE.pdf";
const char* const kAmending = "UU_19_2016_Perubahan_UU_ITE.pdf";
const char* const kAnnexed = "POJK_13_2024_Transparansi_Suku_Bunga_Dasar_Kredit.pdf";

bool corpus_has(const std::string& file) { return !qavo::testing::corpus_file("regulation_pdf/" + file).empty(); }

/// The generated chunks of one corpus document, computed once per test run.
const Value& generated(const std::string& file) {
    static std::map<std::string, Value> cache;
    if (auto it = cache.find(file); it != cache.end()) return it->second;
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    Value loaded = Value::array();
    for (const Value& e : loader.load(qavo::testing::corpus_file("regulation_pdf/" + file))) loaded.push_back(e);
    Value tagged = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(
        qavo_vodoziv::parser::document::PDFParser().parse(loaded));
    Value chunks = qavo_vodoziv::chunker::id_regulation::IDRegulationChunker().chunk(tagged);
    return cache[file] = qavo_vodoziv::data_generator::regulation::IDRegulationGraphDataGenerator().generate(chunks);
}

std::string regulation_of(const Value& chunks) {
    return chunks.empty() ? "" : chunks[0]["metadata"].value("regulation_id", Value("")).get<std::string>();
}

class GraphCorpus : public qavo::testing::CorpusSuite {};

TEST_P(GraphCorpus, PayloadHoldsItsInvariants) {
    ASSERT_TRUE(corpus_has(GetParam()));
    const Value& out = generated(GetParam());
    ASSERT_FALSE(regulation_of(out).empty()) << "the document gate passes";
    EXPECT_EQ(qavo::testing::graph_payload_problems(out, true), std::vector<std::string>{});
    EXPECT_FALSE(qavo::testing::article_version_ids(out).empty());
}

INSTANTIATE_TEST_SUITE_P(Corpus, GraphCorpus, ::testing::Values(kLaw, kAmending, kAnnexed), [](const auto& info) {
    std::string name;
    for (char c : info.param.substr(0, info.param.size() - 4)) name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
});

TEST(GraphCorpusDocuments, IdsNameOneThingAcrossDocumentsAndVersionsNeverCollide) {
    QAVO_REQUIRE_CORPUS();
    for (const char* f : {kLaw, kAmending, kAnnexed}) ASSERT_TRUE(corpus_has(f)) << f;
    const Value& law = generated(kLaw);
    const Value& amending = generated(kAmending);
    const std::string law_id = regulation_of(law);
    const bool amended_known = amending[0]["metadata"]["amends_regulations"] == Value::array({law_id});

    // Every id names one label, in whichever document and whichever manifest it appears.
    std::map<std::string, std::string> label_of;
    for (const char* f : {kLaw, kAmending, kAnnexed})
        for (const Value& chunk : generated(f)) {
            for (const Value& n : chunk["metadata"]["nodes"])
                if (n["id"].is_string()) {
                    auto [it, fresh] = label_of.emplace(n["id"].get<std::string>(), n["type"].get<std::string>());
                    EXPECT_EQ(it->second, n["type"].get<std::string>()) << n["id"].get<std::string>();
                }
        }
    for (const char* f : {kLaw, kAmending, kAnnexed})
        for (const Value& chunk : generated(f))
            for (const Value& e : chunk["metadata"]["edges"])
                if (e["type"] == "MENTIONS" && label_of.count(e["target"].get<std::string>())) {
                    EXPECT_EQ(label_of[e["target"].get<std::string>()], e["target_type"].get<std::string>())
                        << e["target"].get<std::string>();
                }

    // The amending law's versions of the law's articles share the Article but never the version.
    auto original = qavo::testing::article_version_ids(law);
    auto amended = qavo::testing::article_version_ids(amending);
    int of_the_law = 0;
    for (const auto& id : amended) {
        EXPECT_EQ(original.count(id), 0u) << id;
        if (id.rfind("article_version:" + law_id + ":", 0) == 0) ++of_the_law;
    }
    // The amendment items become versions of the law's articles where the chunker read the
    // amended regulation from the (OCR'd) title, as it does for this file.
    EXPECT_TRUE(amended_known) << "the amended regulation was not read from the amending law's title";
    EXPECT_GT(of_the_law, 0) << "the amending law versions articles of " << law_id;
}

}  // namespace
