// What the tests of the SQLite store's rooms share: the records they write, a store opened with
// its full-text index, and what they read back of a file.
#pragma once

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_files.hpp"

namespace store_test {

/// A record `id` of the file `file`, at `order` in it, holding `text`.
inline qavo::platform::qavo_datastore::Chunk chunk(const std::string& id, const std::string& file, double order,
                                                   const std::string& text) {
    qavo::platform::qavo_datastore::Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = qavo::support::Value::object();
    c.metadata["file_id"] = file;
    c.metadata["chunk_id"] = id;
    c.metadata["order"] = order;
    return c;
}

/// The store at `path`, with its full-text index.
inline std::shared_ptr<qavo::platform::qavo_datastore::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<qavo::platform::qavo_datastore::SQLiteDataStore>(path);
    s->with_fulltext({});
    return s;
}

inline std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> ids(const std::vector<qavo::platform::qavo_datastore::Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.id);
    return out;
}

inline std::vector<std::string> hit_ids(const std::vector<qavo::platform::qavo_datastore::ScoredChunk>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.chunk.id);
    return out;
}

/// What SQLite's checks find wrong in the store at `path` (its pages, then its full-text index
/// against the records), or "" when both pass.
inline std::string flaws_of(const std::string& path) {
    const std::vector<std::string> pages = rows_of(path, "PRAGMA integrity_check");
    if (pages != std::vector<std::string>{"ok"}) return "integrity_check: " + (pages.empty() ? "?" : pages[0]);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    if (sqlite3_exec(db, "INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        out = std::string("full-text integrity-check: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
}

}  // namespace store_test
