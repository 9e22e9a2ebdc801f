// The regulation road on long or hostile generated regulations, each at two sizes so that the
// growth shows: many roman article lines, a long run of citation lines before one revocation,
// thousands of references in one clause, and one article long enough to be cut into many chunks.
#include <benchmark/benchmark.h>

#include <string>

#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"

namespace {

using qavo::support::Value;
namespace reg = qavo_vodoziv::parser::id_regulation;
namespace ch = qavo_vodoziv::chunker::id_regulation;

const char* kAmendingHeading =
    "UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 5 TAHUN 2020 TENTANG PERUBAHAN ATAS UNDANG-UNDANG NOMOR 1 TAHUN 2010";

Value element(std::string text) { return Value{{"text", std::move(text)}, {"metadata", {{"source", "x.pdf"}}}}; }

/// An amending law whose body repeats "Pasal I" with a short text after each.
Value roman_article_elements(long long n) {
    Value out = Value::array({element(kAmendingHeading)});
    for (long long i = 0; i < n; ++i) {
        out.push_back(element("Pasal I"));
        out.push_back(element("Ketentuan ini berlaku."));
    }
    return out;
}

std::string roman_article_text(long long n) {
    std::string out = std::string(kAmendingHeading) + "\n";
    for (long long i = 0; i < n; ++i) out += "Pasal I\nKetentuan ini berlaku.\n";
    return out;
}

void BM_ParseManyRomanArticleLines(benchmark::State& state) {
    Value elements = roman_article_elements(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(reg::RAZovivadidaVadadu().parse(elements, {}));
    state.counters["elements"] = static_cast<double>(elements.size());
}
BENCHMARK(BM_ParseManyRomanArticleLines)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_MetadataManyRomanArticleLines(benchmark::State& state) {
    std::string text = roman_article_text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(reg::extract_regulation_metadata(text, "x.pdf"));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_MetadataManyRomanArticleLines)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

/// A circular without article headings: a long run of citation lines before one revocation.
void BM_MetadataCitationLinesBeforeRevocation(benchmark::State& state) {
    std::string text = "SURAT EDARAN NOMOR 1/SE/2020 TENTANG CONTOH\n";
    for (long long i = 0; i < state.range(0); ++i) text += "Peraturan Menteri Nomor " + std::to_string(i + 1) + " Tahun 2019,\n";
    text += "dicabut dan dinyatakan tidak berlaku.\n";
    for (auto _ : state) benchmark::DoNotOptimize(reg::extract_regulation_metadata(text, "x.pdf"));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_MetadataCitationLinesBeforeRevocation)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

/// One clause holding thousands of article-with-clause references and coordinated clauses.
void BM_CitationsInOneClause(benchmark::State& state) {
    std::string clause;
    for (long long i = 0; i < state.range(0); ++i)
        clause += "Pasal " + std::to_string(i + 1) + " ayat (2) dan ayat (3), lihat Pasal " + std::to_string(i + 2) + " serta ayat (4); ";
    std::vector<ch::ClauseData> clauses = {{"1", clause}};
    std::string text = "Pasal 1\n(1) " + clause;
    for (auto _ : state) benchmark::DoNotOptimize(ch::extract_citations(text, clauses));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_CitationsInOneClause)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

/// One article whose clauses fill many chunks: the chunker cuts it on element boundaries.
void BM_ChunkOneLongArticle(benchmark::State& state) {
    Value meta = {{"source", "x.pdf"},     {"source_type", "pdf"},        {"loaded_datetime", "2024-01-01 00:00:00"},
                  {"regulation_number", "5/2020"}, {"regulation_year", 2020}, {"regulation_id", "UU 5/2020"},
                  {"regulation_legislation_type", "UU"}, {"regulation_is_amendment", false}};
    Value elements = Value::array();
    Value header = {{"text", "Pasal 1"}, {"metadata", meta}};
    header["metadata"]["regulation_structure"] = "article_header";
    header["metadata"]["regulation_article_number"] = "1";
    elements.push_back(header);
    for (long long i = 0; i < state.range(0); ++i) {
        Value body = {{"text", "(" + std::to_string(i + 1) + ") Ketentuan sebagaimana dimaksud dalam Pasal 2 ayat (1) "
                                "berlaku bagi setiap orang yang menyelenggarakan kegiatan."},
                      {"metadata", meta}};
        body["metadata"]["regulation_structure"] = "body";
        body["metadata"]["regulation_article_number"] = "1";
        elements.push_back(body);
    }
    qavo::support::Kwargs kwargs;
    kwargs.set("file_id", "f");
    for (auto _ : state) benchmark::DoNotOptimize(ch::IDRegulationChunker().chunk(elements, kwargs));
    state.counters["elements"] = static_cast<double>(elements.size());
}
BENCHMARK(BM_ChunkOneLongArticle)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

/// A whole law set as one run-on text block: article headings after sentence ends, citations
/// between them.
void BM_PresplitRunOnBlock(benchmark::State& state) {
    std::string text = "BAB I KETENTUAN UMUM  ";
    for (long long i = 1; i <= state.range(0); ++i)
        text += "Pasal " + std::to_string(i) + " Setiap orang sebagaimana dimaksud dalam Pasal " + std::to_string(i + 7) +
                " ayat (1) wajib melapor; dan (2) membayar.  ";
    Value elements = Value::array({element(text)});
    for (auto _ : state) benchmark::DoNotOptimize(reg::presplit_at_article_boundaries(elements));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_PresplitRunOnBlock)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
