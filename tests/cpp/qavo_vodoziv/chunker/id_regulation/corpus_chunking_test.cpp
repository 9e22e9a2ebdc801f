// The regulation chunker end to end on every corpus regulation PDF: loaded with PyMuPDFLoader,
// structured by PDFParser, tagged by RAZovivadidaVadadu, then chunked. Every body article lands
// in exactly one chunk naming it, no text of the body is lost, amending regulations give a chunk per
// change naming its target, and chunk ids are stable across runs. Which files amend is pinned
// here, not read from the parser, so that a misclassified file fails instead of swapping its checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace ch = qavo_vodoziv::chunker::id_regulation;
namespace text = qavo::support::text;
using qavo::support::Value;

namespace {

const std::string kDir = "regulation_pdf";
const std::string kMoreDir = "regulation_pdf_more";

struct Chunked {
    Value tagged;
    Value chunks;
};

const Chunked& run(const std::string& file) {
    static std::map<std::string, Chunked> cache;
    if (auto it = cache.find(file); it != cache.end()) return it->second;
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    loader.keep_line_starts = true;  // as the regulation road loads it
    Value loaded = Value::array();
    std::string path = qavo::testing::corpus_file(file.find('/') == std::string::npos ? kDir + "/" + file : file);
    for (const Value& e : loader.load(path)) loaded.push_back(e);
    Chunked r;
    r.tagged = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(
        qavo_vodoziv::parser::document::PDFParser().parse(loaded));
    r.chunks = ch::IDRegulationChunker().chunk(r.tagged);
    return cache[file] = std::move(r);
}

// Both folders of regulation PDFs, the second one's files by their path in the corpus.
std::vector<std::string> corpus_files() {
    std::vector<std::string> out = qavo::testing::corpus_files(kDir, ".pdf");
    for (const auto& f : qavo::testing::corpus_files(kMoreDir, ".pdf")) out.push_back(kMoreDir + "/" + f);
    return out;
}

std::string str(const Value& v) { return v.is_string() ? v.get<std::string>() : ""; }
std::string tag(const Value& e) { return str(e["metadata"]["regulation_structure"]); }
bool first_piece(const Value& chunk) {
    const Value& s = chunk["metadata"]["sub_chunk_index"];
    return s.is_null() || s == 1;
}
bool stops_body(const std::string& t) {
    return t == "enactment_tail" || t == "annex" || t == "annex_header" || t.rfind("explanation", 0) == 0;
}

// The corpus regulations that amend others, by their path in the corpus (the first folder's files
// by their name). SKB_281_2021 amends too, but has no text layer to read.
const std::set<std::string> kAmending = {
    "POJK_11_2024_Perubahan_Kedua_SLIK.pdf",
    "PP_12_2004_Perubahan_PP_45_1995.pdf",
    "Pergub_Bali_2_2021_Perubahan_Pergub_58_2019.pdf",
    "Pergub_Bali_Perubahan.pdf",
    "Perka_BAPETEN_1_2013_Perubahan_Perka_3_2012.pdf",
    "Permenkominfo_14_2021_Perubahan.pdf",
    "UU_19_2016_Perubahan_UU_ITE.pdf",
    "regulation_pdf_more/PADG_24_1_PADG_2022_Perubahan_Kedua_PADG_QRIS.pdf",
    "regulation_pdf_more/PP_4_2022_Perubahan_PP_57_2021_Standar_Nasional_Pendidikan.pdf",
    "regulation_pdf_more/Permenkominfo_29_2010_Perubahan_Kedua_Permenkominfo_26_2007.pdf",
    "regulation_pdf_more/Perppu_1_2022_Perubahan_UU_7_2017_Pemilihan_Umum.pdf",
    "regulation_pdf_more/Perpres_109_2020_Perubahan_Ketiga_Perpres_3_2016_Proyek_Strategis_Nasional.pdf",
    "regulation_pdf_more/UU_16_2019_Perubahan_UU_1_1974_Perkawinan.pdf",
};

std::vector<std::string> non_amending_files() {
    std::vector<std::string> out;
    for (const std::string& f : corpus_files())
        if (!kAmending.count(f)) out.push_back(f);
    return out;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    std::string base = info.param.substr(info.param.rfind('/') + 1);
    if (base.size() > 4 && base.substr(base.size() - 4) == ".pdf") base.resize(base.size() - 4);
    for (char c : base) name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
}

// Every file.
class CorpusChunking : public qavo::testing::CorpusSuite {};
// The files that do not amend: articles of their own.
class CorpusArticleChunking : public qavo::testing::CorpusSuite {};
// The amending files.
class CorpusAmendmentChunking : public qavo::testing::CorpusSuite {};

// Articles whose heading the text layer of a scan repeats where no rule can tell the repeat: each
// is checked to land in more than one chunk still, so a fix fails until its row is removed.
const std::set<std::pair<std::string, std::string>> kRepeatedHeadings = {
    // "Pasal 18" ends page 7 without its dot leader; page 8 opens with a part heading the OCR layer
    // set above the page's masthead, then "Pasal 18" again.
    {"regulation_pdf_more/Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "18"},
};

TEST_P(CorpusChunking, AmendsExactlyWhereThePinnedListSays) {
    const Chunked& r = run(GetParam());
    ASSERT_FALSE(r.tagged.empty());
    EXPECT_EQ(r.tagged[0]["metadata"]["regulation_is_amendment"] == true, kAmending.count(GetParam()) == 1);
}

TEST_P(CorpusArticleChunking, EveryBodyArticleInExactlyOneChunkNamingIt) {
    const Chunked& r = run(GetParam());
    std::set<std::string> articles;
    for (const Value& e : r.tagged) {
        if (stops_body(tag(e))) break;
        if (tag(e) == "article_header") articles.insert(str(e["metadata"]["regulation_article_number"]));
    }
    for (const auto& [file, a] : kRepeatedHeadings)
        if (file == GetParam()) {
            EXPECT_TRUE(articles.count(a)) << "Pasal " << a << " of the repeated headings is not tagged";
        }
    for (const std::string& a : articles) {
        int count = 0;
        for (const Value& c : r.chunks) {
            const Value& m = c["metadata"];
            if (m["article"] == a && (m["section_type"] == "body" || m["section_type"] == "closing") && first_piece(c))
                ++count;
        }
        if (kRepeatedHeadings.count({GetParam(), a}))
            EXPECT_GT(count, 1) << "Pasal " << a << " is no longer repeated: remove it from the repeated headings";
        else
            EXPECT_EQ(count, 1) << "Pasal " << a;
    }
}

TEST_P(CorpusChunking, NoBodyTextIsLost) {
    const Chunked& r = run(GetParam());
    std::string all;
    for (const Value& c : r.chunks) all += str(c["text"]) + "\n\n";
    for (const Value& e : r.tagged) {
        std::string t = tag(e);
        if (stops_body(t)) break;  // the body ends where the enactment tail, elucidation or annex begins
        if (t == "unknown" || t == "amendment_item_skipped") continue;
        std::string body = text::strip(str(e["text"]));
        if (body.empty() || text::length(body) > ch::DEFAULT_MAX_CHUNK_CHARS) continue;
        EXPECT_NE(all.find(body), std::string::npos) << t << ": " << body.substr(0, 120);
    }
}

// A change is a numbered change item, or a whole article restated without one ("Mengubah ketentuan
// Pasal 8 ..." and then Pasal 8): each lands in a chunk naming its target, and an amending file
// without any change is a failure.
TEST_P(CorpusAmendmentChunking, GivesAChunkPerChangeNamingItsTarget) {
    const Chunked& r = run(GetParam());
    int directives = 0, restated = 0;
    for (const Value& e : r.tagged) {
        if (stops_body(tag(e))) break;
        if (tag(e) == "amendment_target_article_header") {
            ++restated;
            const std::string heading = text::strip(str(e["text"]));
            bool named = false;
            for (const Value& c : r.chunks)
                named = named || (c["metadata"]["section_type"] != "explanation" &&
                                  c["metadata"]["target_article"] == e["metadata"]["regulation_amendment_target"] &&
                                  str(c["text"]).find(heading) != std::string::npos);
            EXPECT_TRUE(named) << heading << " is in no chunk naming it as the target";
            continue;
        }
        if (tag(e) != "amendment_item_directive") continue;
        ++directives;
        const Value& meta = e["metadata"];
        bool named = false, found = false;
        for (const Value& c : r.chunks) {
            const Value& m = c["metadata"];
            if (m["section_type"] == "explanation" || m["amendment_item_number"] != meta["regulation_amendment_item_number"])
                continue;
            if (str(c["text"]).find(text::strip(str(e["text"]))) == std::string::npos) continue;
            found = true;
            named = named || !m["target_article"].is_null() || meta["regulation_amendment_target"].is_null();
        }
        EXPECT_TRUE(found) << str(e["text"]).substr(0, 100);
        EXPECT_TRUE(named) << str(e["text"]).substr(0, 100);
    }
    EXPECT_GT(directives + restated, 0) << "an amending regulation with no change tagged";
}

// An article chunk that numbers its clauses has its clause 1, also where the text layer fused
// it with the article header or ran the article on one line.
TEST_P(CorpusArticleChunking, ArticleChunksThatNumberTheirClausesHaveClauseOne) {
    const Chunked& r = run(GetParam());
    for (const Value& c : r.chunks) {
        const Value& m = c["metadata"];
        if (m["section_type"] != "body" || !first_piece(c) || !m["clauses"].is_array() || m["clauses"].empty()) continue;
        bool one = false;
        for (const Value& clause : m["clauses"]) one = one || clause["clause"] == "1";
        EXPECT_TRUE(one) << "Pasal " << str(m["article"]) << ": " << str(c["text"]).substr(0, 160);
    }
}

TEST_P(CorpusChunking, ChunkIdsAreUniqueAndStableAcrossRuns) {
    const Chunked& r = run(GetParam());
    Value again = ch::IDRegulationChunker().chunk(r.tagged);
    ASSERT_EQ(again.size(), r.chunks.size());
    std::set<std::string> ids;
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i]["metadata"]["chunk_id"], r.chunks[i]["metadata"]["chunk_id"]);
        ids.insert(str(again[i]["metadata"]["chunk_id"]));
    }
    EXPECT_EQ(ids.size(), again.size());
}

// The amending files are taken from the list, so a missing one fails too.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusChunking, ::testing::ValuesIn(qavo::testing::corpus_parameters(corpus_files())),
                         test_name);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusArticleChunking,
                         ::testing::ValuesIn(qavo::testing::corpus_parameters(non_amending_files())), test_name);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusAmendmentChunking, ::testing::ValuesIn(kAmending.begin(), kAmending.end()), test_name);

}  // namespace
