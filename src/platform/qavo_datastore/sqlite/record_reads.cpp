// Reading an index's records.
#include "platform/qavo_datastore/sqlite/record_reads.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/left_out_records.hpp"
#include "support/codec/codec_utf8_check.hpp"
#include "support/core/c_owner.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/value_read.hpp"
#include "support/system/interrupt.hpp"

namespace qavo::platform::qavo_datastore {

namespace {

/// Where `left_out` tells this thread's warnings: the `LeftOutRecords` that lives on it last, or
/// nullptr (logged).
thread_local std::vector<std::string>* t_left_out = nullptr;

}  // namespace

LeftOutRecords::LeftOutRecords() : gathering_(t_left_out, &said_) {}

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
    using Key = RecordsRead::Part::Key;
    RecordsRead read;
    // `ord` and `rid` follow the record's columns: what a window's first row is sought by.
    read.select = "SELECT id, content, metadata, ord, rid FROM " + sql_name(table);
    if (filters) read.condition = where(*filters, read.params);
    if (options.order_by && *options.order_by == "metadata.order") {
        // Records without an order come last, as in the order "ord IS NULL, ord, rid", which
        // SQLite could only sort; each part alone is the order of an index.
        read.parts = {{"ord IS NOT NULL", " ORDER BY ord, rid", Key::OrdRid}, {"ord IS NULL", " ORDER BY rid", Key::Rid}};
    } else if (options.order_by) {
        std::string expr;
        if (*options.order_by == CHUNK_KEYS::ID) {
            expr = "id";
        } else {
            std::string key = metadata_key(*options.order_by);
            if (key.empty()) throw support::ValueError("unsupported sort field: " + *options.order_by);
            expr = metadata_key_sql(key);
        }
        read.parts = {{"", " ORDER BY " + expr + " IS NULL, " + expr + ", rid", Key::Sorted}};
    } else {
        read.parts = {{"", " ORDER BY rid", Key::Rid}};
    }
    // A negative limit is no limit, as it always was.
    if (options.limit && *options.limit >= 0) read.limit = options.limit;
    read.offset = std::max<int64_t>(0, options.offset);
    read.check = options.check;
    return read;
}

RecordsRead count_records(const std::string& table, const std::optional<Filter>& filters, const RecordCheck& check) {
    QueryOptions options;
    options.check = check;
    // The records of a file (or of the whole index) are counted in the order their pages are
    // read in, through the same index, so that the count and the pages share what the reading
    // found; those of another filter in whatever order SQLite reads them fastest.
    const bool pages = !filters || (filters->kind == Filter::Kind::Eq && filters->field == "metadata.file_id");
    if (pages) options.order_by = "metadata.order";
    RecordsRead read = select_records(table, filters, options);
    if (!pages) read.parts = {{"", "", RecordsRead::Part::Key::Sorted}};
    return read;
}

