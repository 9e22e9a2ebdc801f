// Full-text ranking of the SQLite store on generated stores: the answer equals that of scoring
// every record holding any word, the work a common word causes is bounded, and words no record
// holds are answered from the index's vocabulary alone.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/index_words.hpp"
#include "platform/qavo_datastore/sqlite/phrase_match.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"
#include "platform/qavo_datastore/sqlite/text_rank.hpp"
#include "store_files.hpp"
#include "support/system/interrupt.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
using ds::Chunk;
using qavo::support::Value;

namespace {

using store_test::bytes_read;
using store_test::pragma_of;

Chunk chunk(int i, const std::string& text) {
    Chunk c;
    c.id = "r" + std::to_string(i);
    c.content = text;
    c.metadata["file_id"] = "f" + std::to_string(i % 3);
    c.metadata["chunk_id"] = c.id;
    c.metadata["order"] = static_cast<double>(i);
    return c;
}

/// Records of random words: a few very common, many rare; stems spelled by several terms
/// ("pump": five, "data": more than a stem is ever spelled out as), short words, digits, a word
/// with a diacritic, and repeated words.
std::vector<Chunk> generated_records(int n) {
    const std::vector<std::string> vocabulary = {
        "river", "water", "pump", "tank", "pumps", "gauge", "valve", "pumping", "pumped", "pumpkin", "ojk", "uu",
        "2008", "data", "database", "dataset", "datagram", "datapoint", "datatype", "datafile", "datalog", "datamart",
        "datasheet", "énergie", "filter", "drain", "drained", "drainage", "kestrel", "osprey", "heron", "egret",
        "wajib", "wajibnya", "layanan", "layanannya", "menyediakan", "the", "of", "and", "setiap", "orang", "mill",
        "sluice", "weir", "culvert", "aqueduct", "cistern", "reservoir", "spillway"};
    std::mt19937 rng(54);
    std::vector<double> weights;
    for (size_t r = 0; r < vocabulary.size(); ++r) weights.push_back(1.0 / (1.0 + static_cast<double>(r)));
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::vector<Chunk> out;
    for (int i = 0; i < n; ++i) {
        std::string text;
        const int words = 3 + static_cast<int>(rng() % 40);
        for (int w = 0; w < words; ++w) text += (w ? " " : "") + vocabulary[pick(rng)];
        out.push_back(chunk(i, text));
    }
    return out;
}

/// Every word of the generated records and some that none holds, in several scripts: a
/// question longer than the widening scans word by word.
std::string long_question() {
    std::string out = "river water pump tank pumps gauge valve pumping pumped pumpkin ojk uu 2008 data database dataset "
                      "datagram datapoint datatype datafile datalog datamart datasheet énergie filter drain drained "
                      "drainage kestrel osprey heron egret wajib wajibnya layanan layanannya menyediakan setiap orang "
                      "mill sluice weir culvert aqueduct cistern reservoir spillway";
    for (int i = 0; i < 30; ++i) out += " zzq" + std::to_string(i) + " ñxq" + std::to_string(i) + "é";
    return out;
}

struct Hit {
    std::string id;
    double score;
    bool operator==(const Hit&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Hit& h) { return os << h.id << ":" << h.score; }

/// The ranking computed the long way: every record holding any word scored by FTS5's own
/// bm25 over all the words, then counted word by word.
std::vector<Hit> exhaustive(const std::string& path, const std::string& query, size_t limit, bool split = false) {
    const sd::TextQuery q = store_test::text_query(query, true, split);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto rows = [&](const std::string& sql, const std::string& match) {
        std::vector<std::pair<int64_t, double>> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1));
        sqlite3_finalize(s);
        return out;
    };
    std::map<int64_t, std::pair<double, double>> held_rank;
    std::string any;
    for (const auto& e : q.expressions) any += (any.empty() ? "" : " OR ") + e;
    if (!any.empty()) {
        for (const auto& [rid, bm25] : rows("SELECT rowid, bm25(chunks_fts) FROM chunks_fts WHERE chunks_fts MATCH ?", any))
            held_rank[rid].second = -bm25;
        for (const auto& e : q.expressions)
            for (const auto& [rid, unused] : rows("SELECT rowid, 0 FROM chunks_fts WHERE chunks_fts MATCH ?", e)) held_rank[rid].first += 1;
    }
    std::vector<std::pair<double, int64_t>> order;
    for (const auto& [rid, hr] : held_rank) {
        const double rank = std::max(0.0, hr.second);
        order.emplace_back(hr.first + rank / (1 + rank), rid);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::vector<Hit> out;  // a record's id names its rowid
    for (size_t i = 0; i < order.size() && i < limit; ++i) out.push_back({"r" + std::to_string(order[i].second), order[i].first});
    sqlite3_close(db);
    return out;
}

std::vector<Hit> hits_of(const std::vector<ds::ScoredChunk>& found) {
    std::vector<Hit> out;
    for (const auto& h : found) out.push_back({h.chunk.id, h.score});
    return out;
}

}  // namespace

