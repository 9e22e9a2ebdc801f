// Store files: the header check, the mark, and the names an index may take.
#include "platform/qavo_datastore/sqlite/store_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "support/core/byte_order.hpp"
#include "support/text/text.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

namespace stdfs = std::filesystem;

/// One row of sqlite_master: type, name, table, creating statement.
using SchemaRow = std::tuple<std::string, std::string, std::string, std::string>;

std::string column_text(sqlite3_stmt* s, int column) { return std::string(column_view(s, column)); }

/// What a statement of this file that cannot be prepared was doing.
const char* const kReadingTables = "reading the store's tables";

int64_t pragma_number(sqlite3* db, const char* name) {
    StmtPtr s = prepare(db, std::string("PRAGMA ") + name, kReadingTables);
    int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) raise_sqlite(db, rc, std::string("reading the store's ") + name);
    return sqlite3_column_int64(s.get(), 0);
}

std::vector<SchemaRow> schema_rows(sqlite3* db) {
    StmtPtr s = prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", kReadingTables);
    std::vector<SchemaRow> rows;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        rows.emplace_back(column_text(s.get(), 0), column_text(s.get(), 1), column_text(s.get(), 2), column_text(s.get(), 3));
    if (rc != SQLITE_DONE) raise_sqlite(db, rc, "reading the store's tables");
    return rows;
}

/// The schema rows that creating the given indexes gives, read back from a database in memory
/// (so the comparison sees SQLite's own form of each statement): the tables of the first
/// version, and with `later` those added since.
std::vector<SchemaRow> expected_rows(const std::vector<std::string>& indexes, bool later = false) {
    const DbPtr db = open_database(":memory:", SQLITE_OPEN_READWRITE, "opening a database in memory");
    sqlite3* raw = db.get();
    for (const auto& index : indexes) {
        for (const auto& statement : schema_statements(index)) exec(raw, statement, "creating a schema in memory");
        if (later)
            for (const auto& statement : later_statements(index)) exec(raw, statement, "creating a schema in memory");
    }
    return schema_rows(raw);
}

[[noreturn]] void not_a_store(const std::string& path, const std::string& why) {
    throw support::ValueError(path + " is not a qavo store (" + why + "); it was left as it was");
}

/// Names of the tables in `rows`, the first few, for a message.
std::string some_tables(const std::vector<SchemaRow>& rows) {
    std::vector<std::string> names;
    for (const auto& [type, name, table, sql] : rows)
        if (type == "table" && name.rfind("sqlite_", 0) != 0) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string out;
    for (size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > 5) out += ", ...";
    return out;
}

/// True when the rows are exactly what the stores of this library create: every table of an
/// index and nothing else (SQLite's own statistics tables aside).
bool store_schema(const std::vector<SchemaRow>& rows) {
    std::vector<SchemaRow> held;
    std::vector<std::string> tables;
    for (const auto& row : rows) {
        if (std::get<1>(row).rfind("sqlite_stat", 0) == 0) continue;
        held.push_back(row);
        if (std::get<0>(row) == "table") tables.push_back(std::get<1>(row));
    }
    if (held.empty()) return false;
    std::vector<std::string> indexes;
    for (const auto& t : tables)
        if (std::find(tables.begin(), tables.end(), t + "_fts") != tables.end()) indexes.push_back(t);
    if (indexes.empty()) return false;
    std::vector<SchemaRow> expected = expected_rows(indexes);
    std::sort(held.begin(), held.end());
    std::sort(expected.begin(), expected.end());
    return held == expected;
}

/// Why a database without our mark is not a store, or "" when its tables are a store's.
std::string unmarked_database(sqlite3* db) {
    std::vector<SchemaRow> rows = schema_rows(db);
    if (store_schema(rows)) return "";
    std::string tables = some_tables(rows);
    if (tables.empty()) return "a SQLite database of no store: it is not marked as one";
    return "a SQLite database with tables of its own: " + tables;
}

void check_mark(const std::string& path, int64_t application_id, int64_t version, int32_t reads = kFormatVersion) {
    if (application_id != kApplicationId) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08llx", static_cast<unsigned long long>(application_id & 0xffffffffLL));
        not_a_store(path, std::string("a SQLite database of another application, application id ") + hex);
    }
    if (version > reads)
        throw support::ValueError(path + " is a qavo store of a later format (" + std::to_string(version) +
                                  ") than this version reads (" + std::to_string(reads) + ")");
}

std::string kind_of(const stdfs::file_status& st) {
    switch (st.type()) {
        case stdfs::file_type::fifo: return "a FIFO";
        case stdfs::file_type::character:
        case stdfs::file_type::block: return "a device";
        case stdfs::file_type::socket: return "a socket";
        default: return "not a regular file";
    }
}

