// The words of scripts written without spaces and of coloured logs: the text the full-text index
// reads, what a search finds, the split texts under other programs' writes, and a store of the
// formats 4 and 5 read as it is and upgraded by the first write that needs this version's reading.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "support/system/process.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace sd = ds::sqlite_detail;
using ds::Chunk;
using namespace store_test;

namespace {

/// The text the index reads of `text` ("=" where it reads the text itself).
std::string split(const std::string& text) {
    std::string out;
    return sd::split_text(text, out) ? out : "=";
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

/// The ids `question` finds in the store at `path`, best first.
std::vector<std::string> found(const std::string& path, const std::string& question, int64_t limit = 20) {
    return hit_ids(open(path)->search(question, limit));
}

}  // namespace

TEST(SQLiteSplitWords, TheIndexReadsTheWordsOfEachRunAndPartsWordsAtControlSequences) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Texts the index reads as they stand: no run to split, a run of one word apart.
        {"plain words, 12 of them", "="},
        {"“quoted” café — naïve", "="},
        {"東京 is one word", "="},
        // Runs, their words parted; a compound of kanji and katakana the dictionary keeps whole is
        // parted where the script changes; digits and Latin letters beside a run are parted off.
        {"北京是中国的首都，长城在北京附近。", "北京 是 中国 的 首都，长城 在 北京 附近。"},
        {"東京タワーは東京都港区にある電波塔です。", "東京 タワー は 東京 都 港区 に ある 電波 塔 です。"},
        {"私は毎日コーヒーを飲みます", "私 は 毎日 コーヒー を 飲 み ます"},
        {"2024年6月", "2024 年 6 月"},
        {"iPhone用", "iPhone 用"},
        // The words of Thai, Lao, Khmer and Myanmar keep their marks; a word alone reads as it stands.
        {"ภาษาไทยที่ใช้ในประเทศไทย", "ภาษา ไทย ที่ ใช้ ใน ประเทศไทย"},
        {"ພາສາລາວເປັນພາສາ", "ພາສາ ລາວ ເປັນ ພາສາ"},
        {"ភាសាខ្មែរជាភាសា", "ភាសាខ្មែរ ជា ភាសា"},
        {"မြန်မာဘာသာစကား", "မြန်မာဘာသာ စကား"},
        {"ป่า", "="},
        // A sound mark written apart from its kana is taken off, as the tokenizer parts words at it.
        {"か\u3099ッコウ", "か ッコウ"},
        // Control sequences: CSI with its parameters, OSC up to BEL or ESC "\", a string ended by
        // the next escape or cancelled, and a two-byte escape.
        {"2024-06-01 \x1b[33mWARN\x1b[0m worker started", "2024-06-01  WARN  worker started"},
        {"\x1b[1;31mERROR\x1b[m:", " ERROR :"},
        {"\x1b]8;;http://x/y\x1b\\link\x1b]8;;\x1b\\ text", " link  text"},
        {"\x1b]0;title\x07" "after", " after"},
        {"\x1bPtmux;hidden\x1b\\ shown", "  shown"},
        {"\x1b]0;title\x1b[31mred", "  red"},
        {"\x1b_app\x18 rest", " \x18 rest"},
        {"a\x1b" "7b", "a b"},
        {"cut \x1b[3", "cut  "},
        // A string with no terminator on its line is none: its ESC and introducer alone go.
        {"\x1b]0;no end\nnext line", " 0;no end\nnext line"},
        {"line \x1b^ hello", "line   hello"},
        {"\x1bXleft open\r\x07", " left open\r\x07"},
        {"\x1bPq", " q"},
        {"cut \x1b_", "cut  "},
    };
    for (const auto& [text, read] : cases) EXPECT_EQ(split(text), read) << text;

    // An index of the previous format takes the marks off (and parts nothing else otherwise).
    const std::vector<std::pair<std::string, std::string>> taken_off = {
        {"ภาษาไทยที่ใช้ในประเทศไทย", "ภาษา ไทย ท ใช ใน ประเทศไทย"},
        {"ພາສາລາວເປັນພາສາ", "ພາສາ ລາວ ເປນ ພາສາ"},
        {"ភាសាខ្មែរជាភាសា", "ភសខមរ ជ ភស"},
        {"မြန်မာဘာသာစကား", "မနမဘသ စက"},
        {"ป่า", "ปา"},
        {"北京是中国的首都", "北京 是 中国 的 首都"},
    };
    for (const auto& [text, read] : taken_off) {
        std::string out;
        EXPECT_TRUE(sd::split_text(text, out, nullptr, sd::WordMarks::TakenOff)) << text;
        EXPECT_EQ(out, read) << text;
    }

    std::string out;
    std::vector<std::string> phrases;
    ASSERT_TRUE(sd::split_text("東京タワー、首都と長城", out, &phrases));
    EXPECT_EQ(phrases, (std::vector<std::string>{"東京 タワー", "首都 と 長城"}));
}

