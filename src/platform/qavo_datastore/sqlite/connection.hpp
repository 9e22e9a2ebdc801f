// Connections to a store file and the transactions written through them: one transaction per
// write, or one that gathers a thread's writes until it commits.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "support/system/fs.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

/// What the jobs above a connection keep on it between its uses: a part for each job that keeps
/// something, of a type of the job's own, made (by `Part()`) on its first use and dropped when the
/// connection closes, before its handle. A part whose type declares `static constexpr bool
/// kOfTransaction = true` holds what the write transaction under way keeps, and is dropped too
/// when that transaction (or a group nested in it) is undone. Used by the thread that holds the
/// connection.
class ConnectionParts {
public:
    /// This connection's `Part`.
    template <class Part>
    Part& get() {
        const size_t i = index_of<Part>();
        if (i >= parts_.size()) parts_.resize(i + 1);
        if (!parts_[i]) parts_[i] = std::make_unique<Held<Part>>();
        return static_cast<Held<Part>&>(*parts_[i]).part;
    }
    /// Drops every part.
    void clear() noexcept { parts_.clear(); }
    /// Drops the parts of the write transaction under way, which was undone.
    void drop_of_transaction() noexcept {
        for (auto& part : parts_)
            if (part && part->of_transaction()) part.reset();
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual bool of_transaction() const noexcept = 0;
    };
    template <class Part>
    struct Held final : Base {
        Part part;
        bool of_transaction() const noexcept override {
            if constexpr (requires { Part::kOfTransaction; }) return Part::kOfTransaction;
            else return false;
        }
    };
    /// A number for a type of part not numbered yet, for the life of the process.
    static size_t next_index();
    template <class Part>
    static size_t index_of() {
        static const size_t index = next_index();
        return index;
    }
    std::vector<std::unique_ptr<Base>> parts_;  // by the number of their type
};

/// One SQLite connection, used by one thread at a time (the mutex), which may take it again
/// while it holds it (a transaction spanning several writes).
struct Connection {
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    /// Closes the handle; see `fold_on_close`.
    ~Connection();

    DbPtr handle;
    std::recursive_mutex mutex;
    std::string path;
    std::string file_key;  // the file's absolute path, links resolved
    double timeout = 30;
    bool wal = false;                // the file is in write-ahead-log mode (see wal_mode)
    bool query_only = false;         // opened as a writer that writes nothing (see open_connection)
    bool grouped = false;            // a StoreTransaction holds the connection's transaction
    bool checked = false;            // the file was checked for damage before this connection's first write
    bool fold_on_close = false;      // a reader that cannot fold the log itself: see ~Connection
    bool created = false;            // opened to create the store file, which did not exist
    bool committed = false;          // a transaction on this connection committed
    bool removed = false;            // the file it opened is gone: see remove_unwritten and begin_write
    bool compact = false;            // the open transaction upgraded an index: see `after_commit`
    std::string damage;              // what SQLite found damaged when a write met it (no write follows)
    std::optional<support::fs::FileState> frozen;  // opened as immutable (see reads_as_immutable): the file as it was then
    std::set<std::string> ready;     // indexes whose tables exist and whose file carries the mark
    int64_t schema_version = -1;     // SQLite's schema version when `ready` was last filled
    std::map<std::string, StmtPtr> kept_statements;  // see `kept`; finalized before the handle closes

    sqlite3* db() const { return handle.get(); }
    /// What the job that declares `Part` keeps on this connection (see ConnectionParts).
    template <class Part>
    Part& part() {
        return parts_.get<Part>();
    }
    /// The write transaction under way was undone: what its jobs kept of it goes.
    void transaction_undone() noexcept { parts_.drop_of_transaction(); }
    /// True for a connection opened as immutable whose file was written since (or beside which
    /// a writer's log stands now): it no longer sees the file as it is, and is opened anew.
    bool outdated() const;
    /// `sql` prepared on this connection (see sqlite_detail::prepare).
    StmtPtr prepare(std::string_view sql) { return sqlite_detail::prepare(db(), sql); }
    /// `sql` prepared once on this connection and kept for the next call, its bindings
    /// cleared: for a statement that every write runs. The caller holds `mutex` and resets
    /// the statement when done with it.
    sqlite3_stmt* kept(const std::string& sql);
    /// `table_exists` asked through a kept statement, for a question that every search asks.
    bool has_table(const std::string& name);
    /// Runs `sql` on this connection (see sqlite_detail::exec).
    void exec(const std::string& sql) { sqlite_detail::exec(db(), sql); }
    /// Runs `sql`, which changes the temporary schema alone, also on a connection that may not
    /// write the store (`query_only`): the setting is lifted for it and put back, the store file
    /// untouched.
    void exec_on_temp(const std::string& sql);

