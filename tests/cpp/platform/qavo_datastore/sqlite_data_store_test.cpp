// The embedded SQLite store: exact round trips, order and windows, patches, deletes, ranking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "platform/qavo_datastore/sqlite/text_query.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using ds::Chunk;
using qavo::testing::error_of;

namespace {

using store_test::make_database;
using store_test::pragma_of;
using store_test::rows_of;

Chunk chunk(const std::string& id, const std::string& file, double order, const std::string& text) {
    Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = Value::object();
    c.metadata["file_id"] = file;
    c.metadata["chunk_id"] = id;
    c.metadata["order"] = order;
    return c;
}

std::shared_ptr<ds::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<ds::SQLiteDataStore>(path);
    s->with_fulltext({});
    return s;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ids(const std::vector<Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.id);
    return out;
}

}  // namespace

TEST(SQLiteDataStore, KeepsMetadataExactlyAndOverwritesById) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    Chunk c = chunk("a", "f", 1.0, "Grüße aus Köln");
    c.metadata = Value::parse(
        R"({"z": 1, "file_id": "f", "chunk_id": "a", "order": 1.0, "nested": {"b": [1, 2.5, null, true], "a": "x"},
            "heading 1": "Title", "empty": {}, "big": 12345678901234, "neg": -0.1})");
    store->fulltext()->create(std::vector<Chunk>{c});
    auto got = store->fulltext()->retrieve(ds::F::eq("metadata.chunk_id", "a"), {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].content, "Grüße aus Köln");
    EXPECT_EQ(got[0].metadata.dump(), c.metadata.dump());  // key order, 1.0 stays a float

    c.content = "replaced";
    store->fulltext()->create(c);
    EXPECT_EQ(store->get_size(std::nullopt), 1);
    EXPECT_EQ(store->fulltext()->retrieve(std::nullopt, {})[0].content, "replaced");
}

// A call writes its records many to a statement: a call of several statements' worth, an id
// given twice in one call (the later record stands) and rewrites that change the text must
// leave the table and its full-text index agreeing.
TEST(SQLiteDataStore, WritesManyRecordsPerCallAndKeepsTheFullTextIndexWhole) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 700; ++i)
        chunks.push_back(chunk("c" + std::to_string(i), "f", i, i % 7 ? "plain words" : "kestrel " + std::to_string(i)));
    chunks.push_back(chunk("c3", "f", 3, "osprey again"));  // c3 again, in the same call
    store->fulltext()->create(chunks);
    EXPECT_EQ(store->get_size(std::nullopt), 700);
    EXPECT_EQ(store->fulltext()->retrieve(ds::F::eq("metadata.chunk_id", "c3"), {})[0].content, "osprey again");
    EXPECT_EQ(store->fulltext()->search("kestrel", 1000).size(), 100u);
    EXPECT_EQ(ids({store->fulltext()->search("osprey", 10)[0].chunk}), (std::vector<std::string>{"c3"}));

    for (auto& c : chunks) c.content = c.content == "plain words" ? "kestrel" : "plain words";
    store->fulltext()->create(chunks);
    EXPECT_EQ(store->fulltext()->search("kestrel", 1000).size(), 599u);  // c3 stands as its later record
    EXPECT_TRUE(store->fulltext()->search("osprey", 10).empty());

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A write is read back through the index by a few words its records share before it commits:
// however the records share their words, every record is found, and the write goes through.
TEST(SQLiteDataStore, AWriteIsReadBackWhateverWordsItsRecordsShare) {
    auto words = [](int record, int count, const std::string& at_70 = "") {
        std::string text;
        for (int w = 0; w < count; ++w) text += (w == 70 && !at_70.empty() ? at_70 : "w" + std::to_string(record * 1000 + w)) + " ";
        return text;
    };
    struct Case {
        const char* what;
        std::function<std::string(int)> text;
    };
    const Case cases[] = {
        {"one word in every record", [&](int i) { return "common " + words(i, 5); }},
        {"more groups than words chosen for many records", [&](int i) { return "group" + std::to_string(i % 9) + " " + words(i, 3); }},
        {"no word shared", [&](int i) { return words(i, 4); }},
        {"a word shared only past the first words read", [&](int i) { return words(i, 90, "heron"); }},
        {"records without words among the others", [&](int i) { return i % 4 ? "common " + words(i, 2) : std::string(i % 8 ? "" : "!!! ..."); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qavo::testing::TempDir dir;
        auto store = open(dir.file("s.db"));
        std::vector<Chunk> chunks;
        for (int i = 0; i < 60; ++i) chunks.push_back(chunk("c" + std::to_string(i), "f", i, c.text(i)));
        EXPECT_EQ(error_of([&] { store->fulltext()->create(chunks); }), "(no error)");
        EXPECT_EQ(store->get_size(std::nullopt), 60);
    }
}

TEST(SQLiteDataStore, RetrievesInOrderWithWindowsAndFilters) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    std::vector<Chunk> chunks;
    for (int i : {3, 1, 5, 2, 4}) chunks.push_back(chunk("c" + std::to_string(i), "f", i, "text"));
    chunks.push_back(chunk("other", "g", 1, "text"));
    store->fulltext()->create(chunks);

    ds::QueryOptions o;
    o.order_by = "metadata.order";
    o.limit = 2;
    o.offset = 1;
    EXPECT_EQ(ids(store->fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o)),
              (std::vector<std::string>{"c2", "c3"}));
    o.offset = 4;
    EXPECT_EQ(ids(store->fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o)), (std::vector<std::string>{"c5"}));
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "f")), 5);
    EXPECT_EQ(store->get_size(ds::F::and_(ds::F::eq("metadata.chunk_id", "c2"), ds::F::eq("metadata.file_id", "g"))), 0);
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.order", 1.0)), 2);
}

TEST(SQLiteDataStore, UpdateMergesPatchAndKeepsContentAndVector) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->with_vector({});
    Chunk c = chunk("a", "f", 1, "alpha beta");
    c.metadata["keep"] = "k";
    store->vector()->create_from_vector({{c, {1.0f, 0.0f}}});
    Value patch = Value::object();
    patch["metadata"] = Value::parse(R"({"keep2": {"n": 1}, "order": 7.0, "gone": null})");
    store->fulltext()->update(patch, ds::F::eq("metadata.chunk_id", "a"));
    auto got = store->fulltext()->retrieve(std::nullopt, {})[0];
    EXPECT_EQ(got.content, "alpha beta");
    EXPECT_EQ(got.metadata["keep"], "k");
    EXPECT_EQ(got.metadata["keep2"]["n"], 1);
    EXPECT_EQ(got.metadata["order"], 7.0);
    EXPECT_TRUE(got.metadata.contains("gone") && got.metadata["gone"].is_null());
    auto hits = store->vector()->search_by_vector({1.0f, 0.0f}, 5);
    ASSERT_EQ(hits.size(), 1u);  // the vector survived the patch
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.order", 7.0)), 1);  // the order index follows the patch
}

TEST(SQLiteDataStore, DeleteAnswersCountAndKeepsOthers) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "x"), chunk("b", "f", 2, "y"), chunk("c", "g", 1, "z")});
    Value answer = store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"));
    EXPECT_EQ(answer["deleted"], 2);
    EXPECT_EQ(answer["version_conflicts"], 0);
    EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(store->fulltext()->search("x", 10).empty());  // the text index forgot the deleted rows
}

TEST(SQLiteDataStore, FullTextSearchRanksByRelevanceAndHonoursFilters) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->fulltext()->create(std::vector<Chunk>{
        chunk("a", "f", 1, "The river flows past the mill."),
        chunk("b", "f", 2, "River, river, river: the river report on river levels."),
        chunk("c", "g", 1, "Nothing about water here."),
        chunk("d", "g", 2, "A river in another file."),
    });
    auto hits = store->fulltext()->search("river", 10);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].chunk.id, "b");
    EXPECT_GE(hits[0].score, hits[1].score);
    EXPECT_EQ(ids({hits[0].chunk}), (std::vector<std::string>{"b"}));
    auto filtered = store->fulltext()->search("river \"mill", 10, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].chunk.id, "d");
    EXPECT_TRUE(store->fulltext()->search("  --  ", 10).empty());  // punctuation only: no query, no error
}

