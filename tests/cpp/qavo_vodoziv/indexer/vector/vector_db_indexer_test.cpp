// The vector indexer: embedded batch writes, failure answers, the write-payload extension
// point, conflict handling on deletes, and safe updates.
#include <gtest/gtest.h>

#include "../fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::chunk_element;
using qavo::testing::chunk_elements;
using qavo_vodoziv::indexer::DataStoreMap;
using qavo_vodoziv::indexer::vector::VectorDBIndexer;
using qavo_vodoziv::indexer::vector::WritePayload;

namespace {

// Embedding settings shared by the tests. They carry secrets at two depths, so the tests can check
// that stored metadata is redacted and that this constant is never modified.
const Value kEmbedding = Value::parse(
    R"({"model_id": "fake/small", "credentials": {"api_key": "sk"}, "config": {"api_key": "sk2", "dims": 2}})");

// Builds the settings an indexer call takes for the "fake" engine. Tests override em and config to
// exercise validation and the store cache key.
Kwargs vector_kw(const Value& em = kEmbedding, const Value& config = Value{{"name", "i"}}) {
    Kwargs kw;
    kw.set("em_invoker_kwargs", em);
    kw.set("db_engine", "fake");
    kw.set("db_config", config);
    return kw;
}

/// The settings of a SQLite store at `path`.
Kwargs sqlite_kw(const std::string& path) {
    Kwargs kw;
    kw.set("em_invoker_kwargs", kEmbedding);
    kw.set("db_engine", "sqlite");
    kw.set("db_config", Value{{"db_path", path}});
    return kw;
}

// Keeps only warnings logged under "VectorDBIndexer", so records from other loggers or at other
// levels do not affect the comparisons.
std::vector<std::string> warnings(const CapturingSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
        if (r.logger == "VectorDBIndexer" && r.level == LogLevel::Warning) out.push_back(r.message);
    return out;
}

/// Lets a test choose how many pairs each chunk yields.
class PairsPerChunk : public VectorDBIndexer {
public:
    // pairs_ sets how many records each chunk expands into: 0 makes every chunk yield nothing, and
    // 2 doubles the written count.
    PairsPerChunk(DataStoreMap map, int pairs) : VectorDBIndexer(std::move(map)), pairs_(pairs) {}
    // Overrides the payload hook. Each chunk is copied pairs_ times with "#i" appended to its id,
    // and each copy is paired with an embedding of the original content.
    WritePayload _build_write_payload(const std::vector<qavo::platform::qavo_core::Chunk>& chunks,
                                      ds::VectorCapability& cap) const override {
        WritePayload out;
        for (const auto& c : chunks)
            for (int i = 0; i < pairs_; ++i) {
                auto copy = c;
                copy.id += "#" + std::to_string(i);
                // _embed_inputs returns one vector per input, so [0] is the single vector for
                // c.content.
                out.emplace_back(copy, _embed_inputs(cap, {c.content})[0]);
            }
        return out;
    }

private:
    int pairs_;
};

// Gives each test its own embedder provider, store state and indexer. The map registers the fake
// store class under "fake", the engine name that vector_kw sets.
struct Fixture {
    qavo::testing::FakeEmbedderProvider provider;
    std::shared_ptr<qavo::testing::FakeStoreState> state = std::make_shared<qavo::testing::FakeStoreState>();
    DataStoreMap map{{"fake", qavo::testing::fake_store_class(state)}};
    // Declared after map because members are initialised in declaration order, and the indexer is
    // built from map.
    VectorDBIndexer indexer{map};
};

}  // namespace