// Whatever the words (common, rare, missing, stop words, stems that several terms spell, short
// words, digits, diacritics), the answer is the exhaustive ranking's, scores and order alike.
TEST(SQLiteTextRank, AnswersAsScoringEveryRecordThatHoldsAnyWord) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = std::make_shared<ds::SQLiteDataStore>(path);
    store->with_fulltext({});
    auto records = generated_records(1500);
    for (auto& c : records) c.id = "r" + std::to_string(&c - records.data() + 1);  // ids name the rowids
    store->fulltext()->create(records);

    const std::vector<std::string> queries = {
        "river", "kestrel", "spillway", "pumping", "pump water", "pumps drained tank", "data", "datasets river",
        "énergie", "energie mill", "ojk 2008", "uu", "wajib menyediakan layanan", "layanan wajib", "heron egret osprey",
        "river water pump tank gauge valve", "zzqx river", "zzqx wvvq", "the of", "pump pumps", "drains sluice weir",
        "setiap orang wajib", "culvert aqueduct cistern reservoir", "ÉNERGIE mill zzqx"};
    for (const auto& query : queries)
        for (size_t limit : {1, 7, 10, 40, 2000}) {
            const auto got = hits_of(store->search(query, static_cast<int64_t>(limit)));
            const auto expected = exhaustive(path, query, limit);
            ASSERT_EQ(got.size(), expected.size()) << query << " limit " << limit;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << query << " limit " << limit << " hit " << i;
        }
    // A question longer than the widening scans word by word: with budget enough, exact too.
    {
        auto c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
        const auto q = store_test::text_query(long_question());
        for (size_t limit : {1, 7, 40}) {
            std::vector<Hit> got;
            for (const auto& r : sd::rank_text(*c, "chunks_fts", q, {}, static_cast<int64_t>(limit), nullptr, 1 << 30))
                got.push_back({"r" + std::to_string(r.rid), r.score});
            EXPECT_EQ(got, exhaustive(path, long_question(), limit)) << "limit " << limit;
        }
    }
    // Within a filter: the filtered records of the same ranking, also where fewer than the
    // limit hold every word and the widening fills the rest.
    size_t widened = 0;
    for (const std::string query : {"pump water", "kestrel heron", "river", "spillway cistern", "osprey sluice weir"}) {
        auto filtered = store->search(query, 10, nullptr, ds::F::eq("metadata.file_id", "f1"));
        auto expected = exhaustive(path, query, 2000);
        std::vector<Hit> in_f1;
        size_t every_word = 0;
        const double words = static_cast<double>(store_test::text_query(query).terms.size());
        for (const auto& h : expected)
            if (std::stoi(h.id.substr(1)) % 3 == 2 && in_f1.size() < 10) {  // record i is rowid i + 1
                in_f1.push_back(h);
                every_word += h.score >= words;
            }
        widened += every_word < in_f1.size();
        EXPECT_EQ(hits_of(filtered), in_f1) << query;
        for (const auto& h : filtered) EXPECT_EQ(h.chunk.metadata["file_id"], "f1") << query;
    }
    EXPECT_GE(widened, 2u) << "the filtered questions must make the widening fill the list";
}

// What a store counted of the index's words for one search serves its next ones only while
// nothing was written: after a write through it, through another store of the file or by another
// program, each answer is still the exhaustive ranking's.
TEST(SQLiteTextRank, CountsKeptBetweenSearchesFollowEveryWrite) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto writer = std::make_shared<ds::SQLiteDataStore>(path);
    writer->with_fulltext({});
    auto records = generated_records(900);
    for (auto& c : records) c.id = "r" + std::to_string(&c - records.data() + 1);  // ids name the rowids
    writer->fulltext()->create(std::vector<Chunk>(records.begin(), records.begin() + 300));
    ds::SQLiteDataStore reader(path, "chunks", 30, /*read_only=*/true);
    const std::vector<std::string> queries = {"river", "pump water", "data kestrel", "uu 2008 datasets"};
    auto check = [&](ds::SQLiteDataStore& store, const std::string& when) {
        for (const auto& query : queries) EXPECT_EQ(hits_of(store.search(query, 10)), exhaustive(path, query, 10)) << query << ", " << when;
    };
    check(reader, "first");
    check(*writer, "first");
    writer->fulltext()->create(std::vector<Chunk>(records.begin() + 300, records.begin() + 600));
    check(reader, "after a write through another store");
    check(*writer, "after a write through the same store");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (size_t i = 600; i < records.size(); ++i) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO chunks (rid, id, content, metadata, file_id, chunk_id, ord) VALUES (?1, ?2, ?3, '{}', 'f', ?2, ?1)",
                           -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, static_cast<int64_t>(i + 1));
        sqlite3_bind_text(s, 2, records[i].id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, records[i].content.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    check(reader, "after a write by another program");
    check(*writer, "after a write by another program");
}