// A word inside a run is found, in every script without spaces; a coloured level word is found
// by itself, and its record's text comes back byte for byte.
TEST(SQLiteSplitWords, FindsWordsInsideRunsAndLevelWordsBesideColourCodes) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"zh", "北京是中国的首都，长城在北京附近。我们明天去东京塔参观。"},
        {"ja", "東京タワーは東京都港区にある電波塔です。私は毎日コーヒーを飲みます。"},
        {"th", "ภาษาไทยที่ใช้ในประเทศไทย"},
        {"warn", "2024-06-01 12:00:01 \x1b[33mWARN\x1b[0m worker started"},
        {"error", "2024-06-01 12:00:02 \x1b[1;31mERROR\x1b[0m disk full"},
        {"info", "2024-06-01 12:00:03 \x1b[32mINFO\x1b[39;49m ready"},
        {"tmux", "\x1bPtmux;hidden\x1b\\ shown"},
        {"open", "2024-06-01 12:00:04 \x1b^ hello\n\x1b]0;title left open\nnext"},
    };
    std::vector<Chunk> records;
    for (const auto& [id, text] : texts) records.push_back(record(id, text));
    open(path)->fulltext()->create(records);

    const std::vector<std::pair<std::string, std::string>> questions = {
        {"首都", "zh"}, {"长城", "zh"}, {"东京", "zh"}, {"参观", "zh"},   {"タワー", "ja"}, {"電波", "ja"},
        {"コーヒー", "ja"}, {"ใช้", "th"}, {"ไทย", "th"},   {"WARN", "warn"}, {"warn", "warn"},
        {"ERROR", "error"}, {"INFO", "info"}, {"ready", "info"}, {"shown", "tmux"}, {"hello", "open"},
        {"title", "open"}, {"next", "open"},
    };
    for (const auto& [question, id] : questions) EXPECT_EQ(found(path, question), std::vector<std::string>{id}) << question;
    for (const auto& [id, text] : texts)
        EXPECT_EQ(open(path)->fulltext()->retrieve(ds::F::eq("metadata.chunk_id", id), {}).at(0).content, text);
    EXPECT_EQ(found(path, "hidden"), std::vector<std::string>{});
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks WHERE words IS NOT NULL"), std::vector<std::string>{"8"});
    EXPECT_EQ(flaws_of(path), "");
}

// The words of Thai, Lao, Khmer and Myanmar keep their marks: words that differ by a mark alone
// are told apart, a question for one finding it and not the others; Latin letters are found
// without their diacritics as before; a text of one short line is split as a long one is.
TEST(SQLiteSplitWords, WordsThatDifferByAMarkAreToldApart) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"forest", "ป่า"}, {"aunt", "ป้า"}, {"throw", "ปา"},      // Thai
        {"lao forest", "ປ່າ"}, {"lao fish", "ປາ"},                  // Lao
        {"khmer ku", "កុង"}, {"khmer ka", "កង"},                    // Khmer
        {"myanmar kaa", "ကား"}, {"myanmar ka", "က"},                // Myanmar
        {"where", "ไปไหน"},                                          // 15 bytes
        {"cafe", "un café crème"}, {"nfd", "cafe\u0301 noir"}, {"plain", "cafe au lait"},
    };
    std::vector<Chunk> records;
    for (const auto& [id, text] : texts) records.push_back(record(id, text));
    open(path)->fulltext()->create(records);

    const std::vector<std::pair<std::string, std::vector<std::string>>> questions = {
        {"ป่า", {"forest"}}, {"ป้า", {"aunt"}}, {"ปา", {"throw"}},
        {"ປ່າ", {"lao forest"}}, {"ປາ", {"lao fish"}},
        {"កុង", {"khmer ku"}}, {"កង", {"khmer ka"}},
        {"ကား", {"myanmar kaa"}}, {"က", {"myanmar ka"}},
        {"ไหน", {"where"}}, {"ไป", {"where"}},
        {"café", {"cafe", "nfd", "plain"}}, {"cafe", {"cafe", "nfd", "plain"}}, {"CAFÉ", {"cafe", "nfd", "plain"}},
        {"creme", {"cafe"}},
    };
    for (const auto& [question, ids] : questions) EXPECT_EQ(sorted(found(path, question)), sorted(ids)) << question;
    EXPECT_EQ(rows_of(path, "SELECT id, words FROM chunks WHERE words IS NOT NULL ORDER BY rid"), std::vector<std::string>{"where|ไป ไหน"});
    EXPECT_EQ(flaws_of(path), "");
}