/// Bytes of a file read through SQLite's own file layer. Closing any descriptor of a file drops
/// every POSIX lock the process holds on it, SQLite's included (its readers' marks, a writer's
/// lock), so the library never opens a store file with a descriptor of its own: SQLite's layer
/// knows the other connections of the process and keeps a descriptor open while they hold
/// locks on the file.
class RawFile {
public:
    explicit RawFile(const std::string& path) : path_(path) {
        db_ = open_database(plain_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, "opening " + path);
        if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK || !file_ ||
            !file_->pMethods)
            throw StoreConnectionError("opening " + path + ": SQLite gave no file to read");
    }

    /// Up to `size` bytes at `offset`; fewer at the end of the file.
    size_t read(unsigned char* out, size_t size, int64_t offset) const {
        sqlite3_int64 length = 0;
        int rc = file_->pMethods->xFileSize(file_, &length);
        if (rc != SQLITE_OK) raise_sqlite(db_.get(), rc, "reading " + path_);
        if (offset >= length) return 0;
        const size_t n = static_cast<size_t>(std::min<sqlite3_int64>(static_cast<sqlite3_int64>(size), length - offset));
        rc = file_->pMethods->xRead(file_, out, static_cast<int>(n), offset);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) raise_sqlite(db_.get(), rc, "reading " + path_);
        return n;
    }

    int64_t size() const {
        sqlite3_int64 length = 0;
        const int rc = file_->pMethods->xFileSize(file_, &length);
        if (rc != SQLITE_OK) raise_sqlite(db_.get(), rc, "reading " + path_);
        return length;
    }

private:
    std::string path_;
    DbPtr db_;
    sqlite3_file* file_ = nullptr;
};

/// True when a file whose first bytes are not SQLite's header holds SQLite's pages all the
/// same: the header (the first 16 bytes at least) is zeroed, and the page after the first, for
/// one of the page sizes SQLite uses, begins as a b-tree page does (or the first page's own
/// b-tree header, after the 100 bytes of the file header, is still there).
bool wiped_database(const RawFile& file, const unsigned char* header) {
    for (int i = 0; i < 16; ++i)
        if (header[i] != 0) return false;
    const int64_t size = file.size();
    auto btree_flag = [](int byte) { return byte == 2 || byte == 5 || byte == 10 || byte == 13; };
    unsigned char flag = 0;
    if (file.read(&flag, 1, 100) == 1 && btree_flag(flag) && size % 512 == 0) return true;
    for (int64_t page = 512; page <= 65536; page *= 2) {
        if (size % page != 0 || size < 2 * page) continue;
        if (file.read(&flag, 1, page) == 1 && btree_flag(flag)) return true;
    }
    return false;
}

}  // namespace

StoreFile inspect_store_file(const std::string& path, double timeout, int32_t reads) {
    std::error_code ec;
    const stdfs::file_status st = stdfs::status(path, ec);
    if (st.type() == stdfs::file_type::not_found) return StoreFile::Missing;
    if (ec) throw StoreConnectionError("opening " + path + ": " + ec.message());
    if (st.type() == stdfs::file_type::directory)
        throw support::ValueError(path + " is a folder; a store is a file (give a file name, such as " +
                                  (stdfs::path(path) / "index.db").string() + ")");
    if (st.type() != stdfs::file_type::regular)
        throw support::ValueError(path + " is " + kind_of(st) + ", not a store; a store is a regular file");
    const auto size = stdfs::file_size(path, ec);
    if (ec) throw StoreConnectionError("opening " + path + ": " + ec.message());
    if (size == 0) return StoreFile::Empty;

    unsigned char header[100] = {};
    {
        RawFile file(path);
        const size_t got = file.read(header, sizeof header, 0);
        if (got < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) {
            if (got == sizeof header && wiped_database(file, header))
                throw damaged_store(path, "its first bytes, SQLite's header, are zeroed", StoreUse::Open);
            not_a_store(path, "not a SQLite database");
        }
    }
    const int32_t application_id = static_cast<int32_t>(support::load_be32(header + 68));
    if (application_id == kApplicationId) {
        check_mark(path, application_id, static_cast<int32_t>(support::load_be32(header + 60)), reads);
        return StoreFile::Store;
    }
    if (application_id != 0) check_mark(path, application_id, 0);

    // No mark in the header: the mark may stand in the write-ahead log still, or the file is
    // a store of an earlier version, or someone else's database. It is asked as a search asks
    // a store, which leaves no log or shared-memory file beside it; a log that stands beside it
    // already is read as it is, never folded into the file.
    ConnectionPtr c = stdfs::exists(path + "-wal", ec) ? open_reader_as_is(path, timeout)
                                                      : open_connection(path, timeout, /*read_only=*/true, /*create=*/false);
    sqlite3* raw = c->db();
    // A file that begins as a SQLite database and that SQLite finds damaged is reported as
    // damaged, not as someone else's.
    return naming_damage(path, StoreUse::Open, [&] {
        int64_t marked = 0;
        try {
            marked = pragma_number(raw, "application_id");
        } catch (const UnnamedDamage&) {
            throw;
        } catch (const StoreError&) {
            not_a_store(path, "not a SQLite database");
        }
        if (marked == kApplicationId) {
            check_mark(path, marked, pragma_number(raw, "user_version"), reads);
            return StoreFile::Store;
        }
        if (marked != 0) check_mark(path, marked, 0);
        // A blank database, as a new store is while its first write is under way (its layout
        // is set before it): it may become a store, as a zero-byte file may.
        if (schema_rows(raw).empty() && pragma_number(raw, "user_version") == 0) return StoreFile::Empty;
        if (std::string why = unmarked_database(raw); !why.empty()) not_a_store(path, why);
        return StoreFile::Legacy;
    });
}

