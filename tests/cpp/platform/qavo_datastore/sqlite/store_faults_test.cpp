// The store under writes it does not make itself: other programs' SQL on its records table
// keeps every row derived from the records right; an upgrade of an earlier format leaves the
// store no larger than its records need; a word is found by its own spelling, in any script and
// of any length.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/qavo_datastore/sqlite/index_words.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
using ds::Chunk;
using qavo::support::Value;
using store_test::rows_of;

namespace {

Chunk record(const std::string& id, const std::string& text, const std::string& article = "") {
    Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = Value::object();
    c.metadata["file_id"] = "f";
    c.metadata["chunk_id"] = id;
    c.metadata["order"] = 1.0;
    if (!article.empty()) c.metadata["article"] = article;
    return c;
}

std::shared_ptr<ds::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<ds::SQLiteDataStore>(path);
    s->with_fulltext({});
    s->with_vector({});
    return s;
}

std::vector<std::string> hit_ids(const std::vector<ds::ScoredChunk>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.chunk.id);
    return out;
}

/// Runs `sql` on the store at `path` through Python's sqlite3 module in a process of its own, as
/// another program would; "ok", or SQLite's error.
std::string other_program(const std::string& path, const std::string& sql) {
    Value args = {{"path", path}, {"sql", sql}};
    const std::string out = qavo::testing::run_python(R"(
import json, sqlite3, sys
args = json.loads(sys.stdin.read())
db = sqlite3.connect(args["path"], isolation_level=None)
try:
    db.executescript(args["sql"])
    print("ok", end="")
except sqlite3.Error as e:
    print("error: " + str(e), end="")
)",
                                                       args.dump());
    return out;
}

/// The full-text index's postings, record sizes and totals, and (when `rebuilt`) those of the
/// index built anew from the records, on a copy.
std::vector<std::string> postings(const std::string& path, bool rebuilt) {
    qavo::testing::TempDir dir;
    const std::string copy = dir.file("copy.db");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + copy + "'").c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    const std::string sql = std::string(rebuilt ? "INSERT INTO chunks_fts(chunks_fts) VALUES ('rebuild');" : "") +
                            "CREATE VIRTUAL TABLE postings USING fts5vocab(chunks_fts, instance);";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    std::vector<std::string> out = rows_of(copy, "SELECT term, doc, offset FROM postings ORDER BY 1, 2, 3");
    for (const auto& sql : {"SELECT id, hex(sz) FROM chunks_fts_docsize ORDER BY id", "SELECT hex(block) FROM chunks_fts_data WHERE id = 1"})
        for (auto& row : rows_of(copy, sql)) out.push_back(std::move(row));
    return out;
}

const std::map<std::string, ds::Vector> kVectors = {
    {"A", {1, 0, 0, 0}}, {"B", {0, 1, 0, 0}}, {"C", {0, 0, 1, 0}}, {"D", {0, 0, 0, 1}},
    {"E", {1, 1, 0, 0}}, {"F", {0, 1, 1, 0}}, {"G", {0, 0, 1, 1}}, {"H", {1, 0, 0, 1}},
};