// A question that is a run of several words finds every record holding any of them, the records
// holding the run as it writes it first.
TEST(SQLiteSplitWords, APhraseRanksTheRecordsHoldingItsOwnRunFirst) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    // Without the phrase, bm25 would put "apart" first: it holds each word twice, in fewer words.
    open(path)->fulltext()->create({record("apart", "東京とタワー、東京とタワー"), record("tokyo", "東京の駅"),
                                    record("run", "東京タワーは赤い色で夜に光ります。観光客が多い場所です。"), record("tower", "大きいタワー")});
    const std::vector<std::string> hits = found(path, "東京タワー");
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0], "run");
    EXPECT_EQ(hits[1], "apart");
}

// Records other programs write with plain SQL are indexed by their text where they give no
// split text; a program that writes a record's text and leaves its split text as it was has the
// split text set back, so that the index reads the new text and nothing of the old one.
TEST(SQLiteSplitWords, OtherProgramsWritesKeepTheIndexRight) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create({record("a", "東京タワーは赤い"), record("b", "首都の電波塔")});
    make_database(path, {"INSERT INTO chunks (id, content, metadata) VALUES ('c', '長城はながい', '{}')",
                         "UPDATE chunks SET content = '大きい長城' WHERE id = 'a'",
                         "INSERT OR REPLACE INTO chunks (rid, id, content, metadata) SELECT rid, 'd', 'アイスクリーム', '{}' FROM chunks WHERE id = 'b'"});
    EXPECT_EQ(flaws_of(path), "");
    EXPECT_EQ(rows_of(path, "SELECT id, words FROM chunks ORDER BY id"), (std::vector<std::string>{"a|NULL", "c|NULL", "d|NULL"}));
    EXPECT_EQ(found(path, "タワー"), std::vector<std::string>{});
    EXPECT_EQ(found(path, "電波"), std::vector<std::string>{});
    EXPECT_EQ(found(path, "大きい"), std::vector<std::string>{"a"});
    EXPECT_EQ(found(path, "長城はながい"), std::vector<std::string>{"c"});

    // The store's own write of the same records gives them their split texts again.
    open(path)->fulltext()->create({record("a", "大きい長城"), record("c", "長城はながい")});
    EXPECT_EQ(rows_of(path, "SELECT id, words FROM chunks ORDER BY id"),
              (std::vector<std::string>{"a|大きい 長城", "c|長城 は ながい", "d|NULL"}));
    EXPECT_EQ(sorted(found(path, "長城")), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(flaws_of(path), "");
}