void mark_store(sqlite3* db, const std::string& path) {
    const int64_t application_id = pragma_number(db, "application_id");
    if (application_id == kApplicationId) {
        const int64_t version = pragma_number(db, "user_version");
        check_mark(path, application_id, version);
        // A store of an earlier format is written in this one from now on (its indexes are
        // upgraded as they are written), and an earlier version refuses it.
        if (version < kFormatVersion)
            exec(db, "PRAGMA user_version = " + std::to_string(kFormatVersion), "marking the store");
        return;
    }
    if (application_id != 0) check_mark(path, application_id, 0);
    if (!schema_rows(db).empty())
        if (std::string why = unmarked_database(db); !why.empty()) not_a_store(path, why);
    exec(db, "PRAGMA application_id = " + std::to_string(kApplicationId), "marking the store");
    exec(db, "PRAGMA user_version = " + std::to_string(kFormatVersion), "marking the store");
}

void check_index_name(const std::string& name) {
    bool plain = !name.empty() && name.size() <= 64 && !std::isdigit(static_cast<unsigned char>(name[0]));
    for (unsigned char c : name) plain = plain && (std::isalnum(c) || c == '_');
    if (!plain)
        throw support::ValueError("index_name '" + name +
                                  "' is no plain name: it must start with a letter or '_' and hold only letters, "
                                  "digits and '_' (at most 64 of them)");
    const std::string low = qavo::support::text::ascii_lower(name);
    const bool internal = low.rfind("sqlite_", 0) == 0 || low.find("_fts_") != std::string::npos ||
                          (low.size() >= 4 && low.compare(low.size() - 4, 4, "_fts") == 0);
    if (internal)
        throw support::ValueError("index_name '" + name +
                                  "' is a name the store gives its own tables (\"sqlite_...\", \"..._fts\", "
                                  "\"..._fts_...\"); choose another");
}

void check_index_name_free(sqlite3* db, const std::string& path, const std::string& index_name) {
    // One read, so that another writer creating the index meanwhile is seen whole or not at all.
    const std::vector<SchemaRow> rows = schema_rows(db);
    auto has_table = [&](const std::string& name) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const SchemaRow& r) { return std::get<0>(r) == "table" && std::get<1>(r) == name; });
    };
    if (has_table(index_name) && has_table(index_name + "_fts")) return;
    std::vector<std::string> own;
    for (const auto& row : expected_rows({index_name}, /*later=*/true)) own.push_back(qavo::support::text::ascii_lower(std::get<1>(row)));
    for (const auto& name : {split_text_view(index_name), split_text_view(index_name) + "_au"})
        own.push_back(qavo::support::text::ascii_lower(name));
    for (const auto& row : rows) {
        const std::string& name = std::get<1>(row);
        if (std::find(own.begin(), own.end(), qavo::support::text::ascii_lower(name)) != own.end())
            throw support::ValueError("index_name '" + index_name + "' clashes with the " + std::get<0>(row) + " '" +
                                      name + "' that " + path +
                                      " holds already (SQLite names ignore case); choose another name");
    }
}

std::vector<std::string> list_indexes(sqlite3* db) {
    StmtPtr s = prepare(db,
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name || '_fts' IN "
                        "(SELECT name FROM sqlite_master WHERE type = 'table') ORDER BY name",
                        kReadingTables);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(column_text(s.get(), 0));
    if (rc != SQLITE_DONE) raise_sqlite(db, rc, "reading the store's indexes");
    return out;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
