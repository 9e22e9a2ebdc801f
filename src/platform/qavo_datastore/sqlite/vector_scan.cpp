// The nearest-vector search: the codes of the packed blocks scanned on the store's own
// connection, or for a large index by several readers at once, and the few vectors they cannot
// rule out scored exactly; the records a filter selects scored one by one; an index written
// before its vectors had codes is scanned vector by vector.
#include "platform/qavo_datastore/sqlite/vector_scan.hpp"

#include <algorithm>
#include <cstring>

#include "platform/qavo_datastore/sqlite/best_hits.hpp"
#include "platform/qavo_datastore/sqlite/readers_scan.hpp"
#include "platform/qavo_datastore/sqlite/vector_layout.hpp"
#include "platform/qavo_datastore/sqlite/vector_score.hpp"
#include "platform/qavo_datastore/sqlite/vector_table.hpp"
#include "support/system/interrupt.hpp"

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

/// Scores the slots of the records matching `filter`, each read alone: the cost follows what
/// the filter selects.
void scan_some(Connection& c, const std::string& index_name, const VectorScorer& scorer, BestHits& best,
               const std::string& filter, const std::function<void(sqlite3_stmt*)>& bind) {
    std::vector<std::pair<int64_t, int64_t>> wanted;  // (block, slot)
    {
        StmtPtr s = c.prepare("SELECT dim, block, slot FROM " + sql_name(vector_slots_table(index_name)) + " WHERE rid IN (SELECT rid FROM " +
                              sql_name(index_name) + " WHERE " + filter + ")");
        if (bind) bind(s.get());
        int rc;
        for (size_t row = 0; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++row) {
            if (row % 4096 == 0) support::check_interrupt();
            if (sqlite3_column_int64(s.get(), 0) == static_cast<int64_t>(scorer.size()))
                wanted.emplace_back(sqlite3_column_int64(s.get(), 1), sqlite3_column_int64(s.get(), 2));
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    }
    std::sort(wanted.begin(), wanted.end());
    VectorScanCounts& counts = this_thread_counts();
    const size_t bytes = vector_slot_bytes(scorer.size());
    std::vector<unsigned char> slot(bytes);
    BlockBlob reader(c, vector_blocks_table(index_name), false);
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (i % 1024 == 0) support::check_interrupt();
        reader.read(wanted[i].first, slot.data(), bytes, static_cast<size_t>(wanted[i].second) * bytes, "reading the vectors");
        counts.bytes_read += static_cast<int64_t>(bytes);
        ++counts.vectors;
        score_slot(scorer, slot.data(), best, counts);
    }
}

/// The scan of an index whose vectors stand one per row (the store's second format). A question
/// of a dimension that none of them has is refused.
void scan_rows(Connection& c, const std::string& index_name, const VectorScorer& scorer, BestHits& best, const std::string& filter,
               const std::function<void(sqlite3_stmt*)>& bind) {
    const std::string rows = sql_name(vector_rows_table(index_name));
    std::string sql = "SELECT v.rid, v.norm, v.vector FROM " + rows + " AS v";
    if (!filter.empty()) sql += " WHERE v.rid IN (SELECT rid FROM " + sql_name(index_name) + " WHERE " + filter + ")";
    const size_t bytes = scorer.size() * sizeof(float);
    std::vector<float> v(scorer.size());
    StmtPtr s = c.prepare(sql);
    if (bind) bind(s.get());
    VectorScanCounts& counts = this_thread_counts();
    bool seen = false;
    int rc;
    for (size_t row = 0; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++row) {
        if (row % 4096 == 0) support::check_interrupt();
        if (static_cast<size_t>(sqlite3_column_bytes(s.get(), 2)) != bytes) continue;
        seen = true;
        ++counts.vectors;
        const double norm = sqlite3_column_double(s.get(), 1);
        if (norm == 0) continue;
        std::memcpy(v.data(), sqlite3_column_blob(s.get(), 2), bytes);
        ++counts.scored_exactly;
        offer_nearest(best, scorer.exact(v.data(), norm), sqlite3_column_int64(s.get(), 0));
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    if (!seen) check_question_dimension(c, index_name, "SELECT DISTINCT length(vector) / 4 FROM " + rows, scorer.size());
}

/// Refuses a question of a dimension that no vector of the packed index has (an index of no
/// vectors answers nothing).
void check_packed_dimension(Connection& c, const std::string& index_name, size_t dim) {
    // Asked at every search: prepared once on the connection.
    sqlite3_stmt* s = c.kept("SELECT 1 FROM " + sql_name(vector_blocks_table(index_name)) + " WHERE dim = ?1 LIMIT 1");
    const Resetting done{s};
    sqlite3_bind_int64(s, 1, static_cast<int64_t>(dim));
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return;
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    const std::vector<int64_t> held = vector_dimensions(c, index_name);
    if (!held.empty()) refuse_question_dimension(index_name, dim, held);
}

}  // namespace

VectorScanCounts last_vector_scan_counts() { return this_thread_counts(); }

std::vector<std::pair<double, int64_t>> nearest_vectors(Connection& c, const std::string& index_name,
                                                        const std::vector<float>& query, int64_t limit,
                                                        const std::string& filter,
                                                        const std::function<void(sqlite3_stmt*)>& bind, bool hold_snapshot) {
    this_thread_counts() = {};
    const VectorScorer scorer(query);
    if (limit <= 0) return {};
    check_question(query);
    if (!scorer.usable()) return {};
    const int64_t dim = static_cast<int64_t>(scorer.size());
    int64_t bytes = 0;
    size_t most = 0;
    // What a road answers, its snapshot left open when the caller holds it.
    auto answer = [&](ReadSnapshot& snapshot, std::vector<Hit> hits) {
        if (hold_snapshot) snapshot.leave_open();
        return hits;
    };
    {
        ReadSnapshot snapshot(c);
        if (!c.has_table(vector_blocks_table(index_name))) {
            BestHits best(limit);
            scan_rows(c, index_name, scorer, best, filter, bind);
            return answer(snapshot, best.take(EqualScores::LastWrittenFirst));
        }
        check_packed_dimension(c, index_name, scorer.size());
        if (!filter.empty()) {
            BestHits best(limit);
            scan_some(c, index_name, scorer, best, filter, bind);
            return answer(snapshot, best.take(EqualScores::LastWrittenFirst));
        }
        // Inside a transaction this connection holds, the layout may have writes of its own.
        Layout written;
        const Layout& layout = snapshot.own() ? current_layout(c, index_name, dim) : (written = read_layout(c, index_name, dim));
        // No list is longer than the vectors the index holds.
        most = static_cast<size_t>(std::min<int64_t>(limit, layout.slots(scorer.size())));
        if (most == 0) return {};
        bytes = layout.scanned_bytes(scorer.size(), 0, layout.blocks.size());
        // A small index is read here, in this thread, and so is any index inside a transaction
        // this connection holds (with writes of its own not yet committed).
        if (bytes < 2 * kBytesPerThread || !snapshot.own())
            return answer(snapshot, scan_all(c, index_name, layout, scorer, most));
    }
    // Here `c` holds no transaction: one the readers begin it in is ended here on failure.
    ReadSnapshot snapshot(c, /*begin_now=*/false);
    if (auto hits = scan_by_readers(c, index_name, scorer, most, bytes, hold_snapshot))
        return answer(snapshot, std::move(*hits));
    snapshot.begin();
    return answer(snapshot, scan_all(c, index_name, current_layout(c, index_name, dim), scorer, most));
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
