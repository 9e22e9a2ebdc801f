// The SQLite store's schema: stores of earlier formats read and upgraded, and the tables that
// follow every write of the records (article references, vectors).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/qavo_datastore/sqlite/article_index.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using ds::Chunk;

using namespace store_test;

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
        open(dir.file("fresh.db"))->fulltext()->create(chunk("a", "f", 1, "alpha"));
        EXPECT_EQ(article_indexes(path), article_indexes(dir.file("fresh.db"))) << "the article indexes of this version";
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

namespace {

/// Records of three regulations naming articles: their own text and its elucidation, an article
/// amended through another regulation (its "target_article"), a record naming the same article
/// as both, a regulation whose number is kept with its year, and one type written in lower case.
std::vector<Chunk> article_records() {
    auto rec = [](const std::string& id, const std::string& file, const std::string& text, const std::string& meta) {
        Chunk c = chunk(id, file, 1, text);
        const Value fields = Value::parse(meta);
        for (auto it = fields.begin(); it != fields.end(); ++it) c.metadata[it.key()] = *it;
        return c;
    };
    const std::string ite = R"("legislation_type": "UU", "regulation_number": 11, "regulation_year": 2008)";
    const std::string amend = R"("legislation_type": "uu", "regulation_number": "19", "regulation_year": 2016)";
    const std::string pp = R"("legislation_type": "PP", "regulation_number": "71/2019", "regulation_year": 2019)";
    return {
        rec("a5", "ite", "Pasal 5 Informasi elektronik merupakan alat bukti hukum yang sah.", "{" + ite + R"(, "article": "5", "section_type": "body"})"),
        rec("a5e", "ite", "Pasal 5 Cukup jelas.", "{" + ite + R"(, "article": 5, "section_type": "explanation"})"),
        rec("a6", "ite", "Pasal 6 Informasi sebagaimana dimaksud dalam Pasal 5 dianggap sah.", "{" + ite + R"(, "article": "6", "section_type": "body"})"),
        rec("b1", "amend", "Ketentuan Pasal 5 diubah sehingga berbunyi informasi elektronik yang sah.",
            "{" + amend + R"(, "article": "I", "target_article": "5", "section_type": "body"})"),
        rec("b5", "amend", "Pasal 5 Informasi elektronik tetap berlaku.", "{" + amend + R"(, "article": "5", "target_article": "5", "section_type": "body"})"),
        rec("c5", "pp", "Pasal 5 Penyelenggara sistem elektronik wajib andal.", "{" + pp + R"(, "article": "5", "section_type": "body"})"),
        rec("c5e", "pp", "Pasal 5 Yang dimaksud sistem elektronik andal.", "{" + pp + R"(, "article": "5", "section_type": "explanation"})"),
        rec("x", "other", "Informasi elektronik tanpa pasal.", "{}"),
    };
}

/// The answers of the store at `path` (opened `read_only`) to questions naming an article, with
/// its regulation and without, through its own text or an amending one, and with filters.
std::vector<std::vector<std::string>> article_answers(const std::string& path, bool read_only) {
    auto store = std::make_shared<ds::SQLiteDataStore>(path, "chunks", 30.0, read_only);
    store->with_fulltext({});
    std::vector<std::vector<std::string>> out;
    for (const char* question : {"UU 11/2008 Pasal 5", "Pasal 5", "Pasal 5 informasi", "PP 71/2019 Pasal 5 sistem",
                                 "UU 19/2016 Pasal 5", "Pasal 6"})
        out.push_back(hit_ids(store->search(question, 10)));
    out.push_back(hit_ids(store->search("Pasal 5", 10, nullptr, ds::F::eq("metadata.section_type", "explanation"))));
    out.push_back(hit_ids(store->search("UU 11/2008 Pasal 5", 10, nullptr, ds::F::eq("metadata.file_id", "ite"))));
    return out;
}

}  // namespace

