// The host's main road and search over the SQLite store.
#include "host.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "road.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/ids.hpp"
#include "support/pyfmt.hpp"

namespace vodoziv {

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo_vodoziv::indexer::DataStoreMap;

namespace {

DataStoreMap sqlite_map() { return {{"sqlite", ds::SQLiteDataStore::data_store_class()}}; }

Value db_config(const StoreOptions& store) {
    return Value{{"db_path", store.path}, {"index_name", store.index_name}};
}

Value em_invoker_kwargs(const EmbeddingOptions& e) {
    Value kw = Value::object();
    kw["model_id"] = "openai-compatible/" + e.model;
    if (!e.api_key.empty()) kw["credentials"] = Value{{"api_key", e.api_key}};
    kw["config"] = Value{{"base_url", e.url}};
    return kw;
}

Kwargs store_kwargs(const StoreOptions& store) {
    Kwargs kw;
    if (store.embeddings) kw.set("em_invoker_kwargs", em_invoker_kwargs(*store.embeddings));
    kw.set("db_engine", "sqlite");
    kw.set("db_config", db_config(store));
    return kw;
}

// One indexer of each kind for the process, so that stores are opened once.
qavo_vodoziv::indexer::fulltext::FulltextDBIndexer& fulltext_indexer() {
    static qavo_vodoziv::indexer::fulltext::FulltextDBIndexer indexer(sqlite_map());
    return indexer;
}

qavo_vodoziv::indexer::vector::VectorDBIndexer& vector_indexer() {
    static qavo_vodoziv::indexer::vector::VectorDBIndexer indexer(sqlite_map());
    return indexer;
}

std::string excerpt(const std::string& text, size_t max_bytes) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    if (out.size() <= max_bytes) return out;
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    return out.substr(0, cut) + "...";
}

std::string lower_ascii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// About `max_bytes` of the text, starting a little before a query word it holds.
std::string excerpt_around(const std::string& text, const std::string& query, size_t max_bytes) {
    std::string flat = excerpt(text, std::string::npos - 4);
    std::string lower = lower_ascii(flat);
    // The longest query word the text holds is the likeliest to be the one that matters.
    size_t first = std::string::npos, best_length = 0;
    std::string word;
    auto consider = [&] {
        size_t at = word.size() >= 3 ? lower.find(lower_ascii(word)) : std::string::npos;
        if (at != std::string::npos && (word.size() > best_length || (word.size() == best_length && at < first))) {
            first = at;
            best_length = word.size();
        }
        word.clear();
    };
    for (unsigned char c : query) {
        if (std::isalnum(c) || c >= 0x80) word.push_back(static_cast<char>(c));
        else consider();
    }
    consider();
    if (first == std::string::npos || first < max_bytes / 3) return excerpt(flat, max_bytes);
    size_t start = lower.rfind(' ', first - max_bytes / 4);
    start = start == std::string::npos ? 0 : start + 1;
    return "..." + excerpt(flat.substr(start), max_bytes);
}

SearchHit to_hit(const ds::ScoredChunk& scored) {
    SearchHit hit;
    hit.text = scored.chunk.content;
    hit.score = scored.score;
    const Value& m = scored.chunk.metadata;
    if (m.contains("source") && m["source"].is_string()) hit.source = qavo::support::fs::base_name(m["source"].get<std::string>());
    if (m.contains("position") && m["position"].is_array()) {
        for (const auto& p : m["position"]) {
            if (!p.is_object() || !p.contains("page_number") || !p["page_number"].is_number()) continue;
            long long n = p["page_number"].get<long long>();
            if (!hit.page || n < *hit.page) hit.page = n;
            if (!hit.last_page || n > *hit.last_page) hit.last_page = n;
        }
        if (hit.page && hit.last_page == hit.page) hit.last_page.reset();
    }
    if (!hit.page && m.contains("page_number") && m["page_number"].is_number())
        hit.page = m["page_number"].get<long long>();
    for (const char* key : {"title", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"})
        if (m.contains(key) && m[key].is_string() && !m[key].get<std::string>().empty())
            hit.headings.push_back(excerpt(m[key].get<std::string>(), 80));
    return hit;
}

}  // namespace

std::string file_id_for(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return "file_" + qavo::support::ids::sha256_hex(absolute.string()).substr(0, 16);
}

Value chunk_elements(Value parsed, const std::string& file_id) {
    static qavo_vodoziv::chunker::structured_element::StructuredElementChunker chunker;
    Kwargs kw;
    kw.set("file_id", file_id);
    return chunker.chunk(std::move(parsed), kw);
}

Value index_chunks(const Value& chunks, const std::string& file_id, const StoreOptions& store) {
    if (store.embeddings) return vector_indexer().index_file_chunks(chunks, file_id, store_kwargs(store));
    return fulltext_indexer().index_file_chunks(chunks, file_id, store_kwargs(store));
}

size_t stored_chunk_count(const std::string& file_id, const StoreOptions& store) {
    if (!qavo::support::fs::is_regular_file(store.path)) return 0;
    qavo_vodoziv::indexer::BaseIndexer& indexer =
        store.embeddings ? static_cast<qavo_vodoziv::indexer::BaseIndexer&>(vector_indexer()) : fulltext_indexer();
    const Value answer = indexer.get_file_chunks(file_id, 0, 1, store_kwargs(store));
    const auto it = answer.find("chunks");
    return it != answer.end() && it->is_array() ? it->size() : 0;
}

std::string cut_error_text(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    return text.substr(0, cut) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}

bool is_http_url(const std::string& url) {
    std::string scheme = url.substr(0, url.find(':'));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (scheme == "http" || scheme == "https") && url.compare(scheme.size(), 3, "://") == 0 &&
           url.size() > scheme.size() + 3;
}

PreparedFile prepare_file(const std::string& path) {
    PreparedFile out;
    FileReport& r = out.report;
    r.path = path;
    auto start = std::chrono::steady_clock::now();
    try {
        if (!qavo::support::fs::exists(path)) throw qavo::support::FileNotFoundError("no such file");
        if (!qavo::support::fs::is_regular_file(path)) throw qavo::support::ValueError("not a regular file");
        Road road = road_for(path);
        r.loader_type = road.loader_type;
        if (!road.unsupported.empty()) throw qavo::support::ValueError(road.unsupported);
        r.file_id = file_id_for(path);
        Value loaded = Value::array();
        for (const auto& loader : road.loaders) loaded = loader->load(path, std::move(loaded), Kwargs());
        std::set<long long> pages;
        for (const auto& e : loaded)
            if (e.contains("metadata") && e["metadata"].contains("page_number") && e["metadata"]["page_number"].is_number())
                pages.insert(e["metadata"]["page_number"].get<long long>());
        r.pages = static_cast<long long>(pages.size());
        Value parsed = std::move(loaded);
        if (!parsed.empty()) {
            for (const auto& parser : parsers_for(parsed)) parsed = parser->parse(std::move(parsed), Kwargs());
        }
        r.elements = parsed.size();
        out.chunks = chunk_elements(std::move(parsed), r.file_id);
        r.chunks = out.chunks.size();
        // Writing no chunks would delete what an earlier, sound run of this file stored.
        if (out.chunks.empty()) {
            out.empty = true;
            if (r.loader_type == qavo_vodoziv::model::LoaderType::IMAGE_LOADER)
                throw qavo::support::ValueError("an image gives text only through a captioning converter, which this host does not configure");
            throw qavo::support::ValueError("no text could be read from it");
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

void index_prepared(PreparedFile& prepared, const StoreOptions& store) {
    FileReport& r = prepared.report;
    if (prepared.empty) {
        // A file that gave chunks before and none now is most likely damaged: say so.
        try {
            if (stored_chunk_count(r.file_id, store) > 0)
                r.error = "no chunks from this file (damaged or unreadable?); its chunks already in the store are kept";
        } catch (const std::exception&) {
        }
    }
    if (!r.ok()) return;
    auto start = std::chrono::steady_clock::now();
    try {
        Value answer = index_chunks(prepared.chunks, r.file_id, store);
        if (!answer.value("success", false)) r.error = "indexing failed: " + answer.value("error_message", std::string());
        if (r.ok() && store.graph) {
            Value graph = index_regulation_graph(prepared.chunks, r.file_id, store);
            if (!graph.value("success", false))
                r.error = "graph indexing failed: " + graph.value("error_message", std::string());
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

FileReport ingest_file(const std::string& path, const StoreOptions& store) {
    PreparedFile prepared = prepare_file(path);
    index_prepared(prepared, store);
    return prepared.report;
}

namespace {
std::vector<FileReport> ingest_with(const std::vector<std::string>& paths, const StoreOptions& store, unsigned jobs,
                                    const std::function<void(const FileReport&, size_t)>& on_report,
                                    const std::function<PreparedFile(const std::string&)>& prepare) {
    jobs = std::max(1u, jobs);
    std::vector<FileReport> reports;
    reports.reserve(paths.size());
    // Workers take files in input order; the writer waits for each in turn. At most 2 x jobs
    // prepared files wait in memory, so a large folder does not pile up chunks.
    std::mutex mutex;
    std::condition_variable room;
    size_t next = 0, written = 0;
    const size_t window = 2 * static_cast<size_t>(jobs);
    std::vector<std::promise<PreparedFile>> promises(paths.size());
    std::vector<std::future<PreparedFile>> futures;
    futures.reserve(paths.size());
    for (auto& p : promises) futures.push_back(p.get_future());
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::min<size_t>(jobs, paths.size()); ++w) {
        workers.emplace_back([&] {
            for (;;) {
                size_t i;
                {
                    std::unique_lock lock(mutex);
                    room.wait(lock, [&] { return next >= paths.size() || next < written + window; });
                    if (next >= paths.size()) return;
                    i = next++;
                }
                promises[i].set_value(prepare(paths[i]));
            }
        });
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        PreparedFile prepared = futures[i].get();
        index_prepared(prepared, store);
        {
            std::lock_guard lock(mutex);
            ++written;
        }
        room.notify_all();
        reports.push_back(std::move(prepared.report));
        if (on_report) on_report(reports.back(), i + 1);
    }
    for (auto& t : workers) t.join();
    return reports;
}
}  // namespace

std::vector<FileReport> ingest_files(const std::vector<std::string>& paths, const StoreOptions& store, unsigned jobs,
                                     const std::function<void(const FileReport&, size_t)>& on_report) {
    return ingest_with(paths, store, jobs, on_report, [](const std::string& path) { return prepare_file(path); });
}

std::vector<FileReport> ingest_regulation_files(const std::vector<std::string>& paths, const StoreOptions& store,
                                                unsigned jobs,
                                                const std::function<void(const FileReport&, size_t)>& on_report,
                                                const CloudLoaderOptions& cloud) {
    return ingest_with(paths, store, jobs, on_report,
                       [&cloud](const std::string& path) { return prepare_regulation_file(path, cloud); });
}

std::string progress_line(const FileReport& r) {
    std::string name = qavo::support::fs::base_name(r.path);
    if (!r.ok()) return name + ": error: " + cut_error_text(r.error, kMaxErrorBytes);
    return name + ": " + std::to_string(r.pages) + (r.pages == 1 ? " page, " : " pages, ") + std::to_string(r.elements) +
           " elements, " + std::to_string(r.chunks) + " chunks, " +
           qavo::support::pyfmt::format("%.2f s", {r.seconds});
}

std::vector<SearchHit> search(const StoreOptions& store, const std::string& query, long long limit) {
    if (!qavo::support::fs::is_regular_file(store.path))
        throw qavo::support::FileNotFoundError("no index at " + store.path + " (run 'vodoziv ingest' first)");
    auto db = std::make_shared<ds::SQLiteDataStore>(store.path, store.index_name);
    std::vector<ds::ScoredChunk> scored;
    if (store.embeddings) {
        auto invoker = qavo::platform::qavo_inference::build_em_invoker_from_kwargs(em_invoker_kwargs(*store.embeddings));
        auto vectors = invoker->invoke({query});
        Kwargs kw;
        kw.set_handle<qavo::platform::qavo_inference::BaseEMInvoker>("em_invoker", invoker);
        db->with_vector(kw);
        scored = db->vector()->search_by_vector(vectors.at(0), limit);
    } else {
        db->with_fulltext(Kwargs());
        scored = db->fulltext()->search(query, limit);
    }
    std::vector<SearchHit> hits;
    for (const auto& s : scored) {
        hits.push_back(to_hit(s));
        hits.back().excerpt = excerpt_around(s.chunk.content, query, 300);
        hits.back().citation = regulation_citation(s.chunk.metadata, query);
    }
    return hits;
}

std::string format_hit(size_t rank, const SearchHit& hit) {
    std::string line = std::to_string(rank) + ". " + (hit.source.empty() ? "(unknown file)" : hit.source);
    if (hit.page && hit.last_page) line += ", pages " + std::to_string(*hit.page) + "-" + std::to_string(*hit.last_page);
    else if (hit.page) line += ", page " + std::to_string(*hit.page);
    if (!hit.citation.empty()) {
        line += " - " + hit.citation;
    } else if (!hit.headings.empty()) {
        line += " - ";
        for (size_t i = 0; i < hit.headings.size(); ++i) line += (i ? " > " : "") + hit.headings[i];
    }
    line += qavo::support::pyfmt::format("  (score %.3f)", {hit.score});
    return line + "\n   " + (hit.excerpt.empty() ? excerpt(hit.text, 300) : hit.excerpt) + "\n";
}

}  // namespace vodoziv
