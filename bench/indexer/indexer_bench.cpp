// Full-text indexing into SQLite and into a real OpenSearch node (chunks per second), and the
// whole road from PDF to index (pages per second) on the corpus PDFs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "support/system/fs.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Builds n synthetic chunk elements numbered 1 to n. file_id changes every 500 numbers (file_0
// holds 1 to 499), order runs 1 to 500 within each file, the heading changes every 40 chunks and
// the page changes every 8.
Value make_chunks(int n) {
    Value out = Value::array();
    for (int i = 1; i <= n; ++i) {
        Value meta = Value::object();
        meta["source"] = "report.pdf";
        meta["source_type"] = "pdf";
        meta["loaded_datetime"] = "2026-01-01 00:00:00";
        meta["file_id"] = "file_" + std::to_string(i / 500);
        meta["chunk_id"] = "chunk_" + std::to_string(i);
        // Only the first chunk has a null previous_chunk.
        meta["previous_chunk"] = i > 1 ? Value("chunk_" + std::to_string(i - 1)) : Value();
        meta["next_chunk"] = "chunk_" + std::to_string(i + 1);
        meta["order"] = double(i % 500 + 1);
        meta["heading 1"] = "Section " + std::to_string(i / 40);
        // Each chunk has one position, with a page number and a fixed box of four coordinates.
        meta["position"] = Value::array({Value{{"page_number", i / 8 + 1}, {"coordinates", Value::array({72.0, 100.5, 520.0, 180.25})}}});
        Value e = Value::object();
        e["text"] = "Chunk " + std::to_string(i) +
                    " covers the maintenance of rainwater tanks, gutters, first-flush diverters and pumps, with "
                    "notes on cleaning intervals, frost protection and the sizing of tanks for roof areas. ";
        e["structure"] = "paragraph";
        e["metadata"] = meta;
        out.push_back(std::move(e));
    }
    return out;
}