// The records of a named article come first, each scored, above its article's step, as the
// ranking scores any record: the words it holds and their bm25.
// A question of more words than the widening scans one by one finds the records holding every
// word through its rarest few: records holding those and not the rest must not pass for them,
// and the counts of records the words are scored by follow records deleted and written again.
TEST(SQLiteTextRank, AQuestionOfManyWordsFindsTheRecordsHoldingEveryWord) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = std::make_shared<ds::SQLiteDataStore>(path);
    store->with_fulltext({});
    auto records = generated_records(1500);
    const std::string question = "river water pump tank gauge valve kestrel osprey heron egret sluice weir";
    std::mt19937 rng(7);
    for (int k = 0; k < 12; ++k) {
        // Records 1501..1512: the even ones hold every word, the odd ones all but the commonest.
        std::string text = k % 2 ? question.substr(question.find(' ') + 1) : question;
        for (int extra = 0; extra < k; ++extra) text += " filter drain culvert";
        records.push_back(chunk(static_cast<int>(records.size()), text));
    }
    // Short, so that it outranks some of the odd ones above, but without one of the rarest
    // words: only the widening finds it.
    std::string short_one = question;
    short_one.replace(short_one.find("sluice"), 7, "");
    records.push_back(chunk(static_cast<int>(records.size()), short_one));
    for (auto& c : records) c.id = "r" + std::to_string(&c - records.data() + 1);  // ids name the rowids
    store->fulltext()->create(records);
    // Some records deleted and some written again, as later ingests do.
    store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f1"), std::nullopt);
    std::vector<Chunk> again;
    for (size_t i = 0; i < records.size(); i += 5)
        if (records[i].metadata["file_id"] != "f1") again.push_back(records[i]);
    store->fulltext()->create(again);

    auto c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
    const auto q = store_test::text_query(question);
    ASSERT_GT(q.terms.size(), 8u);
    for (size_t limit : {1, 3, 5, 6, 20}) {
        std::vector<Hit> got;
        for (const auto& r : sd::rank_text(*c, "chunks_fts", q, {}, static_cast<int64_t>(limit), nullptr, 1 << 30))
            got.push_back({"r" + std::to_string(r.rid), r.score});
        EXPECT_EQ(got, exhaustive(path, question, limit)) << "limit " << limit;
    }
    // Through the store, with its usual budget.
    EXPECT_EQ(hits_of(store->search(question, 5)), exhaustive(path, question, 5));
}

TEST(SQLiteTextRank, ScoresTheRecordsOfANamedArticleAsAnyRecord) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = std::make_shared<ds::SQLiteDataStore>(path);
    store->with_fulltext({});
    auto records = generated_records(1500);
    std::set<std::string> own, explanation;
    for (auto& c : records) {
        const int i = static_cast<int>(&c - records.data()) + 1;
        c.id = "r" + std::to_string(i);  // ids name the rowids
        if (i % 50 == 0) {
            c.metadata["article"] = "7";
            c.metadata["section_type"] = i % 100 ? "explanation" : "body";
            (i % 100 ? explanation : own).insert(c.id);
        }
    }
    store->fulltext()->create(records);
    for (const std::string words : {"river pump", "pumping datasets énergie", "kestrel zzqx"}) {
        const auto hits = store->search("Pasal 7 " + words, 100);
        std::map<std::string, double> expected;
        for (const auto& h : exhaustive(path, words, 2000)) expected[h.id] = h.score;
        const double step = static_cast<double>(store_test::text_query(words).terms.size()) + 1;
        ASSERT_GE(hits.size(), 30u) << words;
        for (size_t i = 0; i < 30; ++i) {
            const std::string& id = hits[i].chunk.id;
            ASSERT_TRUE(own.count(id) || explanation.count(id)) << words << ": " << id;
            EXPECT_DOUBLE_EQ(hits[i].score - (own.count(id) ? 2 * step : step), expected[id]) << words << ": " << id;
        }
    }
}

