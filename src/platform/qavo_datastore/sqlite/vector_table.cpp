// The packed vectors of an index: statements, writes, the packing of an older index's vectors,
// and the exact cosine scan.
#include "platform/qavo_datastore/sqlite/vector_table.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <queue>

#include "platform/qavo_datastore/sqlite/record_triggers.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QAVO_VECTOR_AVX2 1
#endif

namespace qavo::platform::qavo_datastore::sqlite_detail {

namespace {

// A block holds at most this many bytes of slots and this many slots; a new block holds as
// many slots as the blocks of its dimension before it (at least kFewestSlots), so that a
// small index does not lay out a large block it will never fill.
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr int64_t kMostSlots = 4096;
constexpr int64_t kFewestSlots = 16;
// A slot: rowid (int64), norm (double), then the vector.
constexpr size_t kSlotHead = 16;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string slots_table(const std::string& index_name) { return index_name + "_fts_vector_slots"; }
std::string free_table(const std::string& index_name) { return index_name + "_fts_vector_free"; }

size_t slot_bytes(size_t dim) { return kSlotHead + dim * sizeof(float); }

/// The SQL expression of the 8 bytes a slot's rowid is written as (the machine's order), for the
/// integer expression `rid`: each byte taken out of a blob of all 256.
std::string rowid_bytes(const std::string& rid) {
    static const std::string all = [] {
        std::string hex = "X'";
        for (int b = 0; b < 256; ++b) {
            static const char* digits = "0123456789ABCDEF";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex + "'";
    }();
    std::string out;
    for (int k = 0; k < 8; ++k) {
        const int shift = 8 * (std::endian::native == std::endian::little ? k : 7 - k);
        out += (k ? " || substr(" : "substr(") + all + ", ((" + rid + " >> " + std::to_string(shift) + ") & 255) + 1, 1)";
    }
    return out;
}

std::vector<std::string> vector_triggers(const std::string& index_name) {
    const std::string t = quoted(index_name);
    const std::string slots = quoted(slots_table(index_name));
    const std::string free = quoted(free_table(index_name));
    const std::string blocks = quoted(vector_blocks_table(index_name));
    // The slots of the records `which` (a condition on the slots table) are given up.
    auto give_up = [&](const std::string& which) {
        return "INSERT OR IGNORE INTO " + free + " (dim, block, slot) SELECT dim, block, slot FROM " + slots + " WHERE " + which +
               "; DELETE FROM " + slots + " WHERE " + which + "; ";
    };
    auto name = [&](const char* suffix) { return quoted(slots_table(index_name) + suffix); };
    const std::string offset = "(SELECT slot * (" + std::to_string(kSlotHead) + " + " + std::to_string(sizeof(float)) +
                               " * dim) FROM " + slots + " WHERE rid = new.rid)";
    return {
        // A record written again (its `vector` column is set, to NULL, by every write) or deleted
        // gives its slot up; the write puts the new vector in after. A record that moved to
        // another rowid in the same update gives up the slot it took along.
        "CREATE TRIGGER IF NOT EXISTS " + name("_au") + " AFTER UPDATE OF vector ON " + t + " BEGIN " +
            give_up("rid = old.rid") + give_up("new.rid IS NOT old.rid AND rid = new.rid") + "END",
        "CREATE TRIGGER IF NOT EXISTS " + name("_ad") + " AFTER DELETE ON " + t + " BEGIN " + give_up("rid = old.rid") + "END",
        // The records a write replaced give their slots up.
        "CREATE TRIGGER IF NOT EXISTS " + name("_ai") + " AFTER INSERT ON " + t + " WHEN EXISTS (SELECT 1 FROM " +
            quoted(replaced_table(index_name)) + ") BEGIN " + give_up("rid IN " + replaced_rids(index_name, false)) + "END",
        // A record that moves to another rowid takes its slot along, the rowid in the slot
        // written anew.
        "CREATE TRIGGER IF NOT EXISTS " + name("_am") + " AFTER UPDATE ON " + t + " WHEN " + kIdentityChanged + " BEGIN " +
            give_up("rid IN " + replaced_rids(index_name, true)) + "UPDATE " + slots + " SET rid = new.rid WHERE rid = old.rid AND new.rid IS NOT old.rid; " +
            "UPDATE " + blocks + " SET entries = CAST(substr(entries, 1, " + offset + ") || " + rowid_bytes("new.rid") +
            " || substr(entries, " + offset + " + 9) AS BLOB) WHERE new.rid IS NOT old.rid AND block = (SELECT block FROM " +
            slots + " WHERE rid = new.rid); END",
    };
}

std::vector<std::string> vector_tables(const std::string& index_name) {
    return {
        "CREATE TABLE IF NOT EXISTS " + quoted(vector_blocks_table(index_name)) +
            " (block INTEGER PRIMARY KEY, dim INTEGER NOT NULL, entries BLOB NOT NULL)",
        "CREATE TABLE IF NOT EXISTS " + quoted(slots_table(index_name)) +
            " (rid INTEGER PRIMARY KEY, dim INTEGER NOT NULL, block INTEGER NOT NULL, slot INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS " + quoted(free_table(index_name)) +
            " (dim INTEGER NOT NULL, block INTEGER NOT NULL, slot INTEGER NOT NULL, PRIMARY KEY (dim, block, slot)) WITHOUT ROWID",
    };
}

void step_done(Connection& c, sqlite3_stmt* s, const std::string& what) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) raise_sqlite(c.db(), rc, what);
}

/// A vector's cosine with the query: the dot product in four running sums, divided by both
/// norms. Every product of two floats is exact in double precision, so the sums alone round.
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

#ifdef QAVO_VECTOR_AVX2
/// Four vectors' dot products with the query at once, each summed exactly as `cosine` sums it
/// (its four running sums are the four lanes of one register): the same scores, without
/// waiting on one chain of additions.
__attribute__((target("avx2"))) void dot4_avx2(const float* const v[4], const float* q, size_t n, double out[4]) {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(q + i));
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(v[0] + i)), x));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(v[1] + i)), x));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(v[2] + i)), x));
        a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(v[3] + i)), x));
    }
    const __m256d acc[4] = {a0, a1, a2, a3};
    for (int k = 0; k < 4; ++k) {
        alignas(32) double s[4];
        _mm256_store_pd(s, acc[k]);
        for (size_t j = i; j < n; ++j) s[0] += double(v[k][j]) * q[j];
        out[k] = (s[0] + s[1]) + (s[2] + s[3]);
    }
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

