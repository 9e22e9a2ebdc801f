// What the store tests read of a store file with SQLite itself, beside the store.
#pragma once

#include <sqlite3.h>

#include <string>

namespace store_test {

/// The value of SQLite's `PRAGMA name` on the file at `path`, read-only ("?" when none).
inline std::string pragma_of(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &s, nullptr);
    std::string value = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "?";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
}

}  // namespace store_test
