// The full-text indexer: store cache, batched writes and retries, reads, updates, deletes,
// and round trips through the SQLite store.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <set>
#include <thread>

#include "../fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::chunk_element;
using qavo::testing::chunk_elements;
using qavo_vodoziv::indexer::DataStoreMap;
using qavo_vodoziv::indexer::fulltext::FulltextDBIndexer;

namespace {

// The defaults match FakeFixture: engine "fake" and a config whose "name" satisfies the fake
// class's required parameter.
Kwargs store_kw(const Value& config = Value{{"name", "i"}}, const std::string& engine = "fake") {
    Kwargs kw;
    kw.set("db_engine", engine);
    kw.set("db_config", config);
    return kw;
}

// state is declared before indexer, so it is built first and the store class the indexer holds
// captures a live state.
struct FakeFixture {
    std::shared_ptr<qavo::testing::FakeStoreState> state = std::make_shared<qavo::testing::FakeStoreState>();
    FulltextDBIndexer indexer{DataStoreMap{{"fake", qavo::testing::fake_store_class(state)}}};
};

// Keeps only this indexer's records at the given level, in the order they were logged.
std::vector<std::string> messages(const CapturingSink& sink, LogLevel level) {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
        if (r.logger == "FulltextDBIndexer" && r.level == level) out.push_back(r.message);
    return out;
}

using qavo::testing::error_of;

// dir comes first because kw reads its path; destruction runs in reverse, so the indexer and its
// cached stores go before the temporary directory.
struct SQLiteFixture {
    qavo::testing::TempDir dir;
    FulltextDBIndexer indexer{DataStoreMap{{"sqlite", ds::SQLiteDataStore::data_store_class()}}};
    Kwargs kw = store_kw(Value{{"db_path", dir.file("index.db")}}, "sqlite");
};

}  // namespace

// The default indexer knows four engines; each case lacks one setting and expects its exact
// message, engine names being matched case by case.
TEST(FulltextDBIndexer, ChecksStoreSettingsInOrder) {
    FulltextDBIndexer defaults;
    EXPECT_EQ(defaults.data_store_map().size(), 4u);
    EXPECT_TRUE(defaults.data_store_map().count("chroma") && defaults.data_store_map().count("elasticsearch") &&
                defaults.data_store_map().count("opensearch") && defaults.data_store_map().count("sqlite"));
    struct Case {
        Kwargs kw;
        std::string error;
    } cases[] = {
        // The contract's message, then the engines the indexer knows and the nearest of them.
        {store_kw(Value{{"collection_name", "c"}}, "Chroma"),
         "Unsupported fulltext db engine: Chroma (the engines it knows: 'chroma', 'elasticsearch', 'opensearch', "
         "'sqlite'; did you mean 'chroma'?)"},
        {store_kw(Value{{"a", 1}}, ""), "db_engine is required"},
        {store_kw(Value::object(), "chroma"), "db_config is required"},
    };
    for (auto& c : cases) EXPECT_EQ(error_of([&] { defaults.get_chunk("c", "f", c.kw); }), c.error);
    Kwargs no_config;
    no_config.set("db_engine", "chroma");
    // A db_config that is absent throws KeyError, whereas an empty object gets the "db_config is
    // required" message above.
    EXPECT_THROW(defaults.get_chunk("c", "f", no_config), qavo::support::KeyError);
    FakeFixture f;
    // An indexer built with only "fake" lists just that engine, and no "did you mean" is added
    // here.
    EXPECT_EQ(error_of([&] { f.indexer.get_chunk("c", "f", store_kw(Value{{"collection_name", "c"}}, "chroma")); }),
              "Unsupported fulltext db engine: chroma (the engines it knows: 'fake')");
}