namespace {

/// The statements of a store of the index "chunks" as format 4 wrote it: every table and trigger
/// of this version but the split texts, the full-text index reading the texts.
std::vector<std::string> format4_statements() {
    std::vector<std::string> out = earlier_store_statements(4);
    for (const auto& sql : sd::later_statements("chunks", /*split=*/false)) out.push_back(sql);
    for (const auto& sql : sd::fulltext_triggers("chunks", /*split=*/false)) out.push_back(sql);
    return out;
}

/// The statements of a store of the index "chunks" as format 5 wrote it: the records' split texts
/// read by a tokenizer that parts words at the marks of Thai, Lao, Khmer and Myanmar (which the
/// split texts took off).
std::vector<std::string> format5_statements() {
    std::vector<std::string> out = earlier_store_statements(5);
    std::erase_if(out, [](const std::string& sql) { return sql.starts_with("CREATE VIRTUAL TABLE") || sql.starts_with("CREATE TRIGGER"); });
    for (const auto& sql : sd::split_statements("chunks", sd::WordMarks::TakenOff)) out.push_back(sql);
    for (const auto& sql : sd::later_statements("chunks", /*split=*/true)) out.push_back(sql);
    for (const auto& sql : sd::fulltext_triggers("chunks", /*split=*/true)) out.push_back(sql);
    out.push_back("PRAGMA journal_mode=WAL");
    return out;
}

/// Writes `records` (id, text) into the store at `path` with plain SQL, each of the file "f"
/// beside the split text format 5 gave it (its marks taken off).
void write_as_format5(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord, words) VALUES "
                                     "(?1, ?2, json_object('file_id', 'f', 'chunk_id', ?1), 'f', ?1, ?3, ?4)",
                                 -1, &s, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    int ord = 0;
    for (const auto& [id, text] : records) {
        std::string words;
        const bool split = sd::split_text(text, words, nullptr, sd::WordMarks::TakenOff);
        sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 3, ++ord);
        if (split) sqlite3_bind_text(s, 4, words.c_str(), -1, SQLITE_TRANSIENT);
        else sqlite3_bind_null(s, 4);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

const char* const kOldRecords =
    "INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES "
    "('ja', '東京タワーは東京都港区にある電波塔です。', '{\"file_id\": \"f\", \"chunk_id\": \"ja\"}', 'f', 'ja', 1), "
    "('en', 'A pump beside the tank.', '{\"file_id\": \"f\", \"chunk_id\": \"en\"}', 'f', 'en', 2), "
    "('log', '\x1b[33mWARN\x1b[0m pump slow', '{\"file_id\": \"g\", \"chunk_id\": \"log\"}', 'g', 'log', 1)";

/// True when another process holds the write lock of the store at `path` (a write under way).
bool holds_write_lock(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_BUSY;
}

/// True when the full-text index of the store at `path` keeps the marks of Thai, Lao, Khmer and
/// Myanmar in its words (its tokenizer names them).
bool keeps_marks(const std::string& path) {
    return rows_of(path, "SELECT instr(sql, 'tokenchars') > 0 FROM sqlite_master WHERE name = 'chunks_fts'") ==
           std::vector<std::string>{"1"};
}

/// The write of `written` into copies of the store `original`, by a child process killed after a
/// while that grows from one copy to the next (a whole write, timed, first): each copy is checked
/// by `whole_new` where `upgraded` says its write committed, else by `whole_old`. Fails the test
/// where no kill landed inside a write that held the store's write lock.
void kill_upgrades(qavo::testing::TempDir& dir, const std::string& original, const Chunk& written,
                   const std::function<bool(const std::string& path)>& upgraded,
                   const std::function<void(const std::string& path, const std::string& when)>& whole_new,
                   const std::function<void(const std::string& path, const std::string& when)>& whole_old) {
    auto upgrade = [&](const std::string& path) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                open(path)->fulltext()->create(written);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return pid;
    };
    // The whole upgrade, timed, on a copy.
    const std::string whole = dir.file("whole.db");
    std::filesystem::copy_file(original, whole);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(upgrade(whole), &status, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(upgraded(whole));

    int old_whole = 0, new_whole = 0, killed_on_the_way = 0;
    for (int k = 1; k <= 9; ++k) {
        const std::string path = dir.file("killed" + std::to_string(k) + ".db");
        std::filesystem::copy_file(original, path);
        const pid_t pid = upgrade(path);
        bool writing = false, ended = false;
        std::string when = "killed at " + std::to_string(k) + "/9 of " + std::to_string(took) + " s";
        if (k < 9) {
            std::this_thread::sleep_for(std::chrono::duration<double>(took * k / 9));
            // Stopped first, to see whether it holds the store's write lock (inside its write).
            ::kill(pid, SIGSTOP);
            writing = holds_write_lock(path);
        } else {
            // The last one is stopped as soon as it is seen inside its write, so that a kill
            // lands there however fast or slowly the machine runs.
            when = "killed inside its write";
            while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid)) {
                ::kill(pid, SIGSTOP);
                if ((writing = holds_write_lock(path))) break;
                ::kill(pid, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(writing) << "the upgrade ended before it was seen inside its write";
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_EQ(flaws_of(path), "") << when;
        const std::vector<std::string> fresh = rows_of(path, "SELECT count(*) FROM chunks WHERE id = '" + written.id + "'");
        if (upgraded(path)) {
            ++new_whole;
            EXPECT_EQ(fresh, std::vector<std::string>{"1"}) << when;
            whole_new(path, when);
        } else {
            ++old_whole;
            killed_on_the_way += writing;
            EXPECT_EQ(fresh, std::vector<std::string>{"0"}) << when;
            whole_old(path, when);
            // Its next write upgrades it whole.
            open(path)->fulltext()->create(written);
            EXPECT_TRUE(upgraded(path)) << when;
            whole_new(path, when);
            EXPECT_EQ(flaws_of(path), "") << when;
        }
    }
    ::testing::Test::RecordProperty("killed_old", old_whole);
    ::testing::Test::RecordProperty("killed_new", new_whole);
    // Some kills landed inside the write that upgrades the store.
    EXPECT_GT(killed_on_the_way, 0) << "the upgrade took " << took << " s; no kill landed inside it";
}

}  // namespace

// A store of format 4 is read as it is, byte for byte, and answers as that format
// did (a word inside a run is not found); a write of texts that read as they stand leaves its
// index as it is, and the first write of a text that needs split texts gives them to every record
// that needs one, in the same transaction, after which the words inside runs are found.
TEST(SQLiteSplitWords, AStoreOfFormat4IsReadAsItIsAndUpgradedByTheFirstWriteThatNeedsIt) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("old.db");
    std::vector<std::string> old = format4_statements();
    old.push_back(kOldRecords);
    old.push_back("INSERT INTO chunks_fts_sources (file_id, stamp) VALUES ('f', 'stamp of f'), ('g', 'stamp of g')");
    old.push_back("PRAGMA journal_mode=WAL");
    make_database(path, old);
    const std::string before = bytes_of(path);

    EXPECT_EQ(found(path, "東京"), std::vector<std::string>{"ja"});  // the run begins with it
    EXPECT_EQ(found(path, "タワー"), std::vector<std::string>{});
    EXPECT_EQ(found(path, "WARN"), std::vector<std::string>{});
    EXPECT_EQ(bytes_of(path), before) << "reading changed the store";

