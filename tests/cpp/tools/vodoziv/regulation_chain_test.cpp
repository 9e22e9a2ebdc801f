// The chain the README shows library callers (PyMuPDFLoader keeping the line starts, the
// regulation parser, the regulation chunker) and the host's regulation road make the same article
// chunks of every text-layer regulation PDF of the corpus.
#include <gtest/gtest.h>

#include "host.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "test_support.hpp"

namespace {

using qavo::support::Value;

std::vector<std::string> text_layer_regulations() {
    std::vector<std::string> out;
    for (const std::string folder : {"regulation_pdf", "regulation_pdf_more"})
        for (const auto& f : qavo::testing::corpus_files(folder, ".pdf"))
            if (f.find("SCANNED") == std::string::npos && f.find("GARBLED") == std::string::npos)
                out.push_back(folder + "/" + f);
    return out;
}

/// What a chunk says of its article: regulation, section, article, restated article and change
/// item, and its clause numbers.
std::string article_of(const Value& chunk) {
    const Value& m = chunk["metadata"];
    std::string out;
    for (const char* key : {"regulation_id", "section_type", "article", "target_article", "amendment_item_number"})
        out += (m.contains(key) ? m[key].dump() : "-") + " ";
    if (m.contains("clauses") && m["clauses"].is_array())
        for (const Value& c : m["clauses"]) out += c.is_object() && c.contains("clause") ? c["clause"].dump() + "," : "?,";
    return out;
}

class RegulationChain : public qavo::testing::CorpusSuite {};

TEST_P(RegulationChain, FindsTheArticlesTheHostFinds) {
    const std::string path = qavo::testing::corpus_file(GetParam());
    ASSERT_FALSE(path.empty());
    vodoziv::PreparedFile host = vodoziv::prepare_regulation_file(path);
    ASSERT_TRUE(host.report.error.empty()) << host.report.error;

    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    loader.keep_line_starts = true;
    // The host reads no picture of a PDF: its elements are left out here too.
    Value loaded = Value::array();
    for (Value& e : loader.load(path))
        if (e.value("structure", std::string()) != "image") loaded.push_back(std::move(e));
    Value tagged = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(std::move(loaded));
    qavo::support::Kwargs kwargs;
    kwargs.set("file_id", vodoziv::file_id_for(path));
    Value chunks = qavo_vodoziv::chunker::id_regulation::IDRegulationChunker().chunk(std::move(tagged), kwargs);

    std::vector<std::string> ours, theirs;
    for (const Value& c : chunks) {
        EXPECT_FALSE(c["metadata"].contains("line_starts"));
        ours.push_back(article_of(c));
    }
    for (const Value& c : host.chunks) theirs.push_back(article_of(c));
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RegulationChain, ::testing::ValuesIn(qavo::testing::corpus_parameters(text_layer_regulations())),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             name = name.substr(0, name.rfind(".pdf"));
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