/// The best `limit` hits offered: of equal scores the smaller rowid (the record written
/// first) is kept. The list comes out by score, and of equal scores the larger rowid first.
class Best {
public:
    explicit Best(int64_t limit) : limit_(static_cast<size_t>(limit)) {}
    void offer(double score, int64_t rid) {
        const Hit hit{score, rid};
        if (rows_.size() < limit_) rows_.push(hit);
        else if (better(hit, rows_.top())) {
            rows_.pop();
            rows_.push(hit);
        }
    }
    std::vector<std::pair<double, int64_t>> sorted() {
        std::vector<std::pair<double, int64_t>> out;
        for (; !rows_.empty(); rows_.pop()) out.push_back(rows_.top());
        std::sort(out.begin(), out.end(), std::greater<>());
        return out;
    }

private:
    using Hit = std::pair<double, int64_t>;
    static bool better(const Hit& a, const Hit& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; }
    struct Better {
        bool operator()(const Hit& a, const Hit& b) const { return better(a, b); }
    };
    size_t limit_;
    std::priority_queue<Hit, std::vector<Hit>, Better> rows_;  // the worst on top
};

/// Reads the store in one snapshot while it lives, when no transaction is open already.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection& c) : c_(c), own_(sqlite3_get_autocommit(c.db()) != 0) {
        if (own_) c_.exec("BEGIN");
    }
    ~ReadSnapshot() {
        if (own_ && !sqlite3_get_autocommit(c_.db())) sqlite3_exec(c_.db(), "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Connection& c_;
    bool own_;
};


/// The scan of the packed vectors of one dimension.
class PackedScan {
public:
    PackedScan(Connection& c, const std::string& index_name, const std::vector<float>& query, int64_t limit)
        : c_(c), index_(index_name), query_(query), qnorm_(vector_norm(query.data(), query.size())),
          bytes_(slot_bytes(query.size())), best_(limit), reader_(c, vector_blocks_table(index_name), false) {}

    /// Every slot of the query's dimension.
    void all() {
        const int64_t dim = static_cast<int64_t>(query_.size());
        std::vector<std::pair<int64_t, int64_t>> unused;  // (block, slot), in order
        {
            StmtPtr s = c_.prepare("SELECT block, slot FROM " + quoted(free_table(index_)) + " WHERE dim = ?1 ORDER BY block, slot");
            sqlite3_bind_int64(s.get(), 1, dim);
            int rc;
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) unused.emplace_back(sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1));
            if (rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching vectors");
        }
        std::vector<std::pair<int64_t, int64_t>> blocks;  // (block, bytes)
        {
            StmtPtr s = c_.prepare("SELECT block, length(entries) FROM " + quoted(vector_blocks_table(index_)) + " WHERE dim = ?1 ORDER BY block");
            sqlite3_bind_int64(s.get(), 1, dim);
            int rc;
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) blocks.emplace_back(sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1));
            if (rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching vectors");
        }
        auto next_unused = unused.begin();
        std::vector<const unsigned char*> batch;
        for (const auto& [block, size] : blocks) {
            const size_t slots = static_cast<size_t>(size) / bytes_;
            if (slots == 0) continue;
            buffer_.resize(slots * bytes_);
            reader_.read(block, buffer_.data(), buffer_.size(), 0, "reading the vectors");
            while (next_unused != unused.end() && next_unused->first < block) ++next_unused;
            for (size_t k = 0; k < slots; ++k) {
                if (next_unused != unused.end() && next_unused->first == block && next_unused->second == static_cast<int64_t>(k)) {
                    ++next_unused;
                    continue;
                }
                batch.push_back(buffer_.data() + k * bytes_);
                if (batch.size() == 4) score(batch);
            }
            score(batch);  // before the buffer is read again
        }
    }

    /// The slots of the records matching `filter`.
    void some(const std::string& filter, const std::function<void(sqlite3_stmt*)>& bind) {
        std::vector<std::pair<int64_t, int64_t>> wanted;  // (block, slot)
        {
            StmtPtr s = c_.prepare("SELECT dim, block, slot FROM " + quoted(slots_table(index_)) + " WHERE rid IN (SELECT rid FROM " +
                                   quoted(index_) + " WHERE " + filter + ")");
            if (bind) bind(s.get());
            int rc;
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
                if (sqlite3_column_int64(s.get(), 0) == static_cast<int64_t>(query_.size()))
                    wanted.emplace_back(sqlite3_column_int64(s.get(), 1), sqlite3_column_int64(s.get(), 2));
            if (rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "searching vectors");
        }
        std::sort(wanted.begin(), wanted.end());
        buffer_.resize(4 * bytes_);
        std::vector<const unsigned char*> batch;
        for (size_t i = 0; i < wanted.size(); ++i) {
            unsigned char* slot = buffer_.data() + batch.size() * bytes_;
            reader_.read(wanted[i].first, slot, bytes_, static_cast<size_t>(wanted[i].second) * bytes_, "reading the vectors");
            batch.push_back(slot);
            if (batch.size() == 4) score(batch);
        }
        score(batch);
    }

    std::vector<std::pair<double, int64_t>> result() { return best_.sorted(); }