TEST(SQLiteDataStore, VectorSearchIsExactCosine) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->with_vector({});
    store->vector()->create_from_vector({{chunk("x", "f", 1, "x"), {1, 0, 0}},
                                         {chunk("xy", "f", 2, "xy"), {1, 1, 0}},
                                         {chunk("y", "g", 1, "y"), {0, 1, 0}},
                                         {chunk("z", "g", 2, "z"), {0, 0, 1}}});
    auto hits = store->vector()->search_by_vector({2, 0.1f, 0}, 2);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].chunk.id, "x");
    EXPECT_EQ(hits[1].chunk.id, "xy");
    EXPECT_NEAR(hits[1].score, (2 + 0.1) / (std::sqrt(2.0) * std::sqrt(4.01)), 1e-6);
    auto in_g = store->vector()->search_by_vector({1, 0, 0}, 5, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(in_g.size(), 2u);
    EXPECT_EQ(in_g[0].score, 0.0);
}

TEST(SQLiteDataStore, TwoConnectionsWriteOneFileConcurrently) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path);  // creates the schema
    auto writer = [&](const std::string& file) {
        auto store = open(path);
        for (int b = 0; b < 20; ++b) {
            std::vector<Chunk> batch;
            for (int i = 0; i < 25; ++i) batch.push_back(chunk(file + std::to_string(b * 25 + i), file, b * 25 + i, "t"));
            store->fulltext()->create(batch);
        }
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    auto store = open(path);
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "a")), 500);
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "b")), 500);
}

TEST(SQLiteDataStore, RejectsBadSettings) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("s.db"), "bad name; drop"), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(""), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("missing/dir/s.db")), qavo::support::FileNotFoundError);
    auto store = open(dir.file("s.db"));
    EXPECT_THROW(store->vector(), qavo::support::AttributeError);
}

// A store in a folder this process cannot write is still read (searched, counted, listed);
// only writes fail. The reading runs in a child process without root's rights, since root
// may write anywhere.
TEST(SQLiteDataStore, ReadsAStoreInAReadOnlyFolder) {
    qavo::testing::TempDir dir;
    const std::string folder = dir.file("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/s.db";
    {
        auto store = open(path);
        store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "alpha beta"), chunk("b", "f", 2, "gamma")});
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
        try {
            auto store = open(path);
            if (store->get_size(std::nullopt) != 2) code = 11;
            else if (store->fulltext()->search("gamma", 5).size() != 1) code = 12;
            else {
                try {
                    store->fulltext()->create(std::vector<Chunk>{chunk("c", "f", 3, "delta")});
                    code = 13;  // a write must fail
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 14;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SQLiteDataStore, QueriesDropStopWordsMatchStemsAndFindArticleReferences) {
    namespace sd = ds::sqlite_detail;
    struct Stem {
        const char* word;
        const char* stem;
    } stems[] = {{"draining", "drain"}, {"drained", "drain"}, {"stopped", "stop"}, {"running", "run"},
                 {"batteries", "batter"}, {"boxes", "box"}, {"tanks", "tank"}, {"glass", "glass"},
                 {"status", "status"}, {"sing", "sing"}, {"pasal", "pasal"}, {"kesusilaan", "kesusilaan"}};
    for (const auto& s : stems) EXPECT_EQ(sd::word_stem(s.word), s.stem) << s.word;

    auto q = store_test::text_query("What does a first-flush diverter do?");
    EXPECT_EQ(q.terms, (std::vector<std::string>{"first", "flush", "diverter"}));
    EXPECT_EQ(q.expressions, (std::vector<std::string>{"\"first\"*", "\"flush\"*", "\"diverter\"*"}));
    EXPECT_EQ(store_test::text_query("pump AND indoors").terms, (std::vector<std::string>{"pump", "indoors"}));
    EXPECT_EQ(store_test::text_query("muatan yang melanggar kesusilaan dan").terms,
              (std::vector<std::string>{"muatan", "melanggar", "kesusilaan"}));
    EXPECT_EQ(store_test::text_query("the who").terms, (std::vector<std::string>{"the", "who"}));  // nothing else
    EXPECT_EQ(store_test::text_query("tank Tank TANK").expressions, (std::vector<std::string>{"\"tank\"*"}));
    EXPECT_EQ(store_test::text_query("is 27 ok").expressions, (std::vector<std::string>{"\"27\"", "\"ok\""}));

    struct Ref {
        const char* query;
        sd::ArticleReference ref;
        std::vector<std::string> rest;
    } refs[] = {
        {"Pasal 27", {"27", "", "", "", 0}, {}},
        {"pasal 27 ayat (1) kesusilaan", {"27", "1", "", "", 0}, {"kesusilaan"}},
        {"UU 11/2008 Pasal 27", {"27", "", "UU", "11", 2008}, {}},
        {"PP Nomor 46 Tahun 2009, Pasal 3A ayat 2", {"3A", "2", "PP", "46", 2009}, {}},
        {"Pasal II", {"II", "", "", "", 0}, {}},
    };
    for (const auto& r : refs) {
        auto got = store_test::text_query(r.query);
        ASSERT_TRUE(got.article.has_value()) << r.query;
        EXPECT_EQ(*got.article, r.ref) << r.query;
        EXPECT_EQ(got.terms, r.rest) << r.query;
        EXPECT_FALSE(store_test::text_query(r.query, false).article.has_value());
    }
    EXPECT_FALSE(store_test::text_query("pasalnya 27").article.has_value());
}

TEST(SQLiteDataStore, SearchRanksByWordsHeldThenBm25AndPutsANamedArticleFirst) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    auto article = [](const std::string& id, double order, const std::string& number, const std::string& section,
                      const std::string& text) {
        Chunk c = chunk(id, "reg", order, text);
        c.metadata["legislation_type"] = "UU";
        c.metadata["regulation_number"] = "11";
        c.metadata["regulation_year"] = 2008;
        c.metadata["article"] = number;
        c.metadata["section_type"] = section;
        return c;
    };
    store->fulltext()->create(std::vector<Chunk>{
        chunk("slides", "f", 1, "Why we do what we do: what we do, we do for you. Pump pump pump."),
        chunk("both", "f", 2, "Keep the pump indoors in winter."),
        chunk("drain", "f", 3, "The tank was drained in October."),
        article("p26", 4, "26", "body", "Pasal 26 Setiap orang sebagaimana dimaksud dalam Pasal 27 dilarang."),
        article("p27", 5, "27", "body", "Pasal 27 Setiap orang dilarang mendistribusikan muatan kesusilaan."),
        article("e27", 6, "27", "explanation", "Pasal 27 Cukup jelas."),
    });
    auto first_ids = [&](const std::string& query, size_t n) {
        std::vector<std::string> out;
        auto hits = store->search(query, static_cast<int64_t>(n));
        for (size_t i = 0; i < hits.size(); ++i) {
            out.push_back(hits[i].chunk.id);
            if (i) {
                EXPECT_GE(hits[i - 1].score, hits[i].score) << query;
            }
        }
        return out;
    };
    EXPECT_EQ(first_ids("pump AND indoors", 2), (std::vector<std::string>{"both", "slides"}));
    EXPECT_EQ(first_ids("draining", 5), (std::vector<std::string>{"drain"}));
    EXPECT_EQ(first_ids("Pasal 27", 4), (std::vector<std::string>{"p27", "e27", "p26"}));
    EXPECT_EQ(first_ids("UU 11/2008 Pasal 27 kesusilaan", 2), (std::vector<std::string>{"p27", "e27"}));
    EXPECT_EQ(first_ids("PP 5/2001 Pasal 27", 1), (std::vector<std::string>{"p27"}));  // another regulation: the article anyway
    auto words = first_ids("Pasal 99 dilarang", 5);  // no such article: its words are searched
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(std::set<std::string>(words.begin(), words.begin() + 2), (std::set<std::string>{"p26", "p27"}));
    EXPECT_EQ(words[2], "e27");  // holds "pasal" alone
    EXPECT_EQ(first_ids("kesusilaan", 5).size(), 1u);
    auto filtered = store->search("Pasal 27", 5, nullptr, ds::F::eq("metadata.section_type", "explanation"));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].chunk.id, "e27");
}

TEST(SQLiteDataStore, ReadOnlyOpeningCreatesNothingAndNamesTheIndexes) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("none.db"), "chunks", 1, true), qavo::support::FileNotFoundError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));
    ds::SQLiteDataStore(dir.file("s.db"), "notes").begin_transaction()->commit();  // creates the index
    ds::SQLiteDataStore(dir.file("s.db"), "laws").begin_transaction()->commit();
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("s.db")), (std::vector<std::string>{"laws", "notes"}));
    try {
        ds::SQLiteDataStore(dir.file("s.db"), "chunks", 1, true);
        ADD_FAILURE() << "opened a missing index";
    } catch (const ds::NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "no index 'chunks' in " + dir.file("s.db") + " (its indexes: laws, notes)");
    }
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("s.db")).size(), 2u);
    ds::SQLiteDataStore reader(dir.file("s.db"), "notes", 1, true);
    EXPECT_TRUE(reader.read_only());
    EXPECT_TRUE(reader.search("anything", 5).empty());
    EXPECT_THROW(ds::SQLiteDataStore(dir.path(), "chunks"), qavo::support::ValueError);  // a folder
}

