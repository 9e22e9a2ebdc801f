// Regulation graph data generation in chunks per second over generated regulations (articles
// with hierarchy, clauses, citations and extractions, amendment items and elucidations), and
// the compliance extractor's overhead per chunk when the model answers at once.
#include <benchmark/benchmark.h>

#include "qavo_vodoziv/data_generator/regulation/compliance/id_regulation_compliance_data_generator.hpp"
#include "qavo_vodoziv/data_generator/regulation/id_regulation_graph_data_generator.hpp"

namespace cmp = qavo_vodoziv::data_generator::regulation::compliance;
namespace reg = qavo_vodoziv::data_generator::regulation;
namespace inf = qavo::platform::qavo_inference;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Hierarchy fields start null and lists empty for callers to fill. The chunk_id joins the file id,
// "IDRegulationChunker", reg_id and index: "UU 4/2023" with index 2 gives "f-UU
// 4/2023-IDRegulationChunker-UU 4/2023-2".
Value base_meta(const std::string& reg_id, int index, const char* section) {
    Value m = Value::object();
    m["file_id"] = "f-" + reg_id;
    m["chunk_id"] = "f-" + reg_id + "-IDRegulationChunker-" + reg_id + "-" + std::to_string(index);
    m["regulation_id"] = reg_id;
    m["regulation_title"] = "Pengembangan dan Penguatan Sektor Keuangan";
    m["regulation_year"] = 2023;
    m["version_tag"] = nullptr;
    m["is_amendment"] = false;
    m["legislation_type"] = "UU";
    m["legislation_sub_type"] = nullptr;
    m["issue_date"] = "2023-01-12";
    m["effective_date"] = "2023-01-12";
    m["amends_regulations"] = Value::array();
    m["revokes_regulations"] = Value::array({"UU 21/2011"});
    m["legal_bases"] = Value::array({"UUD 1945", "UU 3/2004"});
    // All seven start null; only body chunks set article, chapter and part below, and elucidation
    // chunks set only article.
    for (const char* k : {"chapter", "part", "paragraph", "subparagraph", "article", "operation", "target_article"})
        m[k] = nullptr;
    m["section_type"] = section;
    m["clauses"] = Value::array();
    m["citations"] = Value::array();
    m["chunk_index"] = index;
    m["sub_chunk_index"] = nullptr;
    // order carries the same number as chunk_index, as a double.
    m["order"] = double(index);
    return m;
}

/// One regulation of `articles` articles: front matter, body articles in chapters and parts
/// with three clauses, two citations and extracted concepts and obligations, and one
/// elucidation per article.
Value regulation(int articles) {
    // Chunk 1 is the front matter, chunks 2 to articles+1 the body, then one elucidation per
    // article; index runs on across all three, so 50 articles give 101 chunks.
    const std::string reg_id = "UU 4/2023";
    Value out = Value::array();
    int index = 1;
    out.push_back(Value{{"text", "UNDANG-UNDANG NOMOR 4 TAHUN 2023"}, {"structure", "paragraph"},
                        {"metadata", base_meta(reg_id, index++, "front_matter")}});
    for (int a = 1; a <= articles; ++a) {
        Value m = base_meta(reg_id, index++, "body");
        m["article"] = std::to_string(a);
        // Chapter steps every 20 articles (a = 1 to 19 give "1", a = 20 gives "2"); part cycles 1
        // to 4 every five articles (a = 4 gives "1", a = 5 gives "2", a = 20 gives "1" again).
        m["chapter"] = std::to_string(a / 20 + 1);
        m["part"] = std::to_string(a / 5 % 4 + 1);
        Value clauses = Value::array();
        for (int c = 1; c <= 3; ++c)
            clauses.push_back(Value{{"clause", std::to_string(c)},
                                    {"text", "Bank wajib menyampaikan laporan " + std::to_string(c) + " kepada OJK."}});
        m["clauses"] = clauses;
        // Two intra citations per article: one written "ayat (1)" with clause "1" and
        // source_clause "2", one written "Pasal 1" with article "1" and source_clause "3".
        m["citations"] = Value::array({Value{{"type", "intra"}, {"raw", "ayat (1)"}, {"article", nullptr}, {"clause", "1"}, {"source_clause", "2"}},
                                       Value{{"type", "intra"}, {"raw", "Pasal 1"}, {"article", "1"}, {"clause", nullptr}, {"source_clause", "3"}}});
        Value concepts = Value::array(), obligations = Value::array();
        // Names are "Konsep " plus (a*4+c) % 97, so at most 97 distinct names recur across
        // articles; a = 1 gives 4 to 7, and a = 25 wraps to 3 to 6.
        for (int c = 0; c < 4; ++c)
            concepts.push_back(Value{{"name", "Konsep " + std::to_string((a * 4 + c) % 97)}, {"type", "concept"}, {"description", "d"}});
        for (int o = 0; o < 2; ++o)
            obligations.push_back(Value{{"obligation_name", "Kewajiban"}, {"modality", "OBLIGATION"}, {"object", "laporan"},
                                        {"source_text", "Bank wajib menyampaikan laporan " + std::to_string(a * 2 + o)}});
        // Both extraction statuses are "success" in every article, and concept_relationships is
        // always empty.
        m["extractions"] = Value{{"concepts", concepts}, {"concept_relationships", Value::array()},
                                 {"obligations", obligations},
                                 {"extraction_meta", Value{{"concept_status", "success"}, {"obligation_status", "success"}}}};
        out.push_back(Value{{"text", "Pasal " + std::to_string(a) + " (1) Bank wajib menyampaikan laporan kepada OJK. "
                                      "(2) Laporan disampaikan setiap bulan. (3) Ketentuan lebih lanjut diatur."},
                            {"structure", "paragraph"},
                            {"metadata", m}});
    }
    // Elucidations come after every body chunk, each carrying the same article number as its body
    // chunk.
    for (int a = 1; a <= articles; ++a) {
        Value m = base_meta(reg_id, index++, "explanation");
        m["article"] = std::to_string(a);
        out.push_back(Value{{"text", "Pasal " + std::to_string(a) + " Cukup jelas."}, {"structure", "paragraph"}, {"metadata", m}});
    }
    return out;
}

