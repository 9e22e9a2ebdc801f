// Regulation graph indexing into a real Neo4j (QAVO_NEO4J_URL, started by
// bench/indexer_graph/run_server_bench.sh): the chunks of every regulation PDF of the corpus,
// cut into one chunk per article with its clauses and citations and given the regulation graph
// payload, written by the graph indexer's batched Neo4j writer and, on the same data, by the
// per-item generic writer (one request per node and per relationship). The batched writer's
// gain grows with the batch: the whole corpus in one call against one file per call. Deleting
// the indexed corpus chunk by chunk and file by file times the ownership judgement.
// Counters: chunks/s and relationships/s, deletes/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "host.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "platform/qavo_datastore/graph/graph_capability.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/graph_indexer.hpp"
#include "regulation_graph_fixture.hpp"
#include "support/ids/ids.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace fx = qavo::testing::graph_fixture;
namespace reg = qavo_vodoziv::indexer::graph::regulation;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

struct Document {
    std::string file_id;
    Value chunks;
};

/// One regulation's articles out of its text: "Pasal N" opens an article, "BAB X" a chapter,
/// "(k)" a clause, and "Pasal M" inside an article a citation.
fx::Regulation regulation_of(const std::string& path, const std::string& text) {
    fx::Regulation r;
    std::string stem = std::filesystem::path(path).stem().string();
    r.id = stem;
    r.file_id = vodoziv::file_id_for(path);
    r.title = stem;
    static const std::regex article_re(R"((?:^|\n)\s*Pasal\s+([0-9]+[A-Z]?)\s*\n)");
    static const std::regex chapter_re(R"(BAB\s+([IVXLC]+))");
    static const std::regex clause_re(R"(\((\d+[a-z]?)\)\s)");
    static const std::regex cite_re(R"(Pasal\s+([0-9]+[A-Z]?))");
    std::vector<std::pair<size_t, std::string>> starts;
    // Each match position is taken at the start of the whole match, so it includes the newline and
    // any blanks before "Pasal". The article's text therefore begins with its heading.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), article_re); it != std::sregex_iterator(); ++it)
        starts.push_back({static_cast<size_t>(it->position(0)), (*it)[1].str()});
    std::set<std::string> seen;
    std::string chapter;
    size_t previous_end = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        // An article runs from its heading to the next heading, or to the end of the text for the
        // last one.
        size_t begin = starts[i].first, end = i + 1 < starts.size() ? starts[i + 1].first : text.size();
        std::string before = text.substr(previous_end, begin - previous_end);
        std::smatch ch;
        for (auto it = std::sregex_iterator(before.begin(), before.end(), chapter_re); it != std::sregex_iterator(); ++it)
            chapter = (*it)[1].str();
        previous_end = end;
        if (!seen.insert(starts[i].second).second) continue;  // a quoted article of another regulation
        fx::Article a;
        a.number = starts[i].second;
        a.chapter = chapter;
        // The article text is capped at 6000 characters, so clauses and citations past that point
        // are not collected.
        a.text = text.substr(begin, std::min<size_t>(end - begin, 6000));
        std::set<std::string> clauses;
        for (auto it = std::sregex_iterator(a.text.begin(), a.text.end(), clause_re); it != std::sregex_iterator(); ++it) {
            std::string k = (*it)[1].str();
            // Each distinct clause number is kept once, in order of first appearance, with a label
            // of "ayat", the clause and the article number. For example, "(2) " in article 5 gives
            // {"2", "ayat 2 5"}.
            if (clauses.insert(k).second) a.clauses.push_back({k, "ayat " + k + " " + a.number});
        }
        // The heading match is at least 8 characters long (for example "\nPasal 1" or "Pasal
        // 1\n"), so the first 8 always lie inside the article's own heading and are left out of
        // the citation search.
        std::string body = a.text.substr(std::min<size_t>(a.text.size(), 8));
        for (auto it = std::sregex_iterator(body.begin(), body.end(), cite_re); it != std::sregex_iterator(); ++it) {
            if ((*it)[1].str() != a.number)
                a.cites.push_back({a.clauses.empty() ? std::string("1") : a.clauses.front().first, (*it)[1].str()});
        }
        r.articles.push_back(std::move(a));
    }
    return r;
}

