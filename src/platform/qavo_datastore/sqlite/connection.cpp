// Store connections: opening, write transactions, transactions that span several writes.
#include "platform/qavo_datastore/sqlite/connection.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/damage.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"
#include "support/system/interrupt.hpp"
#include "support/system/per_thread.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// The connections on which this thread holds a StoreTransaction: other store instances of the
/// same file write through them, so that the thread never waits for its own lock.
std::vector<ConnectionPtr>& t_groups() {
    static support::PerThread<std::vector<ConnectionPtr>> groups;
    return groups.get();
}

const char* kUndone =
    "an earlier write of this transaction failed and SQLite undid the whole transaction; "
    "nothing more is written in it";

/// True when the database on `c` holds no table and no mark: what a new file holds before its
/// first write commits (at most the layout set for it).
bool holds_nothing(Connection& c) {
    StmtPtr s;
    try {
        s = c.prepare(
            "SELECT (SELECT count(*) FROM sqlite_master) + (SELECT application_id FROM pragma_application_id) + "
            "(SELECT user_version FROM pragma_user_version)");
    } catch (const support::Error&) {
        return false;  // what cannot be read is kept
    }
    return sqlite3_step(s.get()) == SQLITE_ROW && sqlite3_column_int64(s.get(), 0) == 0;
}

/// After the first transaction on a store file this connection created was undone: the file
/// holds nothing, and it goes, so that a failed first write leaves no file. Only while no other
/// connection is in a transaction on it, which the exclusive lock proves, and only a file that
/// still holds nothing (another connection may have written to it since it was created); the
/// connection is then `removed`, and the next write creates the store. A connection that opened
/// the file before and writes to it later finds it gone (see begin_write).
void remove_unwritten(Connection& c) {
    sqlite3_busy_timeout(c.db(), 0);
    if (try_exec(c.db(), "BEGIN EXCLUSIVE")) {
        if (holds_nothing(c)) {
            std::error_code ec;
            std::filesystem::remove(c.path + "-journal", ec);
            c.removed = std::filesystem::remove(c.path, ec);
        }
        try_exec(c.db(), "ROLLBACK");
    }
    sqlite3_busy_timeout(c.db(), static_cast<int>(c.timeout * 1000));
}

/// Ends the transaction `c` began, undoing it. SQLite may have undone it already by itself (after
/// a full disk or an I/O error): the file a failed first write created goes all the same.
void rollback(Connection& c) {
    try_exec(c.db(), "ROLLBACK");
    c.ready.clear();  // tables created in the transaction are gone again
    c.compact = false;
    c.transaction_undone();
    if (c.created && !c.committed && !c.removed) remove_unwritten(c);
}

/// Rethrows the error in flight; an error SQLite answered a write with ("database or disk is
/// full") comes out naming the store, as the store's other errors do.
[[noreturn]] void rethrow_naming_store(const Connection& c) {
    try {
        throw;
    } catch (const StoreError& e) {
        if (typeid(e) != typeid(StoreError) || std::string_view(e.what()).starts_with(c.path + ": ")) throw;
        throw StoreError(c.path + ": " + e.what());
    }
}

void undo_savepoint(Connection& c, const std::string& name) {
    if (!sqlite3_get_autocommit(c.db())) {
        const std::string sql = "ROLLBACK TO " + name + "; RELEASE " + name;
        try_exec(c.db(), sql.c_str());
    }
    c.ready.clear();
}

/// Begins the write transaction. The store's own tables and triggers made to stand for an earlier
/// transaction are taken to stand still only while the schema has not changed since: another
/// program may have dropped one meanwhile (a trigger, the table of replaced records), and a
/// write without it would leave the derived rows wrong. They are made again then, as a new
/// process makes them.
void begin_immediate(Connection& c) {
    retry_while_busy(c.timeout, [&] { c.exec("BEGIN IMMEDIATE"); });
    if (!c.ready.empty() && schema_version(c) != c.schema_version) c.ready.clear();
}

