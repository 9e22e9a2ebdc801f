// Damaged store files: the check before the first write, and the error that names the store.
#include "platform/qavo_datastore/sqlite/damage.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/qavo_datastore/sqlite/connection.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// What the check knows of a file: it is unchanged while these are.
struct FileState {
    uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> file_state(const std::string& path) {
    std::error_code ec;
    FileState state;
    state.size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    state.modified = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return state;
}

/// What this process found in each file it checked, by file key: the file as it was then, and
/// SQLite's finding ("" for a sound file).
struct Verdict {
    FileState state;
    std::string found;
};
std::mutex g_verdicts_mutex;
std::map<std::string, Verdict>& verdicts() {
    static std::map<std::string, Verdict> files;
    return files;
}

void remember(const std::string& file_key, const std::optional<FileState>& state, const std::string& found) {
    std::lock_guard lock(g_verdicts_mutex);
    if (state) verdicts()[file_key] = {*state, found};
    else verdicts().erase(file_key);
}

/// SQLite's first finding about the file's pages, or "" when it finds none.
std::string quick_check(Connection& c) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(c.db(), "PRAGMA quick_check(1)", -1, &raw, nullptr);
    StmtPtr s(raw);
    if (rc != SQLITE_OK) {
        if (is_damage_code(rc)) return std::string("SQLite: ") + sqlite3_errmsg(c.db());
        raise_sqlite(c.db(), rc, "checking " + c.path);
    }
    std::string found;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(s.get(), 0);
        // "*** in database main ***\nOn tree page 23 cell 0: ..." is said on one line, without
        // the schema's name.
        std::string said = text ? reinterpret_cast<const char*>(text) : "";
        if (said == "ok" || !found.empty()) continue;
        size_t start = 0;
        while (start < said.size()) {
            size_t end = said.find('\n', start);
            if (end == std::string::npos) end = said.size();
            const std::string line = said.substr(start, end - start);
            if (!line.empty() && line.rfind("*** in database", 0) != 0)
                found += (found.empty() ? "SQLite: " : "; ") + line;
            start = end + 1;
        }
    }
    if (rc != SQLITE_DONE) {
        if (is_damage_code(rc)) return std::string("SQLite: ") + sqlite3_errmsg(c.db());
        raise_sqlite(c.db(), rc, "checking " + c.path);
    }
    return found;
}

}  // namespace

bool is_damage_code(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void raise_damage(sqlite3* db, int rc, const std::string& what) {
    std::string found = std::string("SQLite: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (!what.empty()) found += ", while " + what;
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    const std::string name = file && *file ? file : "the store";
    throw UnnamedDamage(damaged_store(name, found, StoreUse::Open).message(), found);
}

StoreDamagedError damaged_store(const std::string& path, const std::string& found, StoreUse use) {
    std::string text = path + " is damaged (" + found + ")";
    switch (use) {
        case StoreUse::Write: text += "; nothing was written to it, and it is as it was"; break;
        case StoreUse::Read: text += "; it cannot be read"; break;
        case StoreUse::Open: text += "; it was left as it was"; break;
    }
    text += ". Ingest the documents again into a new store: they, not this file, are the source of its chunks";
    return StoreDamagedError(text, found);
}

void check_before_first_write(Connection& c) {
    if (!c.damage.empty()) throw damaged_store(c.path, c.damage, StoreUse::Write);
    if (c.checked) return;
    // Taken before the check: a change during it makes the next one check again.
    const std::optional<FileState> before = file_state(c.path);
    std::optional<std::string> found;
    {
        std::lock_guard lock(g_verdicts_mutex);
        auto it = verdicts().find(c.file_key);
        if (before && it != verdicts().end() && it->second.state == *before) found = it->second.found;
    }
    if (!found) {
        found = quick_check(c);
        remember(c.file_key, before, *found);
    }
    if (!found->empty()) {
        c.damage = *found;
        throw damaged_store(c.path, *found, StoreUse::Write);
    }
    c.checked = true;
}

void note_damage(Connection& c, const std::string& found) {
    c.damage = found;
    remember(c.file_key, file_state(c.path), found);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
