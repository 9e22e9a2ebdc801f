// An embedded search store on one SQLite file: records with JSON metadata, an FTS5 index
// ranked by bm25, and vectors kept beside the records for exact cosine search.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/sqlite/left_out_records.hpp"

namespace qavo::platform::qavo_datastore {

namespace sqlite_detail {
struct Database;
}

/// See SQLiteDataStore::checkpoint_in_background; ending it stops the thread.
class BackgroundCheckpoint {
public:
    virtual ~BackgroundCheckpoint() = default;
};

/// Settings: `db_path` (required; the first write creates the store there, in a folder that
/// exists), `index_name` (default "chunks"; letters, digits and "_" only, never a name of the
/// store's own tables, case ignored; one file may hold several indexes), `timeout` (seconds to
/// wait for another writer, default 30) and `read_only` (default false: open an existing store
/// for searching only; a missing file or index is an error naming the indexes the file has).
/// Reading a store that does not exist raises FileNotFoundError and creates nothing.
///
/// A store file carries a mark (SQLite's application id and the store format as its user
/// version). A file is checked before anything writes to it or changes its settings: a folder,
/// a FIFO, a device, or a database of another application is refused as it is (ValueError
/// saying it is not a qavo store); a zero-byte file may become a store, and a store written
/// before the mark existed (recognised by holding exactly the tables stores hold) is marked by
/// its next write. Every write is one transaction, and `begin_transaction` makes several one;
/// the file is in WAL mode, so readers never wait for a writer, see each transaction whole
/// or not at all, and several processes may write to one file. A store that SQLite finds damaged
/// (checked before the first write, and page by page as writes and reads meet them) is never
/// written: the write is undone and StoreDamagedError names the store. A search opens the file
/// so that, when it was the file's last user, it leaves no log or shared-memory file behind.
class SQLiteDataStore : public BaseDataStore {
public:
    SQLiteDataStore(const std::string& db_path, const std::string& index_name = "chunks", double timeout = 30.0,
                    bool read_only = false);
    ~SQLiteDataStore() override;

    void with_fulltext(const Kwargs& kwargs) override;
    void with_vector(const Kwargs& kwargs) override;
    /// The records a retrieve gives: those it cannot decode are not counted.
    int64_t get_size(const std::optional<Filter>& filters) override;
    int64_t get_size_checked(const std::optional<Filter>& filters, const RecordCheck& check) override;
    std::string class_name() const override { return "SQLiteDataStore"; }
    /// Gathers this thread's writes to the file (through any store instance of it) into one
    /// transaction until `commit`; the thread must also end it. Creates the store when absent.
    StoreTransactionPtr begin_transaction() override;
    /// Folds the write-ahead log into the store file and truncates it (its space, such as that
    /// of a write that failed for want of disk, goes back to the disk). Left for later while a
    /// transaction or a reader holds the log.
    void checkpoint();
    /// Closes the connections of every store of the process that no transaction holds and no
    /// other thread uses, so that each file's log is folded into it and nothing is left beside
    /// it: a program calls it as it ends (the Python package does, at the interpreter's exit).
    /// A store used afterwards opens its file anew.
    static void close_all();
    /// While the answer lives, a thread of its own folds the write-ahead log into the store file
    /// as writes come (a fold that finds nothing new costs next to nothing), so that a long run
    /// of writes does not wait for the disk's syncs at each fold. It opens the file only once
    /// this store has written to it, and so never touches a file that is not a store.
    std::unique_ptr<BackgroundCheckpoint> checkpoint_in_background();

    /// Makes now the check that comes before this process first writes to an existing store
    /// file (SQLite's quick_check, once for a file that does not change meanwhile), so that a
    /// damaged store is reported before any work: StoreDamagedError naming the store.
    void check_before_writing();

    const std::string& db_path() const { return db_path_; }
    const std::string& index_name() const { return index_name_; }
    /// True when the store was opened for reading only (asked for, or the file or its folder
    /// cannot be written).
    bool read_only() const { return read_only_; }

    /// `search` (the contract's) ranks, with an embedding invoker, records by the cosine
    /// similarity of their vectors to the query's; without, by full text:
    /// records holding all of the query's words first (stop words left out, each word matched
    /// by its stem), then those holding fewer, bm25 ordering records that hold as many; the
    /// chunks of a regulation article the query names ("Pasal 27 ayat (1)", "UU 11/2008
    /// Pasal 27") come first. Scores order the answer, best first. The records holding every
    /// word are asked for first, and those holding fewer only while the answer is not full; a
    /// word that very many records hold is then read only so far (see `rank_text`), so that a
    /// search costs about what asking for every word costs.
    using BaseDataStore::search;

    /// What a writer keeps per file id beside the index's records to know, next time, that the
    /// file it read is unchanged: a text of its own making (a "stamp"), by file id. A stamp
    /// stands only beside the records it was kept with: writing, changing, deleting or replacing
    /// any record of its file id (through this library or any other program) takes it out, so a
    /// writer keeps it after it wrote the file's records, in the same transaction (a
    /// StoreTransaction it holds). None for a store that does not exist yet.
    std::map<std::string, std::string> source_stamps();
    void keep_source_stamps(const std::vector<std::pair<std::string, std::string>>& stamps);

    /// The indexes a store file holds, in name order (empty for a file that holds none).
    /// FileNotFoundError when there is no file; ValueError for a file that is not a store.
    static std::vector<std::string> index_names(const std::string& db_path);

    /// Makes `chunk.words` for its content (see Chunk), the text a write of it has the index read:
    /// a writer that prepares records on threads of its own makes them there, so that the
    /// store's one writer only writes them. Any thread may call it.
    static void split_words(Chunk& chunk);

    /// The class record under which the store is registered ("sqlite").
    static DataStoreClassPtr data_store_class();

protected:
    std::vector<ScoredChunk> search_text(const std::string& query, int64_t limit,
                                         const std::optional<Filter>& filters) override;
    std::vector<ScoredChunk> search_vector(const Vector& vector, int64_t limit,
                                           const std::optional<Filter>& filters) override;

private:
    std::string db_path_;
    std::string index_name_;
    bool read_only_ = false;
    std::shared_ptr<sqlite_detail::Database> db_;
};

}  // namespace qavo::platform::qavo_datastore