    /// A number that changes whenever the store file changes, by a commit of this connection or
    /// of any other, as the read transaction open on it sees the file (SQLite's data version of
    /// the file, kept by its pager); -1 outside a transaction. SQLite takes a transaction's
    /// snapshot, and learns of other connections' commits, at its first read, not at BEGIN: a
    /// transaction that has not read yet begins to read here, so that the number stands for
    /// what it reads. Inside a write of this connection's own, it does not tell its changes,
    /// which are not committed yet.
    int64_t data_version();
    /// A number that changes whenever another connection commits to the file (SQLite's
    /// data_version pragma, which leaves this connection's own commits out): outside a
    /// transaction it is read from the file at each call, so that two calls tell whether one
    /// came between them; inside one, it is the one of the transaction's snapshot.
    int64_t commits_by_others();
    /// True when the file is in write-ahead-log mode: known for good once this connection has
    /// switched it or seen it so (SQLite's journal mode, asked until then), for the store never
    /// leaves it.
    bool wal_mode();
    /// True when the store keeps its texts in UTF-8 (a store made by another program may keep
    /// them in UTF-16, which SQLite converts as it reads them); asked once.
    bool texts_in_utf8();

private:
    ConnectionParts parts_;
    int texts_utf8_ = -1;  // -1 until asked
};

using ConnectionPtr = std::shared_ptr<Connection>;

/// A statement of a read: one the connection keeps (reset when done with), or, for SQL that
/// holds a caller's filter (which varies from read to read), one prepared for this read alone.
class Statement {
public:
    Statement(Connection& c, const std::string& sql, bool keep) {
        if (keep) {
            s_ = c.kept(sql);
        } else {
            own_ = c.prepare(sql);
            s_ = own_.get();
        }
    }
    Statement(Statement&& other) noexcept : s_(other.s_), own_(std::move(other.own_)) { other.s_ = nullptr; }
    Statement& operator=(Statement&&) = delete;
    ~Statement() {
        if (s_ && !own_) sqlite3_reset(s_);
    }
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
    StmtPtr own_;
};

/// A write found the new store file its connection had opened removed (after another
/// connection's failed first write) before anything was written to it; nothing was written. The
/// store opens the path anew and writes again.
class StoreFileRemoved : public StoreError {
public:
    using StoreError::StoreError;
};

/// The key under which a store file's connections are told apart.
std::string file_key_of(const std::string& path);

/// Opens the store file at `path`, which `inspect_store_file` has found to be a store, an empty
/// file or missing (then created when `create`). Only per-connection settings are made here;
/// nothing is written to the file.
ConnectionPtr open_connection(const std::string& path, double timeout, bool read_only, bool create);

/// For tests: `hook` runs each time a connection has created a new store file, before anything
/// is written to it (an empty function: nothing runs).
void set_after_create_hook(std::function<void(const std::string& path)> hook);

/// Opens `path` for reading only, whatever stands beside it, and changes nothing in its folder
/// that was not there: for a file that may be another application's database.
ConnectionPtr open_reader_as_is(const std::string& path, double timeout);

/// The connection through which this thread holds a StoreTransaction on the file `file_key`,
/// or nullptr.
ConnectionPtr grouped_connection(const std::string& file_key);

/// Runs `fn` in one write transaction on `c` (the caller holds `c.mutex`): a savepoint when a
/// transaction is open already, so a failure undoes only `fn`'s writes there. `prepare` runs
/// first, in the same transaction (the mark and the tables of the index written to).
void write_transaction(Connection& c, const std::function<void()>& prepare, const std::function<void()>& fn);

/// Begins a StoreTransaction on `c` (a nested one on a connection whose transaction this
/// thread holds already); `prepare` runs as in `write_transaction`. `settle` runs before a
/// nested one begins and before one commits: the writes it holds back are made then.
StoreTransactionPtr begin_group(const ConnectionPtr& c, const std::function<void()>& prepare,
                                const std::function<void()>& settle);

/// Before the first write through `c`: the check of the whole file (see find_damage). Raises the
/// store's damage error, before anything is written; so does every write through a connection
/// that met damage.
void check_before_first_write(Connection& c);

/// Records that a write through `c` met damage `found`: no later write goes through `c`, nor
/// through another connection while the file stays as it is.
void note_damage(Connection& c, const std::string& found);

class IndexWords;
enum class WordMarks;

/// The tokenizer of the store's full-text indexes on `c` whose words keep the marks of Thai, Lao,
/// Khmer and Myanmar or not (`marks`): made on first use and kept on the connection (a part of
/// it) until it closes.
const IndexWords& index_words(Connection& c, WordMarks marks);

/// SQLite's schema version of the file open on `c`: it changes whenever a table, index or
/// trigger is made or dropped, by any program (one number from the file's header).
int64_t schema_version(Connection& c);

/// Inside a write transaction on `c`, the store's own tables of the indexes in `c.ready` made to
/// stand: records that they stand as `schema_version` says now, so that the next write
/// transaction makes them again only when something changed the schema meanwhile.
void schema_stands(Connection& c);

/// Reads the store on `c` in one snapshot while it lives, unless a transaction is open on `c`
/// already (which is one snapshot too). `begin_now` false: the snapshot begins at `begin`, or
/// at a callee's that begins one on `c` and leaves it open; ending it is this object's still.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection& c, bool begin_now = true);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    /// Begins the snapshot where it is this object's and has not begun.
    void begin();
    /// True when the snapshot is this object's (no transaction was open before it).
    bool own() const { return own_; }
    /// Leaves the snapshot open when this object goes, for the caller to read in and end.
    void leave_open() { own_ = false; }

private:
    Connection& c_;
    bool own_;
};

/// Folds the write-ahead log into the store file as far as the readers allow, without waiting
/// for them, and truncates it when nothing of it is left to fold. What a reader still holds is
/// left for a later writer or the file's last user, who fold it when they go.
void checkpoint(Connection& c);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