TEST(SQLiteDataStore, RefusesWhatIsNotItsStoreAndLeavesItAsItWas) {
    qavo::testing::TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> statements;  // empty: written as plain bytes below
        std::string message;
    } cases[] = {
        {"app.db", {"PRAGMA journal_mode=WAL", "CREATE TABLE people (name TEXT)", "INSERT INTO people VALUES ('ann')"},
         "is not a qavo store (a SQLite database with tables of its own: people)"},
        {"chunks.db", {"CREATE TABLE chunks (id TEXT, content TEXT)"}, "tables of its own: chunks"},
        {"fts.db", {"CREATE TABLE chunks (id TEXT)", "CREATE VIRTUAL TABLE chunks_fts USING fts5(content)"},
         "tables of its own: chunks, chunks_fts"},
        {"other_app.db", {"PRAGMA application_id = 42", "CREATE TABLE t (x)"},
         "a SQLite database of another application, application id 0x0000002a"},
        {"later.db", {"PRAGMA application_id = " + std::to_string(ds::sqlite_detail::kApplicationId),
                      "PRAGMA user_version = 99", "CREATE TABLE t (x)"},
         "is a qavo store of a later format (99) than this version reads (" + std::to_string(ds::sqlite_detail::kFormatVersion) + ")"},
        {"empty_db.db", {"PRAGMA user_version = 1"}, "a SQLite database of no store"},
        {"notes.txt", {}, "is not a qavo store (not a SQLite database)"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.statements.empty()) std::ofstream(path) << std::string(200, 'x');
        else make_database(path, c.statements);
        const std::string before = bytes_of(path);
        const auto beside = [&] { return std::filesystem::exists(path + "-wal") + 2 * std::filesystem::exists(path + "-journal"); };
        const int beside_before = beside();
        for (bool read_only : {false, true}) {
            std::string error = error_of([&] { ds::SQLiteDataStore(path, "chunks", 1, read_only); });
            EXPECT_EQ(error.rfind(path + " is ", 0), 0u) << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        }
        EXPECT_THROW(ds::SQLiteDataStore::index_names(path), qavo::support::ValueError) << c.name;
        EXPECT_EQ(bytes_of(path), before) << c.name;
        EXPECT_EQ(beside(), beside_before) << c.name;
    }
    // What is not a file at all is refused before anything opens it (a FIFO would never answer).
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (bool read_only : {false, true})
        EXPECT_NE(error_of([&] { ds::SQLiteDataStore(dir.file("fifo"), "chunks", 1, read_only); })
                      .find(dir.file("fifo") + " is a FIFO, not a store"),
                  std::string::npos);
    EXPECT_NE(error_of([] { ds::SQLiteDataStore("/dev/null"); }).find("/dev/null is a device, not a store"), std::string::npos);
}

TEST(SQLiteDataStore, MarksNewStoresAndAdoptsStoresOfEarlierVersions) {
    qavo::testing::TempDir dir;
    // A zero-byte file may become a store; its mark reaches the file itself.
    { std::ofstream(dir.file("zero.db")); }
    open(dir.file("zero.db"))->fulltext()->create(chunk("a", "f", 1, "alpha"));
    const std::string mark = std::to_string(ds::sqlite_detail::kApplicationId);
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "application_id"), mark);
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "user_version"), std::to_string(ds::sqlite_detail::kFormatVersion));
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "journal_mode"), "wal");

    // A store of an earlier version: the same tables, no mark, in WAL mode, two indexes.
    std::vector<std::string> legacy{"PRAGMA journal_mode=WAL"};
    for (const char* index : {"chunks", "laws"})
        for (const auto& sql : ds::sqlite_detail::schema_statements(index)) legacy.push_back(sql);
    legacy.push_back(R"(INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES ('old', 'kept text', '{"file_id": "f", "chunk_id": "old", "order": 1.0}', 'f', 'old', 1.0))");
    make_database(dir.file("old.db"), legacy);
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("old.db")), (std::vector<std::string>{"chunks", "laws"}));
    {
        ds::SQLiteDataStore reader(dir.file("old.db"), "chunks", 1, true);
        EXPECT_EQ(reader.search("kept", 5).size(), 1u);
    }
    EXPECT_EQ(pragma_of(dir.file("old.db"), "application_id"), "0");  // reading marks nothing
    {
        auto store = open(dir.file("old.db"));
        store->fulltext()->create(chunk("new", "f", 2, "added text"));
        EXPECT_EQ(store->get_size(std::nullopt), 2);
    }
    EXPECT_EQ(pragma_of(dir.file("old.db"), "application_id"), mark);

    // One table more than a store holds, and it is someone else's file.
    legacy.push_back("CREATE TABLE notes (x)");
    make_database(dir.file("old_plus.db"), legacy);
    EXPECT_NE(error_of([&] { open(dir.file("old_plus.db")); }).find("tables of its own: chunks, chunks_fts"),
              std::string::npos);
}

