// The SQLite store: the checks before it is written, the indexers that write a file's chunks
// into it, and the folding of its write-ahead log.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "records.hpp"

namespace vodoziv {

/// Chunks as the store writes them: each chunk's record with its metadata text and the words
/// its index reads made, the metadata of a file whose `path` needs escaping as
/// `storable_metadata` keeps it. Beside the text, a record's metadata value keeps only the keys
/// the store reads itself (file_id, chunk_id, order): the rest is released on the thread that
/// made it, not on the writer's.
std::vector<qavo::platform::qavo_core::Chunk> store_records(qavo_vodoziv::model::ElementList chunks,
                                                            const std::string& path);
/// The main road's write of `store_records`: full text part by part, or through the vector
/// indexer when embeddings are set. The records stay in `records`, the caller's to release.
Value index_records(std::vector<qavo::platform::qavo_core::Chunk>& records, const std::string& file_id,
                    const StoreOptions& store);
/// `index_records` of several files (full text only) in one transaction: each file's earlier
/// chunks give way to its new ones, and the records of all of them are written in as few
/// statements as the store takes, so that the full-text index takes them in large segments, as
/// a single write of them would; each file's stamp is kept in the same transaction. Raises when
/// anything fails; nothing is written then. The records stay in the files, the caller's to
/// release.
void index_records_together(const std::vector<PreparedFile*>& files, const StoreOptions& store);
/// FulltextDBIndexer (VectorDBIndexer when embeddings are set) into the store; answers the
/// indexer's result map.
Value index_chunks(const Value& chunks, const std::string& file_id, const StoreOptions& store);
/// The chunks a file read in parts hands to the store at a time, each part written as one batch.
inline constexpr size_t kChunksPerStreamedPart = 1024;
/// Writes one part of a file's chunks; the records stay in the part, the caller's to release.
using ChunkPartWriter = std::function<void(std::vector<qavo::platform::qavo_core::Chunk>& part)>;
/// FulltextDBIndexer's write of a file whose chunks come in parts: the file's earlier chunks are
/// deleted, then `produce` writes the new ones part by part (full text only, no embeddings).
Value index_chunk_parts(const std::string& file_id, const StoreOptions& store,
                        const std::function<void(const ChunkPartWriter& write)>& produce);

/// The stamps the store keeps of the files it stored, by file id (see unchanged.hpp); none when
/// there is no store yet, or when they cannot be read (every file is read then).
std::map<std::string, std::string> kept_stamps(const StoreOptions& store);
/// Keeps the stamp of each file (`file_id`, the stamp's text): in this thread's transaction on
/// the store when it holds one, which commits it with the files' chunks.
void keep_stamps(const StoreOptions& store, const std::vector<std::pair<std::string, std::string>>& stamps);
/// Begins a transaction that gathers this thread's writes to the store until it commits.
qavo::platform::qavo_datastore::StoreTransactionPtr begin_store_transaction(const StoreOptions& store);

/// Removes every chunk of each file of `file_ids` (in this thread's transaction on the store when
/// it holds one, which removes them when it commits). Raises when the store cannot.
void remove_file_chunks(const std::vector<std::string>& file_ids, const StoreOptions& store);

/// How many chunks of `file_id` the store holds already (0 when there is no store yet; at
/// most 1 is counted, which is all the host needs to know).
size_t stored_chunk_count(const std::string& file_id, const StoreOptions& store);

/// What is wrong with `store.path` as a store to write ("" when nothing is): a folder, a
/// missing or unwritable folder, a file that cannot be written or is not a store (another
/// application's database is left as it is), an index name the store cannot take. Nothing is
/// created: the first file written creates the store.
std::string store_problem(const StoreOptions& store);

/// What is wrong with `name` as an index name, said of the option (`--index 'a b' is no plain
/// name: ...`); "" when nothing is.
std::string index_name_problem(const std::string& name);

/// The keywords that build the embedding invoker of `e`.
Value em_invoker_kwargs(const EmbeddingOptions& e);

/// Folds the store's write-ahead log into it when an ingest ends, also after a failure, so
/// that the space of writes that failed goes back to the disk.
void checkpoint_store(const StoreOptions& store);

/// Folds the store's log on a thread of its own while an ingest writes (null when it cannot).
std::unique_ptr<qavo::platform::qavo_datastore::BackgroundCheckpoint> checkpoint_while_writing(
    const StoreOptions& store);

}  // namespace vodoziv