/// After the commit of a transaction that upgraded an index: the store is written anew
/// (VACUUM). An upgrade takes what the old tables held out of them (the vectors out of every
/// record, or a table of vectors), which leaves that space on pages spread over the file; new
/// writes seldom fill it, so the store would stay larger than its records need. A store whose
/// freed pages stayed in the file (the first format's) gives them back from now on, as a new
/// store does. A failure leaves the store as the upgrade left it, sound and only larger, and
/// says so in the log.
void compact(Connection& c) {
    c.compact = false;
    try {
        // The copy that VACUUM builds goes to a temporary file, not to this process's memory
        // (a writer's temporary store is in files already, see `settle`).
        StmtPtr mode = c.prepare("PRAGMA auto_vacuum");
        if (sqlite3_step(mode.get()) == SQLITE_ROW && sqlite3_column_int(mode.get(), 0) == 0) c.exec("PRAGMA auto_vacuum=INCREMENTAL");
        mode.reset();
        retry_while_busy(c.timeout, [&] { c.exec("VACUUM"); });
        // The log now holds the whole store once: it goes back into the file at once, unless a
        // reader holds it (the writer does not wait for it; the log is folded later).
        sqlite3_busy_timeout(c.db(), 0);
        try_exec(c.db(), "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_busy_timeout(c.db(), static_cast<int>(c.timeout * 1000));
    } catch (const std::exception& e) {
        qavo_core::LoggerManager().get_logger("SQLiteDataStore")->warning(
            c.path + " was upgraded to this version's format but could not be written anew to the size its records need: " +
            e.what());
    }
    try_exec(c.db(), "PRAGMA temp_store=FILE");  // a writer's, as `settle` sets it
}

/// A new store is created in rollback-journal mode, so that its mark reaches the file itself;
/// after its first commit it goes over to the write-ahead log, where readers never wait for a
/// writer. A failed switch is tried again after the next commit. A store whose index the
/// transaction upgraded is compacted.
void after_commit(Connection& c) {
    if (c.compact) compact(c);
    if (c.wal) return;
    try {
        retry_while_busy(c.timeout, [&] {
            StmtPtr s = c.prepare("PRAGMA journal_mode=WAL");
            int rc = sqlite3_step(s.get());
            if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "switching the store to its write-ahead log");
            const unsigned char* mode = sqlite3_column_text(s.get(), 0);
            c.wal = mode && std::string(reinterpret_cast<const char*>(mode)) == "wal";
        });
    } catch (const std::exception&) {
    }
}

/// Runs `step` of a write on `c`. Damage met in it undoes the connection's whole transaction
/// (also one that spans several writes: none of it may be committed) and comes out as the
/// store's damage error.
template <class Fn>
void writing(Connection& c, Fn&& step) {
    try {
        step();
    } catch (const UnnamedDamage& e) {
        if (!sqlite3_get_autocommit(c.db())) rollback(c);
        note_damage(c, e.found());
        throw damaged_store(c.path, e.found(), StoreUse::Write);
    }
}

