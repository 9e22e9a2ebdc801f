// One index of a store file as the store object uses it: its connection opened on first use,
// writes in transactions (the file made and marked, the index's tables made), reads tried again
// over damage that another writer may have caused, and each job handed to its own file.
#include "platform/qavo_datastore/sqlite/database.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/qavo_datastore/sqlite/fts_upkeep.hpp"
#include "platform/qavo_datastore/sqlite/held_back.hpp"
#include "platform/qavo_datastore/sqlite/index_tables.hpp"
#include "platform/qavo_datastore/sqlite/record_reads.hpp"
#include "platform/qavo_datastore/sqlite/record_writes.hpp"
#include "platform/qavo_datastore/sqlite/search.hpp"
#include "platform/qavo_datastore/sqlite/source_stamps.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// How often a read that meets damage is made before the damage is reported.
constexpr int kDamageReads = 3;
/// How often a write opens a store's path anew that it found removed (see StoreFileRemoved).
constexpr int kReopenings = 3;

}  // namespace

/// True when the store exists and this process cannot write it or create the journal files
/// beside it.
bool read_only_store(const std::string& path) {
    return ::access(path.c_str(), W_OK) != 0 || !folder_writable(path);
}

/// Why no write reaches a store open for reading only, and what came of the write (`outcome`).
static std::string read_only_text(const std::string& path, const char* outcome) {
    const std::string why = ::access(path.c_str(), W_OK) != 0 ? "this user may not write it (permission denied)"
                            : !folder_writable(path) ? "this user may not write in its folder (permission denied)"
                                                     : "it was opened with read_only=True";
    return path + " is open for reading only: " + why + "; " + outcome;
}

/// FileNotFoundError naming the folder of `path` when it does not exist (a store is created
/// in a folder, never with it).
void check_folder(const std::string& path) {
    namespace stdfs = std::filesystem;
    stdfs::path folder = stdfs::path(path).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    if (stdfs::is_directory(folder, ec)) return;
    if (stdfs::exists(folder, ec))
        throw support::ValueError(folder.string() + " is not a folder, so the store " + path + " cannot be made in it");
    throw support::FileNotFoundError("the folder " + folder.string() + " of the store " + path + " does not exist");
}

ConnectionPtr Database::connection(bool create) {
    std::lock_guard lock(open_mutex);
    if (own && !own->removed && !own->outdated()) return own;
    own.reset();
    StoreFile state = inspect_store_file(path, timeout);
    if (state == StoreFile::Missing) {
        if (!create) throw support::FileNotFoundError("no store at " + path);
        check_folder(path);
    }
    own = open_connection(path, timeout, read_only, state == StoreFile::Missing);
    if (!read_only && (state == StoreFile::Missing || state == StoreFile::Empty)) lay_out_new_store(*own);
    return own;
}

ConnectionPtr Database::write_connection(bool create) {
    if (ConnectionPtr grouped = grouped_connection(file_key)) return grouped;
    return connection(create);
}

void Database::ensure_schema(Connection& c) {
    if (!c.ready.count(table)) {
        mark_store(c.db(), path);
        check_index_name_free(c.db(), path, table);
        ensure_index_tables(c, table);
        c.ready.insert(table);
        schema_stands(c);
    }
    written = true;
}

bool Database::has_index(Connection& c) { return c.ready.count(table) || table_exists(c.db(), table); }

template <class Fn>
decltype(auto) Database::reopening_removed(Fn&& begin) {
    for (int attempt = 1;; ++attempt) {
        try {
            return begin();
        } catch (const StoreFileRemoved&) {
            if (attempt == kReopenings) throw;
        }
    }
}

void Database::write(bool create_index, const std::function<void(Connection&)>& fn, bool holds_back) {
    if (read_only) throw StoreError(read_only_text(path, "nothing was written"));
    reopening_removed([&] {
        ConnectionPtr c = naming_damage(path, StoreUse::Write, [&] { return write_connection(create_index); });
        std::lock_guard lock(c->mutex);
        write_transaction(
            *c, [&] {},
            [&] {
                if (!holds_back) settle_held_back(*c);
                if (!create_index && !has_index(*c)) return;
                ensure_schema(*c);
                fn(*c);
            });
    });
}

template <class Fn>
decltype(auto) Database::reading(Fn&& fn) {
    return naming_damage(path, StoreUse::Read, [&]() -> decltype(auto) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int64_t>(std::max(0.0, timeout) * 1000));
        // Damage met while another process writes is read again, in a fresh transaction,
        // before it is believed: telling a user to rebuild a sound store is a loss too. (A
        // connection that read the file as immutable and finds it written since is opened anew.)
        // A reader who may not write is kept out for a moment while a writer sets up or takes
        // down its log: it reads again on the file opened anew, as it then stands.
        for (int damaged = 1, kept_out = 0;;) {
            ConnectionPtr c;
            try {
                c = connection(false);
                std::lock_guard lock(c->mutex);
                try {
                    return fn(*c);
                } catch (const UnnamedDamage&) {
                    if (damaged == kDamageReads || !sqlite3_get_autocommit(c->db())) throw;
                }
                // The pages of the failed try stay in the connection's cache while the file
                // seems unchanged, a garbled one too: they go, so that the next try reads the file.
                sqlite3_db_release_memory(c->db());
                std::this_thread::sleep_for(std::chrono::milliseconds(10 * damaged++));
            } catch (const ReaderKeptOut& e) {
                if (std::chrono::steady_clock::now() >= deadline) kept_out_too_long(e, timeout);
                if (c) forget(c);
                std::this_thread::sleep_for(busy_pause(kept_out++));
            }
        }
    });
}