TEST(SQLiteDataStore, ReadingAMissingStoreCreatesNothingAndAWriteCreatesIt) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("typo.db");
    auto store = open(path);
    store->with_vector({});
    const std::string missing = "no store at " + path;
    EXPECT_EQ(error_of([&] { store->search("x", 5); }), missing);
    EXPECT_EQ(error_of([&] { store->get_size(std::nullopt); }), missing);
    EXPECT_EQ(error_of([&] { store->fulltext()->retrieve(std::nullopt, {}); }), missing);
    EXPECT_EQ(error_of([&] { store->vector()->search_by_vector({1, 0}, 5); }), missing);
    EXPECT_THROW(store->search("x", 5), qavo::support::FileNotFoundError);
    // Nothing to delete or update where there is no store.
    EXPECT_THROW(store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f")), ds::NotFoundError);
    EXPECT_THROW(store->fulltext()->update(Value{{"metadata", Value{{"k", 1}}}}, ds::F::eq("metadata.file_id", "f")),
                 qavo::support::FileNotFoundError);
    store->checkpoint();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A first write that fails, or a first transaction undone, leaves no file behind.
    Chunk bad = chunk("bad", "f", 1, "x");
    bad.metadata["name"] = std::string("\xff\xfe", 2);
    EXPECT_THROW(store->fulltext()->create(std::vector<Chunk>{chunk("ok", "f", 0, "x"), bad}), qavo::support::ValueError);
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        ds::StoreTransactionPtr undone = store->begin_transaction();
        store->fulltext()->create(chunk("u", "f", 1, "undone"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) ADD_FAILURE() << entry.path();

    store->fulltext()->create(chunk("a", "f", 1, "alpha"));
    EXPECT_EQ(store->search("alpha", 5).size(), 1u);
    // Another index of the same file reads as empty until written.
    auto other = std::make_shared<ds::SQLiteDataStore>(path, "other");
    other->with_fulltext({});
    EXPECT_EQ(other->get_size(std::nullopt), 0);
    EXPECT_EQ(other->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"))["deleted"], 0);
    EXPECT_EQ(ds::SQLiteDataStore::index_names(path), (std::vector<std::string>{"chunks"}));

    EXPECT_EQ(error_of([&] { ds::SQLiteDataStore(dir.file("no/such/s.db")); }),
              "the folder " + dir.file("no/such") + " of the store " + dir.file("no/such/s.db") + " does not exist");
}

TEST(SQLiteDataStore, RefusesIndexNamesThatClashWithItsOwnTables) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(chunk("a", "f", 1, "alpha"));
    struct Case {
        std::string name;
        std::string message;  // empty: accepted
    } cases[] = {
        {"chunks_fts_data", "is a name the store gives its own tables"},
        {"Chunks_FTS", "is a name the store gives its own tables"},
        {"sqlite_master", "is a name the store gives its own tables"},
        {"CHUNKS", "clashes with the table 'chunks' that " + path + " holds already (SQLite names ignore case)"},
        {"chunks_order", "clashes with the index 'chunks_order'"},
        {"bad name", "must start with a letter or '_'"},
        {"9lives", "must start with a letter or '_'"},
        {std::string(65, 'a'), "at most 64"},
        {"notes", ""},
        {"chunks", ""},
    };
    for (const auto& c : cases) {
        std::string error = error_of([&] { ds::SQLiteDataStore(path, c.name).begin_transaction()->commit(); });
        if (c.message.empty()) EXPECT_EQ(error, "(no error)") << c.name;
        else EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(ds::SQLiteDataStore::index_names(path), (std::vector<std::string>{"chunks", "notes"}));
}

TEST(SQLiteDataStore, ATransactionStandsWholeOrNotAtAll) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> old_chunks;
    for (int i = 0; i < 5; ++i) old_chunks.push_back(chunk("old" + std::to_string(i), "f", i, "old text"));
    store->fulltext()->create(old_chunks);
    auto reader = open(path);  // another connection, as another process would read
    auto count_f = [&] { return reader->get_size(ds::F::eq("metadata.file_id", "f")); };

    auto replace = [&](bool fail) {
        ds::StoreTransactionPtr t = store->begin_transaction();
        ASSERT_TRUE(t);
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"));
        for (int b = 0; b < 3; ++b) {
            std::vector<Chunk> batch;
            for (int i = 0; i < 4; ++i) batch.push_back(chunk("new" + std::to_string(b * 4 + i), "f", b * 4 + i, "new text"));
            // A second instance of the same store, as an indexer builds when it caches none,
            // writes into the same transaction instead of waiting for it.
            auto second = open(path);
            second->fulltext()->create(batch);
            EXPECT_EQ(count_f(), 5);  // readers see the old chunks until the commit
        }
        if (!fail) t->commit();
    };
    replace(true);
    EXPECT_EQ(count_f(), 5);
    EXPECT_EQ(reader->fulltext()->search("old", 10).size(), 5u);
    replace(false);
    EXPECT_EQ(count_f(), 12);
    EXPECT_TRUE(reader->fulltext()->search("old", 10).empty());

    // A write that fails inside a transaction undoes only itself; the transaction goes on.
    ds::StoreTransactionPtr t = store->begin_transaction();
    Chunk bad = chunk("bad", "g", 1, "x");
    bad.metadata["name"] = std::string("\xff\xfe", 2);
    EXPECT_THROW(store->fulltext()->create(std::vector<Chunk>{chunk("ok", "g", 1, "x"), bad}), qavo::support::ValueError);
    store->fulltext()->create(chunk("ok2", "g", 2, "x"));
    t->commit();
    EXPECT_EQ(ids(reader->fulltext()->retrieve(ds::F::eq("metadata.file_id", "g"), {})), (std::vector<std::string>{"ok2"}));
}

// A write that fails inside a transaction after statements of its rows went in (a write of
// many records goes in statements of up to 4,096 rows) takes them all out again: none of its
// rows stands once the transaction commits, and the transaction's other writes do.
TEST(SQLiteDataStore, AWriteThatFailsInsideATransactionLeavesNoneOfItsRows) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->fulltext()->create(chunk("before", "f", 0, "zbefore text"));
    std::vector<Chunk> many;
    for (int i = 0; i < 5000; ++i) many.push_back(chunk("g" + std::to_string(i), "g", i, "zmany row " + std::to_string(i)));
    many.back().metadata["name"] = std::string("\xff\xfe", 2);  // its statement fails as its rows are made
    ds::StoreTransactionPtr t = store->begin_transaction();
    store->fulltext()->create(chunk("kept", "k", 0, "zkept text"));
    EXPECT_THROW(store->fulltext()->create(many), qavo::support::ValueError);
    store->fulltext()->create(chunk("after", "k", 1, "zafter text"));
    t->commit();
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "g")), 0);
    EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"before", "kept", "after"}));
    EXPECT_TRUE(store->fulltext()->search("zmany", 10).empty());
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'zmany'"), std::vector<std::string>{"0"});
}

TEST(SQLiteDataStore, CheckpointEmptiesTheWriteAheadLog) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 200; ++i) chunks.push_back(chunk("c" + std::to_string(i), "f", i, std::string(500, 'a' + i % 26)));
    store->fulltext()->create(chunks);
    store->fulltext()->create(chunks);  // a second transaction, in the log
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    store->checkpoint();
    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
    EXPECT_EQ(open(path)->get_size(std::nullopt), 200);
}

/// Writes 600 KB into `store` (far below the writer's own folding point, so that only the
/// folding thread moves it into the file) and waits up to 5 s for the file to hold it.
bool folded_by_the_thread(ds::BaseDataStore& store, const std::string& path) {
    const auto before = std::filesystem::file_size(path);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 300; ++i) chunks.push_back(chunk("c" + std::to_string(i), "f", i, std::string(2000, 'a' + i % 26)));
    store.fulltext()->create(chunks);
    bool folded = false;
    for (int i = 0; i < 250 && !folded; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        folded = std::filesystem::file_size(path) > before + 600000;
    }
    return folded;
}

// While writes go on, a thread folds the log into the file without a call to `checkpoint`; it
// leaves alone a file the store has not written to (another program's database, in the same
// mode and with a log of its own, put where the store was to be made).
TEST(SQLiteDataStore, FoldsTheLogOnAThreadOfItsOwnOnlyIntoItsOwnFile) {
    qavo::testing::TempDir dir;
    const std::string foreign = dir.file("other.db");
    {
        auto store = open(foreign);
        auto folding = store->checkpoint_in_background();
        ASSERT_NE(folding, nullptr);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &other), SQLITE_OK);
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0", "CREATE TABLE notes(x)",
                                "INSERT INTO notes VALUES (randomblob(50000))"})
            ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        const std::string db_before = bytes_of(foreign), wal_before = bytes_of(foreign + "-wal");
        EXPECT_THROW(store->fulltext()->create(chunk("a", "f", 1, "text")), std::exception);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(bytes_of(foreign), db_before);
        EXPECT_EQ(bytes_of(foreign + "-wal"), wal_before);
        sqlite3_close(other);
    }

    const std::string path = dir.file("s.db");
    auto store = open(path);
    auto folding = store->checkpoint_in_background();
    store->fulltext()->create(chunk("first", "f", 0, "made in its own transaction"));
    ASSERT_LT(std::filesystem::file_size(path), 500000u);  // the tables, a page each
    EXPECT_TRUE(folded_by_the_thread(*store, path));
    folding.reset();
    EXPECT_EQ(open(path)->get_size(std::nullopt), 301);
}