// Built once, on the first call, and kept for the process. Every .pdf in the regulation_pdf folder
// is loaded in sorted path order and turned into fixture chunks. The result is an empty list when
// the folder is missing, which each benchmark reports as a skip.
const std::vector<Document>& corpus() {
    static const std::vector<Document> docs = [] {
        std::vector<Document> out;
        const char* env = std::getenv("QAVO_CORPUS_DIR");
        // QAVO_CORPUS_DIR, when set, replaces the default corpus folder beside the source tree.
        // Either way the PDFs are read from its regulation_pdf subfolder.
        std::string dir = (env ? std::string(env) : std::string(QAVO_BENCH_SOURCE_DIR) + "/../shared/corpus") +
                          "/regulation_pdf";
        if (!std::filesystem::is_directory(dir)) return out;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".pdf") files.push_back(e.path().string());
        // Directory iteration order is unspecified, so sorting gives the same file order, and so
        // the same order of indexing and deleting, on every run.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::string text;
            try {
                // Each element's text, or an empty string when it has none, is followed by a
                // newline. A heading at the start of the next element can then still match the
                // newline-anchored article pattern.
                for (const Value& el : qavo_vodoziv::loader::pdf::PyMuPDFLoader().load(f))
                    text += el.value("text", "") + "\n";
            } catch (const std::exception&) {
                // A PDF that fails to load is left out of the corpus, so the files counter can be
                // smaller than the number of PDFs in the folder.
                continue;
            }
            fx::Regulation r = regulation_of(f, text);
            out.push_back({r.file_id, fx::build_chunks(r)});
        }
        return out;
    }();
    return docs;
}

// When QAVO_NEO4J_URL is missing, this marks the benchmark skipped and returns null. Callers must
// return at once on null.
std::shared_ptr<ds::Neo4jGraphCapability> connect(benchmark::State& state) {
    const char* url = std::getenv("QAVO_NEO4J_URL");
    if (!url) {
        state.SkipWithError("QAVO_NEO4J_URL is not set (run bench/indexer_graph/run_server_bench.sh)");
        return nullptr;
    }
    ds::Neo4jSettings s = ds::Neo4jSettings::from_url(url);
    // The raised timeout covers the single whole-corpus request of the batched benchmark.
    s.timeout = 600;
    return std::make_shared<ds::Neo4jGraphCapability>(s);
}

// Removes every node whose index_name equals the namespace, together with its relationships,
// committing every 5000 rows so a large corpus is not deleted in one transaction. Each benchmark
// calls this outside its timed region.
void drop(ds::Neo4jGraphCapability& cap, const std::string& ns) {
    cap.query("MATCH (n {index_name: $ns}) CALL { WITH n DETACH DELETE n } IN TRANSACTIONS OF 5000 ROWS",
              Value::object({{"ns", ns}}));
}

/// The batched road. per_file 0: the whole corpus in one GraphIndexer.index_chunks call (one
/// delete and one write for the batch); per_file 1: index_file_chunks per regulation.
void BM_GraphIndexBatchedWriter(benchmark::State& state) {
    auto cap = connect(state);
    if (!cap) return;
    const auto& docs = corpus();
    if (docs.empty()) return state.SkipWithError("regulation corpus not found (set QAVO_CORPUS_DIR)");
    const bool per_file = state.range(0) != 0;
    // The whole corpus as one array, built once before the loop, for the per_file 0 case.
    Value all = Value::array();
    for (const Document& d : docs)
        for (const Value& c : d.chunks) all.push_back(c);
    long long chunks = 0, relationships = 0, nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh random namespace per iteration keeps each run's nodes apart from earlier runs,
        // and lets drop remove just the nodes stamped with it.
        std::string ns = "bench-" + qavo::support::ids::uuid4().substr(0, 8);
        reg::GraphIndexer indexer(cap, ns);
        indexer._get_chunk_writer();  // the schema exists before the clock runs
        state.ResumeTiming();
        std::vector<Value> results;
        // per_file 1 makes one index_file_chunks call per regulation, in sorted file order.
        // per_file 0 makes a single index_chunks call.
        if (per_file) {
            for (const Document& d : docs) results.push_back(indexer.index_file_chunks(d.chunks, d.file_id, Kwargs()));
        } else {
            results.push_back(indexer.index_chunks(all, Kwargs()));
        }
        for (const Value& r : results) {
            // A failed result marks the benchmark skipped and returns before any counter is set.
            if (!r["success"].get<bool>()) return state.SkipWithError(r["error_message"].get<std::string>().c_str());
            // The totals accumulate over all iterations. The rate counters divide them by elapsed
            // time, while the plain counters below divide by the iteration count. For example, 3
            // iterations of 1200 chunks give chunks = 3600 / 3 = 1200.
            chunks += r["total"].get<long long>();
            nodes += r["nodes_written"].get<long long>();
            relationships += r["edges_written"].get<long long>();
        }
        state.PauseTiming();
        // The drop is untimed, so only the write is measured and the next iteration starts in a
        // new, empty namespace.
        drop(*cap, ns);
        state.ResumeTiming();
    }
    state.counters["chunks/s"] = benchmark::Counter(double(chunks), benchmark::Counter::kIsRate);
    state.counters["relationships/s"] = benchmark::Counter(double(relationships), benchmark::Counter::kIsRate);
    state.counters["chunks"] = double(chunks) / state.iterations();
    state.counters["nodes"] = double(nodes) / state.iterations();
    state.counters["relationships"] = double(relationships) / state.iterations();
    // files is the number of regulations that loaded.
    state.counters["files"] = double(docs.size());
}
// The two args run the two batch modes. Real time is used because the work happens in the Neo4j
// server, which this process's CPU time does not include.
BENCHMARK(BM_GraphIndexBatchedWriter)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("per_file")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

