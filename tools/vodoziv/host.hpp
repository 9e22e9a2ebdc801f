// The host's main road as plain calls: route a file, load, parse, caption tables, chunk, index
// into a SQLite store; and search that store. Files are prepared on parallel workers while one
// writer indexes them in input order.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/pdf/cloud_loader_utils.hpp"
#include "road.hpp"
#include "support/value.hpp"

namespace vodoziv {

using qavo::support::Value;

/// An OpenAI-compatible embedding endpoint ("https://host/v1") and the model to ask for.
struct EmbeddingOptions {
    std::string url;
    std::string model = "text-embedding-3-small";
    std::string api_key;  // empty: none sent
};

/// Azure AI Document Intelligence for regulation PDFs routed to the cloud loader (scans, or text
/// layers that cannot be trusted). Without an endpoint and a key such files are reported.
struct CloudLoaderOptions {
    std::string azure_endpoint;
    std::string azure_key;  // from VODOZIV_AZURE_KEY
    /// How the loader waits while the service works (tests hand in a clock that never sleeps).
    qavo_vodoziv::loader::pdf::Pacing pacing;
    bool configured() const { return !azure_endpoint.empty() && !azure_key.empty(); }
};

/// A Neo4j server ("http://user:password@host:7474") that receives the regulation graph too.
/// Credentials missing from the URL come from VODOZIV_NEO4J_USER and VODOZIV_NEO4J_PASSWORD.
struct GraphOptions {
    std::string url;
};

struct StoreOptions {
    std::string path;                         // the SQLite file
    std::string index_name = "chunks";
    std::optional<EmbeddingOptions> embeddings;  // vectors too when set
    std::optional<GraphOptions> graph;           // regulation road: the graph into Neo4j too
    /// Told what a long step is doing while it runs (a graph write), every few seconds.
    std::function<void(const std::string&)> on_progress;
    /// Seconds between two progress messages.
    double progress_every = 10;
};

/// What one file gave.
struct FileReport {
    std::string path;
    std::string display;      // the name it is shown and stored under
    std::string loader_type;  // the loader router's answer
    std::string file_id;
    long long pages = 0;
    size_t elements = 0;
    size_t chunks = 0;
    double seconds = 0;
    std::string error;        // why a file of a kind the host reads failed; empty otherwise
    std::string skip_kind;    // a kind the host does not read ("image", "audio", "archive", ...)
    std::string skip_reason;  // why it does not read that kind
    std::vector<std::string> notes;     // what the reader should know ("read locally; ...")
    std::vector<std::string> warnings;  // the library's warnings while this file was read
    /// The regulation graph: empty when none was asked for or written, else why none was
    /// written ("no graph: legislation type not recognised") or the write's error.
    std::string graph_note;
    bool graph_written = false;
    bool graph_failed = false;
    bool walked = false;
    bool skipped() const { return !skip_kind.empty(); }
    bool failed() const { return !error.empty(); }
    bool ok() const { return error.empty() && skip_kind.empty(); }
};

/// A stable id for a file: "file_" and the first 16 hex digits of the SHA-256 of its
/// absolute path, so that ingesting the same file again replaces its chunks.
std::string file_id_for(const std::string& path);

/// Sets each chunk's metadata "source_path" to the name its file is shown under.
void set_source_path(Value& chunks, const std::string& display);
/// How many distinct page numbers loaded elements carry.
long long page_count(const Value& loaded);
long long page_count(const qavo_vodoziv::model::ElementList& loaded);

/// StructuredElementChunker with the file id.
Value chunk_elements(Value parsed, const std::string& file_id);
/// The same on records.
qavo_vodoziv::model::ElementList chunk_element_records(qavo_vodoziv::model::ElementList parsed, const std::string& file_id);
/// Chunks as the store writes them: each chunk's record with its metadata text made, the
/// metadata of a file whose `path` needs escaping as `storable_metadata` keeps it. Beside the
/// text, a record's metadata value keeps only the keys the store reads itself (file_id,
/// chunk_id, order): the rest is released on the thread that made it, not on the writer's.
std::vector<qavo::platform::qavo_core::Chunk> store_records(qavo_vodoziv::model::ElementList chunks,
                                                            const std::string& path);
/// The main road's write of `store_records`: full text part by part, or through the vector
/// indexer when embeddings are set. The records stay in `records`, the caller's to release.
Value index_records(std::vector<qavo::platform::qavo_core::Chunk>& records, const std::string& file_id,
                    const StoreOptions& store);
/// FulltextDBIndexer (VectorDBIndexer when embeddings are set) into the store; answers the
/// indexer's result map.
Value index_chunks(const Value& chunks, const std::string& file_id, const StoreOptions& store);
/// Writes one part of a file's chunks; the records stay in the part, the caller's to release.
using ChunkPartWriter = std::function<void(std::vector<qavo::platform::qavo_core::Chunk>& part)>;
/// FulltextDBIndexer's write of a file whose chunks come in parts: the file's earlier chunks are
/// deleted, then `produce` writes the new ones part by part (full text only, no embeddings).
Value index_chunk_parts(const std::string& file_id, const StoreOptions& store,
                        const std::function<void(const ChunkPartWriter& write)>& produce);
/// IDRegulationGraphDataGenerator over regulation chunks, then GraphIndexer into the Neo4j of
/// `store.graph` under the index name, replacing the file's earlier subgraph; answers the
/// indexer's result map.
Value index_regulation_graph(const Value& chunks, const std::string& file_id, const StoreOptions& store);

/// How many chunks of `file_id` the store holds already (0 when there is no store yet; at
/// most 1 is counted, which is all the host needs to know).
size_t stored_chunk_count(const std::string& file_id, const StoreOptions& store);

/// Error texts are printed up to this many bytes: a remote answer may be long, or anything.
inline constexpr size_t kMaxErrorBytes = 400;
/// `text` cut after about `max_bytes` (whole characters), saying how much was left out.
std::string cut_error_text(const std::string& text, size_t max_bytes);
/// "out of memory reading big.csv (a file of 250.3 MB)": a file's error when memory ran out
/// while it was read or written; `detail` adds the library's own words.
std::string out_of_memory_error(const FileReport& report, const std::string& detail = {});
/// The error text of a file's failure: the exception's text, memory running out (std::bad_alloc
/// or the library's MemoryError) said as `out_of_memory_error` says it.
std::string failure_text(const std::exception& error, const FileReport& report);
/// True for an http:// or https:// URL (the only endpoints the host talks to).
bool is_http_url(const std::string& url);

/// Loads, parses and chunks one file (routed by its content); errors land in the report. A
/// kind the host does not read (images, audio, video, archives, other binary files) is
/// reported as skipped without loading it. Each chunk's metadata gets "source_path", the
/// file's display name.
class StreamedFile;
struct PreparedFile {
    FileReport report;
    Value chunks;          // the regulation road's chunks
    /// The main road's chunks as the store writes them (metadata text made here, on the
    /// worker, so that the writer only writes).
    std::vector<qavo::platform::qavo_core::Chunk> records;
    bool empty = false;  // loaded, but gave no chunks
    /// A file too large to hold whole (see stream_road.hpp): its chunks are made while they are
    /// written, `chunks` stays empty.
    std::shared_ptr<StreamedFile> streamed;
};
PreparedFile prepare_file(const InputFile& input);
inline PreparedFile prepare_file(const std::string& path) { return prepare_file(InputFile{path, path}); }
/// Writes a prepared file's chunks into the store, replacing the file's earlier chunks. A file
/// that gives no chunks fails and writes nothing, so chunks it gave before stay.
void index_prepared(PreparedFile& prepared, const StoreOptions& store);

/// The regulation road for one regulation PDF: IDRegulationLoaderRouter decides; a file routed
/// to the local loader goes through PyMuPDFLoader, a file routed to the cloud loader through
/// AzureAIDocumentIntelligenceLoader when `cloud` is configured (otherwise it is reported as
/// needing it, with the decision's reasons and the options that would read it); then both go
/// through RAZovivadidaVadadu, IDRegulationChunkerRouter and IDRegulationChunker.
/// Without a configured cloud loader, a file the router sends to the cloud is read locally
/// when it has a text layer (its line names the router's reasons); one without fails.
PreparedFile prepare_regulation_file(const InputFile& input, const CloudLoaderOptions& cloud = {});
inline PreparedFile prepare_regulation_file(const std::string& path, const CloudLoaderOptions& cloud = {}) {
    return prepare_regulation_file(InputFile{path, path}, cloud);
}

/// The whole road for one file; errors are reported in the answer, never thrown.
FileReport ingest_file(const std::string& path, const StoreOptions& store);

using ReportCallback = std::function<void(const FileReport&, size_t done)>;

/// Ingests `inputs` with `jobs` workers preparing files while one writer indexes them in input
/// order; `on_report` sees each file's report in that order. Answers the reports. The
/// library's warnings while a file is read or written land in its report. Each file's chunks
/// replace its earlier ones in one transaction. When the host asks to stop (an interrupt
/// check, see support/interrupt), the file being written is finished and no other is: the
/// answer then holds fewer reports than `inputs`. The store's write-ahead log is folded into
/// it at the end, also after a failure.
std::vector<FileReport> ingest_files(const std::vector<InputFile>& inputs, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report = {});
std::vector<FileReport> ingest_files(const std::vector<std::string>& paths, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report = {});
/// `ingest_files` on the regulation road (`prepare_regulation_file`).
std::vector<FileReport> ingest_regulation_files(const std::vector<InputFile>& inputs, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report = {},
                                                const CloudLoaderOptions& cloud = {});
std::vector<FileReport> ingest_regulation_files(const std::vector<std::string>& paths, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report = {},
                                                const CloudLoaderOptions& cloud = {});
/// "name: 3 pages, 41 elements, 12 chunks, 0.08 s", then the file's notes, graph note and
/// warnings ("; warning: ..."; with `verbose` every warning on a line of its own below);
/// "name: skipped: why" or "name: error: why".
std::string progress_line(const FileReport& report, bool verbose = false);
/// The closing line: what was indexed where (or that nothing was written), what was skipped by kind ("skipped 12: 9 images,
/// 3 archives"), what failed, and what went into the graph store.
std::string summary_line(const std::vector<FileReport>& reports, const StoreOptions& store);
/// What is wrong with `store.path` as a store to write ("" when nothing is): a folder, a
/// missing or unwritable folder, a file that cannot be written or is not a store (another
/// application's database is left as it is), an index name the store cannot take. Nothing is
/// created: the first file written creates the store.
std::string store_problem(const StoreOptions& store);

struct SearchHit {
    std::string text;
    std::string source;
    std::optional<long long> page;       // first page of the chunk
    std::optional<long long> last_page;  // when it runs over several pages
    std::string excerpt;                 // around the first query word found
    std::vector<std::string> headings;  // title, then heading 1..6 above the chunk
    std::string citation;               // a regulation chunk: "UU 11/2008, Pasal 27 ayat (1)"
    double score = 0;
};

/// The best `limit` chunks as the store's search ranks them (full text, or cosine similarity
/// of embeddings when the store options name an endpoint). The store is opened read-only:
/// FileNotFoundError when there is none, NotFoundError naming the indexes it has when it has
/// no index of that name.
std::vector<SearchHit> search(const StoreOptions& store, const std::string& query, long long limit);
/// Where a regulation chunk stands: "UU 11/2008, Pasal 27 ayat (1)" (the clause whose text holds
/// a word of `query`, when the article has clauses); "" for any other chunk.
std::string regulation_citation(const Value& metadata, const std::string& query);
/// "1. name, page 2 - Title > Heading (score 1.23)" and an indented excerpt; a regulation hit
/// shows its regulation, article and clause in place of the headings. The name is the path the
/// file was stored under.
std::string format_hit(size_t rank, const SearchHit& hit);

}  // namespace vodoziv