// A new store goes over to its log after its first commit; a fold thread that looked at the
// file before then (during a long first transaction) still folds the log once it is there.
TEST(SQLiteDataStore, FoldsTheLogOfAStoreItSawBeforeItsFirstCommit) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    auto folding = store->checkpoint_in_background();
    {
        ds::StoreTransactionPtr first = store->begin_transaction();
        store->fulltext()->create(chunk("first", "f", 0, "made in the store's first transaction"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread looks in meanwhile
        first->commit();
    }
    ASSERT_LT(std::filesystem::file_size(path), 500000u);  // the tables, a page each
    EXPECT_TRUE(folded_by_the_thread(*store, path));
}

namespace {

std::vector<std::string> hit_ids(const std::vector<ds::ScoredChunk>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.chunk.id);
    return out;
}

/// What SQLite's checks find wrong in the store at `path` (its pages, then its full-text index
/// against the records), or "" when both pass.
std::string flaws_of(const std::string& path) {
    const std::vector<std::string> pages = rows_of(path, "PRAGMA integrity_check");
    if (pages != std::vector<std::string>{"ok"}) return "integrity_check: " + (pages.empty() ? "?" : pages[0]);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    if (sqlite3_exec(db, "INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        out = std::string("full-text integrity-check: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
}

}  // namespace

// A store of an earlier format is read as it is and left byte for byte as it was; its next
// write upgrades it (the mark says the new format, the article references stand in a table of
// their own, the vectors are packed and the old column or table is gone), and the answers stay
// the same. The first format kept vectors and article metadata in the records; the second kept
// the vectors one per row in a table of their own. A new store gets pages that fit its records.
TEST(SQLiteDataStore, ReadsStoresOfEarlierFormatsAndUpgradesThemOnTheirNextWrite) {
    namespace sd = ds::sqlite_detail;
    // Vectors as little-endian floats: (1, 0, 0), (0, 1, 0), (1, 1, 0).
    const std::map<std::string, std::string> vectors = {
        {"p27", "X'0000803F0000000000000000'"}, {"e27", "X'000000000000803F00000000'"}, {"x", "X'0000803F0000803F00000000'"}};
    const std::string reg = R"("legislation_type": "UU", "regulation_number": "11", "regulation_year": 2008)";
    auto records = [&](bool vectors_in_records) {
        auto v = [&](const std::string& id) { return vectors_in_records && vectors.count(id) ? vectors.at(id) : std::string("NULL"); };
        return R"(INSERT INTO chunks (id, content, metadata, vector, file_id, chunk_id, ord) VALUES
        ('p26', 'Pasal 26 Setiap orang sebagaimana dimaksud dalam Pasal 27 dilarang.', '{"file_id": "reg", "chunk_id": "p26", "order": 1.0, )" + reg + R"(, "article": "26", "section_type": "body"}', NULL, 'reg', 'p26', 1.0),
        ('p27', 'Pasal 27 Setiap orang dilarang mendistribusikan muatan kesusilaan.', '{"file_id": "reg", "chunk_id": "p27", "order": 2.0, )" + reg + R"(, "article": "27", "section_type": "body"}', )" + v("p27") + R"(, 'reg', 'p27', 2.0),
        ('e27', 'Pasal 27 Cukup jelas.', '{"file_id": "reg", "chunk_id": "e27", "order": 3.0, )" + reg + R"(, "article": 27, "section_type": "explanation"}', )" + v("e27") + R"(, 'reg', 'e27', 3.0),
        ('x', 'A pump beside the tank.', '{"file_id": "f", "chunk_id": "x", "order": 1.0}', )" + v("x") + R"(, 'f', 'x', 1.0))";
    };
    for (const int format : {1, 2}) {
        SCOPED_TRACE("format " + std::to_string(format));
        qavo::testing::TempDir dir;
        const std::string path = dir.file("old.db");
        std::vector<std::string> old = store_test::earlier_store_statements(format);
        if (format == 1) {
            old.push_back(records(true));
        } else {
            // The second format's tables as it wrote them: the articles kept by triggers, a vector
            // per row with its norm, and triggers that drop a record's vector.
            for (const auto& sql : store_test::earlier_article_statements()) old.push_back(sql);
            old.push_back("CREATE TABLE chunks_fts_vectors (rid INTEGER PRIMARY KEY, norm REAL NOT NULL, vector BLOB NOT NULL)");
            old.push_back("CREATE TRIGGER chunks_fts_vectors_au AFTER UPDATE OF vector ON chunks BEGIN DELETE FROM chunks_fts_vectors WHERE rid = old.rid; END");
            old.push_back("CREATE TRIGGER chunks_fts_vectors_ad AFTER DELETE ON chunks BEGIN DELETE FROM chunks_fts_vectors WHERE rid = old.rid; END");
            old.push_back(records(false));
            for (const auto& [id, blob] : vectors)
                old.push_back("INSERT INTO chunks_fts_vectors SELECT rid, " + std::string(id == "x" ? "1.4142135623730951" : "1.0") + ", " + blob +
                              " FROM chunks WHERE id = '" + id + "'");
        }
        old.push_back("PRAGMA journal_mode=WAL");
        make_database(path, old);
        const std::string before = bytes_of(path);

        auto answers = [&] {
            auto store = open(path);
            store->with_vector({});
            std::vector<std::vector<std::string>> out;
            out.push_back(hit_ids(store->search("Pasal 27", 5)));
            out.push_back(hit_ids(store->search("UU 11/2008 Pasal 27 kesusilaan", 5)));
            out.push_back(hit_ids(store->search("Pasal 27", 5, nullptr, ds::F::eq("metadata.section_type", "explanation"))));
            out.push_back(hit_ids(store->vector()->search_by_vector({1, 0.1f, 0}, 3)));
            out.push_back(hit_ids(store->vector()->search_by_vector({1, 0, 0}, 3, ds::F::eq("metadata.file_id", "f"))));
            return out;
        };
        const std::vector<std::vector<std::string>> expected = {
            {"p27", "e27", "p26"}, {"p27", "e27"}, {"e27"}, {"p27", "x", "e27"}, {"x"}};
        EXPECT_EQ(answers(), expected);
        EXPECT_EQ(bytes_of(path), before) << "reading changed the store";
        EXPECT_EQ(pragma_of(path, "user_version"), std::to_string(format));

        open(path)->fulltext()->create(chunk("new", "f", 2, "Another pump."));
        EXPECT_EQ(pragma_of(path, "user_version"), std::to_string(sd::kFormatVersion));
        EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks WHERE vector IS NOT NULL"), std::vector<std::string>{"0"});
        EXPECT_EQ(rows_of(path, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'chunks_fts_vectors%'"), std::vector<std::string>{"0"});
        EXPECT_EQ(rows_of(path, "SELECT c.id FROM chunks_fts_vector_slots v JOIN chunks c ON c.rid = v.rid ORDER BY c.id"),
                  (std::vector<std::string>{"e27", "p27", "x"}));
        EXPECT_EQ(rows_of(path, "SELECT c.id, a.article, a.body FROM chunks_fts_articles a JOIN chunks c ON c.rid = a.rid ORDER BY c.id"),
                  (std::vector<std::string>{"e27|27|0", "p26|26|1", "p27|27|1"}));
        EXPECT_EQ(answers(), expected);
        // The upgraded vectors follow later writes as any others do.
        open(path)->fulltext()->delete_records(ds::F::eq(ds::CHUNK_KEYS::ID, "p27"), std::nullopt);
        {
            auto store = open(path);
            store->with_vector({});
            EXPECT_EQ(hit_ids(store->vector()->search_by_vector({1, 0.1f, 0}, 3)), (std::vector<std::string>{"x", "e27"}));
        }
        EXPECT_EQ(pragma_of(path, "page_size"), "4096");  // an existing store keeps its pages
    }

    qavo::testing::TempDir dir;
    open(dir.file("new.db"))->fulltext()->create(chunk("a", "f", 1, "alpha"));
    EXPECT_EQ(pragma_of(dir.file("new.db"), "page_size"), std::to_string(sd::kNewStorePageSize));
}

// Of equal scores a vector search keeps the record written first, whether the vectors stand in
// the records (the first format) or in the table an upgrade packs them into.
TEST(SQLiteDataStore, EqualVectorScoresKeepTheRecordWrittenFirstBeforeAndAfterAnUpgrade) {
    namespace sd = ds::sqlite_detail;
    qavo::testing::TempDir dir;
    const std::string path = dir.file("old.db");
    std::vector<std::string> old{"PRAGMA application_id = " + std::to_string(sd::kApplicationId), "PRAGMA user_version = 1"};
    for (const auto& sql : sd::schema_statements("chunks")) old.push_back(sql);
    // a and b hold one vector (1, 0, 0); c, written last, the question (1, 0.5, 0) itself.
    old.push_back(R"(INSERT INTO chunks (id, content, metadata, vector, file_id, chunk_id, ord) VALUES
        ('a', 'one', '{"file_id": "f", "chunk_id": "a", "order": 1.0}', X'0000803F0000000000000000', 'f', 'a', 1.0),
        ('b', 'two', '{"file_id": "f", "chunk_id": "b", "order": 2.0}', X'0000803F0000000000000000', 'f', 'b', 2.0),
        ('c', 'three', '{"file_id": "f", "chunk_id": "c", "order": 3.0}', X'0000803F0000003F00000000', 'f', 'c', 3.0))");
    make_database(path, old);
    auto nearest = [&] {
        auto store = open(path);
        store->with_vector({});
        return std::vector{hit_ids(store->vector()->search_by_vector({1, 0.5f, 0}, 2)),
                           hit_ids(store->vector()->search_by_vector({1, 0.5f, 0}, 3))};
    };
    const std::vector<std::vector<std::string>> expected = {{"c", "a"}, {"c", "b", "a"}};
    EXPECT_EQ(nearest(), expected);
    open(path)->fulltext()->create(chunk("d", "g", 1, "four"));
    EXPECT_EQ(pragma_of(path, "user_version"), std::to_string(sd::kFormatVersion));
    EXPECT_EQ(nearest(), expected);
}

// The article references and the vectors follow every write: metadata updated (also written in
// parts), records written again (with or without a vector) and deleted.
TEST(SQLiteDataStore, ArticlesAndVectorsFollowUpdatesRewritesAndDeletes) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->with_vector({});
    auto article = [](const std::string& id, const std::string& number, const std::string& text) {
        Chunk c = chunk(id, "reg", 1, text);
        c.metadata["article"] = number;
        c.metadata["section_type"] = "body";
        return c;
    };
    store->vector()->create_from_vector({{article("a", "5", "Pasal 5 alpha"), {1, 0}}, {article("b", "6", "Pasal 6 beta"), {0, 1}}});
    EXPECT_EQ(hit_ids(store->search("Pasal 5", 1)), std::vector<std::string>{"a"});

    store->fulltext()->update(Value::parse(R"({"metadata": {"article": "6A"}})"), ds::F::eq(ds::CHUNK_KEYS::ID, "a"));
    EXPECT_EQ(hit_ids(store->search("Pasal 6a", 1)), std::vector<std::string>{"a"});
    EXPECT_EQ(rows_of(path, "SELECT c.id, a.article FROM chunks_fts_articles a JOIN chunks c ON c.rid = a.rid ORDER BY c.id"),
              (std::vector<std::string>{"a|6A", "b|6"}));

    // Written again without a vector (a full-text write): the record's vector is gone, as the
    // record holds what the last write gave it.
    store->fulltext()->create(article("b", "7", "Pasal 7 beta"));
    EXPECT_EQ(hit_ids(store->vector()->search_by_vector({0, 1}, 5)), std::vector<std::string>{"a"});
    EXPECT_EQ(hit_ids(store->search("Pasal 7", 1)), std::vector<std::string>{"b"});
    store->vector()->create_from_vector({{article("b", "7", "Pasal 7 beta"), {0, 1}}});
    EXPECT_EQ(hit_ids(store->vector()->search_by_vector({0, 1}, 1)), std::vector<std::string>{"b"});

    // Metadata written in parts (a member too large to hold) names its article as well.
    Chunk big = article("c", "8", "Pasal 8 gamma");
    const std::string meta = R"({"file_id": "reg", "chunk_id": "c", "order": 1.0, "article": "8", "section_type": "body", "grid": ")" +
                             std::string(100000, 'x') + "\"}";
    big.metadata["grid"] = nullptr;
    big.metadata_parts = std::make_shared<qavo::platform::qavo_core::TextInParts>();
    auto parts = std::const_pointer_cast<qavo::platform::qavo_core::TextInParts>(big.metadata_parts);
    parts->size = meta.size();
    parts->parts = [meta](const std::function<void(std::string_view)>& write) {
        for (size_t at = 0; at < meta.size(); at += 4096) write(std::string_view(meta).substr(at, 4096));
    };
    store->fulltext()->create(big);
    EXPECT_EQ(rows_of(path, "SELECT a.article, a.body FROM chunks_fts_articles a JOIN chunks c ON c.rid = a.rid WHERE c.id = 'c'"),
              std::vector<std::string>{"8|1"});
    EXPECT_EQ(store->fulltext()->retrieve(ds::F::eq(ds::CHUNK_KEYS::ID, "c"), {})[0].metadata["grid"].get<std::string>().size(), 100000u);
    store->fulltext()->delete_records(ds::F::eq(ds::CHUNK_KEYS::ID, "c"), std::nullopt);

    store->fulltext()->delete_records(ds::F::eq(ds::CHUNK_KEYS::ID, "b"), std::nullopt);
    EXPECT_EQ(hit_ids(store->vector()->search_by_vector({0, 1}, 5)), std::vector<std::string>{"a"});
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_articles"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_vector_slots"), std::vector<std::string>{"1"});
}