private:
    /// Scores the slots gathered (at most four) and empties the list.
    void score(std::vector<const unsigned char*>& batch) {
        if (batch.empty()) return;
        const size_t n = query_.size();
        double dots[4] = {0, 0, 0, 0};
        const float* v[4];
        for (size_t k = 0; k < batch.size(); ++k) v[k] = reinterpret_cast<const float*>(batch[k] + kSlotHead);
#ifdef QAVO_VECTOR_AVX2
        if (batch.size() == 4 && have_avx2()) {
            dot4_avx2(v, query_.data(), n, dots);
            for (size_t k = 0; k < 4; ++k) offer(batch[k], dots[k]);
            batch.clear();
            return;
        }
#endif
        for (size_t k = 0; k < batch.size(); ++k) offer(batch[k], cosine(v[k], query_.data(), n, 1, 1));
        batch.clear();
    }

    void offer(const unsigned char* slot, double dot) {
        int64_t rid;
        double norm;
        std::memcpy(&rid, slot, sizeof rid);
        std::memcpy(&norm, slot + 8, sizeof norm);
        if (rid == 0 || norm == 0) return;  // a slot never filled, or a vector of zeros
        best_.offer(dot / (norm * qnorm_), rid);
    }

    Connection& c_;
    const std::string& index_;
    const std::vector<float>& query_;
    double qnorm_;
    size_t bytes_;
    Best best_;
    BlockBlob reader_;
    std::vector<unsigned char> buffer_;
};

