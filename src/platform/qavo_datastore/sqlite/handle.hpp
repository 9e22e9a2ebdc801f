// The SQLite handle layer of the store, beneath every other file of the folder: owners of
// SQLite's handles, opening a file, preparing and running statements, and SQLite's answers
// mapped, in one place, to the store's errors (damage named as such).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/qavo_datastore/errors.hpp"
#include "support/core/c_owner.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

using StmtPtr = support::CPtr<sqlite3_stmt, &sqlite3_finalize>;
using DbPtr = support::CPtr<sqlite3, &sqlite3_close_v2>;
using BlobPtr = support::CPtr<sqlite3_blob, &sqlite3_blob_close>;

/// Points `blob` at the value of `column` in the row `rowid` of `table`: the handle it holds moves
/// there, or one is opened. SQLite's code; on failure `blob` keeps what SQLite left (a handle
/// that can no longer move, or none) for the caller to read the error before letting it go.
int point_blob(BlobPtr& blob, sqlite3* db, const std::string& table, const char* column, int64_t rowid, bool writable);

/// Resets a statement that outlives the scope stepping it (one kept for the next call) when that
/// scope ends, however it ends, so that it holds no read open after.
struct Resetting {
    sqlite3_stmt* s;
    ~Resetting() { sqlite3_reset(s); }
};

/// What was being done when damage was met; the message says what became of it.
enum class StoreUse { Open, Read, Write };

/// True for SQLite's result codes that say the file is damaged (SQLITE_CORRUPT and
/// SQLITE_NOTADB, with their extended codes).
bool is_damage_code(int rc);

/// Damage met where the store's path as the caller gave it is not at hand (the message names
/// the file as SQLite knows it); `naming_damage` turns it into the store's own damage error.
class UnnamedDamage : public StoreDamagedError {
public:
    using StoreDamagedError::StoreDamagedError;
};

/// The damage error of the store at `path`: what was found ("SQLite: ..."), what became of `use`,
/// and what to do (the documents, not the damaged file, are the source to ingest again).
StoreDamagedError damaged_store(const std::string& path, const std::string& found, StoreUse use);

/// Runs `fn`; damage met inside comes out as the damage error of the store at `path`.
template <class Fn>
decltype(auto) naming_damage(const std::string& path, StoreUse use, Fn&& fn) {
    try {
        return fn();
    } catch (const UnnamedDamage& e) {
        throw damaged_store(path, e.found(), use);
    }
}

/// A reader who may not write the store's files could not begin to read: a writer is setting up
/// or taking down the write-ahead log and its shared-memory index beside the file, in a state such
/// a reader cannot use. SQLite says "attempt to write a readonly database" (the log it found when
/// the connection was opened is gone, and it cannot make one; or the index is not set up) or
/// "unable to open database file" (the index is not there yet, and it cannot make one). It passes
/// as a busy file does: the read is made again, on the file opened anew (which reads it as it
/// then stands), until the store's timeout is spent.
class ReaderKeptOut : public StoreConnectionTimeout {
public:
    using StoreConnectionTimeout::StoreConnectionTimeout;
};

/// Raises the store error that SQLite's result code `rc` on `db` stands for, saying "`what`:
/// SQLite's text" (SQLite's text alone for an empty `what`): damage as UnnamedDamage, a reader
/// kept out as ReaderKeptOut (saying why), a busy or locked file as StoreConnectionTimeout, a file
/// that cannot be opened as StoreConnectionError, anything else as StoreError.
[[noreturn]] void raise_sqlite(sqlite3* db, int rc, const std::string& what);

/// Runs `step`, again after a short pause while SQLite answers that the file is locked (or that a
/// reader is kept out: `step` opens the file anew), until `timeout` seconds have passed.
void retry_while_busy(double timeout, const std::function<void()>& step);

/// The pause before try `attempt` (from 0) of a step that found the file busy.
std::chrono::milliseconds busy_pause(int attempt);

/// The error a reader kept out until `timeout` seconds passed ends with: `e`, saying so.
[[noreturn]] void kept_out_too_long(const ReaderKeptOut& e, double timeout);

/// Opens the database `name` (a path, a "file:" URI with SQLITE_OPEN_URI, or ":memory:") with
/// `flags` and SQLITE_OPEN_NOMUTEX; raises as `raise_sqlite` naming `what` when SQLite cannot.
DbPtr open_database(const std::string& name, int flags, const std::string& what);

/// As `open_database`, answering nullptr where it would raise: for a connection whose failure
/// leaves nothing undone (one that only folds a log, say).
DbPtr try_open_database(const std::string& name, int flags);

/// `sql` (one statement) prepared on `db`; raises as `raise_sqlite` naming `what`.
StmtPtr prepare(sqlite3* db, std::string_view sql, const std::string& what = "preparing a statement");

/// Runs `sql` (one or more statements) on `db`; raises as `raise_sqlite` naming `what`.
void exec(sqlite3* db, const std::string& sql, const std::string& what = "");

/// Runs `sql` on `db`, answering whether it succeeded: for ending a transaction or folding a
/// log, where a failure is no error of the caller's (SQLite may have ended the transaction
/// itself) and leaves nothing to report.
bool try_exec(sqlite3* db, const char* sql);

/// Raises when SQLite refused a value bound to a statement on `db` (`rc`, its answer to the
/// bind, is not SQLITE_OK): stepped, the statement would read NULL in its place, writing a
/// record without it or under no key. A text or blob longer than the connection takes
/// (SQLITE_TOOBIG) is a StoreError "<what>: a value of <bytes> bytes is longer than the <limit>
/// bytes SQLite takes" (`bytes` when known); any other refusal (no memory to copy the value) is
/// raised as `raise_sqlite` does, naming `what`.
void check_bound(sqlite3* db, int rc, std::string_view what, std::optional<size_t> bytes = std::nullopt);

/// Binds `text` to parameter `index` of `s` on `db` whatever its length (which is never cut to
/// an int): SQLite reads it in place while the statement runs (`lifetime` SQLITE_STATIC) or
/// copies it (SQLITE_TRANSIENT). Raises as `check_bound` when SQLite refuses it.
void bind_text(sqlite3* db, sqlite3_stmt* s, int index, std::string_view text, std::string_view what,
               sqlite3_destructor_type lifetime = SQLITE_STATIC);

/// `bind_text` for bytes, bound as a blob.
void bind_blob(sqlite3* db, sqlite3_stmt* s, int index, const void* data, size_t size, std::string_view what,
               sqlite3_destructor_type lifetime = SQLITE_STATIC);

/// The text of `column` of the row `s` stands on (empty for NULL); valid until the next step.
std::string_view column_view(sqlite3_stmt* s, int column);

/// The query `table_exists` asks: one row when the store has the table named by parameter 1.
inline constexpr const char* kTableExistsSql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?";

/// True when the database on `db` holds a table named `name`.
bool table_exists(sqlite3* db, const std::string& name);

/// The URI that opens `path` read-only, its characters that mean something in a URI escaped.
std::string plain_uri(const std::string& path);

/// True when a reader of `path` opens it as immutable (after `plain_uri`), so that it leaves
/// nothing beside the file: this process may not write the file or its folder, so that SQLite
/// could not fold and remove a write-ahead log and its shared-memory index as their last user,
/// and no log or journal stands beside the file (no writer is at work, and the file holds
/// every transaction). A writer that comes later is seen by `Connection::outdated`.
bool reads_as_immutable(const std::string& path);

/// True when this process may create files in the folder that holds `path`.
bool folder_writable(const std::string& path);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