// Once too few records hold every word, a word that many records hold is read only up to the
// budget (the best of the first records found fill the list); with budget enough, the answer
// is the exhaustive one.
TEST(SQLiteTextRank, WideningReadsACommonWordOnlyUpToItsBudget) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = std::make_shared<ds::SQLiteDataStore>(path);
    store->with_fulltext({});
    std::vector<Chunk> records;
    for (int i = 1; i <= 303; ++i) {
        std::string text = i > 300 ? "rare common" : "common";
        for (int w = 0; w < i % 17; ++w) text += " filler";
        records.push_back(chunk(i, text));
        records.back().id = "r" + std::to_string(i);
    }
    store->fulltext()->create(records);
    auto c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
    const auto q = store_test::text_query("rare common");
    auto bounded = sd::rank_text(*c, "chunks_fts", q, {}, 10, nullptr, /*widen_budget=*/50);
    ASSERT_EQ(bounded.size(), 10u);
    std::set<int64_t> both;
    for (size_t i = 0; i < 3; ++i) both.insert(bounded[i].rid);
    EXPECT_EQ(both, (std::set<int64_t>{301, 302, 303}));
    for (size_t i = 3; i < bounded.size(); ++i) {
        EXPECT_LE(bounded[i].rid, 50) << "record " << bounded[i].rid << " lies beyond the first records holding the word";
        EXPECT_GE(bounded[i - 1].score, bounded[i].score);
    }
    auto whole = sd::rank_text(*c, "chunks_fts", q, {}, 10, nullptr, /*widen_budget=*/1000);
    std::vector<Hit> got;
    for (const auto& r : whole) got.push_back({"r" + std::to_string(r.rid), r.score});
    EXPECT_EQ(got, exhaustive(path, "rare common", 10));
}

namespace {

/// A store of 300 records holding "common" (the best of them, the shortest, written last) and
/// `rare` records holding "rare" alone, written after them.
std::string common_and_rare(qavo::testing::TempDir& dir, int rare) {
    const std::string path = dir.file("s.db");
    auto store = std::make_shared<ds::SQLiteDataStore>(path);
    store->with_fulltext({});
    std::vector<Chunk> records;
    for (int i = 1; i <= 300 + rare; ++i) {
        std::string text = i > 300 ? "rare" : "common";
        for (int w = 0; w < (i > 300 ? i % 5 : (300 - i) % 40); ++w) text += " filler";
        records.push_back(chunk(i, text));
        records.back().id = "r" + std::to_string(i);
    }
    store->fulltext()->create(records);
    return path;
}

}  // namespace

// When no record holds every word, the rarest word's records are read first: a budget that a
// very common word would spend on its own records leaves room for them.
TEST(SQLiteTextRank, WideningReadsTheRarestWordFirst) {
    qavo::testing::TempDir dir;
    const std::string path = common_and_rare(dir, 5);
    auto c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
    const auto got = sd::rank_text(*c, "chunks_fts", store_test::text_query("common rare"), {}, 10, nullptr, /*widen_budget=*/50);
    ASSERT_EQ(got.size(), 10u);
    std::set<int64_t> first;
    for (size_t i = 0; i < 5; ++i) first.insert(got[i].rid);
    EXPECT_EQ(first, (std::set<int64_t>{301, 302, 303, 304, 305}));
}

// Once the list is full and no record left unread can outrank its worst, the widening stops:
// the records of a word that cannot lift any record that high are never read.
TEST(SQLiteTextRank, WideningStopsWhenNoRecordLeftCanOutrankTheList) {
    qavo::testing::TempDir dir;
    const std::string path = common_and_rare(dir, 12);
    auto c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
    sd::RankWork work;
    const auto got = sd::rank_text(*c, "chunks_fts", store_test::text_query("common rare"), {}, 10, nullptr,
                                   sd::kWidenBudget, &work);
    std::vector<Hit> hits;
    for (const auto& r : got) hits.push_back({"r" + std::to_string(r.rid), r.score});
    EXPECT_EQ(hits, exhaustive(path, "common rare", 10));
    EXPECT_EQ(work.scored, 12) << "the widening read the common word's records";
}