/// The scan of an index whose vectors stand one per row (the store's second format).
std::vector<std::pair<double, int64_t>> scan_rows(Connection& c, const std::string& index_name, const std::vector<float>& query,
                                                  int64_t limit, const std::string& filter,
                                                  const std::function<void(sqlite3_stmt*)>& bind) {
    const double qnorm = vector_norm(query.data(), query.size());
    std::string sql = "SELECT v.rid, v.norm, v.vector FROM " + quoted(vector_rows_table(index_name)) + " AS v";
    if (!filter.empty()) sql += " WHERE v.rid IN (SELECT rid FROM " + quoted(index_name) + " WHERE " + filter + ")";
    Best best(limit);
    const size_t bytes = query.size() * sizeof(float);
    std::vector<float> v(query.size());
    StmtPtr s = c.prepare(sql);
    if (bind) bind(s.get());
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        if (static_cast<size_t>(sqlite3_column_bytes(s.get(), 2)) != bytes) continue;
        const double norm = sqlite3_column_double(s.get(), 1);
        if (norm == 0) continue;
        std::memcpy(v.data(), sqlite3_column_blob(s.get(), 2), bytes);
        best.offer(cosine(v.data(), query.data(), query.size(), norm, qnorm), sqlite3_column_int64(s.get(), 0));
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "searching vectors");
    return best.sorted();
}

}  // namespace

std::string vector_blocks_table(const std::string& index_name) { return index_name + "_fts_vector_blocks"; }

std::string vector_rows_table(const std::string& index_name) { return index_name + "_fts_vectors"; }

bool has_vector_tables(sqlite3* db, const std::string& index_name) {
    return table_exists(db, vector_blocks_table(index_name)) || table_exists(db, vector_rows_table(index_name));
}