// A store the previous version wrote (its article table read through an index of the article,
// and one of the article and its regulation's year, each fetching every row from the table) is
// read as it is, opened for reading only, and left as it was; its next write drops those indexes
// for the one a look-up reads alone, and every answer naming an article stays the same.
TEST(SQLiteDataStore, AStoreOfThePreviousVersionAnswersArticlesAlikeBeforeAndAfterItsIndexesAreMadeAnew) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db"), fresh = dir.file("fresh.db");
    open(fresh)->fulltext()->create(article_records());
    const std::vector<std::vector<std::string>> expected = {
        {"a5", "a5e", "b5", "a6", "c5", "c5e", "b1", "x"},
        {"b5", "c5", "a5", "b1", "a5e", "c5e", "a6", "x"},
        {"b5", "a5", "b1", "c5", "a5e", "c5e", "x", "a6"},
        {"c5", "c5e"},
        {"b5", "b1", "a5e", "a6", "c5", "c5e", "a5", "x"},
        {"a6", "a5e", "x", "b5", "c5", "c5e", "a5", "b1"},
        {"a5e", "c5e"},
        {"a5", "a5e", "a6"},
    };
    ASSERT_EQ(article_answers(fresh, false), expected);

    open(path)->fulltext()->create(article_records());
    make_database(path, earlier_article_indexes(4));
    const std::vector<std::string> previous = article_indexes(path);
    ASSERT_EQ(previous.size(), 3u);
    const std::string before = bytes_of(path);
    EXPECT_EQ(article_answers(path, true), expected) << "opened for reading only";
    EXPECT_EQ(article_answers(path, false), expected) << "read as it is";
    EXPECT_EQ(bytes_of(path), before) << "reading changed the store";
    EXPECT_EQ(article_indexes(path), previous);

    open(path)->fulltext()->create(chunk("late", "other", 2, "Sebuah catatan."));
    EXPECT_EQ(article_indexes(path), article_indexes(fresh));
    EXPECT_EQ(rows_of(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(article_answers(path, false), expected);
    // The next write finds the indexes as they stand and makes none of them anew.
    const std::string schema = pragma_of(path, "schema_version");
    open(path)->fulltext()->delete_records(ds::F::eq(ds::CHUNK_KEYS::ID, "late"), std::nullopt);
    EXPECT_EQ(pragma_of(path, "schema_version"), schema);
    // A store of this version written by the previous one gets back the index it made; this
    // version's next write drops it again.
    make_database(path, {earlier_article_indexes(4).back()});
    open(path)->fulltext()->create(chunk("late", "other", 2, "Sebuah catatan."));
    EXPECT_EQ(article_indexes(path), article_indexes(fresh));
    EXPECT_EQ(article_answers(path, false), expected);
}

// An article's rows are read from the article index alone, with or without the regulation and
// with a filter over the records; a question naming the regulation seeks its year and type.
TEST(SQLiteDataStore, AnArticlesRowsAreReadFromItsIndexAlone) {
    namespace sd = ds::sqlite_detail;
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(article_records());
    for (const bool with_regulation : {false, true}) {
        for (const std::string filter : {"", " AND file_id = 'ite'", " AND json_extract(metadata, '$.section_type') = 'body'"}) {
            SCOPED_TRACE((with_regulation ? "with the regulation" : "the article alone") + filter);
            const auto plan = rows_of(path, "EXPLAIN QUERY PLAN " + sd::article_rows_sql("chunks", with_regulation, filter));
            ASSERT_FALSE(plan.empty());
            const std::string seek = with_regulation ? "(article=? AND regulation_year=? AND legislation_type=?)" : "(article=?)";
            bool read = false;
            for (const auto& step : plan) {
                if (step.find("SEARCH a ") == std::string::npos && step.find("SCAN a") == std::string::npos) continue;
                read = true;
                EXPECT_NE(step.find("SEARCH a USING COVERING INDEX chunks_fts_articles_article " + seek), std::string::npos) << step;
            }
            EXPECT_TRUE(read);
        }
    }
}