// A word that no record holds leaves the answer to the other words, whatever its script: it is
// looked up as the index holds words (lower case, diacritics taken off), so that it never
// sends the question to the budgeted widening.
TEST(SQLiteTextRank, AWordNoRecordHoldsLeavesTheAnswerAloneInEveryScript) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        auto store = std::make_shared<ds::SQLiteDataStore>(path);
        store->with_fulltext({});
        std::vector<Chunk> records;
        for (int i = 1; i <= 300; ++i) {
            std::string text = i % 7 ? "pisang goreng" : "Énergie pisang";
            for (int w = 0; w < (300 - i) / 6; ++w) text += " filler";
            records.push_back(chunk(i, text));
            records.back().id = "r" + std::to_string(i);
        }
        store->fulltext()->create(records);
    }
    auto c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
    auto rank = [&](const std::string& query) {
        std::vector<int64_t> out;
        for (const auto& r : sd::rank_text(*c, "chunks_fts", store_test::text_query(query), {}, 10, nullptr, 50))
            out.push_back(r.rid);
        return out;
    };
    for (const std::string base : {"pisang", "ENERGIE pisang", "énergie"}) {
        const auto alone = rank(base);
        ASSERT_EQ(alone.size(), 10u) << base;
        for (const char* absent : {"zzqxv", "ñxqzé", "ÑXQZÉ", "вxqzд", "naïvezz", "ｚｚｑ", "x—zzqv", "©"})
            EXPECT_EQ(rank(base + " " + absent), alone) << base << " " << absent;
    }
    EXPECT_GT(rank("pisang")[0], 250) << "the best records stand beyond the budget";
}

// A question whose words no record holds is answered from the vocabulary: a few pages, not the
// store (as a scan of every record's metadata reads it), and no full-text query at all. A
// question naming an article reads a few pages too.
TEST(SQLiteTextRank, WordsNoRecordHoldsCostAFewPagesNotAScan) {
    if (bytes_read() < 0) GTEST_SKIP() << "no count of bytes read on this system";
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        auto store = std::make_shared<ds::SQLiteDataStore>(path);
        store->with_fulltext({});
        auto records = generated_records(4000);
        for (auto& r : records) {
            const std::string once = r.content;
            for (int copy = 0; copy < 7; ++copy) r.content += " " + once;
        }
        for (int i = 0; i < 3; ++i) {
            records.push_back(chunk(4000 + i, "Pasal " + std::to_string(26 + i) + " Setiap orang dilarang."));
            records.back().metadata["article"] = std::to_string(26 + i);
            records.back().metadata["section_type"] = "body";
        }
        store->fulltext()->create(records);
        store->checkpoint();
    }
    const auto size = static_cast<long long>(std::filesystem::file_size(path));
    ds::SQLiteDataStore reader(path, "chunks", 30, /*read_only=*/true);
    long long before = bytes_read();
    EXPECT_TRUE(reader.search("zzqx wvvq pumpz", 10).empty());
    const long long missing = bytes_read() - before;
    ds::SQLiteDataStore scanner(path, "chunks", 30, /*read_only=*/true);
    before = bytes_read();
    EXPECT_EQ(scanner.get_size(ds::F::eq("metadata.colour", "red")), 0);
    const long long scan = bytes_read() - before;
    const long long page = std::stoll(pragma_of(path, "page_size"));
    EXPECT_GT(scan, size / 2);
    EXPECT_GT(size, 200 * page);
    EXPECT_LT(missing, 24 * page) << "store of " << size << " bytes";
    // So is a question naming an article: its records are found through the article index.
    before = bytes_read();
    const auto article = reader.search("Pasal 27", 10);
    const long long named = bytes_read() - before;
    ASSERT_FALSE(article.empty());
    EXPECT_EQ(article[0].chunk.id, "r4001");
    EXPECT_LT(named, 24 * page) << "store of " << size << " bytes";
    // FTS5 answers such words from a few pages too: what the vocabulary saves is every full-text
    // query, in any script.
    auto c = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
    sd::RankWork work;
    EXPECT_TRUE(sd::rank_text(*c, "chunks_fts", store_test::text_query("zzqx wvvq pumpz ñxqzé вxqzд"), {}, 10, nullptr,
                              sd::kWidenBudget, &work)
                    .empty());
    EXPECT_EQ(work.queries, 0);
}