std::vector<std::string> vector_statements(const std::string& index_name) {
    std::vector<std::string> out = vector_tables(index_name);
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

void pack_vectors(Connection& c, const std::string& index_name) {
    const std::string t = quoted(index_name);
    for (const auto& s : vector_tables(index_name)) c.exec(s);
    const bool rows = table_exists(c.db(), vector_rows_table(index_name));
    {
        // In rowid order, so that the packed index is scanned in the order it was before.
        StmtPtr read = c.prepare(rows ? "SELECT rid, vector FROM " + quoted(vector_rows_table(index_name)) + " ORDER BY rid"
                                      : "SELECT rid, vector FROM " + t + " WHERE vector IS NOT NULL ORDER BY rid");
        VectorWriter writer(c, index_name);
        std::vector<float> v;
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            const int bytes = sqlite3_column_bytes(read.get(), 1);
            v.resize(static_cast<size_t>(bytes) / sizeof(float));
            if (!v.empty()) std::memcpy(v.data(), sqlite3_column_blob(read.get(), 1), v.size() * sizeof(float));
            writer.write(sqlite3_column_int64(read.get(), 0), v);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "packing the vectors");
    }
    if (rows) {
        c.exec("DROP TRIGGER IF EXISTS " + quoted(vector_rows_table(index_name) + "_au"));
        c.exec("DROP TRIGGER IF EXISTS " + quoted(vector_rows_table(index_name) + "_ad"));
        c.exec("DROP TABLE " + quoted(vector_rows_table(index_name)));
    } else {
        // The triggers come after, or clearing the old column would free what was just packed.
        c.exec("UPDATE " + t + " SET vector = NULL WHERE vector IS NOT NULL");
    }
    for (const auto& s : vector_triggers(index_name)) c.exec(s);
}

void BlockBlob::move_to(int64_t block, const char* doing) {
    if (blob_ && block == block_) return;
    sqlite3_blob* raw = blob_.release();
    const int rc = raw ? sqlite3_blob_reopen(raw, block)
                       : sqlite3_blob_open(c_.db(), "main", table_.c_str(), "entries", block, writable_ ? 1 : 0, &raw);
    blob_.reset(raw);
    if (rc != SQLITE_OK) fail(rc, doing);
    block_ = block;
}

void BlockBlob::fail(int rc, const char* doing) {
    // The error is read before the handle goes, since closing it may reset the connection's
    // message.
    try {
        raise_sqlite(c_.db(), rc, doing);
    } catch (...) {
        close();
        throw;
    }
}

