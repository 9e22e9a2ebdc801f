// The command-line host on stores damaged by the test itself: an ingest into a damaged store
// is refused before it writes and leaves the file byte for byte, a search says the store is
// damaged, both name it and say what to do; a search leaves the store's folder as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "run_vodoziv.hpp"
#include "support/system/process.hpp"
#include "test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using qavo::support::process::RunResult;

using vodoziv_test::vodoziv;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Every file of a folder with its bytes.
std::map<std::string, std::string> folder(const std::string& path) {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::directory_iterator(path)) out[entry.path().filename()] = read_file(entry.path());
    return out;
}

/// `args` run as "nobody", who owns neither the store nor its folder.
RunResult run_as_nobody(std::vector<std::string> args) {
    std::vector<std::string> argv{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qavo::support::process::run(argv);
}

/// The host as "nobody" may run it: this build's program, or a copy of it in `bin` where the
/// build's folder is closed to other users ("" when neither runs).
std::string program_for_nobody(const qavo::testing::TempDir& bin) {
    if (run_as_nobody({VODOZIV_PROGRAM, "--version"}).exit_code == 0) return VODOZIV_PROGRAM;
    const std::string program = bin.file("vodoziv");
    stdfs::copy_file(VODOZIV_PROGRAM, program);
    stdfs::permissions(bin.path(), stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                       stdfs::perms::others_read | stdfs::perms::others_exec);
    return run_as_nobody({program, "--version"}).exit_code == 0 ? program : "";
}

/// Ten text files of a few dozen chunks each, ingested into `store`, which then stands alone.
void make_store(const qavo::testing::TempDir& dir, const std::string& store) {
    static const char* words[] = {"tank", "gutter", "rain",  "water", "pump",   "filter", "roof",   "pipe",
                                  "valve", "flow",  "winter", "frost", "leaves", "dust",  "screen", "level"};
    const std::string docs = dir.file("docs");
    stdfs::create_directories(docs);
    uint32_t seed = 7;
    for (int f = 0; f < 10; ++f) {
        std::ofstream out(docs + "/f" + std::to_string(f) + ".txt");
        for (int p = 0; p < 40; ++p) {
            out << "Part " << p << " of file " << f << "\n\n";
            for (int w = 0; w < 80; ++w) {
                seed = seed * 1664525u + 1013904223u;
                out << words[(seed >> 16) % 16] << (seed >> 24) % 97 << (w == 79 ? ".\n\n" : " ");
            }
        }
    }
    const RunResult made = vodoziv({"ingest", docs, "--store", store});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    stdfs::remove_all(docs);
    ASSERT_EQ(folder(dir.path()).size(), 1u);
}

/// The page size and the first page of the table `name` (its root).
std::pair<long, long> root_page(const std::string& store, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(("file:" + store + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    long page_size = 0, root = 0;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) {
        root = sqlite3_column_int64(s, 0);
        page_size = sqlite3_column_int64(s, 1);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return {page_size, root};
}

void overwrite(const std::string& path, long offset, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Damage {
    const char* name;
    std::function<void(const std::string&)> make;
};

const Damage kDamages[] = {
    {"bytes over a page of the full-text index",
     [](const std::string& store) {
         auto [page_size, root] = root_page(store, "chunks_fts_data");
         ASSERT_GT(root, 1);
         overwrite(store, (root - 1) * page_size + 8, std::string(200, '\xa5'));
     }},
    {"truncated to half", [](const std::string& store) { stdfs::resize_file(store, stdfs::file_size(store) / 2); }},
    {"zeroed header", [](const std::string& store) { overwrite(store, 0, std::string(100, '\0')); }},
};

void expect_names_damage(const std::string& err, const std::string& store) {
    EXPECT_NE(err.find("vodoziv: "), std::string::npos) << err;
    EXPECT_NE(err.find(store + " is damaged ("), std::string::npos) << err;
    EXPECT_NE(err.find("Ingest the documents again into a new store: they, not this file, are the source of its "
                       "chunks"),
              std::string::npos)
        << err;
}

TEST(VodozivDamagedStore, AnIngestIsRefusedUnwrittenAndASearchSaysTheStoreIsDamaged) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        qavo::testing::TempDir dir;
        const std::string store = dir.file("damaged.db");
        make_store(dir, store);
        damage.make(store);
        qavo::testing::TempDir notes;
        const std::string note = notes.file("new-note.txt");
        std::ofstream(note) << "A new note about hailstones on the roof.\n";
        const auto before = folder(dir.path());

        const RunResult ingest = vodoziv({"ingest", note, "--store", store});
        EXPECT_EQ(ingest.exit_code, 1) << ingest.out << ingest.err;
        EXPECT_EQ(ingest.out.find("indexed"), std::string::npos) << ingest.out;
        expect_names_damage(ingest.err, store);
        EXPECT_EQ(folder(dir.path()), before);

        const RunResult search = vodoziv({"search", store, "rain", "water", "hailstones"});
        EXPECT_EQ(search.exit_code, 1) << search.out << search.err;
        expect_names_damage(search.err, store);
        EXPECT_EQ(folder(dir.path()), before);
    }
}

/// Runs `sql` on the store (none when empty), and answers SQLite's quick_check of it.
std::string run_sql(const std::string& store, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    if (!sql.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return error;
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr);
    std::string answer = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return answer;
}

/// The line of a failed file, and the summary, say the store is damaged and what to do.
void expect_file_names_damage(const RunResult& run, const std::string& store) {
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find(store + " is damaged ("), std::string::npos) << said;
    EXPECT_NE(said.find("Ingest the documents again into a new store"), std::string::npos) << said;
}

TEST(VodozivDamagedStore, AWriteTheIndexCannotGiveBackIsUndoneAndSaidDamaged) {
    // Every block of the full-text index but its header rows garbled: a new file's words could
    // never be found, so its write is not reported as stored.
    qavo::testing::TempDir dir;
    const std::string store = dir.file("garbled.db");
    make_store(dir, store);
    // Written through SQLite: its pages stay sound. Every byte the same, so that no block reads as
    // sound by chance, as random bytes now and then do.
    ASSERT_EQ(run_sql(store, "UPDATE chunks_fts_data SET block = CAST(printf('%.*c', length(block), 'x') AS BLOB) WHERE id > 10"),
              "ok");
    const auto before = folder(dir.path());
    qavo::testing::TempDir notes;
    std::ofstream(notes.file("new.txt")) << "A new note about zqnewword on the roof.\n";

    const RunResult ingest = vodoziv({"ingest", notes.file("new.txt"), "--store", store});
    EXPECT_NE(ingest.out.find("indexed 0 of 1 file(s); nothing was written"), std::string::npos) << ingest.out;
    expect_file_names_damage(ingest, store);
    EXPECT_EQ(folder(dir.path()), before);
}

/// The hits a search printed ("1. ...", "2. ...").
size_t hits_in(const std::string& out) {
    size_t hits = 0;
    for (size_t at = 0; (at = out.find(". ", at)) != std::string::npos; ++at) {
        size_t start = out.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        hits += at > start && out.find_first_not_of("0123456789", start) == at;
    }
    return hits;
}

/// The number of rows `sql` (a count) answers on the store, read as SQLite reads it.
long long count_of(const std::string& store, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    const long long n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// A record the store cannot decode is that record's fault, not the store's: another program
// wrote it so, or bytes of its text or metadata were garbled on the disk where SQLite's page
// checks cannot see. A search answers every other record and warns, naming the record and
// why; a write goes on, and leaves the record as it is.
TEST(VodozivDamagedStore, ARecordThatCannotBeDecodedIsLeftOutWithAWarningNamingIt) {
    struct Case {
        const char* what;
        std::function<void(const std::string& store)> make;
        std::string said;  // the warning's end, from the record's name on
    };
    auto garble = [](const char* at) {
        return [at](const std::string& store) {
            const size_t offset = read_file(store).find(at);
            ASSERT_NE(offset, std::string::npos);
            overwrite(store, static_cast<long>(offset), std::string(200, '\x9a'));
        };
    };
    const Case cases[] = {
        {"text garbled on the disk", garble("Part 7 of file 3"), "' cannot be decoded (its text is not UTF-8 ('utf-8' codec can't decode byte 0x9a"},
        {"metadata garbled on the disk", garble("\"source_type\""), "' cannot be decoded (its metadata is not JSON); it was left out"},
        {"a row another program wrote",
         [](const std::string& store) {
             ASSERT_EQ(run_sql(store, "INSERT INTO chunks(id, content, metadata) VALUES('x', 'Part of a file', '')"), "ok");
         },
         "record 'x' cannot be decoded (its metadata is not JSON); it was left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qavo::testing::TempDir dir;
        const std::string store = dir.file("s.db");
        make_store(dir, store);
        c.make(store);
        ASSERT_EQ(run_sql(store, ""), "ok");
        const long long records = count_of(store, "SELECT count(*) FROM chunks");
        const RunResult search = vodoziv({"search", store, "part", "file", "--limit", "1000"});
        EXPECT_EQ(search.exit_code, 0) << search.err;
        EXPECT_EQ(hits_in(search.out), static_cast<size_t>(records - 1)) << search.out;
        EXPECT_NE(search.err.find("warning: " + store + ": record '"), std::string::npos) << search.err;
        EXPECT_NE(search.err.find(c.said), std::string::npos) << search.err;
        EXPECT_EQ(search.err.find("damaged"), std::string::npos) << search.err;

        std::ofstream(dir.file("note.txt")) << "A new note about hailstones on the roof.\n";
        const RunResult ingest = vodoziv({"ingest", dir.file("note.txt"), "--store", store});
        EXPECT_EQ(ingest.exit_code, 0) << ingest.out << ingest.err;
        EXPECT_EQ(count_of(store, "SELECT count(*) FROM chunks"), records + 1);
        EXPECT_NE(vodoziv({"search", store, "hailstones"}).out.find("note.txt  (score"), std::string::npos);
    }
}

TEST(VodozivDamagedStore, AGarbageLogBesideASoundStoreIsNoDamage) {
    // SQLite reads a log whose header is not its own as empty: the store is sound as it stands.
    qavo::testing::TempDir dir;
    const std::string store = dir.file("sound.db");
    make_store(dir, store);
    std::string garbage;
    for (int i = 0; i < 64 * 1024; ++i) garbage += static_cast<char>(i * 131 % 251);
    std::ofstream(store + "-wal", std::ios::binary) << garbage;
    std::ofstream(dir.file("note.txt")) << "A new note about hailstones on the roof.\n";

    const RunResult ingest = vodoziv({"ingest", dir.file("note.txt"), "--store", store});
    ASSERT_EQ(ingest.exit_code, 0) << ingest.err;
    const RunResult search = vodoziv({"search", store, "hailstones"});
    ASSERT_EQ(search.exit_code, 0) << search.err;
    EXPECT_NE(search.out.find("note.txt  (score"), std::string::npos) << search.out;
}

TEST(VodozivDamagedStore, ASearchLeavesTheStoresFolderAsItFoundIt) {
    qavo::testing::TempDir dir;
    const std::string store = dir.file("reg.db");
    make_store(dir, store);
    const auto before = folder(dir.path());
    const RunResult search = vodoziv({"search", store, "rain"});
    ASSERT_EQ(search.exit_code, 0) << search.err;
    EXPECT_NE(search.out.find("1. "), std::string::npos) << search.out;
    EXPECT_EQ(folder(dir.path()), before);
}

// A search as a user who may not write the store leaves its folder as it found it: also where
// that user may write the folder, in which SQLite would make the log and its index beside the
// file and, unable to fold them, leave them there.
TEST(VodozivDamagedStore, ASearchByAUserWhoMayNotWriteTheStoreLeavesNothingBesideIt) {
    if (::geteuid() != 0 || qavo::support::process::find_executable("setpriv").empty())
        GTEST_SKIP() << "needs root and setpriv to search as another user";
    struct Case {
        const char* what;
        stdfs::perms store, folder;
    };
    using P = stdfs::perms;
    const Case cases[] = {
        {"a store of mode 0444 in a folder everyone may write", P::owner_read | P::group_read | P::others_read, P::all},
        {"a store of mode 0644 in a folder only its owner may write", P::owner_read | P::owner_write | P::group_read | P::others_read,
         P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
        {"a store everyone may write", P::all & ~(P::owner_exec | P::group_exec | P::others_exec), P::all},
    };
    qavo::testing::TempDir bin;
    const std::string program = program_for_nobody(bin);
    ASSERT_FALSE(program.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qavo::testing::TempDir dir;
        const std::string store = dir.file("s.db");
        make_store(dir, store);
        stdfs::permissions(store, c.store);
        stdfs::permissions(dir.path(), c.folder);
        if (run_as_nobody({"test", "-r", store}).exit_code != 0) GTEST_SKIP() << "the temporary folder is closed to other users";
        const auto before = folder(dir.path());
        const RunResult search = run_as_nobody({program, "search", store, "rain", "water"});
        EXPECT_EQ(search.exit_code, 0) << search.out << search.err;
        EXPECT_NE(search.out.find("1. f"), std::string::npos) << search.out;
        const auto after = folder(dir.path());
        std::vector<std::string> names;
        for (const auto& [name, bytes] : after) names.push_back(name);
        EXPECT_EQ(names, std::vector<std::string>{"s.db"});
        EXPECT_TRUE(after == before);
        stdfs::permissions(dir.path(), P::owner_all);
    }
}

// A user who may not write the store (file 0644, folder 0755) searches it again and again while
// its owner ingests a folder again and again: every search answers. As an ingest begins and as it
// ends, SQLite keeps such a reader out for a moment (the log and its shared-memory index beside
// the store are not yet, or no longer, set up for readers), and the reader waits, as for a busy
// store, instead of failing with "attempt to write a readonly database".
TEST(VodozivDamagedStore, AUserWhoMayNotWriteSearchesWhileTheOwnerIngestsAgainAndAgain) {
    if (::geteuid() != 0 || qavo::support::process::find_executable("setpriv").empty())
        GTEST_SKIP() << "needs root and setpriv to search as another user";
    qavo::testing::TempDir bin, dir;
    const std::string program = program_for_nobody(bin);
    ASSERT_FALSE(program.empty());
    const std::string docs = dir.file("docs"), store = dir.file("s.db");
    stdfs::create_directories(docs);
    auto write_docs = [&](int round) {
        for (int f = 0; f < 3; ++f) {
            std::ofstream out(docs + "/n" + std::to_string(f) + ".txt");
            for (int p = 0; p < 4; ++p) out << "Note " << f << " part " << p << " about hailstones, round " << round << ".\n\n";
        }
    };
    write_docs(0);
    ASSERT_EQ(vodoziv({"ingest", docs, "--store", store}).exit_code, 0);
    stdfs::permissions(dir.path(), stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                       stdfs::perms::others_read | stdfs::perms::others_exec);
    if (run_as_nobody({"test", "-r", store}).exit_code != 0) GTEST_SKIP() << "the temporary folder is closed to other users";

    std::atomic<bool> ingesting{true};
    std::atomic<int> ingests{0}, searches{0};
    std::mutex failed_mutex;
    std::vector<std::string> failed;
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (ingesting) {
                const RunResult search = run_as_nobody({program, "search", store, "hailstones"});
                ++searches;
                if (search.exit_code != 0 || search.out.find("1. n") == std::string::npos) {
                    std::lock_guard lock(failed_mutex);
                    failed.push_back(std::to_string(search.exit_code) + ": " + search.err + search.out);
                }
            }
        });
    // Ten seconds of rounds, and on a slow machine as many more as make up the counts below
    // (within ten minutes).
    const auto start = std::chrono::steady_clock::now();
    auto more = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < start + std::chrono::seconds(10) ||
               ((ingests <= 20 || searches <= 100) && now < start + std::chrono::minutes(10));
    };
    for (int round = 1; more(); ++round) {
        write_docs(round);
        const RunResult ingest = vodoziv({"ingest", docs, "--store", store});
        EXPECT_EQ(ingest.exit_code, 0) << ingest.err;
        ++ingests;
    }
    ingesting = false;
    for (auto& t : readers) t.join();
    EXPECT_GT(ingests, 20);
    EXPECT_GT(searches, 100);
    EXPECT_EQ(failed.size(), 0u) << failed.size() << " of " << searches << " searches failed, the first with "
                                 << (failed.empty() ? "" : failed[0]);
}

// An ingest while another process holds a read transaction open ends in its own time: the log
// is folded as far as the reader allows, the rest left for a later writer or the last user,
// and the log stays bounded meanwhile.
TEST(VodozivDamagedStore, AnIngestEndsInItsOwnTimeWhileAReaderHoldsATransaction) {
    qavo::testing::TempDir dir;
    const std::string store = dir.file("s.db");
    const std::string docs = dir.file("docs");
    stdfs::create_directories(docs);
    auto write_docs = [&](const std::string& word) {
        for (int f = 0; f < 200; ++f) {
            std::ofstream out(docs + "/n" + std::to_string(f) + ".txt");
            for (int p = 0; p < 4; ++p)
                out << "Note " << f << " part " << p << " about " << word << " on the roof of house " << f * 7 + p << ".\n\n";
        }
    };
    write_docs("hailstones");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(vodoziv({"ingest", docs, "--store", store}).exit_code, 0);
    const auto alone = std::chrono::steady_clock::now() - started;  // as many files, no reader
    const long long records = count_of(store, "SELECT count(*) FROM chunks");
    write_docs("snowdrifts");

    // The reader: another program that begins a transaction, reads, and holds it until told.
    const std::string ready = dir.file("ready"), stop = dir.file("stop");
    const std::string reader_code =
        "import os, sqlite3, sys, time\n"
        "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "db.execute('BEGIN')\n"
        "n = db.execute('SELECT count(*) FROM chunks').fetchone()[0]\n"
        "open(sys.argv[2], 'w').write(str(n))\n"
        "deadline = time.time() + 240\n"
        "while not os.path.exists(sys.argv[3]) and time.time() < deadline:\n"
        "    time.sleep(0.05)\n"
        "db.execute('COMMIT')\n"
        "db.close()\n";
    RunResult reader;
    std::thread holding([&] { reader = qavo::support::process::run({"python3", "-c", reader_code, store, ready, stop}); });
    for (int i = 0; i < 2400 && !stdfs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(stdfs::exists(ready));

    // Far less than the 30 s an ingest would wait for the reader before it gave up, beyond what
    // the ingest of as many files took alone (long on a loaded machine).
    qavo::support::process::RunOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(alone) + std::chrono::seconds(20);
    const RunResult ingest = qavo::support::process::run({VODOZIV_PROGRAM, "ingest", docs, "--store", store}, options);
    const bool held = !stdfs::exists(stop);
    std::error_code ec;
    const auto log = stdfs::file_size(store + "-wal", ec), size = stdfs::file_size(store);
    std::ofstream(stop) << "";
    holding.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(ingest.exit_code, 0) << ingest.out << ingest.err;
    EXPECT_EQ(reader.exit_code, 0) << reader.err;
    EXPECT_LE(log, 2 * size + (1 << 20)) << "the log beside a store of " << size << " bytes";
    EXPECT_EQ(read_file(ready), std::to_string(records));
    EXPECT_EQ(count_of(store, "SELECT count(*) FROM chunks WHERE content LIKE '%snowdrifts%'"), records);
    EXPECT_EQ(count_of(store, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'hailstones'"), 0);
    const RunResult search = vodoziv({"search", store, "snowdrifts"});
    EXPECT_NE(search.out.find("1. n"), std::string::npos) << search.out;
    // The reader, the store's last user, folded what was left when it went.
    EXPECT_FALSE(stdfs::exists(store + "-wal"));
    EXPECT_FALSE(stdfs::exists(store + "-shm"));
}

}  // namespace