// Each round writes into a new database file, named by the round counter, so index_chunks always
// starts from an empty store. Building the indexer and the store happens with the timing paused.
void BM_FulltextIndexIntoSQLite(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Value chunks = make_chunks(n);
    std::string dir = qavo::support::fs::make_temp_dir("qavo_bench");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qavo_vodoziv::indexer::fulltext::FulltextDBIndexer indexer(
            {{"sqlite", ds::SQLiteDataStore::data_store_class()}});
        Kwargs kw;
        kw.set("db_engine", "sqlite");
        kw.set("db_config", Value{{"db_path", dir + "/bench" + std::to_string(round++) + ".db"}});
        kw.set("batch_size", 100);
        // Creates the store outside the timing (a read of a store that does not exist fails).
        indexer._get_or_create_datastore_instance("sqlite", kw.at("db_config"))->begin_transaction()->commit();
        state.ResumeTiming();
        Value answer = indexer.index_chunks(chunks, kw);
        benchmark::DoNotOptimize(answer);
    }
    // Items processed are iterations times n, so the report also shows chunks per second.
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["chunks/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
    qavo::support::fs::remove_all(dir);
}
BENCHMARK(BM_FulltextIndexIntoSQLite)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Re-indexing one file of n chunks over its earlier chunks, as a re-run of an ingest does: the
/// delete and the writes in one transaction of the store.
void BM_FulltextReplaceFileInSQLite(benchmark::State& state) {
    // The chunks are indexed once before the loop, so every timed round replaces n existing chunks
    // of the same file rather than writing into an empty store.
    const int n = static_cast<int>(state.range(0));
    Value chunks = make_chunks(n);
    std::string dir = qavo::support::fs::make_temp_dir("qavo_bench");
    qavo_vodoziv::indexer::fulltext::FulltextDBIndexer indexer({{"sqlite", ds::SQLiteDataStore::data_store_class()}});
    Kwargs kw;
    kw.set("db_engine", "sqlite");
    kw.set("db_config", Value{{"db_path", dir + "/replace.db"}});
    const std::string file_id = "file_replaced";
    // All chunks are given one file_id, which is the file that index_file_chunks replaces.
    for (auto& c : chunks) c["metadata"]["file_id"] = file_id;
    indexer.index_file_chunks(chunks, file_id, kw);
    for (auto _ : state) {
        Value answer = indexer.index_file_chunks(chunks, file_id, kw);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["chunks/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
    qavo::support::fs::remove_all(dir);
}
BENCHMARK(BM_FulltextReplaceFileInSQLite)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Pages of one file of 20,000 chunks through the full-text indexer's get_file_chunks, 100
/// chunks a page: argument 0, the first page an indexer opened anew is asked for; 1, that page
/// asked again of the same indexer; 2, a walk through every page by an indexer opened anew.
void BM_FileChunksPagesInSQLite(benchmark::State& state) {
    // With 100 chunks a page, mode 2 walks 200 pages.
    constexpr int kChunks = 20000, kSize = 100;
    const int64_t mode = state.range(0);
    Value chunks = make_chunks(kChunks);
    std::string dir = qavo::support::fs::make_temp_dir("qavo_bench");
    Kwargs kw;
    kw.set("db_engine", "sqlite");
    kw.set("db_config", Value{{"db_path", dir + "/pages.db"}});
    const std::string file_id = "file_paged";
    for (auto& c : chunks) c["metadata"]["file_id"] = file_id;
    using Indexer = qavo_vodoziv::indexer::fulltext::FulltextDBIndexer;
    auto indexer = std::make_unique<Indexer>(qavo_vodoziv::indexer::DataStoreMap{{"sqlite", ds::SQLiteDataStore::data_store_class()}});
    indexer->index_file_chunks(chunks, file_id, kw);
    for (auto _ : state) {
        // Modes 0 and 2 replace the indexer with a new one while the timing is paused. Mode 1
        // keeps the indexer that did the initial indexing, so each of its timed calls repeats a
        // request that indexer has already served.
        if (mode != 1) {
            state.PauseTiming();
            indexer = std::make_unique<Indexer>(qavo_vodoziv::indexer::DataStoreMap{{"sqlite", ds::SQLiteDataStore::data_store_class()}});
            state.ResumeTiming();
        }
        // Mode 2 fetches pages 0 through 199. The other modes fetch only page 0.
        for (int page = 0; page < (mode == 2 ? kChunks / kSize : 1); ++page) {
            Value answer = indexer->get_file_chunks(file_id, page, kSize, kw);
            benchmark::DoNotOptimize(answer);
        }
    }
    qavo::support::fs::remove_all(dir);
}
BENCHMARK(BM_FileChunksPagesInSQLite)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The same chunks into a real OpenSearch node (QAVO_OPENSEARCH_URL, started by
/// bench/indexer/run_server_bench.sh), a fresh index per round. Argument 1 writes with the
/// store's default refresh policy "wait_for" (each batch waits until searchable), argument 0
/// with "false" (the engine's raw bulk rate).
void BM_FulltextIndexIntoOpenSearch(benchmark::State& state) {
    const char* url = std::getenv("QAVO_OPENSEARCH_URL");
    // An unset or empty URL skips the benchmark instead of failing it.
    if (!url || !*url) {
        state.SkipWithError("QAVO_OPENSEARCH_URL is not set (run bench/indexer/run_server_bench.sh)");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    // The second argument chooses the refresh policy: any nonzero value selects "wait_for" and
    // zero selects "false".
    const bool wait = state.range(1) != 0;
    Value chunks = make_chunks(n);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        qavo_vodoziv::indexer::fulltext::FulltextDBIndexer indexer;
        Kwargs kw;
        kw.set("db_engine", "opensearch");
        kw.set("db_config", Value{{"url", url},
                                  {"index_name", "bench-" + std::to_string(::getpid()) + "-" + std::to_string(round++)},
                                  {"refresh", wait ? "wait_for" : "false"}});
        kw.set("batch_size", 100);
        state.ResumeTiming();
        Value answer = indexer.index_chunks(chunks, kw);
        // A missing "success" key counts as failure, and the whole answer becomes the skip
        // message.
        if (answer.value("success", false) != true) state.SkipWithError(answer.dump().c_str());
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["chunks/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FulltextIndexIntoOpenSearch)
    ->Args({10000, 0})
    ->Args({2000, 1})
    ->ArgNames({"chunks", "wait_for"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Lists the PDFs under the corpus pdf directory: QAVO_CORPUS_DIR when set, else shared/corpus
// beside the bench sources. Returns empty when the directory is missing. Files whose names contain
// password, aes-256, rc4, corrupted or empty are left out, and the rest are sorted so every run
// sees the same order.
std::vector<std::string> corpus_pdfs() {
    std::vector<std::string> out;
    const char* env = std::getenv("QAVO_CORPUS_DIR");
    std::string dir = env ? env : std::string(QAVO_BENCH_SOURCE_DIR) + "/../shared/corpus";
    dir += "/pdf";
    if (!std::filesystem::is_directory(dir)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".pdf") continue;
        if (name.find("password") != std::string::npos || name.find("aes-256") != std::string::npos ||
            name.find("rc4") != std::string::npos || name.find("corrupted") != std::string::npos ||
            name.find("empty") != std::string::npos)
            continue;
        out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Every file is ingested into the same store path on each iteration. Files that fail to ingest are
// counted and reported, and do not stop the loop.
void BM_PdfToIndex(benchmark::State& state) {
    auto files = corpus_pdfs();
    if (files.empty()) {
        state.SkipWithError("corpus PDFs not found (set QAVO_CORPUS_DIR)");
        return;
    }
    std::string dir = qavo::support::fs::make_temp_dir("qavo_bench");
    vodoziv::StoreOptions store;
    store.path = dir + "/road.db";
    long long pages = 0, failed = 0;
    for (auto _ : state) {
        for (const auto& f : files) {
            auto r = vodoziv::ingest_file(f, store);
            pages += r.pages;
            failed += !r.ok();
        }
    }
    // pages already sums all iterations, so the rate counter divides it by the elapsed time
    // directly, without multiplying by iterations. failed_files is a per-iteration average, and
    // the max with 1 keeps the division away from zero.
    state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.counters["files"] = double(files.size());
    state.counters["failed_files"] = double(failed) / std::max<double>(1, state.iterations());
    qavo::support::fs::remove_all(dir);
}
BENCHMARK(BM_PdfToIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace


namespace {

// The conversion to chunks happens once, outside the loop. Each round opens a new database file,
// with full-text enabled while the timing is paused, then creates the 10,000 chunks in batches of
// 100. The min clips the last batch at the end of the vector.
void BM_SQLiteStoreCreate(benchmark::State& state) {
    Value elements = make_chunks(10000);
    auto chunks = qavo_vodoziv::model::Element::to_list_chunk(qavo_vodoziv::model::Element::from_list_dict(elements));
    std::string dir = qavo::support::fs::make_temp_dir("qavo_bench");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ds::SQLiteDataStore store(dir + "/s" + std::to_string(round++) + ".db");
        store.with_fulltext({});
        state.ResumeTiming();
        for (size_t i = 0; i < chunks.size(); i += 100)
            store.fulltext()->create(std::vector<ds::Chunk>(chunks.begin() + i, chunks.begin() + std::min(chunks.size(), i + 100)));
    }
    state.counters["chunks/s"] = benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
    qavo::support::fs::remove_all(dir);
}
BENCHMARK(BM_SQLiteStoreCreate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the round trip from element dictionaries through Element objects to chunks, for 10,000
// elements per iteration.
void BM_ConvertElementsToChunks(benchmark::State& state) {
    Value elements = make_chunks(10000);
    for (auto _ : state) {
        auto chunks = qavo_vodoziv::model::Element::to_list_chunk(qavo_vodoziv::model::Element::from_list_dict(elements));
        benchmark::DoNotOptimize(chunks);
    }
    state.counters["chunks/s"] = benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertElementsToChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