// The vectors are packed many to a row, in blocks that grow with the index: a search answers as
// scoring every vector would (several blocks, a filter), skips the vectors of records deleted by
// any program, and writing the same records again fills the slots they left instead of laying
// out new blocks.
TEST(SQLiteDataStore, PackedVectorsAnswerAsEveryVectorScoredAndReuseTheirSlots) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->with_vector({});
    std::mt19937 rng(54);
    std::normal_distribution<float> normal;
    std::map<std::string, std::vector<float>> held;  // id -> vector
    auto write = [&](int first, int count, size_t dim) {
        std::vector<std::pair<Chunk, ds::Vector>> pairs;
        for (int i = first; i < first + count; ++i) {
            ds::Vector v(dim);
            for (auto& x : v) x = normal(rng);
            if (i % 37 == 5) std::fill(v.begin(), v.end(), 0.0f);  // a vector of zeros matches nothing
            const std::string id = "r" + std::to_string(i);
            pairs.emplace_back(chunk(id, "f" + std::to_string(i % 3), i, "text " + id), v);
            held[id] = v;
        }
        store->vector()->create_from_vector(pairs);
    };
    // The best `limit` by cosine, scored one by one (of equal scores, the record written first).
    auto expected = [&](const std::vector<float>& q, size_t limit, const std::string& file) {
        std::vector<std::pair<double, std::string>> all;
        for (const auto& [id, v] : held) {
            const int i = std::stoi(id.substr(1));
            if (v.size() != q.size() || (!file.empty() && "f" + std::to_string(i % 3) != file)) continue;
            double dot = 0, nv = 0, nq = 0;
            for (size_t k = 0; k < q.size(); ++k) dot += double(v[k]) * q[k], nv += double(v[k]) * v[k], nq += double(q[k]) * q[k];
            if (nv > 0) all.emplace_back(dot / std::sqrt(nv * nq), id);
        }
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::string> out;
        for (size_t k = 0; k < all.size() && k < limit; ++k) out.push_back(all[k].second);
        return out;
    };
    auto check = [&](const std::string& what) {
        for (size_t dim : {8u}) {
            for (int round = 0; round < 4; ++round) {
                std::vector<float> q(dim);
                for (auto& x : q) x = normal(rng);
                SCOPED_TRACE(what + ", " + std::to_string(dim) + " dimensions, question " + std::to_string(round));
                EXPECT_EQ(hit_ids(store->vector()->search_by_vector(q, 7)), expected(q, 7, ""));
                EXPECT_EQ(hit_ids(store->vector()->search_by_vector(q, 5, ds::F::eq("metadata.file_id", "f1"))), expected(q, 5, "f1"));
            }
        }
    };
    write(0, 300, 8);
    write(300, 40, 8);
    const auto blocks = rows_of(path, "SELECT count(*) FROM chunks_fts_vector_blocks");
    ASSERT_GT(std::stoi(blocks[0]), 3);
    check("written");

    // Deleted by another program: the triggers free the slots, whose bytes stay until reused.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM chunks WHERE ord % 4 = 1", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    for (auto it = held.begin(); it != held.end();) it = std::stoi(it->first.substr(1)) % 4 == 1 ? held.erase(it) : std::next(it);
    check("a quarter deleted");

    // Written again, as an ingest writes a file again: no new block.
    write(0, 300, 8);
    write(300, 40, 8);
    check("written again");
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_vector_blocks"), blocks);
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_vector_slots"), std::vector<std::string>{"340"});
}

// A vector search reads the store through SQLite's reads, not a memory map: when another program
// cuts the file short while searches run, they fail or answer, and the process goes on (a page
// read through a map past the file's new end would end it with SIGBUS). The searching process
// tells the file's cut when it has searched the whole file once, and ends well only when a
// later search failed naming the store as damaged, having met no other error.
TEST(SQLiteDataStore, VectorSearchesOfAFileCutShortFailWithoutEndingTheProcess) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        auto store = open(path);
        store->with_vector({});
        std::mt19937 rng(54);
        std::normal_distribution<float> normal;
        std::vector<std::pair<Chunk, ds::Vector>> pairs;
        for (int i = 0; i < 6000; ++i) {
            ds::Vector v(256);
            for (auto& x : v) x = normal(rng);
            pairs.emplace_back(chunk("r" + std::to_string(i), "f", i, "text"), v);
        }
        store->vector()->create_from_vector(pairs);
        store->checkpoint();
    }
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 6000u * 1024);
    int searched[2];
    ASSERT_EQ(::pipe(searched), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(searched[0]);
        bool told = false;
        for (int round = 0; round < 3000; ++round) {
            try {
                auto store = open(path);
                store->with_vector({});
                for (int again = 0; again < 10; ++again) {
                    if (store->vector()->search_by_vector(ds::Vector(256, 0.5f), 3).size() != 3) ::_exit(4);
                    if (!told) told = ::write(searched[1], "s", 1) == 1;
                }
            } catch (const ds::StoreDamagedError& e) {
                const bool named = std::string(e.what()).rfind(path + " is damaged (", 0) == 0;
                if (!named) std::fprintf(stderr, "searching: %s\n", e.what());
                ::_exit(told && named ? 0 : 2);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "searching: %s\n", e.what());
                ::_exit(2);
            }
        }
        ::_exit(3);
    }
    ::close(searched[1]);
    char sign = 0;
    ASSERT_EQ(::read(searched[0], &sign, 1), 1) << "the searching process never answered a search";
    ::close(searched[0]);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size / 3)), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "the searching process ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << WEXITSTATUS(status) << " (2: another failure, 3: no search met the cut, 4: a short answer)";
}