    open(path)->fulltext()->create(chunk("en2", "h", 1, "Another pump."));
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM pragma_table_info('chunks') WHERE name = 'words'"), std::vector<std::string>{"0"});
    EXPECT_EQ(found(path, "タワー"), std::vector<std::string>{});

    open(path)->fulltext()->create(chunk("zh", "h", 2, "长城在北京附近"));
    EXPECT_EQ(pragma_of(path, "user_version"), std::to_string(sd::kFormatVersion));
    EXPECT_EQ(rows_of(path, "SELECT id, words FROM chunks WHERE words IS NOT NULL ORDER BY id"),
              (std::vector<std::string>{"ja|東京 タワー は 東京 都 港区 に ある 電波 塔 です。", "log| WARN  pump slow",
                                        "zh|长城 在 北京 附近"}));
    for (const auto& [question, id] : std::vector<std::pair<std::string, std::string>>{
             {"タワー", "ja"}, {"電波", "ja"}, {"WARN", "log"}, {"北京", "zh"}, {"Another", "en2"}})
        EXPECT_EQ(found(path, question), std::vector<std::string>{id}) << question;
    EXPECT_EQ(sorted(found(path, "pump")), (std::vector<std::string>{"en", "en2", "log"}));
    // The files' stamps stand: giving records their split texts changes none of them.
    EXPECT_EQ(rows_of(path, "SELECT file_id FROM chunks_fts_sources ORDER BY file_id"), (std::vector<std::string>{"f", "g"}));
    EXPECT_EQ(flaws_of(path), "");
    // The upgraded index is this version's, as a new store's.
    open(dir.file("new.db"))->fulltext()->create(record("a", "東京"));
    const std::string objects = "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name";
    EXPECT_EQ(rows_of(path, objects), rows_of(dir.file("new.db"), objects));
}

// The write that upgrades a store of format 4, killed at any moment, leaves it whole as it was or
// whole upgraded with the record written, never in between. A child process writes one record
// into a store holding many records that need split texts, and is killed after a while that grows
// from one run to the next, and once as soon as it is seen inside its write.
TEST(SQLiteSplitWords, AnUpgradeKilledAtAnyMomentLeavesTheStoreWholeOldOrWholeNew) {
    qavo::testing::TempDir dir;
    const std::string original = dir.file("original.db");
    std::vector<std::string> old = format4_statements();
    old.push_back(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) INSERT INTO chunks (id, content, "
        "metadata, file_id, chunk_id, ord) SELECT 'r' || i, CASE WHEN i % 2 THEN '東京タワーは電波塔です。記録' || i || "
        "'は長城の近くにある。' ELSE 'record ' || i || ' about a pump' END, json_object('file_id', 'f' || (i / 100), 'chunk_id', "
        "'r' || i), 'f' || (i / 100), 'r' || i, i FROM n");
    old.push_back("PRAGMA journal_mode=WAL");
    make_database(original, old);
    kill_upgrades(
        dir, original, record("new", "新しい記録"),
        [](const std::string& path) {
            return rows_of(path, "SELECT count(*) FROM pragma_table_info('chunks') WHERE name = 'words'") == std::vector<std::string>{"1"};
        },
        [](const std::string& path, const std::string& when) {
            EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks WHERE words IS NOT NULL"), std::vector<std::string>{"20001"}) << when;
            EXPECT_EQ(found(path, "電波", 3).size(), 3u) << when;
            EXPECT_TRUE(keeps_marks(path)) << when;
        },
        [](const std::string& path, const std::string& when) {
            EXPECT_EQ(pragma_of(path, "user_version"), "4") << when;
            EXPECT_EQ(found(path, "電波", 3), std::vector<std::string>{}) << when;
        });
}

