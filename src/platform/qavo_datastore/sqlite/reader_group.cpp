// Readers opened beside a store's connection, and their read transactions begun in one snapshot.
#include "platform/qavo_datastore/sqlite/reader_group.hpp"

#include <algorithm>
#include <exception>
#include <memory>

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// The readers opened beside a connection, kept for its next scans.
struct Readers {
    std::vector<ConnectionPtr> open;
};

}  // namespace

ReaderGroup::ReaderGroup(Connection& c, size_t count, bool with_own) : c_(c), with_own_(with_own) {
    std::vector<ConnectionPtr>& open = c.part<Readers>().open;
    while (open.size() < count) {
        try {
            open.push_back(open_connection(c.path, c.timeout, /*read_only=*/true, /*create=*/false));
        } catch (const std::exception&) {
            break;  // fewer threads read; the answer is the same
        }
    }
    for (size_t i = 0; i < std::min(count, open.size()); ++i) readers_.push_back(open[i].get());
}

bool ReaderGroup::opened_before(Connection& c) { return !c.part<Readers>().open.empty(); }

void ReaderGroup::size_cache(size_t i, int64_t kib) { readers_[i]->exec("PRAGMA cache_size = -" + std::to_string(kib)); }

bool ReaderGroup::begin_together(const std::string& probe) {
    const int64_t before = c_.commits_by_others();
    for (Connection* r : readers_) begin(*r, probe);
    if (with_own_) begin(c_, probe);
    if (c_.commits_by_others() == before) return true;
    end();
    if (with_own_) try_exec(c_.db(), "COMMIT");
    return false;
}

void ReaderGroup::begin_alone(const std::string& probe) {
    readers_.resize(1);
    begin(*readers_[0], probe);
}

void ReaderGroup::begin(Connection& r, const std::string& probe) {
    r.exec("BEGIN");
    sqlite3_stmt* s = r.kept(probe);
    const Resetting done{s};
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(r.db(), rc, "searching vectors");
}

void ReaderGroup::end() {
    for (Connection* r : readers_)
        if (!sqlite3_get_autocommit(r->db())) try_exec(r->db(), "COMMIT");
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