// Arg(50) and Arg(400) give regulations of 101 and 801 input chunks.
void BM_GraphDataGeneration(benchmark::State& state) {
    Value doc = regulation(static_cast<int>(state.range(0)));
    reg::IDRegulationGraphDataGenerator gen;
    size_t chunks = 0, payload = 0;
    for (auto _ : state) {
        Value out = gen.generate(doc);
        // Summed over all iterations; as a kIsRate counter the library divides it by elapsed time
        // to report chunks per second.
        chunks += out.size();
        payload += out.back()["metadata"]["edges"].size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
    // Reports the input chunk count, not the output.
    state.counters["chunks"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_GraphDataGeneration)->Arg(50)->Arg(400)->Unit(benchmark::kMillisecond);

/// Answers at once with a small valid answer.
class InstantProcessor : public inf::BaseLMRequestProcessor {
public:
    explicit InstantProcessor(Value answer) : answer_(std::move(answer)) {}
    // Ignores the request and returns an empty string, the stored answer and false, with no model
    // call, so the timing is the generator's own work around each request.
    inf::LMOutput process(const Value&) override { return {"", answer_, false}; }

private:
    Value answer_;
};

// 200 articles make 401 chunks; Arg(1) and Arg(10) set max_concurrent_requests.
void BM_ComplianceExtractionOverhead(benchmark::State& state) {
    Value doc = regulation(200);
    cmp::IDRegulationComplianceDataGenerator gen(
        Kwargs(Value{{"model_id", "instant/model"}, {"max_concurrent_requests", state.range(0)}}));
    // A reference into the generator's processor cache; the two entries below are keyed from the
    // generator's own concept and obligation prompts, built the same way through
    // _make_processor_key.
    auto& cache = gen.lm_request_processors();
    // The concept answer has a name padded with spaces and one relationship; the obligation answer
    // gives modality in lower case, unlike the "OBLIGATION" in the input extractions.
    cache[gen._make_processor_key("concept", gen.concept_system_prompt(), gen.concept_user_prompt())] =
        std::make_shared<InstantProcessor>(Value::parse(
            R"({"concepts": [{"name": " Bank ", "type": "entity", "description": "subjek"}],
                "concept_relationships": [{"source": "Bank", "predicate": "WAJIB_MENYAMPAIKAN", "target": "Laporan"}]})"));
    cache[gen._make_processor_key("obligation", gen.obligation_system_prompt(), gen.obligation_user_prompt())] =
        std::make_shared<InstantProcessor>(Value::parse(
            R"({"obligations": [{"obligation_name": "Pelaporan", "modality": "obligation", "object": "laporan",
                                 "source_text": "Bank wajib menyampaikan laporan."}]})"));
    size_t chunks = 0;
    for (auto _ : state) {
        Value out = gen.generate(doc);
        chunks += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["chunks/s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
    // Seconds per chunk (printed with an SI prefix, so "40u" is 40 microseconds).
    state.counters["per_chunk"] = benchmark::Counter(static_cast<double>(chunks),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// UseRealTime measures wall-clock time, which is what matters when requests may run on several
// threads at once.
BENCHMARK(BM_ComplianceExtractionOverhead)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