// A store of format 5 is read as it is, byte for byte, and answers as that format did (a question
// for one Thai word finds the words that differ from it by their marks alone); a write of texts
// without such marks leaves its index reading as it did, and the first write of a text holding
// one gives every record the split text this version reads of it and builds the index anew with a
// tokenizer that keeps the marks, in the same transaction. Plain SQLite (the sqlite3 shell and
// Python's sqlite3, no extension loaded) opens the upgraded store and runs a MATCH on it.
TEST(SQLiteSplitWords, AStoreOfFormat5IsReadAsItIsAndUpgradedByTheFirstWriteOfAMark) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("old.db");
    make_database(path, format5_statements());
    write_as_format5(path, {{"forest", "ป่า"}, {"aunt", "ป้า"}, {"throw", "ปา"}, {"th", "ภาษาไทยที่ใช้ในประเทศไทย"},
                            {"ja", "東京タワーは電波塔です"}, {"log", "\x1b[33mWARN\x1b[0m pump slow"}, {"en", "A pump beside the tank."}});
    make_database(path, {"INSERT INTO chunks_fts_sources (file_id, stamp) VALUES ('f', 'stamp of f')"});
    const std::string rows = "SELECT id, words FROM chunks WHERE words IS NOT NULL ORDER BY id";
    EXPECT_EQ(rows_of(path, rows), (std::vector<std::string>{"aunt|ปา", "forest|ปา", "ja|東京 タワー は 電波 塔 です", "log| WARN  pump slow",
                                                             "th|ภาษา ไทย ท ใช ใน ประเทศไทย"}));
    ASSERT_FALSE(keeps_marks(path));
    const std::string before = bytes_of(path);
    for (const char* question : {"ป่า", "ป้า", "ปา"})
        EXPECT_EQ(sorted(found(path, question)), (std::vector<std::string>{"aunt", "forest", "throw"})) << question;
    EXPECT_EQ(found(path, "ใช้"), std::vector<std::string>{"th"});
    EXPECT_EQ(found(path, "タワー"), std::vector<std::string>{"ja"});
    EXPECT_EQ(bytes_of(path), before) << "reading changed the store";

    open(path)->fulltext()->create(chunk("zh", "h", 1, "长城在北京附近"));
    EXPECT_FALSE(keeps_marks(path));
    EXPECT_EQ(found(path, "北京"), std::vector<std::string>{"zh"});
    EXPECT_EQ(sorted(found(path, "ปา")), (std::vector<std::string>{"aunt", "forest", "throw"}));

    // A store object whose transaction upgrades the index and is undone reads it as before.
    const auto reader = open(path);
    EXPECT_EQ(sorted(hit_ids(reader->search("ป่า", 20))), (std::vector<std::string>{"aunt", "forest", "throw"}));
    {
        ds::StoreTransactionPtr undone = reader->begin_transaction();
        reader->fulltext()->create(chunk("undone", "h", 3, "ป่าไม้"));
        // Inside it, the index is upgraded.
        EXPECT_EQ(sorted(hit_ids(reader->search("ป่า", 20))), (std::vector<std::string>{"forest", "undone"}));
    }
    EXPECT_FALSE(keeps_marks(path));
    EXPECT_EQ(sorted(hit_ids(reader->search("ป่า", 20))), (std::vector<std::string>{"aunt", "forest", "throw"}));

    open(path)->fulltext()->create(chunk("new", "h", 2, "ป้าไปตลาด"));
    EXPECT_TRUE(keeps_marks(path));
    // The store object reads the index another wrote anew as it stands now.
    EXPECT_EQ(hit_ids(reader->search("ป่า", 20)), std::vector<std::string>{"forest"});
    EXPECT_EQ(pragma_of(path, "user_version"), "6");
    EXPECT_EQ(rows_of(path, rows), (std::vector<std::string>{"ja|東京 タワー は 電波 塔 です", "log| WARN  pump slow", "new|ป้า ไป ตลาด",
                                                             "th|ภาษา ไทย ที่ ใช้ ใน ประเทศไทย", "zh|长城 在 北京 附近"}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> questions = {
        {"ป่า", {"forest"}}, {"ป้า", {"aunt", "new"}}, {"ปา", {"throw"}}, {"ใช้", {"th"}}, {"ตลาด", {"new"}},
        {"タワー", {"ja"}},   {"WARN", {"log"}},          {"北京", {"zh"}},  {"pump", {"en", "log"}},
    };
    for (const auto& [question, ids] : questions) EXPECT_EQ(sorted(found(path, question)), sorted(ids)) << question;
    // The files' stamps stand: giving records their split texts changes none of them.
    EXPECT_EQ(rows_of(path, "SELECT file_id FROM chunks_fts_sources"), std::vector<std::string>{"f"});
    EXPECT_EQ(flaws_of(path), "");
    // The upgraded index is this version's, as a new store's.
    open(dir.file("new.db"))->fulltext()->create(record("a", "東京"));
    const std::string objects = "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name";
    EXPECT_EQ(rows_of(path, objects), rows_of(dir.file("new.db"), objects));

    // Plain SQLite reads it, as a program of its own.
    const std::string match = "SELECT c.id FROM chunks_fts JOIN chunks AS c ON c.rid = chunks_fts.rowid WHERE chunks_fts MATCH 'ป่า'";
    const std::string shell = qavo::support::process::find_executable("sqlite3");
    ASSERT_FALSE(shell.empty()) << "the sqlite3 shell (Debian's sqlite3)";
    auto r = qavo::support::process::run({shell, "-readonly", path, match + ";"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "forest\n");
    r = qavo::support::process::run({qavo::support::process::find_executable("python3"), "-c",
                                     "import sqlite3, sys\n"
                                     "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                                     "print([i for (i,) in db.execute(sys.argv[2])])",
                                     path, match});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "['forest']\n");
}

// The write that upgrades a store of format 5, killed at any moment, leaves it whole as it was or
// whole upgraded with the record written, never in between: many records of Thai, their split
// texts without their marks, and a write of a Thai text killed after a while that grows from one
// run to the next.
TEST(SQLiteSplitWords, AnUpgradeOfFormat5KilledAtAnyMomentLeavesTheStoreWholeOldOrWholeNew) {
    qavo::testing::TempDir dir;
    const std::string original = dir.file("original.db");
    make_database(original, format5_statements());
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 1; i <= 40000; ++i)
        records.emplace_back("r" + std::to_string(i), i % 2 ? "ภาษาไทยที่ใช้ในประเทศไทย บันทึก " + std::to_string(i) + " ของป่าใหญ่"
                                                            : "record " + std::to_string(i) + " about a pump");
    write_as_format5(original, records);
    kill_upgrades(
        dir, original, record("new", "ป้าไปตลาด"), keeps_marks,
        [](const std::string& path, const std::string& when) {
            EXPECT_EQ(pragma_of(path, "user_version"), "6") << when;
            EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks WHERE words LIKE '%ที่ ใช้%'"), std::vector<std::string>{"20000"}) << when;
            EXPECT_EQ(found(path, "ปา", 3), std::vector<std::string>{}) << when;
            EXPECT_EQ(found(path, "ป่า", 3).size(), 3u) << when;
        },
        [](const std::string& path, const std::string& when) {
            EXPECT_EQ(pragma_of(path, "user_version"), "5") << when;
            EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks WHERE words LIKE '%ท ใช%'"), std::vector<std::string>{"20000"}) << when;
            EXPECT_EQ(found(path, "ปา", 3).size(), 3u) << when;
        });
}

