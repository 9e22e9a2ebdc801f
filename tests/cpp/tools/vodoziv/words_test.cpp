// The words the store's index reads of what the host writes, made on the workers that prepare
// the records, or beside the writer as a streamed file's parts come: on every road, those the
// store's own split gives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host.hpp"
#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "stream_road.hpp"
#include "test_support.hpp"

namespace sd = qavo::platform::qavo_datastore::sqlite_detail;

namespace {

/// Lines of prose, each a line of English or, where `unspaced`, mostly of scripts written without
/// spaces, some with colour codes.
std::string prose(std::mt19937& rng, size_t lines, bool unspaced) {
    const std::vector<std::string> pieces = {"北京是中国的首都，", "東京タワーは電波塔です。", "コーヒーを飲みます", "ภาษาไทยที่ใช้",
                                             "ພາສາລາວ", "ភាសាខ្មែរ", "မြန်မာဘာသာ", "iPhone用", "2024年6月", "\x1b[33mWARN\x1b[0m "};
    const std::vector<std::string> english = {"the pump ", "beside the tank ", "holds rainwater ", "for the city "};
    std::string out;
    for (size_t i = 0; i < lines; ++i) {
        for (int k = 0, n = 4 + static_cast<int>(rng() % 8); k < n; ++k)
            out += unspaced && rng() % 3 ? pieces[rng() % pieces.size()] : english[rng() % english.size()];
        out += "\n";
    }
    return out;
}

/// The records of the store at `path` whose `words` are not what the store's own split gives of
/// their text, and how many records it holds and how many of them have words.
struct WordsCheck {
    size_t records = 0, split = 0;
    std::vector<std::string> wrong;
    std::vector<std::string> rows;  // id and words of each record, in the order written
};

WordsCheck check_words(const std::string& path) {
    WordsCheck out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, content, words FROM chunks ORDER BY rid", -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
        ++out.records;
        const std::string content(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), sqlite3_column_bytes(s, 1));
        std::string expected;
        if (!sd::split_text(content, expected)) expected = "NULL";
        const std::string words = sqlite3_column_type(s, 2) == SQLITE_NULL
                                      ? "NULL"
                                      : std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)), sqlite3_column_bytes(s, 2));
        out.split += words != "NULL";
        out.rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + "|" + words);
        if (words != expected) out.wrong.push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

}  // namespace

// A file of several of the streamed road's parts (a run of them of English alone, whose texts
// the index reads as they stand), written whole and streamed, and small files written together
// by several workers: every record's words are those the store's split gives of its text, and
// the streamed road writes the records the whole-file road writes, in the same order.
TEST(VodozivWords, EveryRoadStoresTheWordsTheStoresOwnSplitGives) {
    qavo::testing::TempDir dir;
    std::mt19937 rng(3);
    const std::string large = dir.file("large.txt");
    std::vector<std::string> whole_rows;
    std::ofstream(large, std::ios::binary) << prose(rng, 20000, true) << prose(rng, 36000, false) << prose(rng, 20000, true);
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        vodoziv::StoreOptions store;
        store.path = dir.file(streamed ? "streamed.db" : "whole.db");
        vodoziv::set_stream_from_bytes(streamed ? 0 : std::numeric_limits<std::uint64_t>::max());
        const vodoziv::FileReport report = vodoziv::ingest_file(large, store);
        vodoziv::set_stream_from_bytes(vodoziv::kStreamFromBytes);
        ASSERT_TRUE(report.ok()) << report.error;
        const WordsCheck check = check_words(store.path);
        EXPECT_EQ(check.records, report.chunks);
        // Parts of split texts, then one at least of texts read as they stand, then split ones.
        EXPECT_GT(check.split, 2 * vodoziv::kChunksPerStreamedPart);
        EXPECT_GT(check.records - check.split, 2 * vodoziv::kChunksPerStreamedPart);
        EXPECT_EQ(check.wrong, std::vector<std::string>{});
        if (streamed) {
            EXPECT_TRUE(check.rows == whole_rows) << "the streamed road wrote other records, or in another order";
        }
        whole_rows = check.rows;
    }

    std::vector<std::string> small;
    for (int i = 0; i < 12; ++i) {
        small.push_back(dir.file("small" + std::to_string(i) + ".txt"));
        std::ofstream(small.back(), std::ios::binary) << prose(rng, 40, i % 3 != 0);
    }
    vodoziv::StoreOptions store;
    store.path = dir.file("small.db");
    for (const auto& report : vodoziv::ingest_files(small, store, 3)) ASSERT_TRUE(report.ok()) << report.error;
    const WordsCheck check = check_words(store.path);
    EXPECT_GT(check.split, check.records / 2);
    EXPECT_EQ(check.wrong, std::vector<std::string>{});
}