namespace {

using ValuePtr = support::CPtr<sqlite3_value, &sqlite3_value_free>;

/// A row of a part, and the columns that order it there.
struct Marker {
    int64_t at = 0;  // its place in the part
    ValuePtr ord;    // for a part by (ord, rid)
    int64_t rid = 0;
};

/// What a read of every record of a `RecordsRead` found: how many it gives, the rows (places in
/// order over all its parts) that cannot be decoded or its check refuses, how many rows each
/// part holds, and one row in `kMarkerEvery` of each part that an index orders.
struct Survey {
    int64_t records = -1;  // -1 until surveyed
    std::vector<int64_t> rows;
    std::vector<int64_t> left_out;
    std::vector<std::vector<Marker>> markers;
};

constexpr int64_t kMarkerEvery = 128;

/// A window no further in than this is read by stepping over the records before it, unless the
/// connection has surveyed the read already.
constexpr int64_t kSteppedWindows = 256;

/// What the reads of records keep on a connection, by the read (see `read_key`), standing for
/// the store while its data version is the one they were read at.
struct KeptReads {
    int64_t version = -1;
    std::unordered_map<std::string, Survey> reads;
};

/// A connection keeps no more reads than this; one more begins the list anew.
constexpr size_t kReadsKept = 64;

/// What `read` reads, as a key: its statements, the values bound to them each with its type,
/// and its check, a plain function told by its address (its window is not part of it). Nothing
/// for what is not told so: a check of another kind (a function object may hold state that
/// changes its answers) or a value that is a list or a map.
std::optional<std::string> read_key(const RecordsRead& read) {
    using PlainCheck = std::optional<std::string> (*)(const Chunk&);
    std::string key = read.select + '\0' + read.condition;
    for (const auto& part : read.parts) key += '\0' + part.also + '\0' + part.order;
    key += '\0';
    if (read.check) {
        const PlainCheck* check = read.check.target<PlainCheck>();
        if (check == nullptr) return std::nullopt;
        key += std::to_string(reinterpret_cast<uintptr_t>(*check));
    }
    for (const Value& v : read.params) {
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
Survey* kept_survey(Connection& c, const RecordsRead& read) {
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

/// The rows of part `part` of `read`, from `from` on (or from its first) and `skip` rows after
/// that, at most `rows` of them (-1: all).
StmtPtr part_rows(Connection& c, const RecordsRead& read, size_t part, const Marker* from, int64_t skip, int64_t rows) {
    const RecordsRead::Part& p = read.parts[part];
    std::string sql = read.select;
    std::string where;
    auto add = [&](const std::string& condition) {
        if (condition.empty()) return;
        where += (where.empty() ? " WHERE " : " AND ") + ("(" + condition + ")");
    };
    add(read.condition);
    add(p.also);
    if (from) add(p.key == RecordsRead::Part::Key::OrdRid ? "(ord, rid) >= (?, ?)" : "rid >= ?");
    sql += where + p.order + " LIMIT " + std::to_string(rows) + " OFFSET " + std::to_string(skip);
    StmtPtr s = c.prepare(sql);
    bind_values(c.db(), s.get(), 1, read.params);
    if (from) {
        int at = static_cast<int>(read.params.size()) + 1;
        if (p.key == RecordsRead::Part::Key::OrdRid) sqlite3_bind_value(s.get(), at++, from->ord.get());
        sqlite3_bind_int64(s.get(), at, from->rid);
    }
    return s;
}

/// Reads every record of `read` in order (in the snapshot open on `c`) into `survey`.
void survey_records(Connection& c, const RecordsRead& read, Survey& survey) {
    LeftOutRecords unsaid;
    survey = Survey();
    survey.records = 0;
    int64_t at = 0;
    for (size_t i = 0; i < read.parts.size(); ++i) {
        const bool marked = read.parts[i].key != RecordsRead::Part::Key::Sorted;
        survey.markers.emplace_back();
        StmtPtr s = part_rows(c, read, i, nullptr, 0, -1);
        int64_t k = 0;
        int rc;
        for (; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++k, ++at) {
            if (at % 4096 == 0) {
                support::check_interrupt();
                unsaid.take();
            }
            if (marked && k % kMarkerEvery == 0) {
                Marker m{k, ValuePtr(sqlite3_value_dup(sqlite3_column_value(s.get(), 3))), sqlite3_column_int64(s.get(), 4)};
                if (!m.ord) throw std::bad_alloc();
                survey.markers.back().push_back(std::move(m));
            }
            if (read_chunk(c, s.get(), 0, read.check)) ++survey.records;
            else survey.left_out.push_back(at);
        }
        if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records");
        survey.rows.push_back(k);
    }
}

/// Steps through the rows of `read`'s parts in order, from row `at` of part `part` (sought from
/// the nearest marker of `survey` before it, where one is given) on, handing each to `take`
/// until it answers false. `wanted` tells, before each statement, how many more rows at most are
/// needed (-1: no bound), for a part SQLite sorts, which keeps no more of them in order than that.
void step_rows(Connection& c, const RecordsRead& read, size_t part, int64_t at, const Survey* survey,
               const std::function<int64_t()>& wanted, const std::function<bool(sqlite3_stmt*)>& take) {
    int64_t stepped = 0;  // rows given in all
    for (; part < read.parts.size(); ++part, at = 0) {
        const bool sorted = read.parts[part].key == RecordsRead::Part::Key::Sorted;
        const Marker* from = nullptr;
        if (survey && !sorted) {
            const auto& markers = survey->markers[part];
            auto it = std::upper_bound(markers.begin(), markers.end(), at,
                                       [](int64_t v, const Marker& m) { return v < m.at; });
            if (it != markers.begin()) from = &*std::prev(it);
        }
        int64_t skip = at - (from ? from->at : 0);
        for (;;) {
            const int64_t batch = sorted ? wanted() : -1;
            StmtPtr s = part_rows(c, read, part, from, skip, batch);
            int64_t got = 0;
            int rc;
            for (; (rc = sqlite3_step(s.get())) == SQLITE_ROW; ++got, ++stepped) {
                if (stepped % 4096 == 0) support::check_interrupt();
                if (!take(s.get())) return;
            }
            if (rc != SQLITE_DONE) raise_sqlite(c.db(), rc, "reading records");
            if (batch < 0 || got < batch) break;  // the part's rows ran out
            skip += got;
        }
    }
}

}  // namespace

std::vector<Chunk> read_records(Connection& c, const RecordsRead& read) {
    std::vector<Chunk> out;
    if (read.limit && *read.limit == 0) return out;
    ReadSnapshot snapshot(c);
    auto full = [&] { return read.limit && static_cast<int64_t>(out.size()) >= *read.limit; };
    auto give = [&](sqlite3_stmt* s) {
        if (std::optional<Chunk> chunk = read_chunk(c, s, 0, read.check)) out.push_back(std::move(*chunk));
        return !full();
    };
    // A window further in begins where the connection's survey of the read says its first record
    // stands (surveyed once, while the store stays as it was).
    Survey* survey = read.offset > 0 ? kept_survey(c, read) : nullptr;
    if (survey && survey->records < 0 && read.offset > kSteppedWindows) survey_records(c, read, *survey);
    if (survey && survey->records >= 0) {
        // The window begins right after the record `offset` places in, so that records left out
        // between that one and the window's first are said, as when the rows are stepped over.
        int64_t at = read.offset;
        for (const int64_t row : survey->left_out) {
            if (row >= at) break;
            ++at;
        }
        size_t part = 0;
        while (part < read.parts.size() && at >= survey->rows[part]) at -= survey->rows[part++];
        auto wanted = [&] { return read.limit ? *read.limit - static_cast<int64_t>(out.size()) : -1; };
        step_rows(c, read, part, at, survey, wanted, give);
        return out;
    }
    int64_t skip = read.offset;
    auto wanted = [&] { return read.limit ? rows_sum(skip, *read.limit - static_cast<int64_t>(out.size())) : -1; };
    step_rows(c, read, 0, 0, nullptr, wanted, [&](sqlite3_stmt* s) {
        if (skip > 0) {
            // A record before the window that cannot be decoded was said when its window was
            // read; it takes no place of the offset.
            const LeftOutRecords unsaid;
            if (read_chunk(c, s, 0, read.check)) --skip;
            return true;
        }
        return give(s);
    });
    return out;
}

int64_t read_count(Connection& c, const RecordsRead& read) {
    ReadSnapshot snapshot(c);
    Survey own;
    Survey* survey = kept_survey(c, read);
    if (!survey) survey = &own;
    if (survey->records < 0) survey_records(c, read, *survey);
    return survey->records;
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