// A ranking that reads many records stops on request, on each of its roads: the records holding
// every word, the widening over a common word, a question of many words, and a named article's
// many records.
TEST(SQLiteTextRank, ALongRankingStopsOnRequest) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        auto store = std::make_shared<ds::SQLiteDataStore>(path);
        store->with_fulltext({});
        std::vector<Chunk> records;
        for (int i = 1; i <= 3000; ++i) {
            std::string text = "common";
            if (i <= 1500) text += " alpha bravo charlie delta echo foxtrot golf hotel india";
            if (i == 7) text += " rare";
            records.push_back(chunk(i, text));
        }
        store->fulltext()->create(records);
    }
    std::vector<std::pair<int64_t, bool>> article;
    for (int64_t rid = 1; rid <= 3000; ++rid) article.emplace_back(rid, false);
    struct Case {
        const char* question;
        bool named_article;
    };
    // 1500 records asked for: as many as hold the nine words, so that their question ends with them.
    for (const Case& c : {Case{"common", false}, Case{"rare common", false},
                          Case{"alpha bravo charlie delta echo foxtrot golf hotel india", false}, Case{"zzqx", true}}) {
        auto connection = sd::open_connection(path, 30, /*read_only=*/true, /*create=*/false);
        const auto q = store_test::text_query(c.question);
        const auto articles = c.named_article ? article : std::vector<std::pair<int64_t, bool>>{};
        EXPECT_EQ(sd::rank_text(*connection, "chunks_fts", q, articles, 1500, nullptr).size(), 1500u) << c.question;
        qavo::support::set_interrupt_check([] { return true; });
        EXPECT_THROW(sd::rank_text(*connection, "chunks_fts", q, articles, 1500, nullptr), qavo::support::Interrupted) << c.question;
        qavo::support::set_interrupt_check(nullptr);
    }
}

// A text of ASCII alone is read apart from the index's tokenizer: its words, folding and byte
// ranges are the tokenizer's for every ASCII byte, as a text that holds one more character
// beyond ASCII (read by the tokenizer itself) shows.
TEST(SQLiteTextRank, ReadsTheWordsOfAnAsciiTextAsTheIndexDoes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    {
        sd::IndexWords words(db);
        auto read = [&](std::string_view text) {
            std::vector<std::tuple<std::string, size_t, size_t>> out;
            words.each(text, [&](std::string_view w, size_t start, size_t end) {
                out.emplace_back(std::string(w), start, end);
                return true;
            });
            return out;
        };
        std::mt19937 rng(54);
        std::vector<std::string> texts = {"", "a", "Pasal 5 ayat (1)", "UU_11/2008", "x\ty\0z", "ABC-def.123 ghi_jkl~MNO"};
        for (int t = 0; t < 300; ++t) {
            std::string text;
            const size_t length = rng() % 100;
            for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(rng() % 128));
            texts.push_back(text);
        }
        texts.push_back(std::string("a\0b", 3));
        for (const auto& text : texts) {
            auto expected = read(text + " \xc3\xa9");  // "é", which the tokenizer reads as "e"
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(std::get<0>(expected.back()), "e");
            expected.pop_back();
            EXPECT_EQ(read(text), expected) << text;
            // Folded whole by every kernel, it counts those words and folds them alike; a byte
            // beyond ASCII anywhere is told.
            std::string first;
            for (auto kernel : {sd::Kernel::Best, sd::Kernel::Portable}) {
                std::string folded;
                size_t counted = 0;
                EXPECT_TRUE(sd::fold_ascii(text, folded, &counted, kernel));
                EXPECT_EQ(counted, expected.size()) << text;
                if (kernel == sd::Kernel::Best) first = folded;
                else EXPECT_EQ(folded, first) << text;
                for (size_t at = 0; at < text.size(); at += 7) {
                    std::string beyond = text;
                    beyond[at] = '\xc3';
                    EXPECT_FALSE(sd::fold_ascii(beyond, folded, nullptr, kernel)) << at;
                }
            }
        }
        // A reader that stops at a word is given no more.
        size_t given = 0;
        words.each("one two three", [&](std::string_view, size_t, size_t) { return ++given < 2; });
        EXPECT_EQ(given, 2u);
    }
    sqlite3_close(db);
}

