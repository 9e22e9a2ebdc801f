// Reading an index's records.
#include "platform/qavo_datastore/sqlite/record_reads.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/left_out_records.hpp"
#include "support/codec_utf8_check.hpp"
#include "support/interrupt.hpp"
#include "support/pyfmt.hpp"
#include "support/value_read.hpp"

namespace qavo::platform::qavo_datastore {

namespace {

/// Where `left_out` tells this thread's warnings: the `LeftOutRecords` that lives on it last, or
/// nullptr (logged).
thread_local std::vector<std::string>* t_left_out = nullptr;

}  // namespace

LeftOutRecords::LeftOutRecords() : previous_(std::exchange(t_left_out, &said_)) {}

LeftOutRecords::~LeftOutRecords() { t_left_out = previous_; }

std::vector<std::string> LeftOutRecords::take() { return std::exchange(said_, {}); }

namespace sqlite_detail {

void left_out(const Connection& c, const std::string& id, const std::string& why) {
    std::string text = c.path + ": record '" + id + "' cannot be decoded (" + why + "); it was left out";
    if (t_left_out) t_left_out->push_back(std::move(text));
    else qavo_core::LoggerManager().get_logger("SQLiteDataStore")->warning(std::move(text));
}

std::optional<Value> decoded_metadata(const Connection& c, std::string_view text, const std::string& id) {
    try {
        return support::read_value(text, support::kMaxReadDepth);
    } catch (const support::RecursionError&) {
        left_out(c, id, "its metadata nests arrays and objects deeper than " + std::to_string(support::kMaxReadDepth) + " levels");
        return std::nullopt;
    } catch (const Value::parse_error&) {
        left_out(c, id, "its metadata is not JSON");
        return std::nullopt;
    } catch (const Value::out_of_range&) {
        // A number JSON's syntax allows but a double cannot hold.
        left_out(c, id, "its metadata holds a number out of range");
        return std::nullopt;
    }
}

std::optional<Chunk> read_chunk(const Connection& c, sqlite3_stmt* s, int first_column, const RecordCheck& check) {
    Chunk chunk;
    chunk.id = column_view(s, first_column);
    const std::string_view content = column_view(s, first_column + 1);
    if (auto failure = support::find_utf8_failure(content)) {
        left_out(c, chunk.id, "its text is not UTF-8 (" + failure->text + ")");
        return std::nullopt;
    }
    std::optional<Value> metadata = decoded_metadata(c, column_view(s, first_column + 2), chunk.id);
    if (!metadata) return std::nullopt;
    if (!metadata->is_object()) {
        // A list or a text another program wrote: a record's metadata is a map, as every
        // element's is, and a reader of the answer looks its fields up by name.
        left_out(c, chunk.id,
                 "it is no element: argument after ** must be a mapping, not " + support::pyfmt::type_name(*metadata));
        return std::nullopt;
    }
    chunk.content.assign(content);
    chunk.metadata = std::move(*metadata);
    if (check) {
        if (std::optional<std::string> why = check(chunk)) {
            left_out(c, chunk.id, *why);
            return std::nullopt;
        }
    }
    return chunk;
}

RecordsRead select_records(const std::string& table, const std::optional<Filter>& filters, const QueryOptions& options) {
    RecordsRead read;
    BoundSql& q = read.select;
    q.sql = "SELECT id, content, metadata FROM " + sql_name(table) + where_clause(filters, q.params);
    if (options.order_by) {
        std::string expr;
        if (*options.order_by == "metadata.order") expr = "ord";
        else if (*options.order_by == CHUNK_KEYS::ID) expr = "id";
        else {
            std::string key = metadata_key(*options.order_by);
            if (key.empty()) throw support::ValueError("unsupported sort field: " + *options.order_by);
            expr = metadata_key_sql(key);
        }
        q.sql += " ORDER BY " + expr + " IS NULL, " + expr + ", rid";
    } else {
        q.sql += " ORDER BY rid";
    }
    // A negative limit is no limit, as it always was.
    if (options.limit && *options.limit >= 0) read.limit = options.limit;
    read.offset = std::max<int64_t>(0, options.offset);
    read.check = options.check;
    return read;
}

RecordsRead count_records(const std::string& table, const std::optional<Filter>& filters, const RecordCheck& check) {
    RecordsRead read;
    read.select.sql = "SELECT id, content, metadata FROM " + sql_name(table) + where_clause(filters, read.select.params);
    read.check = check;
    return read;
}

namespace {

/// What a connection keeps of one read of records (see `kept_read`): the count of its records,
/// and where its earlier windows ended, as records given to rows of the statement stepped.
struct KeptRead {
    int64_t count = -1;                // -1 until counted
    std::map<int64_t, int64_t> ends;  // records given before a window's end -> rows stepped to it
};

/// What the reads of records keep on a connection, by the read (see `read_key`), standing for
/// the store while its data version is the one they were read at.
struct KeptReads {
    int64_t version = -1;
    std::unordered_map<std::string, KeptRead> reads;
};

/// A connection keeps no more reads than this, nor more ends of windows of one; one more begins
/// the list anew.
constexpr size_t kReadsKept = 64;
constexpr size_t kEndsKept = 1024;

/// What `read` reads, as a key: its statement, the values bound to it each with its type, and
/// its check, a plain function told by its address. Nothing for what is not told so: a check of
/// another kind (a function object may hold state that changes its answers) or a value that is
/// a list or a map.
std::optional<std::string> read_key(const RecordsRead& read) {
    using PlainCheck = std::optional<std::string> (*)(const Chunk&);
    std::string key = read.select.sql;
    key += '\0';
    if (read.check) {
        const PlainCheck* check = read.check.target<PlainCheck>();
        if (check == nullptr) return std::nullopt;
        key += std::to_string(reinterpret_cast<uintptr_t>(*check));
    }
    for (const Value& v : read.select.params) {
        key += '\0';
        key += static_cast<char>('a' + static_cast<int>(v.type()));
        if (v.is_string()) {
            const auto& text = v.get_ref<const std::string&>();
            key += std::to_string(text.size()) + ":" + text;
        } else if (v.is_number_float()) {
            const double d = v.get<double>();
            char bits[sizeof d];
            std::memcpy(bits, &d, sizeof d);
            key.append(bits, sizeof d);
        } else if (v.is_number_unsigned()) {
            key += std::to_string(v.get<uint64_t>());
        } else if (v.is_number_integer()) {
            key += std::to_string(v.get<int64_t>());
        } else if (v.is_boolean()) {
            key += v.get<bool>() ? '1' : '0';
        } else if (!v.is_null()) {
            return std::nullopt;
        }
    }
    return key;
}

/// What the connection keeps of `read` in the snapshot open on it, or nullptr where it keeps
/// nothing: inside a write of its own (whose changes do not move the store's data version until
/// they are committed), and for a read `read_key` cannot name.
KeptRead* kept_read(Connection& c, const RecordsRead& read) {
    if (sqlite3_txn_state(c.db(), "main") == SQLITE_TXN_WRITE) return nullptr;
    const std::optional<std::string> key = read_key(read);
    const int64_t version = key ? c.data_version() : -1;
    if (version < 0) return nullptr;
    KeptReads& kept = c.part<KeptReads>();
    if (kept.version != version || (kept.reads.size() >= kReadsKept && !kept.reads.count(*key))) {
        kept.reads.clear();
        kept.version = version;
    }
    return &kept.reads[*key];
}

/// `a + b` for counts of rows, or -1 (no limit) past what SQLite counts.
int64_t rows_sum(int64_t a, int64_t b) { return a > INT64_MAX - b ? -1 : a + b; }

}  // namespace

std::vector<Chunk> read_records(Connection& c, const RecordsRead& read) {
    std::vector<Chunk> out;
    if (read.limit && *read.limit == 0) return out;
    // The statement is limited to the rows the window needs when every one can be decoded, so
    // that SQLite keeps no more of them in order than that; rows left out are made up for by
    // reading on from where it stopped, in the same snapshot.
    ReadSnapshot snapshot(c);
    int64_t skip = read.offset;
    int64_t stepped = 0;  // rows read so far, in the statement's order
    // A window begins where the nearest earlier window of the same read before it ended, while
    // the store stays as it was: a walk through the pages reads each record once, not every
    // record before each page again.
    KeptRead* kept = read.limit ? kept_read(c, read) : nullptr;
    if (kept && skip > 0) {
        auto end = kept->ends.upper_bound(skip);
        if (end != kept->ends.begin()) {
            --end;
            skip -= end->first;
            stepped = end->second;
        }
    }
    int64_t batch = read.limit ? rows_sum(skip, *read.limit) : -1;
    for (;;) {
        StmtPtr s = c.prepare(read.select.sql + " LIMIT " + std::to_string(batch) + " OFFSET " + std::to_string(stepped));
        bind_values(c.db(), s.get(), 1, read.select.params);
        int64_t got = 0;
        int rc;
        for (; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++got) {
            if (got % 4096 == 0) support::check_interrupt();
            if (skip > 0) {
                // A record before the window that cannot be decoded was said when its window
                // was read; it takes no place of the offset.
                const LeftOutRecords unsaid;
                if (read_chunk(c, s.get(), 0, read.check)) --skip;
                continue;
            }
            if (std::optional<Chunk> chunk = read_chunk(c, s.get(), 0, read.check)) {
                out.push_back(std::move(*chunk));
                if (read.limit && static_cast<int64_t>(out.size()) >= *read.limit) {
                    const int64_t given = rows_sum(read.offset, *read.limit);
                    if (kept && given >= 0) {
                        if (kept->ends.size() >= kEndsKept) kept->ends.clear();
                        kept->ends[given] = stepped + got + 1;
                    }
                    return out;
                }
            }
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records");
        stepped += got;
        if (batch < 0 || got < batch) return out;  // the records ran out
        const int64_t needed = rows_sum(skip, *read.limit - static_cast<int64_t>(out.size()));
        batch = needed < 0 ? -1 : std::max(batch, needed);
    }
}

namespace {

/// Counts the records `read` gives by reading each, in the snapshot open on `c`.
int64_t count_by_reading(Connection& c, const RecordsRead& read) {
    StmtPtr s = c.prepare(read.select.sql);
    bind_values(c.db(), s.get(), 1, read.select.params);
    LeftOutRecords unsaid;
    int64_t counted = 0;
    int rc;
    for (int64_t stepped = 0; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++stepped) {
        if (stepped % 4096 == 0) {
            support::check_interrupt();
            unsaid.take();
        }
        if (read_chunk(c, s.get(), 0, read.check)) ++counted;
    }
    if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "counting records");
    return counted;
}

}  // namespace

int64_t read_count(Connection& c, const RecordsRead& read) {
    ReadSnapshot snapshot(c);
    KeptRead* kept = kept_read(c, read);
    if (!kept) return count_by_reading(c, read);
    if (kept->count < 0) kept->count = count_by_reading(c, read);
    return kept->count;
}

std::vector<ScoredChunk> fill_answer(Connection& c, const std::string& table, int64_t limit, const AskHits& ask,
                                     const std::function<void(int64_t rid)>& missing) {
    if (limit <= 0) return {};
    sqlite3_stmt* s = c.kept("SELECT id, content, metadata FROM " + sql_name(table) + " WHERE rid = ?");
    const Resetting done{s};
    const size_t wanted = static_cast<size_t>(limit);
    std::unordered_set<int64_t> left;  // the records left out, each said once
    for (int64_t asked = limit;;) {
        const std::vector<Hit> hits = ask(asked);
        std::vector<ScoredChunk> out;
        for (size_t i = 0; i < hits.size() && out.size() < wanted; ++i) {
            if (i % 256 == 0) support::check_interrupt();  // a long answer stops on request too
            const auto& [score, rid] = hits[i];
            if (left.count(rid)) continue;
            sqlite3_reset(s);
            sqlite3_bind_int64(s, 1, rid);
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                if (std::optional<Chunk> chunk = read_chunk(c, s, 0)) out.push_back({std::move(*chunk), score});
                else left.insert(rid);
                continue;
            }
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading a record found");
            missing(rid);
            left.insert(rid);
        }
        sqlite3_reset(s);  // no read held open while the search is asked again
        if (out.size() >= wanted || hits.size() < static_cast<size_t>(asked)) return out;
        // Every hit asked for was read and too many were left out: the next ones are asked
        // for, at least twice as many as before, so that a long run of them costs few asks.
        asked = std::max(limit + static_cast<int64_t>(left.size()), asked > INT64_MAX / 2 ? INT64_MAX : 2 * asked);
    }
}

}  // namespace sqlite_detail
}  // namespace qavo::platform::qavo_datastore
