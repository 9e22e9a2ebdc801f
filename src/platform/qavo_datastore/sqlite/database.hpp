// One index of a store file as the store object uses it: its connection opened on first use,
// writes in transactions (the file made and marked, the index's tables made), reads tried again
// over damage that another writer may have caused. The jobs themselves are record_reads.hpp,
// record_writes.hpp and search.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// True when the store exists and this process cannot write it or create the journal files
/// beside it.
bool read_only_store(const std::string& path);

/// FileNotFoundError naming the folder of `path` when it does not exist (a store is created
/// in a folder, never with it).
void check_folder(const std::string& path);

/// One index of a store file. The file is opened on first use: a read finds a missing store
/// (FileNotFoundError) and creates nothing, a write creates it.
struct Database {
    std::string path;
    std::string file_key;
    std::string table;
    std::string fts;
    double timeout = 30;
    bool read_only = false;
    std::mutex open_mutex;
    ConnectionPtr own;
    std::atomic<bool> table_seen{false};
    std::atomic<bool> written{false};  // this store has checked the file as its own and written to it

    /// This store's own connection, opened on first use.
    ConnectionPtr connection(bool create);

    /// The connection a write goes through: the one on which this thread holds a transaction
    /// on the same file, else this store's own.
    ConnectionPtr write_connection(bool create);

    /// Marks the file and creates this index's tables where they are missing (inside the
    /// write transaction on `c`).
    void ensure_schema(Connection& c);

    bool has_index(Connection& c);

    /// Runs `fn` in one write transaction. `create_index` false: an index that does not exist
    /// is not created, and `fn` does not run. What the transaction held back is written first,
    /// unless `fn` only deletes or writes records (`holds_back`).
    void write(bool create_index, const std::function<void(Connection&)>& fn, bool holds_back = false);

    /// A transaction that gathers this thread's writes to the file until it commits.
    StoreTransactionPtr begin_group();

    /// The jobs of the store's capabilities, each read or written as above.
    void upsert(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors);
    std::vector<Chunk> retrieve(const std::optional<Filter>& filters, const QueryOptions& options);
    int64_t count(const std::optional<Filter>& filters, const RecordCheck& check);
    void update(const Value& update_values, const Filter& filters);
    /// Deletes matching records. A store that does not exist holds nothing to delete: the
    /// missing-index error, and nothing is created.
    Value remove(const Filter& filters);
    std::vector<ScoredChunk> search_text(const std::string& query, int64_t limit, const std::optional<Filter>& filters);
    std::vector<ScoredChunk> search_vector(const Vector& query, int64_t limit, const std::optional<Filter>& filters);
    /// The stamps kept per file id (see source_stamps.hpp); none for a store that does not exist.
    std::map<std::string, std::string> source_stamps();
    void keep_source_stamps(const std::vector<std::pair<std::string, std::string>>& stamps);

    /// The indexes the file holds, in name order, read as the jobs read (see `reading`).
    std::vector<std::string> index_names();

    /// Folds the write-ahead log of a store this object opened for writing.
    void checkpoint();

    /// Lets this store's connection go when no transaction holds it and no other thread uses
    /// it: it closes once nothing else holds it, and the next use opens the file anew.
    void close();

private:
    /// Runs `begin`, again on the path opened anew while it finds that the new store file this
    /// store had opened was removed before anything was written to it.
    template <class Fn>
    decltype(auto) reopening_removed(Fn&& begin);

    /// Runs `fn` on this store's connection, again (and on the file opened anew) while it meets
    /// damage that another writer may have caused, or while a reader who may not write is kept
    /// out (see ReaderKeptOut), until the timeout is spent.
    template <class Fn>
    decltype(auto) reading(Fn&& fn);

    /// `reading`, answering `empty` when the index does not exist yet.
    template <class T, class Fn>
    T read(T empty, Fn&& fn);

    /// Lets this store's connection go when it is `c`, so that the next use opens the file anew.
    void forget(const ConnectionPtr& c);
};

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