TEST(VectorDBIndexer, EmbedsAndWritesBatchesWithRedactedSettings) {
    Fixture f;
    Kwargs kw = vector_kw();
    // 250 chunks are embedded and written in batches of 100, 100 and 50, so the batch size
    // observed here is 100.
    Value answer = f.indexer.index_file_chunks(chunk_elements("f", 250), "f", kw);
    EXPECT_EQ(answer.dump(), R"({"success":true,"error_message":"","total":250})");
    EXPECT_EQ(f.provider.embedder->calls, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(f.state->create_sizes, (std::vector<size_t>{100, 100, 50}));
    // Records are keyed by chunk id. The stored metadata holds the redacted settings, without
    // credentials or config.api_key.
    const auto& stored = f.state->records.at("f-c7");
    EXPECT_EQ(stored.metadata["em_invoker_kwargs"], Value::parse(R"({"model_id": "fake/small", "config": {"dims": 2}})"));
    // The fake vector is the text length followed by 0, which ties this stored vector to the text
    // "chunk 7 of f".
    EXPECT_EQ(f.state->vectors.at("f-c7"), (std::vector<float>{float(std::string("chunk 7 of f").size()), 0}));
    // The provider was asked for "small", the part of model_id after "fake/".
    EXPECT_EQ(f.provider.models, (std::vector<std::string>{"small"}));
    EXPECT_TRUE(kEmbedding.contains("credentials"));

    // An empty list succeeds with total 0 and makes no embedding call. The records becoming empty
    // shows that the file's 250 earlier chunks were still removed.
    EXPECT_EQ(f.indexer.index_file_chunks(Value::array(), "f", kw).dump(), R"({"success":true,"error_message":"","total":0})");
    EXPECT_EQ(f.provider.embedder->calls.size(), 3u);  // nothing to embed
    EXPECT_TRUE(f.state->records.empty());
}

TEST(VectorDBIndexer, FailedBatchesAnswerTheRecordsActuallyWritten) {
    Fixture f;
    // The hook lets the first write through and throws on every later one, so batch 2 fails on
    // each attempt.
    f.state->on_write = [](int call) {
        if (call >= 2) throw ds::StoreConnectionError("store down");
    };
    CapturingSink sink;
    Value answer = f.indexer.index_chunks(chunk_elements("f", 250), vector_kw());
    // total counts only the 100 records written by batch 1, and error_message carries the
    // exception text.
    EXPECT_EQ(answer.dump(), R"({"success":false,"error_message":"store down","total":100})");
    // Batch 2 is tried three times. Because the embedder saw only two batches, batch 3 is never
    // reached.
    EXPECT_EQ(warnings(sink), (std::vector<std::string>{"Attempt 1 for batch #2 (size: 100) failed with error: store down",
                                                        "Attempt 2 for batch #2 (size: 100) failed with error: store down",
                                                        "Attempt 3 for batch #2 (size: 100) failed with error: store down"}));
    EXPECT_EQ(f.provider.embedder->calls, (std::vector<size_t>{100, 100}));  // never re-embedded on retry

    Kwargs once = vector_kw();
    // With 0 or with 1 retries, a 3-chunk call makes exactly one write, because the first attempt
    // succeeds.
    for (int retries : {0, 1}) {
        f.state->create_sizes.clear();
        once.set("max_retries", retries);
        f.indexer.index_chunks(chunk_elements("g", 3), once);
        EXPECT_EQ(f.state->create_sizes.size(), 1u) << retries;
    }
    // With a negative retry count, one write still happens, as create_sizes shows, and the
    // answer's chunk_id is null.
    once.set("max_retries", -5);
    f.state->create_sizes.clear();
    EXPECT_EQ(f.indexer.index_chunk(chunk_element("g", 1), once)["chunk_id"], nullptr);
    EXPECT_EQ(f.state->create_sizes.size(), 1u);
    // A batch size of 0 is refused with ValueError.
    once.set("batch_size", 0);
    EXPECT_THROW(f.indexer.index_chunks(chunk_elements("g", 3), once), qavo::support::ValueError);
}

TEST(VectorDBIndexer, ChecksEmbedsAndValidatesBeforeDeletingAFile) {
    Fixture f;
    Kwargs kw = vector_kw();
    f.indexer.index_file_chunks(chunk_elements("f", 3), "f", kw);
    // Counts the delete calls made so far. Every failing case below must leave this count and the
    // three stored chunks unchanged.
    size_t deletes = f.state->delete_conflict_args.size();

    Value no_id = chunk_elements("f", 2);
    // One element without chunk_id fails the whole call, with total 0.
    no_id[1]["metadata"].erase("chunk_id");
    EXPECT_EQ(f.indexer.index_file_chunks(no_id, "f", kw).dump(),
              R"({"success":false,"error_message":"Missing required metadata field: 'chunk_id'","total":0})");
    Value foreign = chunk_elements("f", 2);
    // A chunk whose file_id differs from the file argument is refused, and the message says
    // nothing was indexed.
    foreign[0]["metadata"]["file_id"] = "g";
    EXPECT_EQ(f.indexer.index_file_chunks(foreign, "f", kw)["error_message"],
              "Chunk 'f-c1' has file_id 'g', not file_id 'f'; nothing was indexed.");
    f.provider.embedder->fail = [] { throw qavo::support::RuntimeError("embedding service down"); };
    EXPECT_EQ(f.indexer.index_file_chunks(chunk_elements("f", 2), "f", kw)["error_message"], "embedding service down");
    f.provider.embedder->fail = nullptr;
    // drop_last makes the embedder return one vector fewer than asked for. The mismatch is
    // reported rather than written.
    f.provider.embedder->drop_last = true;
    EXPECT_EQ(f.indexer.index_file_chunks(chunk_elements("f", 2), "f", kw)["error_message"],
              "The embedding invoker answered 1 vectors for 2 chunks");

    // The three surviving records and the unchanged delete count show that checks and embedding
    // run before the file's old chunks are deleted.
    EXPECT_EQ(f.state->records.size(), 3u);  // the file's stored chunks survived every failure
    EXPECT_EQ(f.state->delete_conflict_args.size(), deletes);

    Value no_file = chunk_elements("g", 2);
    // index_chunks has no file argument, so it requires file_id in every chunk's metadata.
    no_file[1]["metadata"].erase("file_id");
    EXPECT_EQ(f.indexer.index_chunks(no_file, kw).dump(),
              R"({"success":false,"error_message":"Missing required metadata field: 'file_id'","total":0})");
}

TEST(VectorDBIndexer, WritePayloadOverridesDecideWhatIsWritten) {
    qavo::testing::FakeEmbedderProvider provider;
    auto state = std::make_shared<qavo::testing::FakeStoreState>();
    DataStoreMap map{{"fake", qavo::testing::fake_store_class(state)}};
    CapturingSink sink;
    // Uses PairsPerChunk directly, so the indexer runs the overridden _build_write_payload.
    PairsPerChunk none(map, 0);
    EXPECT_EQ(none.index_chunks(chunk_elements("f", 3), vector_kw()).dump(), R"({"success":true,"error_message":"","total":0})");
    // With zero pairs every chunk is skipped. The batch call succeeds with total 0 and only logs a
    // warning.
    EXPECT_EQ(warnings(sink), (std::vector<std::string>{"Wrote 0 records from 3 chunks: every chunk was skipped."}));
    // A single chunk with an empty payload is a failure instead, answered with a null chunk_id.
    EXPECT_EQ(none.index_chunk(chunk_element("f", 1), vector_kw()).dump(),
              R"({"success":false,"error_message":"The write payload for chunk 'f-c1' is empty, so nothing was indexed.","chunk_id":null})");
    // No write reached the store in either case.
    EXPECT_TRUE(state->create_sizes.empty());
    PairsPerChunk two(map, 2);
    // Two pairs for each of three chunks give 6 records.
    EXPECT_EQ(two.index_chunks(chunk_elements("f", 3), vector_kw())["total"], 6);
}

TEST(VectorDBIndexer, DeletesFailWhenVersionConflictsRemain) {
    Fixture f;
    Kwargs kw = vector_kw();
    CapturingSink sink;
    // delete_answers supplies what the store's delete reports. Remaining conflicts here still give
    // success, plus a warning with the deleted and version_conflicts counts.
    f.state->delete_answers = {Value{{"deleted", 1}, {"version_conflicts", 2}}, Value{{"deleted", 1}}};
    EXPECT_EQ(f.indexer.delete_file_chunks("f", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_EQ(warnings(sink),
              (std::vector<std::string>{"Delete-by-query completed for file_id 'f' (deleted=1, version_conflicts=2); some "
                                        "matching documents may remain due to conflicts='proceed'."}));

    // Four answers that each still report 3 conflicts make the delete before reindexing fail, so
    // no new chunks are written beside stale ones.
    for (int i = 0; i < 4; ++i) f.state->delete_answers.push_back(Value{{"version_conflicts", 3}});
    f.indexer.index_file_chunks(chunk_elements("f", 2), "f", vector_kw());  // would leave stale chunks beside new ones
    EXPECT_TRUE(f.state->create_sizes.empty());
    for (int i = 0; i < 4; ++i) f.state->delete_answers.push_back(Value{{"version_conflicts", 3}});
    // The same case again, with the answer checked: it gives the remaining conflicts and the 4
    // attempts.
    EXPECT_EQ(f.indexer.index_file_chunks(chunk_elements("f", 2), "f", vector_kw()).dump(),
              R"({"success":false,"error_message":"Delete for file_id 'f' still had 3 version conflict(s) after 4 attempt(s).","total":0})");

    // For a single-chunk delete, any remaining version conflict makes the answer fail.
    f.state->delete_answers.push_back(Value{{"deleted", 0}, {"version_conflicts", 1}});
    EXPECT_EQ(f.indexer.delete_chunk("c", "f", kw)["success"], false);

    // NotFoundError means there is no index, and both delete methods answer that as success.
    f.state->on_delete = [] { throw ds::NotFoundError("no index"); };
    EXPECT_EQ(f.indexer.delete_file_chunks("f", kw)["success"], true);
    EXPECT_EQ(f.indexer.delete_chunk("c", "f", kw)["success"], true);
    EXPECT_TRUE(sink.contains(
        "Index not found for file_id 'f', treating as successful deletion for chunk_id 'c' (nothing to delete)"));
    // Any other store error becomes a failed answer carrying the exception text.
    f.state->on_delete = [] { throw ds::StoreConnectionError("down"); };
    EXPECT_EQ(f.indexer.delete_file_chunks("f", kw).dump(), R"({"success":false,"error_message":"down"})");
    EXPECT_EQ(f.indexer.delete_chunk("c", "f", kw).dump(), R"({"success":false,"error_message":"down"})");
}

TEST(VectorDBIndexer, ChecksSettingsAndKeysItsCacheOnTheEmbeddingToo) {
    Fixture f;
    // Empty em_invoker_kwargs is refused with ValueError.
    EXPECT_THROW(f.indexer.get_chunk("c", "f", vector_kw(Value::object(), Value::object())), qavo::support::ValueError);
    try {
        f.indexer.get_chunk("c", "f", vector_kw(Value::object(), Value::object()));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "em_invoker_kwargs is required");
    }
    // Three lookups with two distinct model_ids construct only two stores. The cache key includes
    // the embedding settings, and repeating "fake/a" reuses its store.
    f.indexer.get_chunk("c", "f", vector_kw(Value{{"model_id", "fake/a"}}));
    f.indexer.get_chunk("c", "f", vector_kw(Value{{"model_id", "fake/b"}}));
    f.indexer.get_chunk("c", "f", vector_kw(Value{{"model_id", "fake/a"}}));
    EXPECT_EQ(f.state->constructed, 2);
    try {
        // An unknown store config name is refused with the same message create_datastore_instance
        // gives; it is checked as a prefix.
        f.indexer.get_chunk("c", "f", vector_kw(kEmbedding, Value{{"name", "i"}, {"foo", 1}}));
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid parameters for FakeDataStore or with_vector(): {'foo'}", 0), 0u);
    }
    Kwargs no_em;
    no_em.set("db_engine", "fake");
    no_em.set("db_config", Value{{"name", "i"}});
    // When em_invoker_kwargs is absent altogether the error is KeyError, unlike the ValueError for
    // an empty value.
    EXPECT_THROW(f.indexer.get_file_chunks("f", 0, 20, no_em), qavo::support::KeyError);
    f.indexer.get_file_chunks("f", 0, 20, vector_kw());
    // get_file_chunks asks the store for its size exactly once.
    EXPECT_EQ(f.state->size_calls, 1);  // the vector indexer always counts
}

TEST(VectorDBIndexer, UpdatesEmbedFirstAndOverwriteInPlace) {
    qavo::testing::FakeEmbedderProvider provider;
    qavo::testing::TempDir dir;
    // Uses a real SQLite store in a temporary directory, so updates are checked against stored
    // rows.
    VectorDBIndexer indexer(DataStoreMap{{"sqlite", ds::SQLiteDataStore::data_store_class()}});
    Kwargs kw = sqlite_kw(dir.file("v.db"));
    ASSERT_EQ(indexer.index_file_chunks(chunk_elements("f", 2), "f", kw)["total"], 2);

    provider.embedder->fail = [] { throw qavo::support::RuntimeError("embedding service down"); };
    // When embedding fails, the update fails and the stored text is unchanged, so embedding
    // happens before anything is overwritten.
    EXPECT_EQ(indexer.update_chunk(chunk_element("f", 1, "aaaa"), kw).dump(),
              R"({"success":false,"error_message":"embedding service down","chunk_id":null})");
    EXPECT_EQ(indexer.get_chunk("f-c1", "f", kw)["text"], "chunk 1 of f");  // still stored

    provider.embedder->fail = nullptr;
    Kwargs other = kw;
    Value em2 = kEmbedding;
    em2["config"]["dims"] = 3;
    // The update uses settings with config.dims set to 3, which shows that stored metadata takes
    // the settings of the update call.
    other.set("em_invoker_kwargs", em2);
    EXPECT_EQ(indexer.update_chunk(chunk_element("f", 1, "aaaa"), other).dump(),
              R"({"success":true,"error_message":"","chunk_id":"f-c1"})");
    Value after = indexer.get_chunk("f-c1", "f", kw);
    EXPECT_EQ(after["text"], "aaaa");
    EXPECT_EQ(after["metadata"]["em_invoker_kwargs"]["config"]["dims"], 3);
    // Opens the same file as a separate store in order to query vectors directly. with_vector is
    // called before vector() is used.
    auto store = std::make_shared<ds::SQLiteDataStore>(dir.file("v.db"));
    store->with_vector({});
    // The fake vector for "aaaa" is {4, 0}, which is nearer to {4, 4} than the other chunk's {12,
    // 0}.
    auto hits = store->vector()->search_by_vector({4, 4}, 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].chunk.id, "f-c1");  // the new text's vector

    // Updating an id that is not stored fails and names the chunk and file, rather than inserting
    // it.
    EXPECT_EQ(indexer.update_chunk(chunk_element("f", 9), kw).dump(),
              R"({"success":false,"error_message":"Chunk not found for chunk_id 'f-c9' and file_id 'f'","chunk_id":null})");
    Value empty = chunk_element("f", 1);
    // An empty chunk_id counts as missing.
    empty["metadata"]["chunk_id"] = "";
    EXPECT_EQ(indexer.update_chunk(empty, kw)["error_message"], "Missing required metadata field: 'chunk_id'");
    // The new metadata's tag is stored. The chunk is still found as f-c2 afterwards, even though
    // the metadata passed chunk_id "x".
    EXPECT_EQ(indexer.update_chunk_metadata("f-c2", "f", Value{{"chunk_id", "x"}, {"tag", 1}}, kw).dump(),
              R"({"success":true,"error_message":""})");
    EXPECT_EQ(indexer.get_chunk("f-c2", "f", kw)["metadata"]["tag"], 1);
    EXPECT_EQ(indexer.update_chunk_metadata("nope", "f", Value::object(), kw).dump(),
              R"({"success":false,"error_message":"Chunk not found for chunk_id 'nope' and file_id 'f'"})");
}

TEST(VectorDBIndexer, AFailedReplaceLeavesTheFileAsItWasInTheSQLiteStore) {
    qavo::testing::FakeEmbedderProvider provider;
    qavo::testing::TempDir dir;
    VectorDBIndexer indexer(DataStoreMap{{"sqlite", ds::SQLiteDataStore::data_store_class()}});
    Kwargs kw = sqlite_kw(dir.file("v.db"));
    // Stores 150 chunks, so the 220-chunk replace below spans three batches of 100, 100 and 20.
    ASSERT_EQ(indexer.index_file_chunks(chunk_elements("f", 150), "f", kw)["total"], 150);
    Value broken = Value::array();
    for (int i = 1; i <= 220; ++i) broken.push_back(chunk_element("f", i, "new text " + std::to_string(i)));
    // Element 150 is chunk 151, the first chunk of the second batch.
    broken[150]["metadata"]["note"] = std::string("\xff", 1);  // the second batch cannot be stored
    Value answer = indexer.index_file_chunks(broken, "f", kw);
    EXPECT_EQ(answer["success"], false);
    // total 0 and the surviving 150 old chunks show that the delete and every batch were rolled
    // back together.
    EXPECT_EQ(answer["total"], 0);  // the first batch went with the transaction
    Value page = indexer.get_file_chunks("f", 0, 500, kw);
    EXPECT_EQ(page["pagination"]["total_chunks"], 150);
    // The last old chunk keeps its old text, not "new text 150".
    EXPECT_EQ(page["chunks"][149]["text"], "chunk 150 of f");
}
