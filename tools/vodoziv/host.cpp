// The host's main road and search over the SQLite store.
#include "host.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "names.hpp"
#include "road.hpp"
#include "stream_road.hpp"
#include "warnings.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/ids.hpp"
#include "support/interrupt.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"
#include "support/pyfmt.hpp"
#include "support/text.hpp"

namespace vodoziv {

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo_vodoziv::indexer::DataStoreMap;

namespace {

// Maps the engine name "sqlite" to the SQLite store class. Both indexers are built with it, so the
// "db_engine" value "sqlite" that store_kwargs sets resolves to that class.
DataStoreMap sqlite_map() { return {{"sqlite", ds::SQLiteDataStore::data_store_class()}}; }

// The same path and index name go to the indexers through store_kwargs and to store_instance. This
// lets the checkpoint helpers ask for the store by the configuration the writes used.
Value db_config(const StoreOptions& store) {
    return Value{{"db_path", store.path}, {"index_name", store.index_name}};
}

// Builds the embedding client's keywords. A model "m" becomes the model id "openai-compatible/m".
// Credentials are set only when an API key was given; the base URL is always set.
Value em_invoker_kwargs(const EmbeddingOptions& e) {
    Value kw = Value::object();
    kw["model_id"] = "openai-compatible/" + e.model;
    if (!e.api_key.empty()) kw["credentials"] = Value{{"api_key", e.api_key}};
    kw["config"] = Value{{"base_url", e.url}};
    return kw;
}

// Used for every indexer call here. The embedding keywords are present only when embeddings are
// configured.
Kwargs store_kwargs(const StoreOptions& store) {
    Kwargs kw;
    if (store.embeddings) kw.set("em_invoker_kwargs", em_invoker_kwargs(*store.embeddings));
    kw.set("db_engine", "sqlite");
    kw.set("db_config", db_config(store));
    return kw;
}

// One indexer of each kind for the process, so that stores are opened once.
qavo_vodoziv::indexer::fulltext::FulltextDBIndexer& fulltext_indexer() {
    // A function-local static is built on the first call, and C++ makes that first construction
    // happen once even when threads race to it.
    static qavo_vodoziv::indexer::fulltext::FulltextDBIndexer indexer(sqlite_map());
    return indexer;
}

qavo_vodoziv::indexer::vector::VectorDBIndexer& vector_indexer() {
    static qavo_vodoziv::indexer::vector::VectorDBIndexer indexer(sqlite_map());
    return indexer;
}

// Turns each run of spaces, tabs and line breaks into one space and drops whitespace at both ends:
// "  a\n\n b " gives "a b". A longer result is cut at a character boundary at or below
// `max_bytes`, and "..." is added, so it can be up to three bytes longer than `max_bytes`.
std::string excerpt(const std::string& text, size_t max_bytes) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // Whitespace is only remembered once text has begun, so leading whitespace adds
            // nothing and trailing whitespace never gets its space written.
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    if (out.size() <= max_bytes) return out;
    const size_t cut = qavo::support::text::floor_char_boundary(out, max_bytes);  // whole characters only
    return out.substr(0, cut) + "...";
}

/// About `max_bytes` of the text, starting a little before a query word it holds.
std::string excerpt_around(const std::string& text, const std::string& query, size_t max_bytes) {
    // The limit here is so large that the text is only flattened, never cut.
    std::string flat = excerpt(text, std::string::npos - 4);
    // ascii_lower changes only ASCII letters, so every byte keeps its position. An offset found in
    // `lower` is therefore also valid in `flat`.
    std::string lower = qavo::support::text::ascii_lower(flat);
    // The longest query word the text holds is the likeliest to be the one that matters.
    size_t first = std::string::npos, best_length = 0;
    std::string word;
    // Query words under three bytes are ignored. For each remaining word, its first occurrence as
    // a substring counts. A longer word wins, and a word of equal length wins only if it occurs
    // earlier.
    auto consider = [&] {
        size_t at = word.size() >= 3 ? lower.find(qavo::support::text::ascii_lower(word)) : std::string::npos;
        if (at != std::string::npos && (word.size() > best_length || (word.size() == best_length && at < first))) {
            first = at;
            best_length = word.size();
        }
        word.clear();
    };
    for (unsigned char c : query) {
        // Bytes from 0x80 up count as word characters, so a UTF-8 letter does not split a word.
        if (std::isalnum(c) || c >= 0x80) word.push_back(static_cast<char>(c));
        else consider();
    }
    consider();
    // A word in the first third is already visible in an excerpt from the start. With 300 bytes,
    // any hit before offset 100 keeps the start.
    if (first == std::string::npos || first < max_bytes / 3) return excerpt(flat, max_bytes);
    // The excerpt begins after the last space before the hit minus a quarter of `max_bytes`, so
    // the word appears about a quarter of the way in. With max 300 and a hit at 500, the search
    // for a space goes back from 425. Since `first >= max_bytes / 3`, the subtraction cannot go
    // below zero.
    size_t start = lower.rfind(' ', first - max_bytes / 4);
    start = start == std::string::npos ? 0 : start + 1;
    return "..." + excerpt(flat.substr(start), max_bytes);
}

// The source is "source_path", the display name prepare_file sets; without it, the base name of
// the loader's "source" is used. The page is the lowest page_number in "position". last_page holds
// the highest one only when it differs, so a one-page chunk shows "page n". The top-level
// page_number is used only when "position" gave none. Then the title and headings 1 to 6 that are
// non-empty strings are added in that order, each flattened to 80 bytes.
SearchHit to_hit(const ds::ScoredChunk& scored) {
    SearchHit hit;
    hit.text = scored.chunk.content;
    hit.score = scored.score;
    const Value& m = scored.chunk.metadata;
    if (m.contains("source_path") && m["source_path"].is_string()) hit.source = m["source_path"].get<std::string>();
    else if (m.contains("source") && m["source"].is_string())
        hit.source = qavo::support::fs::base_name(m["source"].get<std::string>());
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

// The path is made absolute and then weakly canonical, which resolves links and "." and ".." for
// the parts that exist. The same file named relatively or absolutely therefore hashes alike. The
// id is "file_" plus the first 16 hex digits of the SHA-256 of that path, and re-ingests of one
// file are written under it.
std::string file_id_for(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return "file_" + qavo::support::ids::sha256_hex(absolute.string()).substr(0, 16);
}

namespace {
qavo_vodoziv::chunker::structured_element::StructuredElementChunker& default_chunker() {
    // One chunker serves every chunk_elements and chunk_element_records call in the process.
    static qavo_vodoziv::chunker::structured_element::StructuredElementChunker chunker;
    return chunker;
}
}  // namespace

// The chunker receives the file id as the "file_id" keyword.
Value chunk_elements(Value parsed, const std::string& file_id) {
    Kwargs kw;
    kw.set("file_id", file_id);
    return default_chunker().chunk(std::move(parsed), kw);
}

qavo_vodoziv::model::ElementList chunk_element_records(qavo_vodoziv::model::ElementList parsed,
                                                       const std::string& file_id) {
    Kwargs kw;
    kw.set("file_id", file_id);
    // The chunker gets a producer that moves `parsed` out when it is called, so the elements are
    // handed over rather than kept here.
    return default_chunker().chunk_records([&] { return std::move(parsed); }, kw);
}

// Each element becomes a store chunk. If the path needs escaping, its metadata is rewritten first.
// The whole metadata is then serialised into metadata_text, and only file_id, chunk_id and order
// stay as parsed metadata. Each element is reset right after its conversion, so the loaded
// elements and the records are not both held whole.
std::vector<qavo::platform::qavo_core::Chunk> store_records(qavo_vodoziv::model::ElementList chunks,
                                                            const std::string& path) {
    std::vector<qavo::platform::qavo_core::Chunk> out;
    out.reserve(chunks.size());
    const bool escape = escape_name(path) != path;
    for (auto& chunk : chunks) {
        out.push_back(chunk.to_chunk());
        if (escape) storable_metadata(out.back().metadata, path);
        qavo::platform::qavo_core::Chunk& record = out.back();
        // If serialising throws, metadata_text stays unset and the record keeps its whole parsed
        // metadata for the store to judge.
        try {
            record.metadata_text = std::make_shared<const std::string>(record.metadata.dump());
            Value identity = Value::object();
            for (const char* key : {"file_id", "chunk_id", "order"})
                if (auto it = record.metadata.find(key); it != record.metadata.end()) identity[key] = std::move(*it);
            record.metadata = std::move(identity);
        } catch (const std::exception&) {
            // left to the store, which says why it cannot write it
        }
        chunk = qavo_vodoziv::model::Element();
    }
    return out;
}

// Without embeddings, all records go to the full-text indexer as a single part. With embeddings,
// each record's metadata is parsed back from its text (records without text keep what they have),
// turned into elements and then dicts, and passed to index_chunks.
Value index_records(std::vector<qavo::platform::qavo_core::Chunk>& records, const std::string& file_id,
                    const StoreOptions& store) {
    if (store.embeddings) {
        // The vector indexer reads the whole metadata: it is read back from each record's text.
        for (auto& record : records)
            if (record.metadata_text) record.metadata = Value::parse(*record.metadata_text);
        return index_chunks(qavo_vodoziv::model::Element::to_list_dict(qavo_vodoziv::model::Element::from_list_chunk(records)),
                            file_id, store);
    }
    return index_chunk_parts(file_id, store, [&](const ChunkPartWriter& write) { write(records); });
}

// The indexer is chosen by whether embeddings are configured, the same test store_instance and
// stored_chunk_count use.
Value index_chunks(const Value& chunks, const std::string& file_id, const StoreOptions& store) {
    if (store.embeddings) return vector_indexer().index_file_chunks(chunks, file_id, store_kwargs(store));
    return fulltext_indexer().index_file_chunks(chunks, file_id, store_kwargs(store));
}

// Always goes to the full-text indexer. `produce` is called with a writer and may write the file's
// chunks in several parts.
Value index_chunk_parts(const std::string& file_id, const StoreOptions& store,
                        const std::function<void(const ChunkPartWriter& write)>& produce) {
    return fulltext_indexer().index_file_chunk_parts(file_id, store_kwargs(store), produce);
}

// Returns 0 without touching the store when the store file does not exist. Otherwise it asks for a
// single chunk of the file, which is enough for index_prepared, which only tests whether the
// result is above zero.
size_t stored_chunk_count(const std::string& file_id, const StoreOptions& store) {
    if (!qavo::support::fs::is_regular_file(store.path)) return 0;
    qavo_vodoziv::indexer::BaseIndexer& indexer =
        store.embeddings ? static_cast<qavo_vodoziv::indexer::BaseIndexer&>(vector_indexer()) : fulltext_indexer();
    const Value answer = indexer.get_file_chunks(file_id, 0, 1, store_kwargs(store));
    const auto it = answer.find("chunks");
    return it != answer.end() && it->is_array() ? it->size() : 0;
}

// A cut error keeps whole characters and says how much was dropped. A 1000-byte text cut at 600
// ends in "... (400 more bytes)".
std::string cut_error_text(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    const size_t cut = qavo::support::text::floor_char_boundary(text, max_bytes);  // whole characters only
    return text.substr(0, cut) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}

bool is_http_url(const std::string& url) {
    std::string scheme = url.substr(0, url.find(':'));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (scheme == "http" || scheme == "https") && url.compare(scheme.size(), 3, "://") == 0 &&
           url.size() > scheme.size() + 3;
}

// Chunks that are not objects, or whose metadata is not an object, are left as they are.
void set_source_path(Value& chunks, const std::string& display) {
    for (auto& chunk : chunks)
        if (chunk.is_object() && chunk.contains("metadata") && chunk["metadata"].is_object())
            chunk["metadata"]["source_path"] = display;
}

// Counts distinct page numbers, not the highest one. Elements naming pages 1, 2 and 5 give 3.
long long page_count(const Value& loaded) {
    std::set<long long> pages;
    for (const auto& e : loaded)
        if (e.contains("metadata") && e["metadata"].contains("page_number") && e["metadata"]["page_number"].is_number())
            pages.insert(e["metadata"]["page_number"].get<long long>());
    return static_cast<long long>(pages.size());
}

long long page_count(const qavo_vodoziv::model::ElementList& loaded) {
    std::set<long long> pages;
    for (const auto& e : loaded)
        if (const Value* page = e.metadata ? e.metadata->find("page_number") : nullptr; page && page->is_number())
            pages.insert(page->get<long long>());
    return static_cast<long long>(pages.size());
}

// When the file's size can be read, it is given in MB with one decimal: 123456789 bytes reads "a
// file of 123.5 MB". A detail is added after "; ". The name is the display name if there is one,
// else the path.
std::string out_of_memory_error(const FileReport& report, const std::string& detail) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(report.path, ec);
    std::string why = ec ? std::string() : qavo::support::pyfmt::format("a file of %.1f MB", {static_cast<double>(bytes) / 1e6});
    if (!detail.empty()) why += (why.empty() ? "" : "; ") + detail;
    const std::string& name = report.display.empty() ? report.path : report.display;
    return "out of memory reading " + name + (why.empty() ? "" : " (" + why + ")");
}

// Both std::bad_alloc and the support library's MemoryError become the out-of-memory text, and the
// latter's message is kept as the detail. Any other error gives its what().
std::string failure_text(const std::exception& error, const FileReport& report) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return out_of_memory_error(report);
    const auto* own = dynamic_cast<const qavo::support::Error*>(&error);
    if (own != nullptr && own->kind() == qavo::support::ErrorKind::MemoryError)
        return out_of_memory_error(report, own->message());
    return error.what();
}