/// Every row derived from the records stands as the records are: the full-text index as a
/// rebuild from the records makes it, one article row for each article a record's metadata
/// names, and a vector for the records in `vectors` (id: vector name) and for no other.
void expect_derived_rows_right(const std::string& path, const std::map<std::string, std::string>& vectors) {
    EXPECT_EQ(rows_of(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(postings(path, false), postings(path, true)) << "the full-text index is not that of its records";
    const std::string fields = "upper(CAST(j.value AS TEXT)), json_extract(t.metadata, '$.section_type') IS 'body', "
                               "json_extract(t.metadata, '$.legislation_type'), json_extract(t.metadata, '$.regulation_number'), "
                               "json_extract(t.metadata, '$.regulation_year')";
    EXPECT_EQ(rows_of(path, "SELECT rid, article, body, legislation_type, regulation_number, regulation_year FROM chunks_fts_articles "
                            "ORDER BY 1, 2"),
              rows_of(path, "SELECT t.rid, " + fields + " FROM chunks AS t, json_each(t.metadata) AS j WHERE j.key IN "
                            "('article', 'target_article') AND j.value IS NOT NULL ORDER BY 1, 2"));
    std::vector<std::string> held;
    for (const auto& [id, v] : vectors) held.push_back(id);
    EXPECT_EQ(rows_of(path, "SELECT c.id FROM chunks_fts_vector_slots AS s LEFT JOIN chunks AS c ON c.rid = s.rid ORDER BY 1"), held);
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_vector_slots JOIN chunks_fts_vector_free USING (dim, block, slot)"),
              std::vector<std::string>{"0"});

    auto store = open(path);
    for (const auto& [id, name] : vectors) {
        EXPECT_EQ(hit_ids(store->vector()->search_by_vector(kVectors.at(name), 1)), std::vector<std::string>{id}) << name;
        EXPECT_EQ(hit_ids(store->vector()->search_by_vector(kVectors.at(name), 1, ds::F::eq("metadata.file_id", "f"))),
                  std::vector<std::string>{id})
            << name;
    }
    for (const auto& row : rows_of(path, "SELECT id, content FROM chunks")) {
        const std::string id = row.substr(0, row.find('|'));
        const std::string text = row.substr(row.find('|') + 1);
        EXPECT_EQ(hit_ids(store->search(text, 1)), std::vector<std::string>{id}) << text;
    }
    for (const std::string article : {"5", "6", "7", "8", "9"}) {
        std::vector<std::string> citing = rows_of(
            path, "SELECT id FROM chunks WHERE json_extract(metadata, '$.article') = '" + article + "' ORDER BY id");
        std::vector<std::string> found = hit_ids(store->search("Pasal " + article, 10));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, citing) << "Pasal " << article;
    }
}

/// The triggers of the index "chunks" as the store's format 3 wrote them before they followed a
/// REPLACE: the store at `path` made as that version left it.
void put_back_earlier_triggers(const std::string& path) {
    std::vector<std::string> sql = {"DROP TABLE chunks_fts_replaced"};
    for (const auto& row : rows_of(path, "SELECT name FROM sqlite_master WHERE type = 'trigger'")) sql.push_back("DROP TRIGGER \"" + row + "\"");
    for (const auto& s : sd::schema_statements("chunks"))
        if (s.find("CREATE TRIGGER") == 0) sql.push_back(s);
    for (const auto& s : store_test::earlier_article_statements()) sql.push_back(s);
    for (const auto& s : store_test::earlier_vector_triggers()) sql.push_back(s);
    store_test::make_database(path, sql);
}

class OtherPrograms : public ::testing::TestWithParam<bool> {};

}  // namespace

