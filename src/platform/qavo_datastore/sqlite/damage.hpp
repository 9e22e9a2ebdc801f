// A damaged store file: SQLite's answers that mean damage, the check a store gets before it is
// first written, and the error that names the store and says what to do.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/qavo_datastore/errors.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

struct Connection;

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

/// The damage raised for SQLite's answer `rc` on `db` while doing `what`.
[[noreturn]] void raise_damage(sqlite3* db, int rc, const std::string& what);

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

/// Before the first write through `c`: SQLite's quick_check of the whole file, which reads each
/// page once and finds what SQLite itself would report as damage (pages past the end of a
/// truncated file, cells out of range, pages lost or used twice). A file this process checked
/// and that has not changed since (same size and modification time) is not read again. Raises
/// the store's damage error, before anything is written; so does every write through a
/// connection that met damage.
void check_before_first_write(Connection& c);

/// Records that a write through `c` met damage `found`: no later write goes through `c`, nor
/// through another connection while the file stays as it is.
void note_damage(Connection& c, const std::string& found);

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