PreparedFile prepare_file(const InputFile& input) {
    // Memory set aside for the unwinding after an allocation fails, so that a file too large
    // for the memory at hand fails alone (again after each such failure).
    qavo::support::keep_out_of_memory_reserve();
    PreparedFile out;
    FileReport& r = out.report;
    r.path = input.path;
    r.display = input.display;
    r.walked = input.walked;
    const std::string& path = input.path;
    auto start = std::chrono::steady_clock::now();
    // Warnings raised while this file is read are collected into its report.
    WarningScope warnings(path, r.warnings);
    try {
        // Both checks come before a road is chosen, so a missing path or a folder fails with a
        // plain message.
        if (!qavo::support::fs::exists(path)) throw qavo::support::FileNotFoundError("no such file");
        if (!qavo::support::fs::is_regular_file(path)) throw qavo::support::ValueError("not a regular file");
        Road road = road_for(path);
        r.loader_type = road.loader_type;
        // A kind the host does not read returns as skipped, with no error and no file id, and
        // nothing is loaded.
        if (Unsupported u = unsupported_kind(road.loader_type, path); !u.kind.empty()) {
            r.skip_kind = u.kind;
            r.skip_reason = u.reason;
            return out;
        }
        // The id is computed only for files that will be read, and before streaming, which needs
        // it.
        r.file_id = file_id_for(path);
        // A large text or delimited-text file is read here and chunked while it is written.
        out.streamed = prepare_streamed(input, road.loader_type, r, stream_from_bytes());
        if (!out.streamed) {
            qavo_vodoziv::model::ElementList parsed;
            // A road either loads element records directly or chains Value loaders, each receiving
            // the array the one before returned.
            if (road.load_records) {
                qavo_vodoziv::model::ElementList loaded = road.load_records(path);
                r.pages = page_count(loaded);
                parsed = parse_loaded(std::move(loaded));
            } else {
                Value loaded = Value::array();
                for (const auto& loader : road.loaders) loaded = loader->load(path, std::move(loaded), Kwargs());
                r.pages = page_count(loaded);
                parsed = parse_loaded(std::move(loaded));
            }
            r.elements = parsed.size();
            qavo_vodoziv::model::ElementList chunks = chunk_element_records(std::move(parsed), r.file_id);
            // Every chunk carries the name the file was given or walked by, which search then
            // shows as its source.
            for (auto& chunk : chunks) chunk.metadata->set("source_path", r.display);
            out.records = store_records(std::move(chunks), path);
            r.chunks = out.records.size();
        }
        // Writing no chunks would delete what an earlier, sound run of this file stored.
        if (out.streamed ? streamed_empty(*out.streamed) : out.records.empty()) {
            out.empty = true;
            throw qavo::support::ValueError("no text could be read from it");
        }
    } catch (const std::exception& e) {
        // Any partial chunks are dropped, so index_prepared, seeing the error, writes nothing for
        // this file.
        out.records.clear();
        out.streamed.reset();
        r.error = failure_text(e, r);
    }
    // Covers reading and chunking only; index_prepared adds the writing time.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

namespace {

/// Runs `work`, telling `store.on_progress` every `store.progress_every` seconds that `what`
/// is still going on.
template <class Work>
auto with_progress(const StoreOptions& store, const std::string& what, Work&& work) {
    // Without a progress callback, no ticker thread is started and `work` simply runs.
    if (!store.on_progress) return work();
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    auto start = std::chrono::steady_clock::now();
    // The ticker wakes every `progress_every` seconds, at least every 0.01 s, until `done` is set.
    // With 5 s it reports "… (5 s)", then "… (10 s)", and so on.
    std::thread ticker([&] {
        std::unique_lock lock(mutex);
        const auto every = std::chrono::duration<double>(std::max(0.01, store.progress_every));
        while (!done_cv.wait_for(lock, every, [&] { return done; })) {
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            store.on_progress(what + qavo::support::pyfmt::format(" (%d s)", {static_cast<long long>(seconds)}));
        }
    });
    // The destructor of Stop runs when work returns or throws. It sets `done` under the mutex,
    // wakes the ticker and joins it, so the thread never outlives the locals it refers to.
    struct Stop {
        std::mutex& mutex;
        std::condition_variable& cv;
        bool& done;
        std::thread& ticker;
        ~Stop() {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            cv.notify_all();
            ticker.join();
        }
    } stop{mutex, done_cv, done, ticker};
    return work();
}

/// True when the chunks carry a regulation identity, which the graph is built on.
/// True when this process may write the file, or create files in the folder, at `path`.
bool writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// Only the first chunk is looked at. Its metadata must hold "regulation_id" as a non-empty string.
bool has_regulation_identity(const Value& chunks) {
    if (chunks.empty() || !chunks[0].is_object()) return false;
    auto m = chunks[0].find("metadata");
    if (m == chunks[0].end() || !m->is_object()) return false;
    auto id = m->find("regulation_id");
    return id != m->end() && id->is_string() && !id->get<std::string>().empty();
}

/// A file whose path needs escaping (bytes that are not UTF-8, control characters) is stored
/// under the escaped path or name: the loaders' "source" and every other piece of metadata
/// that holds the path, the name or other bytes JSON cannot carry.
void storable_names(Value& chunks, const std::string& path) {
    // Nothing is rewritten when the path is already storable as it stands.
    if (escape_name(path) == path) return;
    for (auto& chunk : chunks)
        if (chunk.is_object() && chunk.contains("metadata")) storable_metadata(chunk["metadata"], path);
}

}  // namespace

void index_prepared(PreparedFile& prepared, const StoreOptions& store) {
    FileReport& r = prepared.report;
    // A skipped file is neither written nor given a graph note.
    if (r.skipped()) return;
    WarningScope warnings(r.path, r.warnings);
    if (prepared.empty) {
        // A file that gave chunks before and none now is most likely damaged: say so.
        try {
            // prepare_file has already set "no text could be read" for an empty file. This
            // replaces that message only when the store holds chunks of the file; if the check
            // throws, the first message stands.
            if (stored_chunk_count(r.file_id, store) > 0)
                r.error = "no chunks from this file (damaged or unreadable?); its chunks already in the store are kept";
        } catch (const std::exception&) {
        }
    }
    if (!r.ok()) return;
    auto start = std::chrono::steady_clock::now();
    try {
        storable_names(prepared.chunks, r.path);
        // Streamed files, record lists and Value chunks each take their own writer. A file with no
        // records and no stream goes through the Value chunks path.
        Value answer = prepared.streamed          ? index_streamed(*prepared.streamed, r.file_id, store, r)
                       : !prepared.records.empty() ? index_records(prepared.records, r.file_id, store)
                                                   : index_chunks(prepared.chunks, r.file_id, store);
        // An indexer may report failure in its answer instead of throwing, and both cases end in
        // r.error.
        if (!answer.value("success", false)) r.error = "indexing failed: " + answer.value("error_message", std::string());
    } catch (const std::exception& e) {
        r.error = failure_text(e, r);
    }
    if (r.ok() && store.graph) {
        // Only prepared.chunks is read here. prepare_file fills records or a stream rather than
        // chunks, so its files get this note.
        if (!has_regulation_identity(prepared.chunks)) {
            r.graph_note = "no graph: legislation type not recognised";
        } else {
            try {
                Value graph = with_progress(store, r.display + ": writing the regulation graph", [&] {
                    return index_regulation_graph(prepared.chunks, r.file_id, store);
                });
                if (graph.value("success", false)) {
                    r.graph_written = true;
                } else {
                    r.graph_failed = true;
                    r.graph_note = "graph not written: " + graph.value("error_message", std::string());
                }
            } catch (const std::exception& e) {
                r.graph_failed = true;
                r.graph_note = std::string("graph not written: ") + e.what();
            }
        }
    }
    // Adds the writing and graph time to the preparing time that prepare_file recorded.
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

FileReport ingest_file(const std::string& path, const StoreOptions& store) {
    // Reads and writes one file on the calling thread, with no look-ahead window and no
    // checkpointing.
    PreparedFile prepared = prepare_file(path);
    index_prepared(prepared, store);
    return prepared.report;
}

namespace {

/// Runs `fn` when the scope is left, also by an exception.
template <class Fn>
struct AtExit {
    Fn fn;
    // The destructor calls `fn`, and the deduction guide below lets `AtExit x{lambda}` be written
    // without naming the lambda's type.
    ~AtExit() { fn(); }
};
template <class Fn>
AtExit(Fn) -> AtExit<Fn>;

/// Frees the files the writer is done with on a thread of its own: a file's chunks are many
/// small blocks made on other threads, and freeing them would hold up the next write. At most
/// `most` files wait; beyond that, or without a thread, the writer frees them itself.
class Releaser {
public:
    // If the thread cannot be started, `thread_` stays unjoinable, and release then frees each
    // file where it is called.
    explicit Releaser(size_t most) : most_(most) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception&) {
        }
    }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    // After `done_` is set, run still empties the queue before returning, so files queued before
    // destruction are freed on the thread before the join ends.
    ~Releaser() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void release(PreparedFile&& file) {
        // Ownership moves into `held` first, so every early return below frees the file on this
        // thread as `held` goes out of scope.
        PreparedFile held = std::move(file);
        if (!thread_.joinable()) return;
        try {
            std::lock_guard lock(mutex_);
            // With `most` files already waiting, this one is freed here instead, which bounds the
            // memory the queue holds.
            if (waiting_.size() >= most_) return;
            waiting_.push_back(std::move(held));
        } catch (const std::exception&) {
            return;  // out of memory for the queue: freed here
        }
        wake_.notify_one();
    }

private:
    // Returns only when `done_` is set and the queue is empty.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return done_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            {
                PreparedFile file = std::move(waiting_.front());
                waiting_.pop_front();
                // The file is destroyed at the closing brace with the lock released, so release()
                // on the writer is not held up while the file is freed.
                lock.unlock();
            }  // freed here, unlocked
            lock.lock();
        }
    }

    size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PreparedFile> waiting_;
    // Set only by the destructor, under `mutex_`.
    bool done_ = false;
    std::thread thread_;
};