/// The same stamped nodes and edges through the per-item generic writer (one request each).
/// Deletes after the corpus is indexed per file: every chunk one by one (scope 0: each delete
/// judges what other chunks still mention or cite), or every file (scope 1).
void BM_GraphDelete(benchmark::State& state) {
    auto cap = connect(state);
    if (!cap) return;
    const auto& docs = corpus();
    if (docs.empty()) return state.SkipWithError("regulation corpus not found (set QAVO_CORPUS_DIR)");
    // files 1 makes one delete call per regulation by file id. files 0 makes one delete call per
    // chunk by its metadata chunk_id. deletes counts calls either way, not nodes.
    const bool files = state.range(0) != 0;
    long long deletes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string ns = "bench-" + qavo::support::ids::uuid4().substr(0, 8);
        reg::GraphIndexer indexer(cap, ns);
        // The whole corpus is indexed per file while the clock is paused, so only the deletes
        // below are timed.
        for (const Document& d : docs) indexer.index_file_chunks(d.chunks, d.file_id, Kwargs());
        state.ResumeTiming();
        for (const Document& d : docs) {
            if (files) {
                indexer.delete_file_chunks(d.file_id, Kwargs());
                ++deletes;
                continue;
            }
            for (const Value& c : d.chunks) {
                indexer.delete_chunk(c["metadata"]["chunk_id"].get<std::string>(), d.file_id, Kwargs());
                ++deletes;
            }
        }
        state.PauseTiming();
        // Whatever the deletes left in the namespace is removed untimed before the next iteration.
        drop(*cap, ns);
        state.ResumeTiming();
    }
    state.counters["deletes/s"] = benchmark::Counter(double(deletes), benchmark::Counter::kIsRate);
    state.counters["deletes"] = double(deletes) / state.iterations();
}
// Scope 0 issues one request per chunk of the corpus in each of the two iterations.
BENCHMARK(BM_GraphDelete)->Arg(0)->Arg(1)->ArgName("files")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Each file's node and edge lists are built untimed, using the graph indexer's own validation and
// stamping. Only the writes through the generic writer are timed, with one upsert_subgraph call
// per file.
void BM_GraphIndexGenericWriter(benchmark::State& state) {
    auto cap = connect(state);
    if (!cap) return;
    const auto& docs = corpus();
    if (docs.empty()) return state.SkipWithError("regulation corpus not found (set QAVO_CORPUS_DIR)");
    long long chunks = 0, relationships = 0, nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string ns = "bench-" + qavo::support::ids::uuid4().substr(0, 8);
        reg::GraphIndexer stamper(cap, ns);
        // The chunk writer is fetched before the clock, matching the batched benchmark's setup.
        stamper._get_chunk_writer();
        std::vector<std::pair<std::vector<qavo::platform::qavo_core::Node>, std::vector<qavo::platform::qavo_core::Edge>>>
            work;
        for (const Document& d : docs) {
            // _validate_and_parse needs a mutable item, so the cached const chunks are copied per
            // file and per iteration. The corpus itself stays as built.
            Value items = d.chunks;
            std::vector<qavo::platform::qavo_core::Node> n;
            std::vector<qavo::platform::qavo_core::Edge> e;
            for (Value& item : items) {
                Value& meta = stamper._validate_and_parse(item);
                auto sn = stamper._stamp_nodes(meta);
                n.insert(n.end(), sn.begin(), sn.end());
            }
            // Edges are stamped in a second pass, after every item of the file has gone through
            // _validate_and_parse in the first.
            for (Value& item : items) {
                auto se = stamper._stamp_edges(item["metadata"]);
                e.insert(e.end(), se.begin(), se.end());
            }
            // The chunk count is taken from the items, not from anything the writer reports.
            chunks += static_cast<long long>(items.size());
            work.push_back({std::move(n), std::move(e)});
        }
        reg::chunk_write::GenericChunkSubgraphWriter writer(cap);
        state.ResumeTiming();
        for (const auto& [n, e] : work) {
            // nodes and relationships add up the counts that upsert_subgraph returns for each
            // file.
            auto [nw, ew] = writer.upsert_subgraph(n, e);
            nodes += nw;
            relationships += ew;
        }
        state.PauseTiming();
        drop(*cap, ns);
        state.ResumeTiming();
    }
    state.counters["chunks/s"] = benchmark::Counter(double(chunks), benchmark::Counter::kIsRate);
    state.counters["relationships/s"] = benchmark::Counter(double(relationships), benchmark::Counter::kIsRate);
    state.counters["chunks"] = double(chunks) / state.iterations();
    state.counters["nodes"] = double(nodes) / state.iterations();
    state.counters["relationships"] = double(relationships) / state.iterations();
}
// A single iteration, since this path sends one request per node and per relationship.
BENCHMARK(BM_GraphIndexGenericWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