// The marks of Myanmar outside its main block (U+A9E5 in Myanmar Extended-B, U+AA7B to U+AA7D in
// Extended-A) are marks as those of its main block are: the first write of a text holding one,
// and no other mark, into a store of format 5 gives it the index of format 6, which keeps each
// mark in its word, so that a word is found with its mark and not by its letter alone, also in
// the records stored before.
TEST(SQLiteSplitWords, AMyanmarMarkOfTheExtendedBlocksWrittenIntoAStoreOfFormat5IsKept) {
    for (const char* mark : {"\uA9E5", "\uAA7B", "\uAA7C", "\uAA7D"}) {
        const std::string word = "\u1000" + std::string(mark) + "\u1001";
        SCOPED_TRACE(word);
        qavo::testing::TempDir dir;
        const std::string path = dir.file("old.db");
        make_database(path, format5_statements());
        // Stored before: a word of the same letters and a mark of the main block, and Thai.
        write_as_format5(path, {{"other", "\u1000\u102C\u1001"}, {"forest", "ป่า"}, {"throw", "ปา"}});
        ASSERT_FALSE(keeps_marks(path));
        ASSERT_EQ(found(path, "\u1000"), std::vector<std::string>{"other"});

        open(path)->fulltext()->create(chunk("my", "h", 1, word));
        EXPECT_TRUE(keeps_marks(path));
        EXPECT_EQ(pragma_of(path, "user_version"), "6");
        EXPECT_EQ(rows_of(path, "SELECT id, content, words FROM chunks WHERE id IN ('my', 'other') ORDER BY id"),
                  (std::vector<std::string>{"my|" + word + "|\u1000" + mark + " \u1001", "other|\u1000\u102C\u1001|\u1000\u102C \u1001"}));
        const std::vector<std::pair<std::string, std::vector<std::string>>> questions = {
            {"\u1000" + std::string(mark), {"my"}}, {"\u1000\u102C", {"other"}}, {"\u1000", {}}, {"ป่า", {"forest"}}};
        for (const auto& [question, ids] : questions) EXPECT_EQ(found(path, question), ids) << question;
        EXPECT_EQ(flaws_of(path), "");
    }
}

// A store whose index keeps the marks is of format 6, which a reader of format 5 (the version
// before) refuses: it would write split texts without their marks into an index that reads them
// as other words.
TEST(SQLiteSplitWords, AReaderOfFormat5RefusesAStoreWhoseIndexKeepsTheMarks) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(record("forest", "ป่า"));
    EXPECT_TRUE(keeps_marks(path));
    EXPECT_EQ(pragma_of(path, "user_version"), "6");
    const std::string before = bytes_of(path);
    EXPECT_EQ(qavo::testing::error_of([&] { sd::inspect_store_file(path, 30, /*reads=*/5); }),
              path + " is a qavo store of a later format (6) than this version reads (5)");
    EXPECT_EQ(sd::inspect_store_file(path), sd::StoreFile::Store);
    EXPECT_EQ(bytes_of(path), before);
}