// Writing the same files again and again (each file's records deleted and written anew in one
// transaction, as an ingest does) reuses the space the old records took: the store stays
// within a tenth of its first size.
TEST(SQLiteDataStore, KeepsItsSizeWhenTheSameFilesAreWrittenAgain) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::mt19937 rng(54);
    const std::vector<std::string> words = {"river", "water", "pump", "tank", "gauge", "valve", "drain", "filter",
                                            "kestrel", "osprey", "heron", "layanan", "wajib", "setiap", "orang"};
    auto file_records = [&](int file) {
        std::vector<Chunk> out;
        for (int i = 0; i < 50; ++i) {
            std::string text;
            for (int w = 0; w < 150; ++w) text += words[rng() % words.size()] + std::to_string(rng() % 500) + " ";
            out.push_back(chunk("f" + std::to_string(file) + "_" + std::to_string(i), "f" + std::to_string(file), i, text));
        }
        return out;
    };
    auto write_all = [&] {
        for (int file = 0; file < 20; ++file) {
            auto tx = store->begin_transaction();
            store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f" + std::to_string(file)), std::nullopt);
            store->fulltext()->create(file_records(file));
            tx->commit();
        }
        store->checkpoint();
        return std::filesystem::file_size(path);
    };
    const auto first = write_all();
    for (int round = 0; round < 6; ++round) {
        const auto size = write_all();
        EXPECT_LE(size, first + first / 10) << "round " << round << ": " << size << " bytes, first " << first;
    }
    EXPECT_EQ(store->get_size(std::nullopt), 1000);
}

// A file written again in one transaction (its records deleted, then written, as an ingest
// does): the records it writes again keep their rows, and their postings where their text is
// the same; the others go. A read in between sees the store after the delete, and a transaction
// undone, or one undone inside another, leaves what it deleted.
TEST(SQLiteDataStore, AFileWrittenAgainKeepsTheRowsOfTheRecordsItWritesAgain) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    const auto file_f = ds::F::eq("metadata.file_id", "f");
    store->fulltext()->create(std::vector<Chunk>{chunk("a0", "f", 0, "alpha kestrel"), chunk("a1", "f", 1, "alpha osprey"),
                                                 chunk("a2", "f", 2, "alpha heron"), chunk("g0", "g", 0, "other words")});
    const auto rows_before = rows_of(path, "SELECT id, rid FROM chunks ORDER BY rid");
    {
        auto tx = store->begin_transaction();
        EXPECT_EQ(store->fulltext()->delete_records(file_f, std::nullopt)["deleted"], 3);
        EXPECT_EQ(store->fulltext()->delete_records(file_f, std::nullopt)["deleted"], 0);
        store->fulltext()->create(std::vector<Chunk>{chunk("a0", "f", 0, "alpha kestrel"), chunk("a1", "f", 1, "alpha falcon"),
                                                     chunk("a3", "f", 3, "alpha wren")});
        tx->commit();
    }
    const auto rows_after = rows_of(path, "SELECT id, rid FROM chunks ORDER BY rid");
    ASSERT_EQ(rows_after.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(rows_after.begin(), rows_after.begin() + 2),
              std::vector<std::string>(rows_before.begin(), rows_before.begin() + 2));  // a0, a1 where they stood
    EXPECT_EQ(ids(store->fulltext()->retrieve(file_f, {})), (std::vector<std::string>{"a0", "a1", "a3"}));
    for (const auto& [word, found] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"kestrel", {"a0"}}, {"falcon", {"a1"}}, {"wren", {"a3"}}, {"osprey", {}}, {"heron", {}}})
        EXPECT_EQ(hit_ids(store->fulltext()->search(word, 5)), found) << word;
    EXPECT_EQ(flaws_of(path), "");

    const auto rows_kept = rows_of(path, "SELECT id, rid, content FROM chunks ORDER BY rid");
    {
        auto tx = store->begin_transaction();
        store->fulltext()->delete_records(file_f, std::nullopt);
        EXPECT_EQ(store->get_size(file_f), 0);
        EXPECT_TRUE(store->fulltext()->search("kestrel", 5).empty());
        store->fulltext()->create(chunk("a0", "f", 0, "alpha kestrel"));
        // not committed: undone
    }
    EXPECT_EQ(rows_of(path, "SELECT id, rid, content FROM chunks ORDER BY rid"), rows_kept);
    {
        auto tx = store->begin_transaction();
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "g"), std::nullopt);
        {
            auto inner = store->begin_transaction();
            store->fulltext()->delete_records(file_f, std::nullopt);
            // not committed: only the inner delete is undone
        }
        tx->commit();
    }
    EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"a0", "a1", "a3"}));
    EXPECT_EQ(flaws_of(path), "");
}

namespace {

/// The number of levels the segments of the full-text index on `db` stand on: the first number
/// of its structure record, after a cookie of 4 bytes.
int64_t index_levels(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT block FROM chunks_fts_data WHERE id = 10", -1, &s, nullptr);
    int64_t levels = -1;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) > 4) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)) + 4;
        levels = 0;
        for (int i = 0; i < 9; ++i) {
            levels = (levels << 7) | (p[i] & 0x7f);
            if (!(p[i] & 0x80)) break;
        }
    }
    sqlite3_finalize(s);
    return levels;
}

/// The number of segments of the full-text index on the store at `path`: the second number of
/// its structure record.
int64_t index_segments(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT block FROM chunks_fts_data WHERE id = 10", -1, &s, nullptr);
    int64_t numbers[2] = {-1, -1};
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 0) > 4) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0)) + 4;
        for (int64_t& n : numbers) {
            n = 0;
            do n = (n << 7) | (*p & 0x7f);
            while (*p++ & 0x80);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return numbers[1];
}

/// `n` words of made-up text from `rng`.
std::string prose(std::mt19937& rng, int n) {
    static const std::vector<std::string> words = {"river", "water", "pump", "tank", "gauge", "valve", "drain", "filter",
                                                   "kestrel", "osprey", "heron", "layanan", "wajib", "setiap", "orang"};
    std::string text;
    for (int w = 0; w < n; ++w) text += words[rng() % words.size()] + std::to_string(rng() % 300) + " ";
    return text;
}

}  // namespace

// A few records written anew after a first write of many segments leave the segments as they
// are (merging them whole would rewrite every posting for the sake of a few old ones); once the
// records whose old postings the index holds come to a quarter of those it holds, the write that
// brings them there merges the index whole.
TEST(SQLiteDataStore, MergesTheIndexWholeOnceAQuarterOfItsRecordsAreStale) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::mt19937 rng(12);
    std::vector<Chunk> records;
    for (int i = 0; i < 400; ++i) records.push_back(chunk("r" + std::to_string(i), "f" + std::to_string(i / 50), i, prose(rng, 40)));
    for (size_t first = 0; first < records.size(); first += 50)
        store->fulltext()->create(std::vector<Chunk>(records.begin() + first, records.begin() + first + 50));
    const int64_t written = index_segments(path);
    ASSERT_GT(written, 4);
    auto write_anew = [&](int from, int to) {
        std::vector<Chunk> anew;
        for (int i = from; i < to; ++i) {
            records[i].content = prose(rng, 40);
            anew.push_back(records[i]);
        }
        store->fulltext()->create(anew);
    };
    write_anew(0, 20);
    EXPECT_GT(index_segments(path), written) << "a few records written anew merged the index whole";
    write_anew(20, 99);
    EXPECT_GT(index_segments(path), 1);
    write_anew(99, 100);  // the hundredth: a quarter
    EXPECT_EQ(index_segments(path), 1);
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(hit_ids(store->fulltext()->search(records[5].content, 1)), std::vector<std::string>{"r5"});
}

// One file written again and again, its text changing each time, beside a larger one (as
// ingests after edits write it): every write is taken, and the store stays whole. SQLite 3.40's
// full-text index breaks once its segments stand on more than 2,000 levels, and merging every
// segment into one after each write, as the store did, added two levels a write.
TEST(SQLiteDataStore, TakesEveryWriteOfAFileWrittenAgainAThousandTimes) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::mt19937 rng(68);
    std::vector<Chunk> big;
    for (int i = 0; i < 60; ++i) big.push_back(chunk("big" + std::to_string(i), "big", i, prose(rng, 80)));
    store->fulltext()->create(big);
    const auto note = ds::F::eq("metadata.file_id", "note");
    for (int write = 0; write < 1100; ++write) {
        const Chunk text = chunk("note", "note", 0, "note" + std::to_string(write) + " " + prose(rng, 20));
        ASSERT_NO_THROW({
            auto tx = store->begin_transaction();
            store->fulltext()->delete_records(note, std::nullopt);
            store->fulltext()->create(text);
            tx->commit();
        }) << "write " << write;
    }
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(hit_ids(store->fulltext()->search("note1099", 5)), std::vector<std::string>{"note"});
    EXPECT_TRUE(store->fulltext()->search("note1098", 5).empty());
    EXPECT_EQ(store->get_size(std::nullopt), 61);
}

