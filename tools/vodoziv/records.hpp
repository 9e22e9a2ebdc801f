// The records the host's files share: a file to ingest, where and how the store is written, and
// what a file gave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "support/core/value.hpp"
#include "support/system/fs.hpp"

namespace vodoziv {

using qavo::support::Value;

/// A file to ingest: the path it is opened by, and the name it is shown and stored under (the
/// path relative to the folder it was found in, or the path as given).
struct InputFile {
    InputFile() = default;
    InputFile(std::string path_, std::string display_, bool walked_ = false)
        : path(std::move(path_)), display(std::move(display_)), walked(walked_) {}

    std::string path;
    std::string display;
    bool walked = false;  // found in a folder walk (not named by the caller)
    /// Set by the folder walk for an entry it does not read: the kind it is counted under
    /// ("fifo", "device", "broken link", ...) and why; or why it cannot be read at all.
    std::string skip_kind;
    std::string skip_reason;
    std::string error;
};

/// An OpenAI-compatible embedding endpoint ("https://host/v1") and the model to ask for.
struct EmbeddingOptions {
    std::string url;
    std::string model = "text-embedding-3-small";
    std::string api_key;  // empty: none sent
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
    /// Asked to stop at once (a second Ctrl-C): the write under way ends, and no further file
    /// is written, the files gathered for the next write neither.
    std::function<bool()> stop_now;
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
    std::string encoding;     // a text, delimited-text or HTML file's, as its reading says it ("utf-8", "cp1252")
    std::vector<std::string> notes;     // what the reader should know ("read locally; ...")
    std::vector<std::string> warnings;  // the library's warnings while this file was read
    /// The regulation graph: empty when none was asked for or written, else why none was
    /// written ("no graph: legislation type not recognised") or the write's error.
    std::string graph_note;
    bool graph_written = false;
    bool graph_failed = false;
    bool walked = false;
    /// Not read: the store holds its chunks from an earlier ingest, and the file is as it was
    /// then (see unchanged.hpp); `chunks` and `pages` are what it gave then.
    bool unchanged = false;
    /// Empty now, after the store had its chunks: they were removed (see `error` when they
    /// could not be).
    bool emptied = false;
    bool skipped() const { return !skip_kind.empty(); }
    bool failed() const { return !error.empty(); }
    bool ok() const { return error.empty() && skip_kind.empty(); }
};

/// What the store keeps of a file an ingest stored (see unchanged.hpp).
struct IngestStamp {
    qavo::support::fs::FileState state;  // taken before its bytes were read
    int64_t seen_ns = 0;    // the system's time just before that
    std::string sha256;     // of its bytes, read before its chunks were made
    std::string pipeline;   // what made its chunks besides its bytes and name (see unchanged.hpp)
    std::string name;       // the name its chunks hold ("source_path")
    size_t chunks = 0;      // what it gave, for the line of a file not read again
    long long pages = 0;
};

/// A file on the streamed road between its two passes (see stream_road.hpp).
class StreamedFile;

/// A file loaded, parsed and chunked, ready to be written: its report and its chunks, in one of
/// three forms by the road that made them (the others stay empty).
struct PreparedFile {
    FileReport report;
    Value chunks;  // the regulation road's chunks
    /// The main road's chunks as the store writes them (metadata text made here, on the
    /// worker, so that the writer only writes).
    std::vector<qavo::platform::qavo_core::Chunk> records;
    bool empty = false;  // loaded, but gave no chunks
    /// A file too large to hold whole (see stream_road.hpp): its chunks are made while they are
    /// written.
    std::shared_ptr<StreamedFile> streamed;
    /// What the store keeps of the file once its chunks are written, in the same transaction
    /// (its figures filled from the report then); for a file not read again, the stamp kept
    /// anew when the one stored no longer tells it is unchanged without reading its bytes.
    std::optional<IngestStamp> stamp;
};

}  // namespace vodoziv