// A question one of whose words is a phrase no record holds side by side (here words joined by
// a dash, which the index reads as two) still finds the records holding its other words.
TEST(SQLiteSplitWords, AQuestionWithAPhraseNoRecordHoldsAnswersByItsOtherWords) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create({record("a", "The pump stands beside the barn."), record("b", "A valve and a tank of rain.")});
    EXPECT_EQ(found(path, "pump tank—valve"), std::vector<std::string>{"a"});
    EXPECT_EQ(found(path, "东京塔 tank"), std::vector<std::string>{"b"});
}

namespace {

/// `count` records of text of every kind the index splits: runs of each script without spaces
/// (alone, mixed, beside Latin words and digits), coloured log lines, ill-formed bytes, among
/// words it reads as they stand; some of a few hundred bytes, some of several KB.
std::vector<Chunk> generated_records(unsigned seed, size_t count) {
    const std::vector<std::string> pieces = {
        "北京是中国的首都", "长城在北京附近", "東京タワーは東京都港区にある電波塔です", "私は毎日コーヒーを飲みます",
        "ภาษาไทยที่ใช้ในประเทศไทย", "ພາສາລາວເປັນພາສາ", "ភាសាខ្មែរជាភាសា", "မြန်မာဘာသာစကား", "ｺｰﾋｰ", "𠀀𠀁の字",
        "iPhone用", "2024年6月", "\x1b[33mWARN\x1b[0m", "\x1b]0;title\x07", "\x1b[1;31mERROR", "\xe3\x81", "\xff",
        "the pump beside the tank", "12:00:01", "，", "。", " ", "\n"};
    std::mt19937 rng(seed);
    std::vector<Chunk> out;
    for (size_t i = 0; i < count; ++i) {
        std::string text;
        const size_t size = rng() % 4 == 0 ? 6000 : 300;
        while (text.size() < size) text += pieces[rng() % pieces.size()];
        out.push_back(record("r" + std::to_string(i), text));
    }
    return out;
}

/// The records of the store at `path` as its index reads them, in the order of their rows.
std::vector<std::string> indexed_rows(const std::string& path) {
    return rows_of(path, "SELECT rid, id, content, words FROM chunks ORDER BY rid");
}

}  // namespace

// Records that bring the words their index reads, made ahead as the store would make them, are
// stored as records that bring none, row for row: with all, none or every other record bringing
// its words, in a store whose first write (of English alone) leaves its index reading the texts
// and whose second upgrades it, large enough that the store splits the texts of the records that
// bring none on several threads.
TEST(SQLiteSplitWords, RecordsThatBringTheirWordsAreStoredAsTheStoreSplitsThem) {
    for (unsigned seed : {1u, 2u}) {
        qavo::testing::TempDir dir;
        std::vector<Chunk> english;
        for (int i = 0; i < 50; ++i) english.push_back(record("e" + std::to_string(i), "The pump beside tank " + std::to_string(i)));
        const std::vector<Chunk> mixed = generated_records(seed, 320);
        std::vector<std::string> stored;
        for (const int made : {0, 1, 2}) {  // none, all, every other record brings its words
            std::vector<Chunk> first = english, second = mixed;
            for (auto* records : {&first, &second})
                for (size_t i = 0; i < records->size(); ++i)
                    if (made == 1 || (made == 2 && i % 2)) ds::SQLiteDataStore::split_words((*records)[i]);
            const std::string path = dir.file("s" + std::to_string(made) + ".db");
            open(path)->fulltext()->create(first);
            open(path)->fulltext()->create(second);
            EXPECT_EQ(flaws_of(path), "") << "seed " << seed << ", made " << made;
            if (made == 0) {
                stored = indexed_rows(path);
                ASSERT_EQ(stored.size(), english.size() + mixed.size());
                EXPECT_GT(std::count_if(stored.begin(), stored.end(), [](const std::string& r) { return !r.ends_with("|NULL"); }), 300);
            } else {
                EXPECT_EQ(indexed_rows(path), stored) << "seed " << seed << ", made " << made;
            }
        }
    }
}

// The store writes the words a record brings as it brings them, and splits a record's text only
// where it brings none.
TEST(SQLiteSplitWords, TheWordsARecordBringsAreWrittenAsTheyAre) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    Chunk given = record("given", "東京タワー");
    given.words = "given words";
    given.words_made = true;
    Chunk as_it_stands = record("as it stands", "首都と長城");
    as_it_stands.words_made = true;
    Chunk not_made = record("not made", "電波塔です");
    not_made.words = "ignored";
    open(path)->fulltext()->create({given, as_it_stands, not_made});
    EXPECT_EQ(rows_of(path, "SELECT id, words FROM chunks ORDER BY rid"),
              (std::vector<std::string>{"given|given words", "as it stands|NULL", "not made|電波 塔 です"}));
    EXPECT_EQ(found(path, "given"), std::vector<std::string>{"given"});
    EXPECT_EQ(found(path, "長城"), std::vector<std::string>{});
    EXPECT_EQ(found(path, "電波"), std::vector<std::string>{"not made"});
    EXPECT_EQ(flaws_of(path), "");
}