// The phrases of a question found in a record's text, by every kernel and whichever way the text
// is read (in place for a few phrases of one token, word by word for more or for a phrase of
// several, by the tokenizer for a text beyond ASCII): as often as they stand among the words the
// index's tokenizer reads.
TEST(SQLiteTextRank, FindsPhrasesInATextAsItsTokensHoldThemWithEveryKernel) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    {
        sd::IndexWords index_words(db);
        auto tokens_of = [&](std::string_view text) {
            std::vector<std::string> out;
            index_words.each(text, [&](std::string_view w, size_t, size_t) {
                out.emplace_back(w);
                return true;
            });
            return out;
        };
        const std::vector<std::string> words = {"pasal", "Pasalnya", "5", "55", "RIVER", "riverbank", "data", "dataset",
                                                "ta", "at", "x5", "a", "\xc3\xa9nergie", "Energie"};
        const std::vector<std::string> separators = {" ", "  ", "-", ".", "\n", "", "@", "[", "`", "{", "\x11"};
        std::mt19937 rng(85);
        std::vector<std::string> texts = {"", "river", "   ", std::string(15, 'a') + " river " + std::string(17, 'b') + " data"};
        for (int t = 0; t < 300; ++t) {
            std::string text;
            const int n = static_cast<int>(rng() % 40);
            // One text in four holds a character beyond ASCII.
            for (int w = 0; w < n; ++w) text += words[rng() % (words.size() - (t % 4 ? 2 : 0))] + separators[rng() % separators.size()];
            texts.push_back(text);
        }
        using Phrases = std::vector<sd::Phrase>;
        const std::vector<Phrases> questions = {
            {{{"river"}, false}, {{"data"}, true}, {{"5"}, false}},
            {{{"pasal"}, true}, {{"energie"}, false}, {{"at"}, false}, {{"a"}, true}},
            // More phrases of one token than a text is searched for in place.
            {{{"river"}, false}, {{"riverbank"}, false}, {{"data"}, false}, {{"dataset"}, false}, {{"ta"}, false},
             {{"at"}, false}, {{"x5"}, false}, {{"55"}, false}, {{"pasal"}, true}},
            // A phrase of several tokens.
            {{{"river"}, false}, {{"data", "ta"}, false}, {{"pasal", "5"}, true}},
        };
        for (size_t q = 0; q < questions.size(); ++q) {
            for (auto kernel : {sd::Kernel::Best, sd::Kernel::Portable}) {
                SCOPED_TRACE("question " + std::to_string(q) + (kernel == sd::Kernel::Best ? ", best kernel" : ", portable kernel"));
                sd::PhraseIndex phrases(kernel);
                for (size_t w = 0; w < questions[q].size(); ++w) phrases.add(static_cast<int>(w), questions[q][w]);
                phrases.list_keys();
                for (const auto& text : texts) {
                    const std::vector<std::string> tokens = tokens_of(text);
                    std::vector<double> expected;
                    for (const auto& p : questions[q]) expected.push_back(static_cast<double>(p.count_in(tokens)));
                    size_t length = 0;
                    EXPECT_EQ(phrases.hits(text, index_words, questions[q].size(), length), expected) << text;
                    EXPECT_EQ(length, tokens.size()) << text;
                }
            }
        }
    }
    sqlite3_close(db);
}

// A record scored from its own text counts each word as the index does, where words run into
// one another, stand inside longer ones, begin them or differ in case and separators alone.
TEST(SQLiteTextRank, ScoresARecordFromItsTextAsTheIndexCountsItsWords) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = std::make_shared<ds::SQLiteDataStore>(path);
    store->with_fulltext({});
    const std::vector<std::string> tokens = {"pasal", "pasalnya", "5", "55", "15", "PASAL", "x5", "11", "111", "2008",
                                             "20081", "a2008", "uu", "UU", "data", "Dataset", "ta", "at", "river",
                                             "riverbank", "Rivers", "ayat", "1", "énergie"};
    // Among the separators, the bytes either side of the letters and digits in ASCII, and
    // control bytes that differ from a digit in the case bit alone.
    const std::vector<std::string> separators = {" ", " ", "-", ".", "/", " (", ") ", ", ", "\n", "", "@", "[", "`", "{", ":", "\x11", "\x19"};
    std::mt19937 rng(54);
    std::vector<Chunk> records;
    for (int i = 1; i <= 400; ++i) {
        std::string text;
        const int words = 1 + static_cast<int>(rng() % 30);
        for (int w = 0; w < words; ++w) text += tokens[rng() % (tokens.size() - (i % 5 ? 1 : 0))] + separators[rng() % separators.size()];
        records.push_back(chunk(i, text));
        records.back().id = "r" + std::to_string(i);  // ids name the rowids
        records.back().metadata["article"] = "7";
    }
    store->fulltext()->create(records);
    // The last question has more words than a text is searched for one by one.
    for (const std::string words : {"river data 5", "11 2008 uu", "rivers ta dataset", "pasalnya at 55 x5", "energie 15 ayat",
                                    "river data 5 11 2008 uu ta at 55 x5 ayat riverbank"}) {
        const auto hits = store->search("Pasal 7 " + words, 400);
        std::map<std::string, double> expected;
        for (const auto& h : exhaustive(path, words, 400)) expected[h.id] = h.score;
        const double step = static_cast<double>(store_test::text_query(words).terms.size()) + 1;
        ASSERT_EQ(hits.size(), 400u) << words;
        for (const auto& h : hits) EXPECT_DOUBLE_EQ(h.score - step, expected[h.chunk.id]) << words << ": " << h.chunk.id;
    }
}