// SQL that other programs run on the records table (through Python's sqlite3, with SQLite's
// default of recursive triggers off, so that a REPLACE deletes the rows it replaces without
// firing a delete trigger) keeps the full-text index, the article references and the vectors
// right after each write: a record replaced by its id (also with the text it had) or by its
// rowid, one row replacing two, writes that are ignored, refused or turned into an update, many
// rows in one statement, updates of each column, a record moved to another rowid (under one of
// its other names) or renamed over another, deletes.
// A store written by the earlier version gets the triggers on its next write, under the names
// that version gave them, so that it would add none of its own.
TEST_P(OtherPrograms, WritesOnTheRecordsTableKeepEveryDerivedRowRight) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        std::vector<std::pair<Chunk, ds::Vector>> pairs;
        const std::vector<std::tuple<std::string, std::string, std::string>> first = {
            {"a", "alpha apricot", "5"}, {"b", "bravo banana", "6"}, {"c", "charlie cherry", ""}, {"d", "delta date", "5"},
            {"e", "echo elder", ""},     {"f", "foxtrot fig", "7"},  {"g", "golf grape", ""},     {"h", "hotel honeydew", "8"}};
        for (const auto& [id, text, article] : first) pairs.emplace_back(record(id, text, article), kVectors.at(std::string(1, id[0] - 32)));
        open(path)->vector()->create_from_vector(pairs);
    }
    if (GetParam()) {
        put_back_earlier_triggers(path);
        open(path)->fulltext()->create(record("z", "zulu zucchini"));
    }
    std::map<std::string, std::string> vectors = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"},
                                                  {"e", "E"}, {"f", "F"}, {"g", "G"}, {"h", "H"}};
    expect_derived_rows_right(path, vectors);

    struct Case {
        std::string what;
        std::string sql;
        std::string answer;                 // "ok", or the start of SQLite's error
        std::vector<std::string> dropped;   // records whose vector goes
    };
    const std::vector<Case> cases = {
        {"replaced by its id", "INSERT OR REPLACE INTO chunks (id, content, metadata) VALUES ('a', 'india iris', '{}')", "ok", {"a"}},
        {"replaced by its id with the text it had", "INSERT OR REPLACE INTO chunks (id, content, metadata) SELECT id, content, "
                                                    "'{}' FROM chunks WHERE id = 'c'", "ok", {"c"}},
        {"replaced by its rowid", "INSERT OR REPLACE INTO chunks (rid, id, content, metadata) SELECT rid, 'b', 'juliet jasmine', "
                                  "'{\"article\": \"9\"}' FROM chunks WHERE id = 'b'", "ok", {"b"}},
        {"one row replaces two", "REPLACE INTO chunks (rid, id, content, metadata) SELECT rid, 'd', 'kilo kiwi', '{}' FROM chunks "
                                 "WHERE id = 'c'", "ok", {"c", "d"}},
        {"ignored", "INSERT OR IGNORE INTO chunks (id, content, metadata) VALUES ('e', 'lima lemon', '{\"article\": \"5\"}'); "
                    "INSERT INTO chunks (id, content, metadata) VALUES ('e', 'lima', '{}') ON CONFLICT DO NOTHING", "ok", {}},
        {"refused", "INSERT INTO chunks (id, content, metadata) VALUES ('n', 'lima', '{}'), ('e', 'lima lemon', '{}')",
         "error: UNIQUE constraint failed", {}},
        {"turned into an update", "INSERT INTO chunks (id, content, metadata) VALUES ('e', 'mike mango', '{\"article\": \"5\"}') "
                                  "ON CONFLICT (id) DO UPDATE SET content = excluded.content, metadata = excluded.metadata", "ok", {}},
        {"many rows, one replaced twice", "INSERT OR REPLACE INTO chunks (id, content, metadata) VALUES ('f', 'november nectarine', "
                                          "'{}'), ('n', 'oscar olive', '{\"article\": \"6\"}'), ('f', 'papa peach', '{\"article\": \"7\"}')",
         "ok", {"f"}},
        {"text updated", "UPDATE chunks SET content = 'quebec quince' WHERE id = 'n'", "ok", {}},
        {"metadata updated", "UPDATE chunks SET metadata = json_set(metadata, '$.article', '6') WHERE id = 'g'", "ok", {}},
        {"vector column set", "UPDATE chunks SET vector = NULL WHERE id = 'e'", "ok", {"e"}},
        {"moved to another rowid", "UPDATE chunks SET rowid = rowid + 100 WHERE id = 'h'", "ok", {}},
        {"renamed over another", "UPDATE OR REPLACE chunks SET id = 'g' WHERE id = 'h'", "ok", {"g"}},
        {"moved over another", "UPDATE OR REPLACE chunks SET rid = (SELECT rid FROM chunks WHERE id = 'b') WHERE id = 'g'", "ok", {"b"}},
        {"replaced with recursive triggers on", "PRAGMA recursive_triggers = ON; INSERT OR REPLACE INTO chunks (id, content, metadata) "
                                                "VALUES ('a', 'romeo raspberry', '{\"article\": \"5\"}')", "ok", {}},
        {"deleted", "DELETE FROM chunks WHERE id IN ('d', 'n')", "ok", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = other_program(path, c.sql);
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
        for (const auto& id : c.dropped) vectors.erase(id);
        if (c.what == "renamed over another") vectors["g"] = vectors.at("h"), vectors.erase("h");
        expect_derived_rows_right(path, vectors);
    }

    // The store's own writes go on as before: a record written again with a vector, a new one.
    open(path)->vector()->create_from_vector({{record("a", "sierra strawberry", "8"), kVectors.at("A")},
                                              {record("t", "tango tangerine"), kVectors.at("C")}});
    vectors["a"] = "A";
    vectors["t"] = "C";
    SCOPED_TRACE("written again by the store");
    expect_derived_rows_right(path, vectors);

    // The earlier version's statements, which create what is missing, leave the store as it is.
    const auto schema = rows_of(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    std::vector<std::string> earlier = sd::schema_statements("chunks");
    for (const auto& s : store_test::earlier_article_statements()) earlier.push_back(s);
    for (const auto& s : store_test::earlier_vector_triggers()) earlier.push_back(s);
    store_test::make_database(path, earlier);
    EXPECT_EQ(rows_of(path, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
}

INSTANTIATE_TEST_SUITE_P(SQLiteStore, OtherPrograms, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StoreOfTheEarlierVersion" : "StoreOfThisVersion"; });

// Another program drops one of the store's own triggers, tables or indexes between two writes of
// one long-lived store object, through Python's sqlite3: the second write makes it again (the
// schema is looked at before each write, not once per connection), as a new process would, and
// the full-text index, the article references and the answers stay right.
TEST(SQLiteDataStore, ALongLivedStoreMakesAgainWhatAnotherProgramDroppedBeforeItsNextWrite) {
    for (const std::string dropped : {"TRIGGER chunks_au", "TABLE chunks_fts_replaced", "TRIGGER chunks_fts_articles_au",
                                      "INDEX chunks_fts_articles_article"}) {
        SCOPED_TRACE(dropped);
        qavo::testing::TempDir dir;
        const std::string path = dir.file("s.db");
        const std::string name = dropped.substr(dropped.find(' ') + 1);
        const std::string count = "SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'";
        auto store = open(path);
        store->fulltext()->create({record("a", "hailstones on the roof", "5"), record("b", "hailstones in the gutter", "6")});
        ASSERT_EQ(rows_of(path, count), std::vector<std::string>{"1"});
        ASSERT_EQ(other_program(path, "DROP " + dropped), "ok");
        ASSERT_EQ(rows_of(path, count), std::vector<std::string>{"0"});
        store->fulltext()->create({record("a", "snowdrifts on the roof", "6"), record("b", "snowdrifts in the gutter", "5")});
        EXPECT_EQ(rows_of(path, count), std::vector<std::string>{"1"});
        std::vector<std::string> found = hit_ids(store->search("snowdrifts", 5));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(store->search("hailstones", 5).empty());
        EXPECT_EQ(hit_ids(store->search("Pasal 5", 1)), std::vector<std::string>{"b"});
        EXPECT_EQ(store_test::flaws_of(path), "");
    }
}

// The next write of a store of an earlier format upgrades it and leaves it no larger than its
// records need: the space the vectors took in the first format's records, or in the second
// format's table of their own, does not stay behind beside their packed copies. A store of the
// first format, whose freed pages stayed in the file, gives them back from then on.
TEST(SQLiteStoreUpgrade, LeavesAStoreNoLargerThanItsRecordsNeed) {
    for (const int format : {1, 2}) {
        SCOPED_TRACE("format " + std::to_string(format));
        qavo::testing::TempDir dir;
        const std::string path = dir.file("old.db");
        // 3,000 records of some 600 bytes of text, each with a vector of 128 floats.
        std::vector<std::string> old = store_test::earlier_store_statements(format);
        if (format == 2) old.insert(old.begin(), {"PRAGMA page_size = 16384", "PRAGMA auto_vacuum = INCREMENTAL"});
        const std::string rows =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO chunks (id, content, "
            "metadata, vector, file_id, chunk_id, ord) SELECT 'r' || i, 'record n' || i || 'x ' || hex(randomblob(300)), "
            "json_object('file_id', 'f' || (i / 50), 'chunk_id', 'r' || i, 'order', i * 1.0), " +
            std::string(format == 1 ? "randomblob(512)" : "NULL") + ", 'f' || (i / 50), 'r' || i, i * 1.0 FROM n";
        old.push_back(rows);
        if (format == 2) {
            for (const auto& sql : store_test::earlier_article_statements()) old.push_back(sql);
            old.push_back("CREATE TABLE chunks_fts_vectors (rid INTEGER PRIMARY KEY, norm REAL NOT NULL, vector BLOB NOT NULL)");
            old.push_back("INSERT INTO chunks_fts_vectors SELECT rid, 1.0, randomblob(512) FROM chunks");
        }
        old.push_back("PRAGMA journal_mode=WAL");
        store_test::make_database(path, old);
        const auto before = std::filesystem::file_size(path);

        open(path)->fulltext()->create(record("new", "a record written after the upgrade"));
        EXPECT_EQ(store_test::pragma_of(path, "user_version"), std::to_string(sd::kFormatVersion));
        EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_vector_slots"), std::vector<std::string>{"3000"});
        EXPECT_EQ(rows_of(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        const auto after = std::filesystem::file_size(path);
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + dir.file("compact.db") + "'").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        const auto needed = std::filesystem::file_size(dir.file("compact.db"));
        EXPECT_LE(after, needed + needed / 50) << "from " << before << " bytes to " << after << "; its records need " << needed;
        EXPECT_EQ(store_test::pragma_of(path, "auto_vacuum"), "2");
        EXPECT_EQ(hit_ids(open(path)->search("record n2999x", 1)), std::vector<std::string>{"r2999"});
    }
}

// A word is found by its own spelling in any script: a question's words are folded by the
// index's own tokenizer, which folds the upper-case letters and diacritics its tables know and
// keeps the others as they are (Cherokee, Greek yot, Georgian Mtavruli, Latin and Cyrillic
// letters added since), so that lowering a question's letters by another table would miss them.
// Words of letters from many blocks: upper case, mixed case, lower case, a combining accent.
TEST(SQLiteStoreSearch, FindsEveryWordTheIndexHoldsByItsOwnSpellingInAnyScript) {
    const std::vector<std::pair<UChar32, UChar32>> blocks = {
        {0x00C0, 0x00FF},   {0x0100, 0x017F},   {0x0180, 0x024F},   {0x0250, 0x02AF},   {0x0370, 0x03FF},
        {0x0400, 0x04FF},   {0x0500, 0x052F},   {0x0530, 0x058F},   {0x05D0, 0x05EA},   {0x0620, 0x064A},
        {0x0904, 0x0939},   {0x0E01, 0x0E30},   {0x10A0, 0x10FF},   {0x13A0, 0x13FF},   {0x1400, 0x167F},
        {0x16A0, 0x16EA},   {0x1C80, 0x1C8F},   {0x1C90, 0x1CBF},   {0x1E00, 0x1EFF},   {0x1F00, 0x1FFF},
        {0x2100, 0x214F},   {0x2C00, 0x2C5F},   {0x2C60, 0x2C7F},   {0x2C80, 0x2CFF},   {0x2D00, 0x2D2F},
        {0x3041, 0x3096},   {0x30A1, 0x30FA},   {0x4E00, 0x4E50},   {0xA640, 0xA69F},   {0xA720, 0xA7FF},
        {0xAB30, 0xAB6F},   {0xAB70, 0xABBF},   {0xAC00, 0xAC50},   {0xFF21, 0xFF5A},   {0x10400, 0x1044F},
        {0x104B0, 0x104FF}, {0x10570, 0x105BF}, {0x10C80, 0x10CFF}, {0x118A0, 0x118FF}, {0x16E40, 0x16E9F},
        {0x1E900, 0x1E95F}, {0x1D400, 0x1D4FF}, {0x0041, 0x007A},   {0x0E81, 0x0EB0},   {0x1780, 0x17B3},
        {0x1820, 0x1878},   {0xA500, 0xA60B}};
    auto utf8 = [](const std::vector<UChar32>& cps) {
        std::string out;
        for (UChar32 cp : cps) {
            char buf[4];
            int32_t n = 0;
            U8_APPEND_UNSAFE(buf, n, cp);
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    };
    std::vector<std::string> words;
    for (const auto& [first, last] : blocks) {
        std::vector<UChar32> upper, other;
        for (UChar32 cp = first; cp <= last; ++cp)
            if (u_isalpha(cp)) (u_isupper(cp) ? upper : other).push_back(cp);
        auto pick = [](const std::vector<UChar32>& from, size_t k) { return from[(k * 7 + 3) % from.size()]; };
        for (size_t w = 0; w < 3; ++w) {
            if (!upper.empty()) words.push_back(utf8({pick(upper, w), pick(upper, w + 1), pick(upper, w + 2), pick(upper, w + 3)}));
            if (!upper.empty() && !other.empty())
                words.push_back(utf8({pick(upper, w + 5), pick(other, w), pick(other, w + 1), pick(other, w + 2)}));
            if (!other.empty()) {
                words.push_back(utf8({pick(other, w + 7), pick(other, w + 8), pick(other, w + 9)}));
                words.push_back(utf8({pick(other, w + 4), 0x0301, pick(other, w + 5), pick(other, w + 6)}));
            }
        }
    }
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> records;
    for (size_t i = 0; i < words.size(); ++i) records.push_back(record("w" + std::to_string(i), words[i]));
    store->fulltext()->create(records);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    size_t held = 0;
    {
        sd::IndexWords tokenizer(db);
        for (size_t i = 0; i < words.size(); ++i) {
            bool indexed = false;
            tokenizer.each(words[i], [&](std::string_view, size_t, size_t) { return !(indexed = true); });
            if (!indexed) continue;  // no letter of it is a letter to the index: no one finds it
            ++held;
            const auto hits = hit_ids(store->search(words[i], 50));
            EXPECT_NE(std::find(hits.begin(), hits.end(), "w" + std::to_string(i)), hits.end()) << words[i];
        }
    }
    sqlite3_close(db);
    EXPECT_GT(held, words.size() * 3 / 4) << "of " << words.size() << " words";
}

// A word longer than the index keeps (FTS5 keeps its first 32,768 bytes, also when that cuts a
// character) is found by its whole text and by its first hundred characters, in letters of one,
// two and three bytes, with diacritics the index takes off.
TEST(SQLiteStoreSearch, FindsAWordLongerThanTheIndexKeepsWholeAndByItsStart) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    const std::vector<std::vector<std::string>> alphabets = {
        {"a", "b", "c", "d", "e"}, {"ж", "з", "и", "к", "л"}, {"中", "文", "字", "词"}, {"é", "à", "b", "ç", "ö"}};
    std::vector<std::string> words;
    for (size_t a = 0; a < alphabets.size(); ++a) {
        std::string word;
        for (size_t i = 0; word.size() < 40000; ++i) word += alphabets[a][(i * i + i / 3 + a) % alphabets[a].size()];
        words.push_back(word);
        store->fulltext()->create(record("long" + std::to_string(a), "start " + word + " end"));
    }
    store->fulltext()->create(record("other", "start end and more"));
    for (size_t a = 0; a < words.size(); ++a) {
        SCOPED_TRACE("alphabet " + std::to_string(a));
        EXPECT_EQ(hit_ids(store->search(words[a], 5)), std::vector<std::string>{"long" + std::to_string(a)});
        std::string start;
        for (size_t i = 0, chars = 0; chars < 100; ++chars) {
            const size_t n = qavo::support::text::lead_length(static_cast<unsigned char>(words[a][i]));
            start += words[a].substr(i, n);
            i += n;
        }
        EXPECT_EQ(hit_ids(store->search(start, 5)), std::vector<std::string>{"long" + std::to_string(a)});
    }
}