template <class T, class Fn>
T Database::read(T empty, Fn&& fn) {
    return reading([&](Connection& c) -> T {
        // A read inside this thread's transaction sees the records it deleted gone.
        settle_held_back(c);
        if (!table_seen) {
            if (!table_exists(c.db(), table)) return empty;
            table_seen = true;
        }
        return fn(c);
    });
}

std::vector<std::string> Database::index_names() {
    return reading([](Connection& c) { return list_indexes(c.db()); });
}

void Database::forget(const ConnectionPtr& c) {
    std::lock_guard lock(open_mutex);
    if (own == c) own.reset();
}

StoreTransactionPtr Database::begin_group() {
    if (read_only) throw StoreError(read_only_text(path, "nothing can be written"));
    return reopening_removed([&] {
        ConnectionPtr c = naming_damage(path, StoreUse::Write, [&] { return write_connection(true); });
        // An index that stands on too many levels is built anew here, outside the savepoints
        // of the writes, which would keep a copy of every page it rewrites.
        return sqlite_detail::begin_group(
            c,
            [this, c] {
                ensure_schema(*c);
                keep_fts_levels(*c, fts);
            },
            [c] { settle_held_back(*c); });
    });
}

void Database::upsert(const std::vector<Chunk>& chunks, const std::vector<const Vector*>& vectors) {
    write(true, [&](Connection& c) { write_records(c, table, fts, chunks, vectors); }, /*holds_back=*/true);
}

std::vector<Chunk> Database::retrieve(const std::optional<Filter>& filters, const QueryOptions& options) {
    const RecordsRead select = select_records(table, filters, options);
    return read(std::vector<Chunk>{}, [&](Connection& c) { return read_records(c, select); });
}

int64_t Database::count(const std::optional<Filter>& filters, const RecordCheck& check) {
    const RecordsRead count = count_records(table, filters, check);
    return read(int64_t{0}, [&](Connection& c) { return read_count(c, count); });
}

void Database::update(const Value& update_values, const Filter& filters) {
    const Value patch = metadata_patch(update_values);
    const BoundSql select = select_for_update(table, filters);
    write(false, [&](Connection& c) { update_metadata(c, table, select, patch); });
}

Value Database::remove(const Filter& filters) {
    const BoundSql where = select_for_delete(filters);
    int64_t deleted = 0;
    try {
        write(false, [&](Connection& c) { deleted = delete_records(c, table, fts, where); }, /*holds_back=*/true);
    } catch (const support::FileNotFoundError& e) {
        throw NotFoundError(e.what());
    }
    Value out = Value::object();
    out["deleted"] = deleted;
    out["version_conflicts"] = 0;
    return out;
}

std::vector<ScoredChunk> Database::search_text(const std::string& query, int64_t limit, const std::optional<Filter>& filters) {
    if (limit <= 0) return {};
    return read(std::vector<ScoredChunk>{},
                [&](Connection& c) { return sqlite_detail::search_text(c, table, fts, query, limit, filters); });
}

std::vector<ScoredChunk> Database::search_vector(const Vector& query, int64_t limit, const std::optional<Filter>& filters) {
    if (limit <= 0 || query.empty()) return {};
    return read(std::vector<ScoredChunk>{}, [&](Connection& c) { return search_vectors(c, table, query, limit, filters); });
}

std::map<std::string, std::string> Database::source_stamps() {
    using Stamps = std::map<std::string, std::string>;
    if (inspect_store_file(path, timeout) == StoreFile::Missing) return {};
    return read(Stamps{}, [&](Connection& c) { return read_source_stamps(c, table); });
}

void Database::keep_source_stamps(const std::vector<std::pair<std::string, std::string>>& stamps) {
    if (stamps.empty()) return;
    write(true, [&](Connection& c) { write_source_stamps(c, table, stamps); });
}

void Database::checkpoint() {
    ConnectionPtr c;
    {
        std::lock_guard lock(open_mutex);
        c = own;
    }
    if (c && !read_only) sqlite_detail::checkpoint(*c);
}

void Database::close() {
    std::lock_guard lock(open_mutex);
    if (!own) return;
    std::unique_lock use(own->mutex, std::try_to_lock);
    if (!use.owns_lock() || !sqlite3_get_autocommit(own->db())) return;
    use.unlock();
    own.reset();
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