// The first two configs differ only in key order and share one store; a changed option value
// builds a second one.
TEST(FulltextDBIndexer, CachesStoresPerSettingsWithLeastRecentlyUsedEviction) {
    FakeFixture f;
    f.indexer.get_chunk("c", "f", store_kw(Value::parse(R"({"name": "i", "options": {"a": 1, "b": 2}})")));
    f.indexer.get_chunk("c", "f", store_kw(Value::parse(R"({"options": {"b": 2, "a": 1}, "name": "i"})")));
    EXPECT_EQ(f.state->constructed, 1);
    f.indexer.get_chunk("c", "f", store_kw(Value::parse(R"({"name": "i", "options": {"a": 1, "b": 3}})")));
    EXPECT_EQ(f.state->constructed, 2);

    // Capacity 1 with A, B, A: B evicts A and A evicts B, giving 3 built and 2 closed; capacity 2
    // keeps both, giving 2 built and 0 closed.
    for (long long capacity : {1LL, 2LL}) {
        auto state = std::make_shared<qavo::testing::FakeStoreState>();
        FulltextDBIndexer small(DataStoreMap{{"fake", qavo::testing::fake_store_class(state)}}, capacity);
        for (const char* name : {"A", "B", "A"}) small.get_chunk("c", "f", store_kw(Value{{"name", name}}));
        EXPECT_EQ(state->constructed, capacity == 1 ? 3 : 2);
        EXPECT_EQ(state->closed, capacity == 1 ? 2 : 0);  // an evicted store is closed, not leaked
    }

    // A failed creation is not cached: the next call tries again.
    std::string error = error_of([&] { f.indexer.get_chunk("c", "f", store_kw(Value{{"options", 1}})); });
    // A config without "name" fails the fake class's constructor signature.
    EXPECT_EQ(error, "Missing required parameters: {'name'}. Required parameters: {'name'}, Provided: {'options'}");
    // The same message comes back on the next call instead of a cached result.
    EXPECT_EQ(error_of([&] { f.indexer.get_chunk("c", "f", store_kw(Value{{"options", 1}})); }), error);
}