// A store whose full-text index an earlier version left standing on as many levels as SQLite
// 3.40 reads (its upkeep merged every segment into one after each write) takes writes again,
// and stays whole: the index is built anew before a write could add a level.
TEST(SQLiteDataStore, TakesWritesIntoAnIndexLeftOnTheMostLevelsSQLiteReads) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    std::mt19937 rng(40);
    std::vector<Chunk> records, others;
    for (int i = 0; i < 5; ++i) records.push_back(chunk("r" + std::to_string(i), "f", i, prose(rng, 60)));
    for (int i = 0; i < 200; ++i) others.push_back(chunk("o" + std::to_string(i), "g", i, prose(rng, 80)));
    open(path)->fulltext()->create(records);
    open(path)->fulltext()->create(others);
    {
        // The earlier upkeep, as its statements left the index: a record written with new text,
        // then every segment merged into one.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; index_levels(db) + 2 <= 2000 && i < 5000; ++i) {
            const std::string sql = "UPDATE chunks SET content = content || ' more' WHERE id = 'r" + std::to_string(i % 5) +
                                    "'; INSERT INTO chunks_fts(chunks_fts, rank) VALUES('merge', -100000)";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
        EXPECT_GE(index_levels(db), 1999);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(flaws_of(path), "");
    auto store = open(path);
    for (int round = 0; round < 3; ++round) {
        for (auto& r : records) r.content = "round" + std::to_string(round) + " " + prose(rng, 60);
        ASSERT_NO_THROW({
            auto tx = store->begin_transaction();
            store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), std::nullopt);
            store->fulltext()->create(records);
            tx->commit();
        }) << "round " << round;
    }
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(store->fulltext()->search("round2", 100).size(), 5u);
    EXPECT_TRUE(store->fulltext()->search("round1", 100).empty());
    EXPECT_EQ(store->get_size(std::nullopt), 205);
}

namespace {

/// A store at `path` of ten records (file "f") whose full-text index the test has brought to
/// stand on exactly `levels` levels: by SQLite's own merges of every segment (each adds two),
/// then, for one level more, by an empty level put on top in the index's structure record (its
/// number of levels, the varint after a cookie of 4 bytes, one more, and the empty level's
/// merge state and segment count, two zeros, after the others).
void store_on_levels(const std::string& path, int64_t levels) {
    std::filesystem::remove(path);
    std::mt19937 rng(7);
    std::vector<Chunk> records;
    for (int i = 0; i < 10; ++i) records.push_back(chunk("r" + std::to_string(i), "f", i, prose(rng, 60)));
    open(path)->fulltext()->create(records);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; index_levels(db) + 2 <= levels; ++i) {
        const std::string sql = "UPDATE chunks SET content = content || ' more' WHERE id = 'r" + std::to_string(i % 10) +
                                "'; INSERT INTO chunks_fts(chunks_fts, rank) VALUES('merge', -100000)";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    if (index_levels(db) + 1 == levels) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT block FROM chunks_fts_data WHERE id = 10", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        std::string block(static_cast<const char*>(sqlite3_column_blob(s, 0)), static_cast<size_t>(sqlite3_column_bytes(s, 0)));
        sqlite3_finalize(s);
        ASSERT_LT(static_cast<unsigned char>(block[4]), 127);  // a varint of one byte stays one
        block[4] = static_cast<char>(block[4] + 1);
        block += std::string(2, '\0');
        sqlite3_prepare_v2(db, "UPDATE chunks_fts_data SET block = ? WHERE id = 10", -1, &s, nullptr);
        sqlite3_bind_blob(s, 1, block.data(), static_cast<int>(block.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    EXPECT_EQ(index_levels(db), levels);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT; INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

int64_t index_levels(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const int64_t levels = index_levels(db);
    sqlite3_close(db);
    return levels;
}

}  // namespace

// The store keeps its full-text index on at most 64 levels. A plain write of new records (which
// merges nothing) into an index on more levels builds it anew first, and leaves one on 64 as it
// is; a write that takes records out of an index one level below the cap, and so merges it,
// builds it anew rather than add the two levels a merge of every segment adds. The levels are
// read by the test's own reading of the index's structure record.
TEST(SQLiteDataStore, KeepsTheFullTextIndexWithinItsLevelsByPlainWritesAndByMerges) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    std::mt19937 rng(11);
    for (const int64_t levels : {int64_t{64}, int64_t{65}}) {
        SCOPED_TRACE(std::to_string(levels) + " levels, then new records written");
        store_on_levels(path, levels);
        ASSERT_EQ(index_levels(path), levels);
        std::vector<Chunk> fresh;
        for (int i = 0; i < 5; ++i) fresh.push_back(chunk("n" + std::to_string(i), "n", i, "zfresh " + prose(rng, 30)));
        open(path)->fulltext()->create(fresh);
        if (levels == 64) EXPECT_EQ(index_levels(path), 64);
        else EXPECT_LE(index_levels(path), 4);
        EXPECT_EQ(flaws_of(path), "");
        EXPECT_EQ(open(path)->fulltext()->search("zfresh", 10).size(), 5u);
    }
    {
        SCOPED_TRACE("63 levels, then every record written with new text");
        store_on_levels(path, 63);
        std::vector<Chunk> changed = open(path)->fulltext()->retrieve(std::nullopt, {});
        for (Chunk& c : changed) c.content = "zchanged " + prose(rng, 60);
        open(path)->fulltext()->create(changed);
        EXPECT_LE(index_levels(path), 4);
        EXPECT_EQ(flaws_of(path), "");
        EXPECT_EQ(open(path)->fulltext()->search("zchanged", 100).size(), changed.size());
    }
}

// A small write that takes a record out of a large index merges nothing: the segments beside the
// largest are far from a quarter of it, so the write reads a few pages, not the whole index.
TEST(SQLiteDataStore, ASmallEditOfALargeStoreReadsAFewPagesNotTheWholeIndex) {
    if (store_test::bytes_read() < 0) GTEST_SKIP() << "no count of bytes read on this system";
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    std::mt19937 rng(5);
    std::vector<Chunk> records;
    for (int i = 0; i < 3000; ++i) records.push_back(chunk("r" + std::to_string(i), "f" + std::to_string(i / 10), i % 10, prose(rng, 120)));
    open(path)->fulltext()->create(records);
    const long long page = std::stoll(pragma_of(path, "page_size"));
    const long long index = std::stoll(rows_of(path, "SELECT sum(length(block)) FROM chunks_fts_data")[0]);
    ASSERT_GT(index, 64 * page);
    auto cost_of = [&](const Chunk& record) {
        auto store = open(path);
        ds::SQLiteDataStore(path).check_before_writing();
        const long long before = store_test::bytes_read();
        store->fulltext()->create(record);
        return store_test::bytes_read() - before;
    };
    const long long added = cost_of(chunk("new", "new", 0, "zadded " + prose(rng, 120)));
    const long long edited = cost_of(chunk("r17", "f1", 7, "zedited " + prose(rng, 120)));
    EXPECT_LT(edited, added + 16 * page) << "an index of " << index / page << " pages";
    EXPECT_EQ(open(path)->fulltext()->search("zedited", 5).size(), 1u);
}

// A store the previous version wrote (its trigger rewrote the postings of every record written
// again) takes this version's by its next write: a file written again unchanged then leaves the
// full-text index as it was, byte for byte.
TEST(SQLiteDataStore, AStoreOfThePreviousVersionLeavesThePostingsOfUnchangedRecordsAlone) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    const std::vector<Chunk> records = {chunk("a", "f", 0, "alpha kestrel"), chunk("b", "f", 1, "beta osprey")};
    open(path)->fulltext()->create(records);
    std::vector<std::string> previous = {"DROP TRIGGER chunks_au"};
    for (const auto& sql : ds::sqlite_detail::schema_statements("chunks"))
        if (sql.find("\"chunks_au\"") != std::string::npos) previous.push_back(sql);
    ASSERT_EQ(previous.size(), 2u);
    make_database(path, previous);
    const auto index = rows_of(path, "SELECT id, hex(block) FROM chunks_fts_data ORDER BY id");
    for (int round = 0; round < 2; ++round) {
        auto store = open(path);
        auto tx = store->begin_transaction();
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), std::nullopt);
        store->fulltext()->create(records);
        tx->commit();
    }
    EXPECT_EQ(rows_of(path, "SELECT id, hex(block) FROM chunks_fts_data ORDER BY id"), index);
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(hit_ids(open(path)->fulltext()->search("osprey", 5)), std::vector<std::string>{"b"});
}