/// The report of an entry the folder walk already judged (a kind the host does not read, or a
/// path it cannot open), made without reading it.
PreparedFile judged_by_walk(const InputFile& input) {
    // Copies the walk's verdict, whether a skip or an error. Files passed over while stopping get
    // an empty verdict, and the writer does not index those.
    PreparedFile out;
    out.report.path = input.path;
    out.report.display = input.display;
    out.report.walked = input.walked;
    out.report.skip_kind = input.skip_kind;
    out.report.skip_reason = input.skip_reason;
    out.report.error = input.error;
    return out;
}

/// The SQLite store the indexers write `store` through.
ds::DataStorePtr store_instance(const StoreOptions& store) {
    // Asks the indexer of the configured kind for its store under the same engine and
    // configuration the writes use.
    return store.embeddings
               ? vector_indexer()._get_or_create_datastore_instance(em_invoker_kwargs(*store.embeddings), "sqlite",
                                                                    db_config(store))
               : fulltext_indexer()._get_or_create_datastore_instance("sqlite", db_config(store));
}

/// Folds the store's write-ahead log into it when an ingest ends, also after a failure, so
/// that the space of writes that failed goes back to the disk.
void checkpoint_store(const StoreOptions& store) {
    try {
        ds::DataStorePtr opened = store_instance(store);
        // Only a SQLite store is checkpointed; other stores are left as they are.
        if (auto* sqlite = dynamic_cast<ds::SQLiteDataStore*>(opened.get())) sqlite->checkpoint();
    } catch (const std::exception&) {
        // Nothing was written, or the store cannot be opened: no log to fold.
    }
}