/// Begins the write transaction of `c`. Until a connection has committed, the new store file it
/// opened may have been removed by another connection whose first write failed (see
/// remove_unwritten): what it wrote would go to a file no one opens again, and SQLite refuses
/// it as "attempt to write a readonly database". The lock taken here keeps the file where it
/// is from now on, so it is looked for once, here; a connection that finds it gone is
/// `removed`, and the store opens the path anew.
void begin_write(Connection& c) {
    writing(c, [&] {
        check_before_first_write(c);
        begin_immediate(c);
    });
    int moved = 0;
    if (c.committed || sqlite3_file_control(c.db(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved)
        return;
    try_exec(c.db(), "ROLLBACK");
    c.removed = true;
    throw StoreFileRemoved(c.path + ": the new store file was removed, after another writer's first write failed, "
                                    "before this write began; nothing was written");
}

void check_not_undone(Connection& c) {
    if (c.grouped && sqlite3_get_autocommit(c.db())) throw StoreError(c.path + ": " + kUndone);
}

class Group : public StoreTransaction {
public:
    Group(ConnectionPtr c, const std::function<void()>& prepare, std::function<void()> settle)
        : c_(std::move(c)), lock_(c_->mutex), settle_(std::move(settle)) {
        check_not_undone(*c_);
        nested_ = !sqlite3_get_autocommit(c_->db());
        if (nested_) {
            // What the outer transaction holds back is made first, so that undoing this one
            // undoes only what it held back itself.
            writing(*c_, settle_);
            c_->exec("SAVEPOINT qavo_group");
        } else {
            begin_write(*c_);
            c_->grouped = true;
            t_groups().push_back(c_);
        }
        try {
            writing(*c_, prepare);
        } catch (...) {
            undo();
            rethrow_naming_store(*c_);
        }
    }

    ~Group() override {
        if (!done_) undo();
    }

    void commit() override {
        if (done_) throw StoreError(c_->path + ": the transaction was committed already");
        done_ = true;
        if (nested_) {
            try {
                writing(*c_, settle_);
                c_->exec("RELEASE qavo_group");
            } catch (...) {
                undo_nested();
                throw;
            }
            return;
        }
        try {
            writing(*c_, [&] {
                settle_();
                // The pages the transaction changed go to the log first, so that the commit
                // itself takes next to no time: a request to stop looked at last here still
                // leaves the store as it was, and one that comes later meets a write done.
                sqlite3_db_cacheflush(c_->db());
                support::check_interrupt_in_write();
                c_->exec("COMMIT");
                c_->committed = true;
            });
        } catch (...) {
            end();
            rollback(*c_);
            rethrow_naming_store(*c_);
        }
        end();
        after_commit(*c_);
    }

private:
    void undo_nested() {
        undo_savepoint(*c_, "qavo_group");
        c_->transaction_undone();
    }

    void undo() {
        done_ = true;
        if (nested_) {
            undo_nested();
        } else {
            end();
            rollback(*c_);
        }
    }

    void end() {
        c_->grouped = false;
        std::vector<ConnectionPtr>& groups = t_groups();
        auto it = std::find(groups.begin(), groups.end(), c_);
        if (it != groups.end()) groups.erase(it);
    }

    ConnectionPtr c_;
    std::unique_lock<std::recursive_mutex> lock_;
    std::function<void()> settle_;
    bool nested_ = false;
    bool done_ = false;
};

}  // namespace

sqlite3_stmt* Connection::kept(const std::string& sql) {
    auto it = kept_statements.find(sql);
    if (it == kept_statements.end()) it = kept_statements.emplace(sql, prepare(sql)).first;
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return it->second.get();
}

size_t ConnectionParts::next_index() {
    static std::atomic<size_t> next{0};
    return next++;
}

bool Connection::has_table(const std::string& name) {
    sqlite3_stmt* s = kept(kTableExistsSql);
    const Resetting done{s};
    bind_text(db(), s, 1, name, "reading the store's tables", SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(db(), rc, "reading the store's tables");
    return rc == SQLITE_ROW;
}

bool Connection::outdated() const {
    if (!frozen) return false;
    std::error_code ec;
    const std::optional<support::fs::FileState> now = support::fs::file_state(path);
    return !now || !support::fs::same_contents_state(*now, *frozen) || std::filesystem::exists(path + "-wal", ec);
}

namespace {

/// The tokenizers kept on a connection, each made on first use: the one keeping the marks of
/// Thai, Lao, Khmer and Myanmar in words, and the one of the previous formats.
struct KeptIndexWords {
    std::unique_ptr<IndexWords> kept, taken_off;
};

}  // namespace

const IndexWords& index_words(Connection& c, WordMarks marks) {
    KeptIndexWords& held = c.part<KeptIndexWords>();
    std::unique_ptr<IndexWords>& words = marks == WordMarks::Kept ? held.kept : held.taken_off;
    if (!words) words = std::make_unique<IndexWords>(c.db(), marks);
    return *words;
}

void Connection::exec_on_temp(const std::string& sql) {
    if (!query_only) return exec(sql);
    // Put back however the statement ends; setting the flag itself cannot fail.
    struct Restore {
        sqlite3* db;
        ~Restore() { try_exec(db, "PRAGMA query_only=ON"); }
    };
    exec("PRAGMA query_only=OFF");
    const Restore restore{db()};
    exec(sql);
}

int64_t Connection::data_version() {
    if (sqlite3_txn_state(db(), "main") == SQLITE_TXN_NONE) {
        if (sqlite3_get_autocommit(db())) return -1;
        sqlite3_stmt* s = kept("SELECT 1 FROM sqlite_master LIMIT 1");
        const Resetting done{s};
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(db(), rc, "reading the store");
    }
    unsigned int version = 0;
    if (sqlite3_file_control(db(), "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return -1;
    return version;
}

int64_t Connection::commits_by_others() {
    sqlite3_stmt* s = kept("PRAGMA data_version");
    const Resetting done{s};
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) raise_sqlite(db(), rc, "reading the store's version");
    return sqlite3_column_int64(s, 0);
}

bool Connection::wal_mode() {
    if (wal) return true;
    sqlite3_stmt* s = kept("PRAGMA journal_mode");
    const Resetting done{s};
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) raise_sqlite(db(), rc, "reading the store's journal mode");
    const auto* mode = sqlite3_column_text(s, 0);
    wal = mode && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    return wal;
}

bool Connection::texts_in_utf8() {
    if (texts_utf8_ < 0) {
        StmtPtr s = prepare("PRAGMA encoding");
        const int rc = sqlite3_step(s.get());
        if (rc != SQLITE_ROW) raise_sqlite(db(), rc, "reading the store's text encoding");
        texts_utf8_ = column_view(s.get(), 0) == "UTF-8" ? 1 : 0;
    }
    return texts_utf8_ == 1;
}

std::string file_key_of(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.string() : canonical.string();
}

namespace {

/// True when a reader of `path` opens it as a writer that writes nothing (`query_only`): only
/// a connection that may write can fold and remove the write-ahead log and its shared-memory
/// index, which SQLite does when the last connection to the file closes (a read-only one
/// leaves them behind). So a search of a store that stands alone leaves it alone again. Where
/// both files stand beside the store, a writer may be at work (or one was killed): the reader
/// then opens read-only and makes nothing new.
bool reads_as_writer(const std::string& path) {
    std::error_code ec;
    const bool log = std::filesystem::exists(path + "-wal", ec);
    const bool shared = std::filesystem::exists(path + "-shm", ec);
    return !(log && shared) && ::access(path.c_str(), W_OK) == 0 && folder_writable(path);
}

}  // namespace

namespace {

/// The settings of a new connection `c` to `path`, opened read-only (`read_only`) or as a
/// writer. None of them writes to the file. Each page is checked when it is read
/// (cell_size_check), so that a write meets damage in what it touches before it spreads it,
/// and a read reports it instead of reading past it.
void settle(Connection& c, DbPtr handle, bool read_only, bool query_only) {
    c.handle = std::move(handle);
    sqlite3_busy_timeout(c.db(), static_cast<int>(c.timeout * 1000));
    c.exec("PRAGMA cache_size=-16384");
    // A writer's statement journal (the pages a savepoint may have to put back) goes to a
    // temporary file, as its sorts do: kept in memory, a write into a large store, whose
    // full-text merges take in the pages of its old segments, held hundreds of megabytes of
    // them, and each savepoint it released walked through them all.
    c.exec(read_only || query_only ? "PRAGMA temp_store=MEMORY" : "PRAGMA temp_store=FILE");
    c.exec("PRAGMA cell_size_check=ON");
    if (query_only) c.exec("PRAGMA query_only=ON");
    c.query_only = query_only;
    if (!read_only) {
        c.exec("PRAGMA synchronous=NORMAL");
        c.exec("PRAGMA wal_autocheckpoint=4096");
    }
}

ConnectionPtr new_connection(const std::string& path, double timeout) {
    auto c = std::make_shared<Connection>();
    c->path = path;
    c->file_key = file_key_of(path);
    c->timeout = std::max(0.0, timeout);
    return c;
}

}  // namespace

namespace {

std::function<void(const std::string&)>& after_create_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

}  // namespace

void set_after_create_hook(std::function<void(const std::string& path)> hook) { after_create_hook() = std::move(hook); }

namespace {

/// Opens the file of `c` for reading only, as immutable where `reads_as_immutable` says so
/// (noting the file as it is then).
DbPtr open_reading(Connection& c) {
    const std::optional<support::fs::FileState> stamp = support::fs::file_state(c.path);
    const bool immutable = stamp && reads_as_immutable(c.path);
    DbPtr handle = open_database(plain_uri(c.path) + (immutable ? "&immutable=1" : ""), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                 "opening " + c.path);
    if (immutable) c.frozen = stamp;
    return handle;
}

}  // namespace

ConnectionPtr open_connection(const std::string& path, double timeout, bool read_only, bool create) {
    ConnectionPtr c = new_connection(path, timeout);
    const bool query_only = read_only && reads_as_writer(path);
    DbPtr handle;
    if (read_only && !query_only) {
        handle = open_reading(*c);
        // A writer was at work when the reader came, and may end first: then the reader is the
        // file's last user, and folds the log when it goes.
        c->fold_on_close = ::access(path.c_str(), W_OK) == 0 && folder_writable(path);
    } else {
        handle = open_database(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), "opening " + path);
    }
    settle(*c, std::move(handle), read_only, query_only);
    c->created = create;
    if (create && after_create_hook()) after_create_hook()(path);
    return c;
}

ConnectionPtr open_reader_as_is(const std::string& path, double timeout) {
    ConnectionPtr c = new_connection(path, timeout);
    settle(*c, open_reading(*c), /*read_only=*/true, /*query_only=*/false);
    return c;
}

namespace {

/// Folds the write-ahead log of the store open on `db` into the file and empties it, as far as no
/// reader holds a part of it, without waiting for one. SQLite folds the log and removes it when
/// the last connection to the file closes, but only when that connection can lock the whole file:
/// a reader of another process in the file at that moment (even one only trying to read, kept
/// out) makes it close leaving every commit in the log, which only a later writer then folds.
/// Folded before, the file holds the commits whoever comes, and the empty log goes with the
/// last connection, or stays empty.
void fold_log(sqlite3* db, const std::string& path) {
    std::error_code ec;
    if (!sqlite3_get_autocommit(db) || !std::filesystem::exists(path + "-wal", ec)) return;
    sqlite3_busy_timeout(db, 0);
    try_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

Connection::~Connection() {
    parts_.clear();
    kept_statements.clear();
    // A writer folds its log as it goes; a reader leaves it to the writers (a search does no
    // writer's work as it ends).
    if (handle && !query_only && !removed && sqlite3_db_readonly(db(), "main") == 0) fold_log(db(), path);
    handle.reset();
    if (!fold_on_close) return;
    // A read-only connection cannot fold the write-ahead log into the file nor remove it and
    // its shared-memory index, which SQLite does when the last connection to a file closes.
    // A connection that may write, opened and closed at once, does it for it when no one else
    // has the file open (and folds it, though it stays, when another has).
    std::error_code ec;
    if (!std::filesystem::exists(path + "-wal", ec)) return;
    if (DbPtr folder = try_open_database(path, SQLITE_OPEN_READWRITE)) {
        try_exec(folder.get(), "PRAGMA query_only=ON; SELECT 1 FROM sqlite_master LIMIT 1");
        fold_log(folder.get(), path);
    }
}

ConnectionPtr grouped_connection(const std::string& file_key) {
    for (const auto& c : t_groups())
        if (c->file_key == file_key) return c;
    return nullptr;
}

void check_before_first_write(Connection& c) {
    if (!c.damage.empty()) throw damaged_store(c.path, c.damage, StoreUse::Write);
    if (c.checked) return;
    if (std::string found = find_damage(c.db(), c.path, c.file_key); !found.empty()) {
        c.damage = std::move(found);
        throw damaged_store(c.path, c.damage, StoreUse::Write);
    }
    c.checked = true;
}

void note_damage(Connection& c, const std::string& found) {
    c.damage = found;
    remember_damage(c.path, c.file_key, found);
}

void write_transaction(Connection& c, const std::function<void()>& prepare, const std::function<void()>& fn) {
    check_not_undone(c);
    if (!sqlite3_get_autocommit(c.db())) {
        c.exec("SAVEPOINT qavo_write");
        try {
            writing(c, [&] {
                prepare();
                fn();
                c.exec("RELEASE qavo_write");
            });
        } catch (...) {
            undo_savepoint(c, "qavo_write");
            rethrow_naming_store(c);
        }
        return;
    }
    begin_write(c);
    try {
        writing(c, [&] {
            prepare();
            fn();
            c.exec("COMMIT");
            c.committed = true;
        });
    } catch (...) {
        rollback(c);
        rethrow_naming_store(c);
    }
    after_commit(c);
}

StoreTransactionPtr begin_group(const ConnectionPtr& c, const std::function<void()>& prepare,
                                const std::function<void()>& settle) {
    return std::make_unique<Group>(c, prepare, settle);
}

int64_t schema_version(Connection& c) {
    sqlite3_stmt* s = c.kept("PRAGMA schema_version");
    const int rc = sqlite3_step(s);
    const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_reset(s);
    if (rc != SQLITE_ROW) raise_sqlite(c.db(), rc, "reading the store's schema version");
    return version;
}

void schema_stands(Connection& c) { c.schema_version = schema_version(c); }

ReadSnapshot::ReadSnapshot(Connection& c, bool begin_now) : c_(c), own_(sqlite3_get_autocommit(c.db()) != 0) {
    if (begin_now) begin();
}

ReadSnapshot::~ReadSnapshot() {
    if (own_ && !sqlite3_get_autocommit(c_.db())) try_exec(c_.db(), "COMMIT");
}

void ReadSnapshot::begin() {
    if (own_ && sqlite3_get_autocommit(c_.db())) c_.exec("BEGIN");
}

void checkpoint(Connection& c) {
    std::lock_guard lock(c.mutex);
    if (!sqlite3_get_autocommit(c.db())) return;
    // Without a busy handler the fold copies what no reader holds and answers at once; waiting
    // for a reader that keeps its transaction open would hold the writer up to its timeout.
    sqlite3_busy_timeout(c.db(), 0);
    try_exec(c.db(), "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_busy_timeout(c.db(), static_cast<int>(c.timeout * 1000));
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