// A record of an index of split texts is scored from the text the index read of it: the words
// of its runs and the level words beside colour codes, as the index counted them.
TEST(SQLiteTextRank, ScoresARecordFromTheSplitTextTheIndexRead) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = std::make_shared<ds::SQLiteDataStore>(path);
    store->with_fulltext({});
    const std::vector<std::string> tokens = {"東京", "タワー", "電波", "塔", "首都", "北京", "ภาษา", "ไทย", "river", "5",
                                             "\x1b[33mWARN\x1b[0m", "\x1b[1;31mERROR\x1b[m"};
    const std::vector<std::string> separators = {"", "", " ", "、", "。"};
    std::mt19937 rng(54);
    std::vector<Chunk> records;
    for (int i = 1; i <= 200; ++i) {
        std::string text;
        for (int w = 1 + static_cast<int>(rng() % 20); w > 0; --w) text += tokens[rng() % tokens.size()] + separators[rng() % separators.size()];
        records.push_back(chunk(i, text));
        records.back().id = "r" + std::to_string(i);  // ids name the rowids
        records.back().metadata["article"] = "7";
    }
    store->fulltext()->create(records);
    for (const std::string words : {"東京タワー 5", "電波塔 river", "WARN ไทย", "首都北京", "ERROR タワー ภาษาไทย"}) {
        const auto hits = store->search("Pasal 7 " + words, 200);
        std::map<std::string, double> expected;
        for (const auto& h : exhaustive(path, words, 200, /*split=*/true)) expected[h.id] = h.score;
        const double step = static_cast<double>(store_test::text_query(words, true, true).terms.size()) + 1;
        ASSERT_EQ(hits.size(), 200u) << words;
        for (const auto& h : hits) EXPECT_DOUBLE_EQ(h.score - step, expected[h.chunk.id]) << words << ": " << h.chunk.id;
    }
}

// Texts another program stored as blobs or as numbers (which the table keeps as texts), and a
// store whose file another program made in UTF-16: each record is scored from its text as SQLite
// reads it, which is what the index counted.
TEST(SQLiteTextRank, ScoresATextAsTheIndexReadItWhateverItsTypeAndTheStoresEncoding) {
    for (const std::string encoding : {"UTF-8", "UTF-16le"}) {
        qavo::testing::TempDir dir;
        const std::string path = dir.file("s.db");
        store_test::make_database(path, {"PRAGMA encoding = '" + encoding + "'", "CREATE TABLE theirs (x)", "DROP TABLE theirs"});
        auto store = std::make_shared<ds::SQLiteDataStore>(path);
        store->with_fulltext({});
        const std::vector<std::string> tokens = {"pasal", "5", "15", "2008", "uu", "data", "énergie", "ayat", "river", "1"};
        std::mt19937 rng(7);
        std::vector<Chunk> records;
        for (int i = 1; i <= 90; ++i) {
            std::string text;
            for (int w = 1 + static_cast<int>(rng() % 12); w > 0; --w) text += tokens[rng() % tokens.size()] + " ";
            records.push_back(chunk(i, text));
            records.back().id = "r" + std::to_string(i);  // ids name the rowids
            records.back().metadata["article"] = "7";
        }
        store->fulltext()->create(records);
        store_test::make_database(path, {"UPDATE chunks SET content = CAST(content AS BLOB) WHERE rid % 3 = 0",
                                         "UPDATE chunks SET content = 2008 WHERE rid % 10 = 1",
                                         "UPDATE chunks SET content = 15.5 WHERE rid % 10 = 2"});
        for (const std::string words : {"2008 data", "15 5 river", "energie uu ayat", "1 15 2008 data energie river ayat uu"}) {
            const auto hits = store->search("Pasal 7 " + words, 90);
            std::map<std::string, double> expected;
            for (const auto& h : exhaustive(path, words, 90)) expected[h.id] = h.score;
            const double step = static_cast<double>(store_test::text_query(words).terms.size()) + 1;
            ASSERT_EQ(hits.size(), 90u) << encoding << ": " << words;
            for (const auto& h : hits)
                EXPECT_DOUBLE_EQ(h.score - step, expected[h.chunk.id]) << encoding << ": " << words << ": " << h.chunk.id;
        }
    }
}
