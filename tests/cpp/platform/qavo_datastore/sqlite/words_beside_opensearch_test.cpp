// The SQLite store's words beside a real OpenSearch node's: the same chunks of texts in scripts
// written without spaces written to both, and for each dictionary word every chunk that
// OpenSearch's `match_phrase` finds (its standard analyzer reads Han and Hiragana a character at
// a time) is found by the store, except where the word stands inside a longer dictionary word or
// across two; those cases, and single characters, say what the store answers and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "real_server.hpp"
#include "support/net/http.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace http = qavo::support::http;
using qavo::support::Value;

namespace {

ds::Chunk chunk(const std::string& id, const std::string& text) {
    ds::Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = Value{{"file_id", id.substr(0, 2)}, {"chunk_id", id}};
    return c;
}

const std::vector<ds::Chunk>& chunks() {
    static const std::vector<ds::Chunk> all = {
        chunk("zh1", "北京是中国的首都，长城在北京附近。"),
        chunk("zh2", "我们明天去东京塔参观。"),
        chunk("zh3", "首都机场很大"),
        chunk("zh4", "中华人民共和国的首都是北京"),
        chunk("ja1", "東京タワーは東京都港区にある電波塔です。"),
        chunk("ja2", "私は毎日コーヒーを飲みます。"),
        chunk("ja3", "京都の寺はきれいです"),
        chunk("ja4", "新幹線に乗る"),
        chunk("th1", "ภาษาไทยที่ใช้ในประเทศไทย"),
        chunk("th2", "ไทย เป็นประเทศ"),
        chunk("lo1", "ພາສາລາວເປັນພາສາ"),
        chunk("km1", "ភាសាខ្មែរជាភាសា"),
        chunk("my1", "မြန်မာဘာသာစကား"),
    };
    return all;
}

/// A question of the table: where its word stands in the runs of the chunks that hold it. A case
/// `apart` is one where the store does not find every chunk OpenSearch finds; there, and for a
/// single character, `store` is what the store answers and `why` says why.
struct Case {
    const char* word;
    const char* where;
    bool apart = false;
    std::vector<std::string> store = {};
    const char* why = "";
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Chinese
        {"北京", "at the start of a run (zh1) and at its end (zh4)"},
        {"首都", "inside a run (zh1, zh4) and at its start (zh3)"},
        {"参观", "at the end of a run (zh2)"},
        {"人民", "inside a run (zh4), where ICU reads 中华 人民 共和国"},
        {"长城在北京", "a phrase of three words"},
        {"塔", "a single character", false, {"ja1", "zh2"}, "ICU makes a word of it in both (东京 塔, 電波 塔)"},
        {"京", "a single character", true, {}, "no word of any chunk is 京 alone: 北京, 东京, 東京 and 京都 hold it"},
        // Japanese
        {"東京", "at the start of a run (ja1)"},
        {"電波塔", "inside a run (ja1), which ICU reads as 電波 塔"},
        {"コーヒー", "katakana inside a run (ja2)"},
        {"です", "at the end of a run (ja1, ja3)"},
        {"東京タワー", "a phrase: the compound ICU keeps whole, parted at the katakana"},
        {"寺", "a single character", false, {"ja3"}, "ICU makes a word of it (京都 の 寺)"},
        {"京都", "at the start of a run (ja3), and across two words of ja1", true, {"ja3"},
         "ja1 holds 東京都, which ICU reads as 東京 都: no word of it is 京都"},
        {"幹線", "inside the dictionary word 新幹線 (ja4)", true, {},
         "the index holds 新幹線 whole, and finds a word by its start only"},
        // Thai: OpenSearch's standard analyzer keeps a run of Thai whole
        {"ภาษา", "at the start of a run (th1)"},
        {"ใช้", "inside a run (th1)"},
        {"ไทย", "inside a run (th1) and a run of its own (th2)"},
        {"ภาษาไทย", "a phrase of two words"},
        {"ประเทศ", "inside the dictionary word ประเทศไทย (th1) and at the start of a run (th2)"},
        // Lao, Khmer, Myanmar
        {"ພາສາ", "at the start and at the end of a run (lo1)"},
        {"ລາວ", "inside a run (lo1)"},
        {"ភាសា", "at the end of a run (km1)"},
        {"ជា", "inside a run (km1)"},
        {"စကား", "at the end of a run (my1)"},
    };
    return all;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(SQLiteWordsBesideOpenSearch, TheStoreFindsEveryChunkOpenSearchFindsByADictionaryWord) {
    QAVO_REAL_SERVER(url, "opensearch");
    ds::SearchEngineSettings settings;
    settings.url = url;
    settings.index_name = qavo::testing::unique_store_name("words");
    settings.timeout = 30;
    settings.refresh = "wait_for";
    ds::OpenSearchDataStore engine(settings);
    engine.with_fulltext({});
    engine.fulltext()->create(chunks());
    qavo::testing::TempDir dir;
    ds::SQLiteDataStore store(dir.file("s.db"));
    store.with_fulltext({});
    store.fulltext()->create(chunks());

    http::Session session;
    auto match_phrase = [&](const std::string& word) {
        http::Request r;
        r.method = "POST";
        r.url = url + "/" + settings.index_name + "/_search";
        r.body = Value{{"query", {{"match_phrase", {{"content", word}}}}}, {"size", 100}}.dump();
        r.headers.emplace_back("Content-Type", "application/json");
        const http::Response res = session.send(r);
        EXPECT_TRUE(res.ok()) << res.body;
        std::vector<std::string> ids;
        const Value answer = Value::parse(res.body);
        for (const auto& hit : answer["hits"]["hits"]) ids.push_back(hit["_id"].get<std::string>());
        return sorted(ids);
    };
    for (const Case& c : cases()) {
        const std::vector<std::string> theirs = match_phrase(c.word);
        std::vector<std::string> ours;
        for (const auto& hit : store.search(c.word, 100)) ours.push_back(hit.chunk.id);
        ours = sorted(ours);
        const std::string what = std::string(c.word) + ", " + c.where + ": OpenSearch finds " +
                                 ::testing::PrintToString(theirs) + ", the store " + ::testing::PrintToString(ours);
        if (*c.why) {
            EXPECT_EQ(ours, c.store) << what << " (" << c.why << ")";
        }
        EXPECT_EQ(std::includes(ours.begin(), ours.end(), theirs.begin(), theirs.end()), !c.apart)
            << what << (c.apart ? ": no longer a case apart" : "");
    }
}
