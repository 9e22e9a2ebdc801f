// What the store tests read of a store file with SQLite itself, beside the store, what the
// store cost to read, and the records they write.
#pragma once

#include <sqlite3.h>

#include <fstream>
#include <string>

#include "platform/qavo_core/schema.hpp"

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

/// Bytes this process has read from files so far (-1 where the system does not say): what the
/// pages a store operation read cost, counted whether or not the system had them cached.
inline long long bytes_read() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

/// A record `id` of the file "f" holding `text`.
inline qavo::platform::qavo_core::Chunk record(const std::string& id, const std::string& text) {
    qavo::platform::qavo_core::Chunk c;
    c.id = id;
    c.content = text;
    c.metadata["file_id"] = "f";
    c.metadata["chunk_id"] = id;
    return c;
}

}  // namespace store_test