/// Folds the store's log on a thread of its own while an ingest writes (null when it cannot).
std::unique_ptr<ds::BackgroundCheckpoint> checkpoint_while_writing(const StoreOptions& store) {
    try {
        ds::DataStorePtr opened = store_instance(store);
        // Hands back the background folder only for a SQLite store; in every other case null is
        // returned.
        if (auto* sqlite = dynamic_cast<ds::SQLiteDataStore*>(opened.get())) return sqlite->checkpoint_in_background();
    } catch (const std::exception&) {
        // the writer folds the log itself
    }
    return nullptr;
}

std::vector<FileReport> ingest_with(const std::vector<InputFile>& inputs, const StoreOptions& store, unsigned jobs,
                                    const ReportCallback& on_report,
                                    const std::function<PreparedFile(const InputFile&)>& prepare) {
    // A request for zero workers runs as one.
    jobs = std::max(1u, jobs);
    std::vector<FileReport> reports;
    reports.reserve(inputs.size());
    WarningRouter router;
    // Runs on every way out, including an exception rethrown from a file's future.
    AtExit checkpoint{[&] { checkpoint_store(store); }};
    // Ends before the last fold above.
    std::unique_ptr<ds::BackgroundCheckpoint> folding = checkpoint_while_writing(store);
    // Files are prepared in input order as tasks of the process's CPU pool (threads of their own
    // when more workers than CPUs are asked for); a large PDF's page helpers, jobs in the same
    // pool, take a pool thread as soon as it finishes a file. The writer waits for each file in
    // turn. At most 4 x jobs prepared files wait in memory (2 with one worker, which gains nothing
    // from running further ahead), so a large folder does not pile up chunks; a window this wide
    // lets a large document start early enough that its pages are read while the writer is still
    // busy with the files before it. When the host is asked to stop (see support/interrupt), the
    // file being written is finished, no further file is written, and the files not begun are
    // passed over.
    std::mutex mutex;
    std::condition_variable room;
    size_t written = 0;
    bool stopping = false;
    // Three workers give a window of 12 files; one worker gives 2.
    const size_t window = jobs == 1 ? 2 : 4 * static_cast<size_t>(jobs);
    // Each input gets its own promise up front, so the writer can wait on input i by index
    // whichever pool thread prepares it.
    std::vector<std::promise<PreparedFile>> promises(inputs.size());
    std::vector<std::future<PreparedFile>> futures;
    futures.reserve(inputs.size());
    for (auto& p : promises) futures.push_back(p.get_future());
    auto prepare_one = [&](size_t i) {
        {
            std::unique_lock lock(mutex);
            // File i may begin once fewer than `window` files lie between it and the writer. With
            // a window of 12 and 5 written, indexes up to 16 may start. `stopping` releases every
            // waiter.
            room.wait(lock, [&] { return i < written + window || stopping; });
        }
        const InputFile& input = inputs[i];
        try {
            // Any exception from preparing is stored in the promise. The writer's get() rethrows
            // it, which ends ingest_with through the AtExit guards.
            if (stopping || qavo::support::interrupt_requested()) promises[i].set_value(judged_by_walk(input));
            else if (!input.skip_kind.empty() || !input.error.empty()) promises[i].set_value(judged_by_walk(input));
            else promises[i].set_value(prepare(input));
        } catch (...) {
            promises[i].set_exception(std::current_exception());
        }
    };
    {
        // Under an address-space limit, the files' types are detected before any other thread
        // takes memory (see detect_before_reading).
        std::vector<std::string> paths;
        for (const InputFile& input : inputs)
            if (input.skip_kind.empty() && input.error.empty()) paths.push_back(input.path);
        qavo_vodoziv::loader::image::detect_before_reading(paths);
    }
    // The pool runs from its own thread, so the calling thread is free to be the writer.
    std::thread preparer([&] {
        if (jobs <= qavo::support::parallel::cpu_threads())
            qavo::support::parallel::for_each_index(inputs.size(), jobs, prepare_one);
        else
            qavo::support::parallel::for_each_index_blocking(inputs.size(), jobs, prepare_one);
    });
    AtExit join{[&] {
        // Setting `stopping` lets tasks still waiting for room finish at once, with walk-judged
        // reports, so the join cannot hang on the window.
        std::unique_lock lock(mutex);
        stopping = true;
        lock.unlock();
        room.notify_all();
        preparer.join();
    }};
    // Declared after `join`, so it is destroyed first: its queued files are freed before the
    // preparer is joined.
    std::optional<Releaser> releaser;
    // With one worker the window is 2, and the writer frees each file itself.
    if (jobs > 1) releaser.emplace(window);
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Waits for file i in input order, and rethrows whatever its preparation threw.
        PreparedFile prepared = futures[i].get();
        // Checked after the wait, so a file prepared when the stop arrives is not written.
        if (qavo::support::interrupt_requested()) break;
        index_prepared(prepared, store);
        {
            std::lock_guard lock(mutex);
            // Each written file moves the window one place, and the notify lets the next waiting
            // task start.
            ++written;
        }
        room.notify_all();
        // The report is moved out before the file goes to the releaser, which frees the rest.
        reports.push_back(std::move(prepared.report));
        if (releaser) releaser->release(std::move(prepared));
        // The count passed to on_report starts at 1 and counts files written so far.
        if (on_report) on_report(reports.back(), i + 1);
    }
    return reports;
}

