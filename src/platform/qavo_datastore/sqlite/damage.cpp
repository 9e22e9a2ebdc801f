// Damaged store files: the check before the first write, and what it found in each file.
#include "platform/qavo_datastore/sqlite/damage.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "support/system/fs.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// What this process found in each file it checked, by file key: the file as it was then, and
/// SQLite's finding ("" for a sound file).
struct Verdict {
    support::fs::FileState state;
    std::string found;
};
std::mutex g_verdicts_mutex;
std::map<std::string, Verdict>& verdicts() {
    static std::map<std::string, Verdict> files;
    return files;
}

void remember(const std::string& file_key, const std::optional<support::fs::FileState>& state, const std::string& found) {
    std::lock_guard lock(g_verdicts_mutex);
    if (state) verdicts()[file_key] = {*state, found};
    else verdicts().erase(file_key);
}

/// SQLite's first finding about the file's pages, or "" when it finds none.
std::string quick_check(sqlite3* db, const std::string& path) {
    auto said = [&] { return std::string("SQLite: ") + sqlite3_errmsg(db); };
    StmtPtr s;
    try {
        s = prepare(db, "PRAGMA quick_check(1)", "checking " + path);
    } catch (const UnnamedDamage&) {
        return said();
    }
    std::string found;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        // "*** in database main ***\nOn tree page 23 cell 0: ..." is said on one line, without
        // the schema's name.
        const std::string text(column_view(s.get(), 0));
        if (text == "ok" || !found.empty()) continue;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line.rfind("*** in database", 0) != 0)
                found += (found.empty() ? "SQLite: " : "; ") + line;
            start = end + 1;
        }
    }
    if (rc != SQLITE_DONE) {
        if (is_damage_code(rc)) return said();
        raise_sqlite(db, rc, "checking " + path);
    }
    return found;
}

}  // namespace

std::string find_damage(sqlite3* db, const std::string& path, const std::string& file_key) {
    // Taken before the check: a change during it makes the next one check again.
    const std::optional<support::fs::FileState> before = support::fs::file_state(path);
    {
        std::lock_guard lock(g_verdicts_mutex);
        auto it = verdicts().find(file_key);
        if (before && it != verdicts().end() && support::fs::same_contents_state(it->second.state, *before))
            return it->second.found;
    }
    std::string found = quick_check(db, path);
    remember(file_key, before, found);
    return found;
}

void remember_damage(const std::string& path, const std::string& file_key, const std::string& found) {
    remember(file_key, support::fs::file_state(path), found);
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