TEST(FulltextDBIndexer, WritesFileChunksInBatchesAfterCleaningUp) {
    FakeFixture f;
    // Three chunks of "f" are stored first so the next call has stale chunks to remove.
    f.indexer.index_file_chunks(chunk_elements("f", 3), "f", store_kw());  // stale chunks
    f.state->create_sizes.clear();
    CapturingSink sink;
    Kwargs kw = store_kw();
    Value answer = f.indexer.index_file_chunks(chunk_elements("f", 250), "f", kw);
    EXPECT_EQ(answer, Value::parse(R"({"success": true, "error_message": "", "total": 250})"));
    EXPECT_EQ(answer.dump(), R"({"success":true,"error_message":"","total":250})");
    // 250 chunks go out as batches of 100, 100 and 50 after the clean-up.
    EXPECT_EQ(f.state->create_sizes, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(f.state->records.size(), 250u);
    // The element's structure is stored as a metadata field of the record.
    EXPECT_EQ(f.state->records["f-c1"].metadata["structure"], "paragraph");
    EXPECT_EQ(messages(sink, LogLevel::Info),
              (std::vector<std::string>{"Cleaning up existing documents for file_id 'f'", "Deleted documents for file_id 'f'",
                                        "Split data into 3 batches.", "Finished indexing data for file_id 'f'"}));

    f.state->create_sizes.clear();
    // An empty list still succeeds with total 0: the clean-up runs and no write is made.
    EXPECT_EQ(f.indexer.index_file_chunks(Value::array(), "f", kw),
              Value::parse(R"({"success": true, "error_message": "", "total": 0})"));
    EXPECT_TRUE(f.state->create_sizes.empty());
    // The clean-up has removed the 250 chunks stored before.
    EXPECT_TRUE(f.state->records.empty());
}

TEST(FulltextDBIndexer, RetriesConnectionErrorsOnlyAndKeepsEarlierBatches) {
    FakeFixture f;
    // The first write succeeds and every later one fails.
    f.state->on_write = [](int call) {
        if (call >= 2) throw ds::StoreConnectionError("store down");
    };
    CapturingSink sink;
    Kwargs kw = store_kw();
    EXPECT_THROW(f.indexer.index_file_chunks(chunk_elements("f", 250), "f", kw), ds::StoreConnectionError);
    // Five writes: batch 1 once, then four attempts at batch 2, the default allowing four; the
    // four warnings below match them.
    EXPECT_EQ(f.state->create_sizes, (std::vector<size_t>{100, 100, 100, 100, 100}));  // batch 3 never tried
    // Batch 1 stays stored after batch 2 fails; nothing is rolled back.
    EXPECT_EQ(f.state->records.size(), 100u);
    EXPECT_EQ(messages(sink, LogLevel::Warning),
              (std::vector<std::string>{"Attempt 1 for batch #2 failed: store down", "Attempt 2 for batch #2 failed: store down",
                                        "Attempt 3 for batch #2 failed: store down",
                                        "Attempt 4 for batch #2 failed: store down"}));

    sink.clear();
    // Resetting writes makes the next on_write see call numbers from 1 again.
    f.state->writes = 0;
    f.state->create_sizes.clear();
    f.state->on_write = [](int call) {
        // A timeout on the first write only: one warning, then the retry succeeds.
        if (call == 1) throw ds::StoreConnectionTimeout("slow");
    };
    Value ok = f.indexer.index_chunks(chunk_elements("g", 5), kw);
    EXPECT_EQ(ok["success"], true);
    EXPECT_EQ(messages(sink, LogLevel::Warning), (std::vector<std::string>{"Attempt 1 for batch #1 failed: slow"}));

    sink.clear();
    f.state->create_sizes.clear();
    // A ValueError is not retried: one write, one error log, and the exception passes through.
    f.state->on_write = [](int) { throw qavo::support::ValueError("bad record"); };
    EXPECT_THROW(f.indexer.index_chunks(chunk_elements("g", 5), kw), qavo::support::ValueError);
    EXPECT_EQ(f.state->create_sizes.size(), 1u);
    EXPECT_EQ(messages(sink, LogLevel::Error), (std::vector<std::string>{"Batch #1 failed: ValueError: bad record"}));

    f.state->create_sizes.clear();
    f.state->on_write = [](int) { throw ds::StoreConnectionError("down"); };
    // max_retries 0 allows one attempt in all.
    kw.set("max_retries", 0);
    EXPECT_THROW(f.indexer.index_chunks(chunk_elements("g", 5), kw), ds::StoreConnectionError);
    EXPECT_EQ(f.state->create_sizes.size(), 1u);
}

TEST(FulltextDBIndexer, RejectsBadInputBeforeTouchingTheStoredFile) {
    FakeFixture f;
    Kwargs kw = store_kw();
    // Two chunks are stored first; the checks below must leave them as they are.
    f.indexer.index_file_chunks(chunk_elements("f", 2), "f", kw);
    f.state->create_sizes.clear();

    Value no_id = chunk_elements("f", 3);
    no_id[2]["metadata"].erase("chunk_id");
    EXPECT_EQ(error_of([&] { f.indexer.index_file_chunks(no_id, "f", kw); }), "Missing required metadata field: 'chunk_id'");
    Value foreign = chunk_elements("f", 3);
    foreign[1]["metadata"]["file_id"] = "other";
    // A foreign file_id yields a failure answer with total 0 rather than an exception.
    EXPECT_EQ(f.indexer.index_file_chunks(foreign, "f", kw),
              Value::parse(R"({"success": false, "error_message":
                  "Chunk 'f-c2' has file_id 'other', not file_id 'f'; nothing was indexed.", "total": 0})"));
    foreign[1]["metadata"].erase("file_id");
    EXPECT_EQ(f.indexer.index_file_chunks(foreign, "f", kw)["error_message"],
              "Chunk 'f-c2' has no file_id, not file_id 'f'; nothing was indexed.");
    EXPECT_EQ(f.state->records.size(), 2u);  // the stored chunks are untouched
    // The only delete so far is the clean-up from the first index_file_chunks, so each rejected
    // call stopped before its clean-up and wrote nothing.
    EXPECT_TRUE(f.state->delete_conflict_args.size() == 1 && f.state->create_sizes.empty());

    // Both settings are invalid; the batch_size message comes first.
    kw.set("batch_size", 0);
    kw.set("max_retries", -1);
    EXPECT_EQ(error_of([&] { f.indexer.index_file_chunks(chunk_elements("f", 1), "f", kw); }),
              "batch_size must be greater than 0");
    kw.set("batch_size", 10);
    EXPECT_EQ(error_of([&] { f.indexer.index_file_chunks(chunk_elements("f", 1), "f", kw); }),
              "max_retries must be non-negative");

    Kwargs plain = store_kw();
    Value missing_file = chunk_elements("g", 3);
    missing_file[2]["metadata"].erase("file_id");
    EXPECT_EQ(error_of([&] { f.indexer.index_chunks(missing_file, plain); }), "Missing required metadata field: 'file_id'");
    // With both fields missing, chunk_id is the one reported.
    missing_file[2]["metadata"].erase("chunk_id");
    EXPECT_EQ(error_of([&] { f.indexer.index_chunks(missing_file, plain); }), "Missing required metadata field: 'chunk_id'");
    Value empty_id = chunk_element("g", 1);
    empty_id["metadata"]["chunk_id"] = "";
    // An empty chunk_id counts as missing.
    EXPECT_EQ(error_of([&] { f.indexer.index_chunk(empty_id, plain); }), "Missing required metadata field: 'chunk_id'");
    EXPECT_TRUE(f.state->create_sizes.empty());

    plain.set("batch_size", 1);
    // A single-chunk write answers with the chunk's id and makes one write of one record.
    EXPECT_EQ(f.indexer.index_chunk(chunk_element("g", 1), plain),
              Value::parse(R"({"success": true, "error_message": "", "chunk_id": "g-c1"})"));
    EXPECT_EQ(f.state->create_sizes, (std::vector<size_t>{1}));
}

TEST(FulltextDBIndexer, DeletesRepeatWhileVersionConflictsRemain) {
    FakeFixture f;
    Kwargs kw = store_kw();
    CapturingSink sink;
    // The first delete reports 2 conflicts and is repeated; the second is clean, so one warning is
    // logged.
    f.state->delete_answers = {Value{{"deleted", 3}, {"version_conflicts", 2}}, Value{{"deleted", 2}}};
    EXPECT_EQ(f.indexer.delete_file_chunks("f", kw), Value::parse(R"({"success": true, "error_message": ""})"));
    EXPECT_EQ(messages(sink, LogLevel::Warning),
              (std::vector<std::string>{
                  "Delete attempt 1/4 for file_id 'f' had 2 version conflict(s) (deleted=3); retrying..."}));

    sink.clear();
    // Four answers that each report conflicts use all four attempts; the message takes the count
    // from the last answer, 4.
    for (int i = 0; i < 4; ++i) f.state->delete_answers.push_back(Value{{"version_conflicts", i + 1}});
    Value failed = f.indexer.delete_file_chunks("f", kw);
    EXPECT_EQ(failed["error_message"], "Delete for file_id 'f' still had 4 version conflict(s) after 4 attempt(s).");
    EXPECT_EQ(messages(sink, LogLevel::Warning).back(),
              "Delete attempt 4/4 for file_id 'f' had 4 version conflict(s) (deleted=None); retrying...");

    // A failed clean-up stops index_file_chunks before it writes anything.
    for (int i = 0; i < 4; ++i) f.state->delete_answers.push_back(Value{{"version_conflicts", 1}});
    f.state->create_sizes.clear();
    EXPECT_EQ(f.indexer.index_file_chunks(chunk_elements("f", 2), "f", kw)["error_message"],
              "Delete for file_id 'f' still had 1 version conflict(s) after 4 attempt(s).");
    EXPECT_TRUE(f.state->create_sizes.empty());

    kw.set("max_retries", -1);
    EXPECT_EQ(error_of([&] { f.indexer.delete_file_chunks("f", kw); }), "max_retries must be non-negative");
    // With max_retries 0, one conflicting answer is enough to fail after a single attempt.
    kw.set("max_retries", 0);
    f.state->delete_answers.push_back(Value{{"version_conflicts", 1}});
    EXPECT_EQ(f.indexer.delete_file_chunks("f", kw)["error_message"],
              "Delete for file_id 'f' still had 1 version conflict(s) after 1 attempt(s).");

    // For a single chunk, a conflict with nothing deleted gives a failure answer with its own
    // message.
    f.state->delete_answers.push_back(Value{{"deleted", 0}, {"version_conflicts", 1}});
    EXPECT_EQ(f.indexer.delete_chunk("c", "f", store_kw())["error_message"],
              "Delete skipped for chunk 'c' in file_id 'f' due to 1 version conflict(s); the chunk was concurrently "
              "modified and not deleted. Try again in a few seconds.");
    // An answer that is not a map counts as success.
    f.state->delete_answers.push_back(Value("not a map"));
    EXPECT_EQ(f.indexer.delete_chunk("c", "f", store_kw())["success"], true);
    EXPECT_EQ(f.state->delete_conflict_args.back(), std::nullopt);  // only search engines get conflicts=proceed

    sink.clear();
    // A missing index counts as nothing to delete: success plus an info log for each call, whereas
    // a connection error below propagates.
    f.state->on_delete = [] { throw ds::NotFoundError("no such index"); };
    EXPECT_EQ(f.indexer.delete_file_chunks("f", store_kw())["success"], true);
    EXPECT_EQ(f.indexer.delete_chunk("c", "f", store_kw())["success"], true);
    EXPECT_EQ(messages(sink, LogLevel::Info),
              (std::vector<std::string>{"Index not found for file_id 'f', nothing to delete",
                                        "Index not found for chunk 'c' in file_id 'f', nothing to delete"}));
    f.state->on_delete = [] { throw ds::StoreConnectionError("down"); };
    EXPECT_THROW(f.indexer.delete_file_chunks("f", store_kw()), ds::StoreConnectionError);
}

TEST(FulltextDBIndexer, PagesThroughAFileInOrder) {
    // A real SQLite store, so paging runs against stored data instead of the fake.
    SQLiteFixture s;
    Value elements = chunk_elements("f", 45);
    // Indexed in reverse, 45 down to 1, so the pages below have to come back sorted by order.
    std::reverse(elements.begin(), elements.end());  // stored order must not matter
    s.indexer.index_file_chunks(elements, "f", s.kw);
    struct Case {
        int page;
        size_t count;
        const char* pagination;
    } cases[] = {
        {0, 20, R"({"page":0,"size":20,"total_chunks":45,"total_pages":3,"has_next":true,"has_previous":false})"},
        {2, 5, R"({"page":2,"size":20,"total_chunks":45,"total_pages":3,"has_next":false,"has_previous":true})"},
        {3, 0, R"({"page":3,"size":20,"total_chunks":45,"total_pages":3,"has_next":false,"has_previous":true})"},
    };
    for (const auto& c : cases) {
        Value answer = s.indexer.get_file_chunks("f", c.page, 20, s.kw);
        ASSERT_EQ(answer["chunks"].size(), c.count) << c.page;
        EXPECT_EQ(answer["pagination"].dump(), c.pagination);
        if (c.count) {
            // The first chunk of page p is order p*20+1, e.g. order 41 on page 2.
            EXPECT_EQ(answer["chunks"][0], chunk_element("f", c.page * 20 + 1));  // exact element maps
        }
    }
    // An unknown file gives no chunks and zero pages.
    EXPECT_EQ(s.indexer.get_file_chunks("none", 0, 20, s.kw).dump(),
              R"({"chunks":[],"pagination":{"page":0,"size":20,"total_chunks":0,"total_pages":0,"has_next":false,"has_previous":false}})");
    // size is checked before page: both are invalid here.
    EXPECT_EQ(error_of([&] { s.indexer.get_file_chunks("f", -1, 0, s.kw); }), "size must be greater than 0");
    EXPECT_EQ(error_of([&] { s.indexer.get_file_chunks("f", -1, 5, s.kw); }), "page must be greater than or equal to 0");

    FakeFixture f;
    f.indexer.index_file_chunks(chunk_elements("f", 7), "f", store_kw());
    // A first page that is not full tells the total directly (7 of 20), so get_size is not called.
    EXPECT_EQ(f.indexer.get_file_chunks("f", 0, 20, store_kw())["pagination"]["total_chunks"], 7);
    EXPECT_EQ(f.state->size_calls, 0);  // a first page that is not full needs no count
    // A page exactly as large as the file is full, so a count is needed.
    f.indexer.get_file_chunks("f", 0, 7, store_kw());
    EXPECT_EQ(f.state->size_calls, 1);
}

TEST(FulltextDBIndexer, RoundTripsThroughSQLiteWithExactAnswers) {
    SQLiteFixture s;
    Value element = chunk_element("f", 1, "Original text");
    // A conflicting "structure" inside metadata is overridden by the element's own field.
    element["metadata"]["structure"] = "stale";  // the element's structure wins
    element["metadata"]["extra"] = Value::parse(R"({"nested": [1, 2.0, "x"]})");
    EXPECT_EQ(s.indexer.index_file_chunks(Value::array({element}), "f", s.kw).dump(),
              R"({"success":true,"error_message":"","total":1})");
    Value stored = s.indexer.get_chunk("f-c1", "f", s.kw);
    Value expected = element;
    // The read-back element carries structure only at top level, so it is removed from the
    // expected metadata.
    expected["metadata"].erase("structure");
    EXPECT_EQ(stored.dump(), expected.dump());
    // The id must belong to the named file; a wrong file or unknown id reads back as null.
    EXPECT_TRUE(s.indexer.get_chunk("f-c1", "other", s.kw).is_null());
    EXPECT_TRUE(s.indexer.get_chunk("nope", "f", s.kw).is_null());

    Value updated = chunk_element("f", 1, "New text");
    // update_chunk replaces the whole chunk: text and structure change, and the "extra" key,
    // absent from the new element, is gone.
    updated["structure"] = "title";
    EXPECT_EQ(s.indexer.update_chunk(updated, s.kw).dump(), R"({"success":true,"error_message":"","chunk_id":"f-c1"})");
    Value after = s.indexer.get_chunk("f-c1", "f", s.kw);
    EXPECT_EQ(after["text"], "New text");
    EXPECT_EQ(after["structure"], "title");
    EXPECT_FALSE(after["metadata"].contains("extra"));

    // A chunk_id in the patch is ignored; only "tag" is added.
    EXPECT_EQ(s.indexer.update_chunk_metadata("f-c1", "f", Value{{"chunk_id", "x"}, {"tag", "t"}}, s.kw).dump(),
              R"({"success":true,"error_message":""})");
    after = s.indexer.get_chunk("f-c1", "f", s.kw);
    EXPECT_EQ(after["metadata"]["tag"], "t");
    EXPECT_EQ(after["metadata"]["chunk_id"], "f-c1");
    EXPECT_EQ(s.indexer.update_chunk_metadata("gone", "f", Value::object(), s.kw).dump(),
              R"({"success":false,"error_message":"Chunk not found for chunk_id 'gone' and file_id 'f'"})");

    Value missing = chunk_element("f", 9);
    // A missing chunk gives a failure answer that still echoes its chunk_id.
    EXPECT_EQ(s.indexer.update_chunk(missing, s.kw).dump(),
              R"({"success":false,"error_message":"Chunk not found for chunk_id 'f-c9' and file_id 'f'","chunk_id":"f-c9"})");
    EXPECT_EQ(s.indexer.delete_chunk("f-c1", "f", s.kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_TRUE(s.indexer.get_chunk("f-c1", "f", s.kw).is_null());
    // Deleting the file again after its only chunk is gone still succeeds.
    EXPECT_EQ(s.indexer.delete_file_chunks("f", s.kw).dump(), R"({"success":true,"error_message":""})");
}

// Records another program wrote beside a file's chunks, whose metadata an element can or cannot
// be made of: a chunk read alone is the element `Element::from_chunk` makes of it, or null (with
// a warning) where it fails; a page keeps the others, and counts what it gives.
TEST(FulltextDBIndexer, ReadsBackAsElementsOnlyTheRecordsAnElementCanBeMadeOf) {
    SQLiteFixture s;
    ASSERT_TRUE(s.indexer.index_file_chunks(Value::array({chunk_element("f", 1), chunk_element("f", 2)}), "f", s.kw)["success"]);
    // The three fields the element check looks at; each variant keeps, changes or drops one of
    // them.
    const Value fields = {{"source", "s.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
    auto with = [&](Value extra) {
        Value m = fields;
        for (auto& [k, v] : extra.items()) m[k] = v;
        return m;
    };
    auto without = [&](const char* key) {
        Value m = fields;
        m.erase(key);
        return m;
    };
    const std::vector<std::pair<std::string, Value>> variants = {
        {"plain", fields},
        {"titled", with({{"structure", "title"}})},
        {"extras", with({{"page", 3}, {"tags", {"a", "b"}}})},
        {"no_source", without("source")},
        {"no_type", without("source_type")},
        {"no_time", without("loaded_datetime")},
        {"number_source", with({{"source", 7}})},
        {"null_time", with({{"loaded_datetime", nullptr}})},
        {"number_structure", with({{"structure", 1}})},
        {"list", Value::array({1, 2})},
        {"text", "just text"},
    };
    std::vector<std::string> sql;
    int order = 10;
    // Rows go straight into the chunks table with ord from 10 up, after the two indexed chunks
    // (orders 1 and 2), so the indexer never saw them.
    for (const auto& [id, metadata] : variants) {
        Value m = metadata;
        if (m.is_object()) {
            m["file_id"] = "f";
            m["chunk_id"] = id;
        }
        sql.push_back("INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES ('" + id + "', 'text of " + id +
                      "', '" + m.dump() + "', 'f', '" + id + "', " + std::to_string(order++) + ")");
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(s.dir.file("index.db").c_str(), &db), SQLITE_OK);
    for (const auto& statement : sql) EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    sqlite3_close(db);

    std::vector<std::string> elements;
    // Element::from_chunk on the same id, text and metadata decides what get_chunk must do: return
    // an element, or return null and leave out one record.
    for (const auto& [id, metadata] : variants) {
        SCOPED_TRACE(id);
        Value m = metadata;
        if (m.is_object()) {
            m["file_id"] = "f";
            m["chunk_id"] = id;
        }
        qavo::platform::qavo_core::Chunk stored;
        stored.id = id;
        stored.content = "text of " + id;
        stored.metadata = m;
        bool is_element = true;
        try {
            (void)qavo_vodoziv::model::Element::from_chunk(stored);
        } catch (const qavo::support::Error&) {
            is_element = false;
        }
        // The test expects said.take() to hold one entry when the record is left out and none
        // otherwise.
        ds::LeftOutRecords said;
        const Value element = s.indexer.get_chunk(id, "f", s.kw);
        EXPECT_EQ(element.is_null(), !is_element);
        EXPECT_EQ(said.take().size(), is_element ? 0u : 1u);
        if (is_element) elements.push_back(id);
    }
    EXPECT_EQ(elements, (std::vector<std::string>{"plain", "titled", "extras"}));
    std::vector<std::string> paged;
    int64_t total = -1;
    // Four pages of 2 over the 5 usable records give 2, 2, 1 and 0 chunks, so has_next holds only
    // on pages 0 and 1.
    for (int page = 0; page < 4; ++page) {
        const Value answer = s.indexer.get_file_chunks("f", page, 2, s.kw);
        for (const auto& c : answer["chunks"]) paged.push_back(c["metadata"]["chunk_id"].get<std::string>());
        total = answer["pagination"]["total_chunks"].get<int64_t>();
        EXPECT_EQ(answer["pagination"]["has_next"].get<bool>(), page < 2) << page;
    }
    // Order follows ord: the two indexed chunks, then the three usable rows in insertion order.
    EXPECT_EQ(paged, (std::vector<std::string>{"f-c1", "f-c2", "plain", "titled", "extras"}));
    // The total counts only the records that became elements, not the eight left out.
    EXPECT_EQ(total, 5);
}

TEST(FulltextDBIndexer, UpdatesNeverLoseTheStoredChunk) {
    FakeFixture f;
    Kwargs kw = store_kw();
    f.indexer.index_file_chunks(chunk_elements("f", 1), "f", kw);
    // Every write fails from here, including the one update_chunk makes.
    f.state->on_write = [](int) { throw ds::StoreConnectionError("down"); };
    EXPECT_THROW(f.indexer.update_chunk(chunk_element("f", 1, "changed"), kw), ds::StoreConnectionError);
    // The stored chunk keeps its old text after the failed update.
    EXPECT_EQ(f.state->records.at("f-c1").content, "chunk 1 of f");
    EXPECT_EQ(f.state->delete_conflict_args.size(), 1u);  // only the clean-up of index_file_chunks deleted

    CapturingSink sink;
    // A patch of only file_id and chunk_id leaves nothing to apply: success, a log line and no
    // update call.
    EXPECT_EQ(f.indexer.update_chunk_metadata("f-c1", "f", Value{{"file_id", "x"}, {"chunk_id", "y"}}, kw)["success"], true);
    EXPECT_TRUE(f.state->update_patches.empty());
    EXPECT_TRUE(sink.contains("No updatable metadata fields for chunk 'f-c1' in file_id 'f'; nothing to update"));
    f.indexer.update_chunk_metadata("f-c1", "f", Value{{"chunk_id", "y"}, {"k", 1}}, kw);
    // chunk_id is stripped from the patch, leaving only "k".
    EXPECT_EQ(f.state->update_patches.back(), Value::parse(R"({"metadata": {"k": 1}})"));
}

TEST(FulltextDBIndexer, TwoFilesIngestConcurrentlyIntoOneStore) {
    SQLiteFixture s;
    // Each thread has its own indexer over the same database file and replaces its file three
    // times with 300 chunks.
    auto ingest = [&](const std::string& file) {
        FulltextDBIndexer own(DataStoreMap{{"sqlite", ds::SQLiteDataStore::data_store_class()}});
        for (int round = 0; round < 3; ++round) {
            Value answer = own.index_file_chunks(chunk_elements(file, 300), file, s.kw);
            ASSERT_EQ(answer["success"], true) << answer.dump();
        }
    };
    std::thread a(ingest, "a"), b(ingest, "b");
    ingest("c");
    a.join();
    b.join();
    // Each file ends with exactly 300 chunks, so no replacement removed or doubled another file's
    // chunks.
    for (const char* file : {"a", "b", "c"})
        EXPECT_EQ(s.indexer.get_file_chunks(file, 0, 20, s.kw)["pagination"]["total_chunks"], 300) << file;
}

TEST(FulltextDBIndexer, KeepsACallersOwnPrivacyNamedKeysAndDropsOnlyTheAnonymisersOnes) {
    SQLiteFixture s;
    Value own = chunk_element("f", 1);
    own["metadata"]["entities"] = Value::array({"Bank Indonesia", "OJK"});
    // Only two of the three keys, so both are kept as the caller's own data.
    Value partly = chunk_element("f", 2);  // two of the three: not what the anonymiser writes
    partly["metadata"]["entities"] = Value::array({"OJK"});
    partly["metadata"]["unmasked_text"] = "as the caller keeps it";
    Value anonymised = chunk_element("f", 3, "Surat dari <PERSON_1>");
    anonymised["metadata"]["entities"] = Value::array({"Budi Santoso"});
    anonymised["metadata"]["pii_mapping"] = Value{{"<PERSON_1>", "Budi Santoso"}};
    anonymised["metadata"]["unmasked_text"] = "Surat dari Budi Santoso";
    ASSERT_EQ(s.indexer.index_file_chunks(Value::array({own, partly, anonymised}), "f", s.kw)["success"], true);
    EXPECT_EQ(s.indexer.get_chunk("f-c1", "f", s.kw), own);
    EXPECT_EQ(s.indexer.get_chunk("f-c2", "f", s.kw), partly);
    Value stored = s.indexer.get_chunk("f-c3", "f", s.kw);
    // With all three keys present, each one is dropped from the stored metadata.
    for (const char* key : {"entities", "pii_mapping", "unmasked_text"}) EXPECT_FALSE(stored["metadata"].contains(key)) << key;

    // The single-chunk writes and the metadata patch follow the same rule.
    Value again = own;
    again["metadata"]["entities"] = Value::array({"LPS"});
    ASSERT_EQ(s.indexer.update_chunk(again, s.kw)["success"], true);
    EXPECT_EQ(s.indexer.get_chunk("f-c1", "f", s.kw)["metadata"]["entities"], Value::array({"LPS"}));
    ASSERT_EQ(s.indexer.update_chunk_metadata("f-c2", "f", Value{{"entities", Value::array({"BI"})}}, s.kw)["success"], true);
    EXPECT_EQ(s.indexer.get_chunk("f-c2", "f", s.kw)["metadata"]["entities"], Value::array({"BI"}));
    // A patch carrying all three anonymiser keys has pii_mapping dropped from what is stored.
    Value patch = anonymised["metadata"];
    patch.erase("chunk_id");
    ASSERT_EQ(s.indexer.update_chunk_metadata("f-c2", "f", patch, s.kw)["success"], true);
    EXPECT_FALSE(s.indexer.get_chunk("f-c2", "f", s.kw)["metadata"].contains("pii_mapping"));
}

TEST(FulltextDBIndexer, ReplacesAFileInOneTransactionOfTheSQLiteStore) {
    SQLiteFixture s;
    auto texts_of = [&](const std::string& file) {
        Value page = s.indexer.get_file_chunks(file, 0, 1000, s.kw);
        std::set<std::string> versions;
        // The first three characters of each text are its tag, "old" or "new".
        for (const auto& c : page["chunks"]) versions.insert(c["text"].get<std::string>().substr(0, 3));
        return std::make_pair(page["pagination"]["total_chunks"].get<long long>(), versions);
    };
    auto version = [](int n, const std::string& tag) {
        Value out = Value::array();
        for (int i = 1; i <= n; ++i) out.push_back(chunk_element("f", i, tag + " " + std::to_string(i)));
        return out;
    };
    ASSERT_EQ(s.indexer.index_file_chunks(version(250, "old"), "f", s.kw)["success"], true);

    // A chunk of the third batch cannot be stored: the file keeps all its old chunks.
    Value broken = version(260, "new");
    // Chunk 231 falls in the third batch (201 to 260 at 100 per batch); this value makes its write
    // fail with ValueError.
    broken[230]["metadata"]["note"] = std::string("\xff\xfe", 2);
    EXPECT_THROW(s.indexer.index_file_chunks(broken, "f", s.kw), qavo::support::ValueError);
    // All 250 old chunks remain and no new one shows, though two new batches were written before
    // the failure.
    EXPECT_EQ(texts_of("f"), std::make_pair(250LL, std::set<std::string>{"old"}));

    // A reader never sees a file half replaced, also when the writer caches no store (each
    // of its calls builds a new one).
    FulltextDBIndexer writer(DataStoreMap{{"sqlite", ds::SQLiteDataStore::data_store_class()}}, 0);
    std::atomic<bool> done{false};
    std::thread reading([&] {
        while (!done) {
            auto [total, versions] = texts_of("f");
            // Every snapshot the reader takes must be the whole old file (250) or the whole new
            // one (130), never a mix.
            EXPECT_TRUE((total == 250 && versions == std::set<std::string>{"old"}) ||
                        (total == 130 && versions == std::set<std::string>{"new"}))
                << total << " chunks";
        }
    });
    for (int round = 0; round < 8; ++round)
        ASSERT_EQ(writer.index_file_chunks(round % 2 ? version(250, "old") : version(130, "new"), "f", s.kw)["success"], true);
    done = true;
    reading.join();
    EXPECT_EQ(texts_of("f"), std::make_pair(250LL, std::set<std::string>{"old"}));
}
