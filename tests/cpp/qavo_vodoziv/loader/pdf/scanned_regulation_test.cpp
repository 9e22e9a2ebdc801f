// A scanned regulation of the corpus (no text layer) read through the Azure loader against a
// loopback analysis service that answers the words recorded for it, then structured by the
// regulation parser.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_test_support.hpp"
#include "file_server.hpp"
#include "qavo_vodoziv/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::answer;
using qavo::testing::Exchange;
using qavo::testing::RawReply;

TEST(ScannedRegulation, CloudLoaderThenRegulationParser) {
    QAVO_REQUIRE_CORPUS();
    const std::string scan = qavo::testing::corpus_file("regulation_pdf/PP_46_2009_SCANNED_no_text_layer.pdf");
    ASSERT_FALSE(scan.empty());
    const Value recorded = qavo::support::pyjson::load_file(qavo::testing::source_dir() +
                                                            "/tests/fixtures/pdf_cloud/pp_46_2009_scanned_azure_answer.json");
    std::string op_url;
    // A POST gets 202 with an Operation-Location pointing to op_url and a Retry-After of 3
    // seconds. Any other request gets 200 with status succeeded and the recorded analyzeResult.
    qavo::testing::FileServer server([&](const Exchange& ex, int) {
        RawReply r;
        if (ex.method == "POST") {
            r.bytes = answer(202, "", {{"Operation-Location", op_url}, {"Retry-After", "3"}});
        } else {
            Value done = Value::object();
            done["status"] = "succeeded";
            done["analyzeResult"] = recorded;
            r.bytes = answer(200, qavo::support::pyjson::dumps_compact(done));
        }
        return r;
    });
    // The handler reads op_url only when a request arrives, so it can be set here, after the
    // server exists and has a URL.
    op_url = server.url("/documentintelligence/documentModels/prebuilt-layout/analyzeResults/1");

    pdf::testing::FakeTime time;
    pdf::AzureAIDocumentIntelligenceLoader loader(server.url("/"), std::string("key"));
    // Pauses go to the fake clock's list instead of waiting.
    loader.pacing = time.pacing();
    const Value elements = loader.load(scan);
    // One submission and one poll: the first poll already finds the analysis succeeded.
    EXPECT_EQ(server.requests().size(), 2u);
    // The single pause equals the server's Retry-After of 3.
    EXPECT_EQ(time.pauses, std::vector<double>{3});
    // One element per recorded paragraph, plus the image cropped from the scan.
    ASSERT_EQ(elements.size(), recorded["paragraphs"].size() + 1);
    // The emblem is cropped from the scan and comes first; the texts keep their roles.
    EXPECT_EQ(elements[0]["structure"], "image");
    EXPECT_FALSE(elements[0]["metadata"]["media"][0]["media_content"].get<std::string>().empty());
    EXPECT_EQ(elements[2]["text"], "PERATURAN PEMERINTAH REPUBLIK INDONESIA");
    EXPECT_EQ(elements[2]["metadata"]["role"], "title");
    EXPECT_EQ(elements[2]["metadata"]["source"], "PP_46_2009_SCANNED_no_text_layer.pdf");
    // Starting at 1 skips the image, which carries no word confidences.
    for (size_t i = 1; i < elements.size(); ++i) {
        EXPECT_FALSE(elements[i]["metadata"]["word_confidences"].empty()) << i;
        EXPECT_TRUE(elements[i]["metadata"]["avg_word_confidence"].is_number()) << i;
    }

    const Value parsed = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(elements);
    std::vector<std::string> articles;
    // Keeps the texts of elements the parser marked as article headers.
    for (const Value& e : parsed)
        if (e["metadata"].value("regulation_structure", Value()) == "article_header")
            articles.push_back(e["text"].get<std::string>());
    EXPECT_EQ(articles, (std::vector<std::string>{"Pasal 1", "Pasal 2"}));
    // Index 20 is tied to the recorded answer and falls in the body of article 1. Its metadata
    // carries the regulation fields the parser gathered from the whole document.
    const Value& body = parsed[20]["metadata"];
    EXPECT_EQ(body["regulation_structure"], "body");
    EXPECT_EQ(body["regulation_article_number"], "1");
    EXPECT_EQ(body["regulation_id"], "PP 46/2009");
    EXPECT_EQ(body["regulation_about"], "BATAS PERTANGGUNGJAWABAN KERUGIAN NUKLIR");
    EXPECT_EQ(body["regulation_enacted_on"], "2009-06-11");
    EXPECT_EQ(body["regulation_legal_bases"], qavo::support::pyjson::loads(R"(["UUD 1945","UU 10/1997"])"));
}