void BlockBlob::read(int64_t block, void* out, size_t bytes, size_t offset, const char* doing) {
    move_to(block, doing);
    const int rc = sqlite3_blob_read(blob_.get(), out, static_cast<int>(bytes), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(rc, doing);
}

void BlockBlob::write(int64_t block, const void* in, size_t bytes, size_t offset, const char* doing) {
    move_to(block, doing);
    const int rc = sqlite3_blob_write(blob_.get(), in, static_cast<int>(bytes), static_cast<int>(offset));
    if (rc != SQLITE_OK) fail(rc, doing);
}

VectorWriter::VectorWriter(Connection& c, const std::string& index_name)
    : c_(c), index_(index_name), blob_(c, vector_blocks_table(index_name), true) {}

VectorWriter::Slot VectorWriter::free_slot(int64_t dim, size_t entry_bytes) {
    sqlite3_stmt* take = c_.kept("SELECT block, slot FROM " + quoted(free_table(index_)) + " WHERE dim = ?1 ORDER BY block, slot LIMIT 1");
    sqlite3_bind_int64(take, 1, dim);
    int rc = sqlite3_step(take);
    Slot out;
    const bool found = rc == SQLITE_ROW;
    if (found) out = {sqlite3_column_int64(take, 0), sqlite3_column_int64(take, 1)};
    sqlite3_reset(take);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raise_sqlite(c_.db(), rc, "writing a vector");
    if (found) {
        sqlite3_stmt* used = c_.kept("DELETE FROM " + quoted(free_table(index_)) + " WHERE dim = ?1 AND block = ?2 AND slot = ?3");
        sqlite3_bind_int64(used, 1, dim);
        sqlite3_bind_int64(used, 2, out.block);
        sqlite3_bind_int64(used, 3, out.slot);
        step_done(c_, used, "writing a vector");
        return out;
    }
    // A new block, laid out zeroed: as many slots as the blocks of this dimension hold.
    blob_.close();
    int64_t held = 0;
    {
        sqlite3_stmt* size = c_.kept("SELECT coalesce(sum(length(entries)), 0) FROM " + quoted(vector_blocks_table(index_)) + " WHERE dim = ?1");
        sqlite3_bind_int64(size, 1, dim);
        rc = sqlite3_step(size);
        if (rc == SQLITE_ROW) held = sqlite3_column_int64(size, 0) / static_cast<int64_t>(entry_bytes);
        sqlite3_reset(size);
        if (rc != SQLITE_ROW) raise_sqlite(c_.db(), rc, "writing a vector");
    }
    const int64_t most = std::max<int64_t>(1, std::min<int64_t>(kMostSlots, static_cast<int64_t>(kBlockBytes / entry_bytes)));
    const int64_t slots = std::min(most, std::max(kFewestSlots, held));
    sqlite3_stmt* add = c_.kept("INSERT INTO " + quoted(vector_blocks_table(index_)) + " (dim, entries) VALUES (?1, zeroblob(?2))");
    sqlite3_bind_int64(add, 1, dim);
    sqlite3_bind_int64(add, 2, slots * static_cast<int64_t>(entry_bytes));
    step_done(c_, add, "writing a vector");
    out = {sqlite3_last_insert_rowid(c_.db()), 0};
    sqlite3_stmt* unused = c_.kept("INSERT INTO " + quoted(free_table(index_)) + " (dim, block, slot) VALUES (?1, ?2, ?3)");
    for (int64_t k = 1; k < slots; ++k) {
        sqlite3_bind_int64(unused, 1, dim);
        sqlite3_bind_int64(unused, 2, out.block);
        sqlite3_bind_int64(unused, 3, k);
        step_done(c_, unused, "writing a vector");
    }
    return out;
}

void VectorWriter::write(int64_t rid, const std::vector<float>& vector) {
    const int64_t dim = static_cast<int64_t>(vector.size());
    const size_t bytes = slot_bytes(vector.size());
    // A slot the record holds still (its vector written twice in one write) is given up first.
    sqlite3_stmt* old = c_.kept("INSERT OR IGNORE INTO " + quoted(free_table(index_)) + " (dim, block, slot) SELECT dim, block, slot FROM " +
                                quoted(slots_table(index_)) + " WHERE rid = ?1");
    sqlite3_bind_int64(old, 1, rid);
    step_done(c_, old, "writing a vector");
    const Slot at = free_slot(dim, bytes);
    entry_.resize(bytes);
    const double norm = vector_norm(vector.data(), vector.size());
    std::memcpy(entry_.data(), &rid, sizeof rid);
    std::memcpy(entry_.data() + 8, &norm, sizeof norm);
    if (!vector.empty()) std::memcpy(entry_.data() + kSlotHead, vector.data(), vector.size() * sizeof(float));
    blob_.write(at.block, entry_.data(), bytes, static_cast<size_t>(at.slot) * bytes, "writing a vector");
    sqlite3_stmt* put = c_.kept("INSERT OR REPLACE INTO " + quoted(slots_table(index_)) + " (rid, dim, block, slot) VALUES (?1, ?2, ?3, ?4)");
    sqlite3_bind_int64(put, 1, rid);
    sqlite3_bind_int64(put, 2, dim);
    sqlite3_bind_int64(put, 3, at.block);
    sqlite3_bind_int64(put, 4, at.slot);
    step_done(c_, put, "writing a vector");
}

std::vector<std::pair<double, int64_t>> nearest_vectors(Connection& c, const std::string& index_name,
                                                        const std::vector<float>& query, int64_t limit,
                                                        const std::string& filter,
                                                        const std::function<void(sqlite3_stmt*)>& bind) {
    const double qnorm = vector_norm(query.data(), query.size());
    if (limit <= 0 || query.empty() || qnorm == 0) return {};
    ReadSnapshot snapshot(c);
    if (!table_exists(c.db(), vector_blocks_table(index_name))) return scan_rows(c, index_name, query, limit, filter, bind);
    PackedScan scan(c, index_name, query, limit);
    if (filter.empty()) scan.all();
    else scan.some(filter, bind);
    return scan.result();
}

}  // namespace qavo::platform::qavo_datastore::sqlite_detail