std::vector<InputFile> as_inputs(const std::vector<std::string>& paths) {
    std::vector<InputFile> out;
    // A path given directly is shown as given, and its input is marked as not walked.
    for (const auto& p : paths) out.push_back({p, p, false});
    return out;
}

/// "9 images", "1 archive", "3 other files".
std::string kind_count(const std::string& kind, size_t n) {
    static const std::map<std::string, std::pair<std::string, std::string>> names = {
        {"image", {"image", "images"}},          {"audio", {"audio file", "audio files"}},
        {"video", {"video", "videos"}},          {"archive", {"archive", "archives"}},
        {"other", {"other file", "other files"}}, {"not a PDF", {"file that is not a PDF", "files that are not PDFs"}},
        {"fifo", {"FIFO", "FIFOs"}},              {"device", {"device", "devices"}},
        {"socket", {"socket", "sockets"}},        {"broken link", {"broken link", "broken links"}},
        {"link loop", {"link loop", "link loops"}}, {"folder link", {"link to a folder", "links to folders"}},
        {"special file", {"special file", "special files"}},
        {"unreadable folder", {"folder it may not read", "folders it may not read"}},
    };
    auto it = names.find(kind);
    const auto& [one, many] = it != names.end() ? it->second : std::pair<std::string, std::string>{kind, kind};
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<FileReport> ingest_files(const std::vector<InputFile>& inputs, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report) {
    // Each file is prepared by prepare_file on the pool.
    return ingest_with(inputs, store, jobs, on_report, [](const InputFile& input) { return prepare_file(input); });
}

std::vector<FileReport> ingest_files(const std::vector<std::string>& paths, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report) {
    // Paths are taken as inputs shown as given.
    return ingest_files(as_inputs(paths), store, jobs, on_report);
}

std::vector<FileReport> ingest_regulation_files(const std::vector<InputFile>& inputs, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report,
                                                const CloudLoaderOptions& cloud) {
    // `cloud` is captured by reference, so it must stay alive until ingest_with returns.
    return ingest_with(inputs, store, jobs, on_report,
                       [&cloud](const InputFile& input) { return prepare_regulation_file(input, cloud); });
}

std::vector<FileReport> ingest_regulation_files(const std::vector<std::string>& paths, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report,
                                                const CloudLoaderOptions& cloud) {
    // The path-list form of the regulation ingest.
    return ingest_regulation_files(as_inputs(paths), store, jobs, on_report, cloud);
}

std::string progress_line(const FileReport& r, bool verbose) {
    // One line per file whatever a name or a message holds (a newline in a file name).
    std::string name = printable(r.display.empty() ? qavo::support::fs::base_name(r.path) : r.display);
    // A skipped file shows only its reason, with no counts and no warnings.
    if (r.skipped()) return name + ": skipped: " + printable(r.skip_reason);
    std::string line;
    if (r.failed()) {
        line = name + ": error: " + printable(cut_error_text(r.error, kMaxErrorBytes));
    } else {
        line = name + ": " + std::to_string(r.pages) + (r.pages == 1 ? " page, " : " pages, ") +
               std::to_string(r.elements) + " elements, " + std::to_string(r.chunks) + " chunks, " +
               qavo::support::pyfmt::format("%.2f s", {r.seconds});
    }
    for (const auto& note : r.notes) line += "; " + printable(note);
    if (!r.graph_note.empty()) line += "; " + printable(cut_error_text(r.graph_note, kMaxErrorBytes));
    // A failed file's error says what went wrong; its log records say it again.
    if (r.warnings.empty() || (r.failed() && !verbose)) return line;
    if (verbose) {
        // With -v, each warning gets its own indented line.
        for (const auto& w : r.warnings) line += "\n    warning: " + printable(cut_error_text(w, kMaxErrorBytes));
        return line;
    }
    // Otherwise only the first warning is shown, cut at 200 bytes, with a count of the rest. Three
    // warnings give "(and 2 more; -v shows them)".
    line += "; warning: " + printable(cut_error_text(r.warnings[0], 200));
    if (r.warnings.size() > 1) line += " (and " + std::to_string(r.warnings.size() - 1) + " more; -v shows them)";
    return line;
}

std::string summary_line(const std::vector<FileReport>& reports, const StoreOptions& store) {
    // `read` counts every file that was not skipped. Ten reports with 2 skipped and 1 failed read
    // "indexed 7 of 8 file(s)".
    size_t read = 0, indexed = 0, chunks = 0, failed = 0, skipped = 0;
    size_t graph_written = 0, graph_failed = 0, graph_none = 0;
    std::map<std::string, size_t> kinds;
    for (const auto& r : reports) {
        if (r.skipped()) {
            ++skipped;
            ++kinds[r.skip_kind];
            continue;
        }
        ++read;
        if (r.failed()) {
            ++failed;
            continue;
        }
        ++indexed;
        chunks += r.chunks;
        graph_written += r.graph_written;
        graph_failed += r.graph_failed;
        // Counts indexed files that got a graph note but neither a written nor a failed graph,
        // which is the "not recognised" case.
        graph_none += !r.graph_written && !r.graph_failed && !r.graph_note.empty();
    }
    std::string line = "indexed " + std::to_string(indexed) + " of " + std::to_string(read) + " file(s)";
    // With no file indexed, the line names no store as if something went into it.
    std::error_code ec;
    if (indexed > 0) line += ", " + std::to_string(chunks) + " chunks, into " + store.path;
    else if (std::filesystem::exists(store.path, ec)) line += "; nothing was written to " + store.path;
    else line += "; nothing was written (no store was made at " + store.path + ")";
    if (store.index_name != "chunks") line += " (index " + store.index_name + ")";
    if (failed) line += "; " + std::to_string(failed) + " failed";
    if (skipped) {
        // Most frequent kind first.
        std::vector<std::pair<std::string, size_t>> sorted(kinds.begin(), kinds.end());
        // stable_sort keeps the map's alphabetical order among kinds with equal counts.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        line += "; skipped " + std::to_string(skipped) + ":";
        for (size_t i = 0; i < sorted.size(); ++i) line += (i ? ", " : " ") + kind_count(sorted[i].first, sorted[i].second);
    }
    if (store.graph) {
        line += "; graph: " + std::to_string(graph_written) + " of " + std::to_string(indexed) + " file(s) written";
        if (graph_none) line += ", " + std::to_string(graph_none) + " without a recognised legislation type";
        if (graph_failed) line += ", " + std::to_string(graph_failed) + " failed";
    }
    return line;
}

// The checks run from the cheapest to opening the store itself, and the first problem found is
// returned. An empty string means the store can be written.
std::string store_problem(const StoreOptions& store) {
    namespace stdfs = std::filesystem;
    const std::string& path = store.path;
    std::error_code ec;
    if (stdfs::is_directory(path, ec))
        return path + " is a folder; a store is a file (for example " + (stdfs::path(path) / "index.db").string() + ")";
    stdfs::path folder = stdfs::path(path).parent_path();
    // A bare file name lies in the current folder.
    if (folder.empty()) folder = ".";
    if (!stdfs::exists(folder, ec)) return "the folder " + folder.string() + " of the store does not exist";
    if (!stdfs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    const bool exists = stdfs::exists(path, ec);
    if (exists && !stdfs::is_regular_file(path, ec)) return path + " is not a regular file";
    if (exists && !writable(path)) return "cannot write " + path + " (permission denied)";
    if (!writable(folder.string()))
        return "cannot write in the folder " + folder.string() + " (permission denied)";
    try {
        ds::SQLiteDataStore opened(path, store.index_name);
        // check_before_writing raises StoreDamagedError for a store that should not be written,
        // and that message is passed on whole below.
        if (opened.read_only()) return "cannot write " + path;
        opened.check_before_writing();
    } catch (const ds::StoreDamagedError& e) {
        return e.what();  // names the store and says what to do, whole
    } catch (const std::exception& e) {
        return "cannot use " + path + " as a store: " + cut_error_text(e.what(), kMaxErrorBytes);
    }
    return "";
}

std::vector<SearchHit> search(const StoreOptions& store, const std::string& query, long long limit) {
    // Search never creates a store; it fails with a hint to ingest first.
    if (!qavo::support::fs::exists(store.path))
        throw qavo::support::FileNotFoundError("no store at " + store.path + " (run 'vodoziv ingest' first)");
    // Opened read-only, so a search does not write to the store.
    ds::SQLiteDataStore db(store.path, store.index_name, 30.0, /*read_only=*/true);
    qavo::platform::qavo_inference::EMInvokerPtr invoker;
    // An embedding client is built only when embeddings are configured; otherwise a null invoker
    // is passed to the store's search.
    if (store.embeddings)
        invoker = qavo::platform::qavo_inference::build_em_invoker_from_kwargs(em_invoker_kwargs(*store.embeddings));
    std::vector<SearchHit> hits;
    for (const auto& s : db.search(query, limit, invoker)) {
        hits.push_back(to_hit(s));
        // The excerpt is about 300 bytes centred near the query word, rather than the chunk's
        // start.
        hits.back().excerpt = excerpt_around(s.chunk.content, query, 300);
        hits.back().citation = regulation_citation(s.chunk.metadata, query);
    }
    return hits;
}

// Produces, for example, "1. a.pdf, pages 3-4 - Title > Part  (score 0.812)", with the excerpt
// indented on the next line. A citation takes the place of the headings, and an empty excerpt
// falls back to the chunk's first 300 bytes.
std::string format_hit(size_t rank, const SearchHit& hit) {
    std::string line = std::to_string(rank) + ". " + (hit.source.empty() ? "(unknown file)" : printable(hit.source));
    if (hit.page && hit.last_page) line += ", pages " + std::to_string(*hit.page) + "-" + std::to_string(*hit.last_page);
    else if (hit.page) line += ", page " + std::to_string(*hit.page);
    if (!hit.citation.empty()) {
        line += " - " + hit.citation;
    } else if (!hit.headings.empty()) {
        line += " - ";
        for (size_t i = 0; i < hit.headings.size(); ++i) line += (i ? " > " : "") + printable(hit.headings[i]);
    }
    line += qavo::support::pyfmt::format("  (score %.3f)", {hit.score});
    return line + "\n   " + printable(hit.excerpt.empty() ? excerpt(hit.text, 300) : hit.excerpt) + "\n";
}

}  // namespace vodoziv
