// The vector table of an index: statements, writes, the move of an older index's vectors, and
// the exact cosine scan.
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::vector<std::string> vector_triggers(const std::string& index_name) {
    const std::string t = quoted(index_name);
    const std::string v = quoted(vector_table(index_name));
    // A record written again (its `vector` column is set, to NULL, by every write) or deleted
    // loses its vector; the write puts the new one in after.
    return {
        "CREATE TRIGGER IF NOT EXISTS " + quoted(vector_table(index_name) + "_au") + " AFTER UPDATE OF vector ON " + t +
            " BEGIN DELETE FROM " + v + " WHERE rid = old.rid; END",
        "CREATE TRIGGER IF NOT EXISTS " + quoted(vector_table(index_name) + "_ad") + " AFTER DELETE ON " + t +
            " BEGIN DELETE FROM " + v + " WHERE rid = old.rid; END",
    };
}

/// A vector's cosine with the query: the dot product in four running sums (which the compiler
/// keeps in vector registers), divided by both norms.
double cosine(const float* v, const float* q, size_t n, double norm, double qnorm) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += double(v[i]) * q[i];
        s1 += double(v[i + 1]) * q[i + 1];
        s2 += double(v[i + 2]) * q[i + 2];
        s3 += double(v[i + 3]) * q[i + 3];
    }
    for (; i < n; ++i) s0 += double(v[i]) * q[i];
    return ((s0 + s1) + (s2 + s3)) / (norm * qnorm);
}

/// While it lives, the connection reads the store file through a memory map: a scan of every
/// vector then costs the vectors' bytes, not a system call for each page. The map is given up
/// again after the scan, so that the store is otherwise read as always (an I/O error met
/// through the map would stop the process instead of failing the read, so it is kept to this
/// one read of many pages).
class MappedWhileScanning {
public:
    explicit MappedWhileScanning(Connection& c) : c_(c) {
        try {
            c_.exec("PRAGMA mmap_size = " + std::to_string(kMostMapped));
        } catch (const std::exception&) {
            // No map: the scan reads page by page.
        }
    }
    ~MappedWhileScanning() {
        sqlite3_exec(c_.db(), "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
    }
    MappedWhileScanning(const MappedWhileScanning&) = delete;
    MappedWhileScanning& operator=(const MappedWhileScanning&) = delete;

private:
    static constexpr int64_t kMostMapped = int64_t{1} << 40;  // SQLite caps it at its own limit
    Connection& c_;
};

}  // namespace

std::string vector_table(const std::string& index_name) { return index_name + "_fts_vectors"; }

std::vector<std::string> vector_statements(const std::string& index_name) {
    std::vector<std::string> out = {"CREATE TABLE IF NOT EXISTS " + quoted(vector_table(index_name)) +
                                    " (rid INTEGER PRIMARY KEY, norm REAL NOT NULL, vector BLOB NOT NULL)"};
    for (auto& s : vector_triggers(index_name)) out.push_back(std::move(s));
    return out;
}

double vector_norm(const float* v, size_t n) {
    double norm = 0;
    for (size_t i = 0; i < n; ++i) {
        float x;
        std::memcpy(&x, v + i, sizeof(float));
        norm += double(x) * x;
    }
    return std::sqrt(norm);
}

void move_vectors(Connection& c, const std::string& index_name) {
    const std::string t = quoted(index_name);
    c.exec("CREATE TABLE IF NOT EXISTS " + quoted(vector_table(index_name)) +
           " (rid INTEGER PRIMARY KEY, norm REAL NOT NULL, vector BLOB NOT NULL)");
    {
        StmtPtr read = c.prepare("SELECT rid, vector FROM " + t + " WHERE vector IS NOT NULL");
        StmtPtr write = c.prepare("INSERT OR REPLACE INTO " + quoted(vector_table(index_name)) + " (rid, norm, vector) VALUES (?, ?, ?)");
        std::vector<float> v;
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            const int bytes = sqlite3_column_bytes(read.get(), 1);
            v.resize(static_cast<size_t>(bytes) / sizeof(float));
            if (!v.empty()) std::memcpy(v.data(), sqlite3_column_blob(read.get(), 1), v.size() * sizeof(float));
            sqlite3_reset(write.get());
            sqlite3_bind_int64(write.get(), 1, sqlite3_column_int64(read.get(), 0));
            sqlite3_bind_double(write.get(), 2, vector_norm(v.data(), v.size()));
            sqlite3_bind_blob(write.get(), 3, v.data(), static_cast<int>(v.size() * sizeof(float)), SQLITE_STATIC);
            if (const int w = sqlite3_step(write.get()); w != SQLITE_DONE) raise_sqlite(c.db(), w, "moving the vectors");
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "moving the vectors");
    }
    // The triggers come after, or clearing the old column would drop what was just moved.
    c.exec("UPDATE " + t + " SET vector = NULL WHERE vector IS NOT NULL");
    for (const auto& s : vector_triggers(index_name)) c.exec(s);
}

void write_vector(Connection& c, const std::string& index_name, const std::string& id, const std::vector<float>& vector) {
    sqlite3_stmt* s = c.kept("INSERT OR REPLACE INTO " + quoted(vector_table(index_name)) +
                             " (rid, norm, vector) SELECT rid, ?2, ?3 FROM " + quoted(index_name) + " WHERE id = ?1");
    sqlite3_bind_text(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_double(s, 2, vector_norm(vector.data(), vector.size()));
    sqlite3_bind_blob(s, 3, vector.data(), static_cast<int>(vector.size() * sizeof(float)), SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "writing the vector of record '" + id + "'");
}

std::vector<std::pair<double, int64_t>> nearest_vectors(Connection& c, const std::string& index_name,
                                                        const std::vector<float>& query, int64_t limit,
                                                        const std::string& filter,
                                                        const std::function<void(sqlite3_stmt*)>& bind) {
    const double qnorm = vector_norm(query.data(), query.size());
    if (limit <= 0 || query.empty() || qnorm == 0) return {};
    std::string sql = "SELECT v.rid, v.norm, v.vector FROM " + quoted(vector_table(index_name)) + " AS v";
    if (!filter.empty()) sql += " JOIN " + quoted(index_name) + " AS t ON t.rid = v.rid WHERE " + filter;
    // (score, rowid): a min-heap keeps the best; of equal scores, the one met first stays.
    using Hit = std::pair<double, int64_t>;
    std::priority_queue<Hit, std::vector<Hit>, std::greater<Hit>> best;
    const size_t bytes = query.size() * sizeof(float);
    std::vector<float> v(query.size());
    MappedWhileScanning mapped(c);
    StmtPtr s = c.prepare(sql);
    if (bind) bind(s.get());
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        if (static_cast<size_t>(sqlite3_column_bytes(s.get(), 2)) != bytes) continue;
        const double norm = sqlite3_column_double(s.get(), 1);
        if (norm == 0) continue;
        std::memcpy(v.data(), sqlite3_column_blob(s.get(), 2), bytes);
        const Hit hit{cosine(v.data(), query.data(), query.size(), norm, qnorm), sqlite3_column_int64(s.get(), 0)};
        if (static_cast<int64_t>(best.size()) < limit) best.push(hit);
        else if (hit.first > best.top().first) {
            best.pop();
            best.push(hit);
        }
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    std::vector<Hit> out;
    for (; !best.empty(); best.pop()) out.push_back(best.top());
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
