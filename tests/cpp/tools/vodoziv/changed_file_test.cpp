// The command-line host, as a real process, meeting a file rewritten in place while it reads it:
// held at a known moment of its reading, it finds the file changed and refuses it, leaving what
// the store held of the file as it was; changed before its first read, the file is stored whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "embedding_endpoint.hpp"
#include "held_run.hpp"
#include "run_vodoziv.hpp"
#include "support/system/process.hpp"
#include "test_support.hpp"

namespace {

using vodoziv_test::HeldRun;
using vodoziv_test::run_held;
using vodoziv_test::store_holds;
using vodoziv_test::stored_rows;

/// Rewrites the file at `path` in place (the same file, opened without truncating it first).
void rewrite_in_place(const std::string& path, const std::string& bytes) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
}

/// A version of a file whose every line holds `word`; `more` lines more for a file of another
/// size.
std::string version(const std::string& name, const std::string& word, int more = 0) {
    const bool table = name.size() > 4 && name.substr(name.size() - 4) == ".csv";
    std::string out = table ? "id,name,note\n" : "";
    for (int i = 0; i < 3000 + more; ++i)
        out += table ? std::to_string(i) + ",name " + std::to_string(i) + ",a note on " + word + "\n"
                     : "Line " + std::to_string(i) + " of the notes speaks of " + word + ".\n";
    return out;
}

}  // namespace

// A file rewritten in place at each moment of its reading (same size or another), on the
// whole-file road and on the streamed one (which reads a text's lines or a table's rows again
// while it writes): before its first read the new bytes are stored whole; once read, the file
// is refused as changed, the exit status is 1, and the store holds its earlier version as it did.
TEST(VodozivChangedFile, ARewriteWhileTheFileIsReadIsRefusedAndItsEarlierVersionKept) {
    struct Case {
        const char* name;
        bool streamed;
        const char* point;
        bool refused;  // else the version read first is stored: "look" stores the rewrite
    } cases[] = {
        {"table.csv", false, "look", false},       {"table.csv", false, "digested", true},
        {"table.csv", false, "chosen", true},      {"table.csv", false, "write", false},
        {"table.csv", true, "digested", true},     {"table.csv", true, "chosen", true},
        {"table.csv", true, "first pass", true},   {"table.csv", true, "write", true},
        {"table.csv", true, "second pass", true},  {"notes.txt", false, "chosen", true},
        {"notes.txt", true, "look", false},        {"notes.txt", true, "first pass", true},
        {"notes.txt", true, "write", true},        {"notes.txt", true, "second pass", true},
    };
    for (const Case& c : cases) {
        for (const bool same_size : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (c.streamed ? " streamed" : " whole") + ", rewritten at '" + c.point +
                         "', " + (same_size ? "same size" : "other size"));
            qavo::testing::TempDir dir;
            const std::string path = dir.file(c.name);
            const std::string store = dir.file("s.db");
            const std::vector<std::pair<std::string, std::string>> env{
                {"VODOZIV_STREAM_FROM_BYTES", c.streamed ? "0" : "100000000"}};
            { std::ofstream(path, std::ios::binary) << version(c.name, "alpha"); }
            HeldRun first = run_held({"ingest", path, "--store", store}, env, "none", vodoziv_test::go_on, dir);
            ASSERT_EQ(first.status, 0) << first.output;
            const std::vector<std::string> before = stored_rows(store);
            ASSERT_TRUE(store_holds(before, "alpha"));
            // Changed since, so that it is read again; rewritten while it is.
            { std::ofstream(path, std::ios::binary | std::ios::trunc) << version(c.name, "bravo"); }
            const std::string rewrite = version(c.name, "delta", same_size ? 0 : 7);
            HeldRun run = run_held({"ingest", path, "--store", store}, env, c.point,
                               [&](pid_t, const std::string&) { rewrite_in_place(path, rewrite); }, dir);
            ASSERT_TRUE(run.paused) << run.output;
            const std::vector<std::string> after = stored_rows(store);
            if (c.refused) {
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_NE(run.output.find(std::string(c.name) + ": error: File " + path + " changed while it was read"),
                          std::string::npos)
                    << run.output;
                EXPECT_EQ(after, before);
            } else {
                EXPECT_EQ(run.status, 0) << run.output;
                const bool stored_late = std::string(c.point) == "look";
                EXPECT_EQ(store_holds(after, "delta"), stored_late);
                EXPECT_EQ(store_holds(after, "bravo"), !stored_late);
                EXPECT_FALSE(store_holds(after, "alpha"));
            }
        }
    }
}

// On the vector road a streamed table's chunks are made, and embedded, from its rows read again
// once the file is taken to be written: a rewrite then that moves bytes from cell to cell and
// keeps the rest ("1,name 1,a note" rewritten "1,name 1a, note") makes another table, and the
// file is refused as changed, its earlier chunks kept.
TEST(VodozivChangedFile, AStreamedTableWhoseCellsShiftBeforeItsVectorsAreMadeIsRefused) {
    vodoziv_test::Endpoint endpoint;
    qavo::testing::TempDir dir;
    const std::string path = dir.file("table.csv"), store = dir.file("s.db");
    auto table = [](const std::string& word) {
        std::string out = "id,name,note\n";
        for (int i = 0; i < 3000; ++i) out += std::to_string(i) + ",name " + std::to_string(i) + ",a note\n";
        return out + "3000,name 3000," + word + "\n";
    };
    const std::vector<std::pair<std::string, std::string>> env{{"VODOZIV_STREAM_FROM_BYTES", "0"}};
    const std::vector<std::string> ingest{"ingest", path, "--store", store, "--embeddings", endpoint.url()};
    { std::ofstream(path, std::ios::binary) << table("alpha"); }
    const HeldRun first = run_held(ingest, env, "none", vodoziv_test::go_on, dir);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::vector<std::string> before = stored_rows(store);
    ASSERT_TRUE(store_holds(before, "alpha"));
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << table("bravo"); }
    std::string shifted = table("bravo");
    const size_t row = shifted.find("\n1,name 1,a note\n");
    ASSERT_NE(row, std::string::npos);
    shifted.replace(row, 17, "\n1,name 1a, note\n");
    const HeldRun run =
        run_held(ingest, env, "write", [&](pid_t, const std::string&) { rewrite_in_place(path, shifted); }, dir);
    ASSERT_TRUE(run.paused) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("table.csv: error: File " + path + " changed while it was read"), std::string::npos)
        << run.output;
    const std::vector<std::string> after = stored_rows(store);
    EXPECT_FALSE(store_holds(after, "name 1a"));
    EXPECT_TRUE(after == before) << "the store no longer holds the table as it was";
}

// A large streamed table grown while its chunks are written (an export still being appended
// to) no longer fits the room its first pass measured for its grid: it is refused as changed,
// however far past that room the growth reaches before its rows end.
TEST(VodozivChangedFile, AStreamedTableGrownWhileItsGridIsWrittenIsRefusedAsChanged) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("export.csv"), store = dir.file("s.db");
    // Rows enough for more chunks than the store takes in one part, so that the grid is written
    // while the rows are still being read for the chunks.
    auto table = [](const std::string& word, int rows) {
        std::string out = "id,name,note\n";
        for (int i = 0; i < rows; ++i)
            out += std::to_string(i) + ",name " + std::to_string(i) + ",a note on " + word + "\n";
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> env{{"VODOZIV_STREAM_FROM_BYTES", "0"}};
    { std::ofstream(path, std::ios::binary) << table("alpha", 100000); }
    const HeldRun first = run_held({"ingest", path, "--store", store}, env, "none", vodoziv_test::go_on, dir);
    ASSERT_EQ(first.status, 0) << first.output;
    const std::vector<std::string> before = stored_rows(store);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << table("bravo", 100000); }
    const HeldRun run = run_held(
        {"ingest", path, "--store", store}, env, "second pass",
        [&](pid_t, const std::string&) { rewrite_in_place(path, table("bravo", 250000)); }, dir);
    ASSERT_TRUE(run.paused) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("export.csv: error: File " + path + " changed while it was read"), std::string::npos)
        << run.output;
    EXPECT_TRUE(stored_rows(store) == before) << "the store no longer holds the table as it was";
}

namespace {

namespace stdfs = std::filesystem;

/// A file system whose times are whole seconds (ext4 with 128-byte inodes, as older disks and
/// some network shares keep them), made in an image and mounted through a loop device for as
/// long as the object lives.
class WholeSecondDisk {
public:
    explicit WholeSecondDisk(const qavo::testing::TempDir& dir)
        : image_(dir.file("seconds.img")), folder_(dir.file("seconds")) {
        stdfs::create_directories(folder_);
        { std::ofstream(image_, std::ios::binary); }
        if (::truncate(image_.c_str(), 16 << 20) != 0) {
            why_ = "cannot size the image";
            return;
        }
        const auto made = qavo::support::process::run({"mkfs.ext4", "-q", "-F", "-I", "128", image_});
        if (made.exit_code != 0) {
            why_ = "mkfs.ext4: " + made.err;
            return;
        }
        const auto mount = qavo::support::process::run({"mount", "-o", "loop", image_, folder_});
        if (mount.exit_code != 0) {
            why_ = "mount: " + mount.err;
            return;
        }
        mounted_ = true;
    }
    ~WholeSecondDisk() {
        if (mounted_) qavo::support::process::run({"umount", folder_});
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string image_, folder_;
    bool mounted_ = false;
    std::string why_;
};

/// The whole seconds of a file's modification and change times.
std::pair<time_t, time_t> seconds_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << "the file system keeps more than whole seconds";
    return {st.st_mtim.tv_sec, st.st_ctim.tv_sec};
}

/// True once the store at `path` keeps a file's stamp (the write of its chunks committed).
bool holds_a_stamp(const std::string& path) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM chunks_fts_sources", -1, &s, nullptr) == SQLITE_OK)
            found = sqlite3_step(s) == SQLITE_ROW;
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return found;
}

/// Waits for the start of the next second of the system's clock.
void wait_for_next_second() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now.tv_nsec + 1'000'000));
}

}  // namespace

// Where a file system keeps whole seconds, a file rewritten in place in the second it was last
// written, at the same size, keeps every time, its size and its inode: only its bytes tell it
// changed. Rewritten so while the host reads it, it is refused; rewritten so after the store read
// it, the next ingest reads it again. (The host is held while the file is written at a second's
// start, and the rewrite comes as soon as it may; a rewrite that still misses that second, on a
// machine too busy, is tried again.)
TEST(VodozivChangedFile, ARewriteInTheSameSecondOnAFileSystemOfWholeSecondsIsToldByTheBytes) {
    qavo::testing::TempDir dir;
    WholeSecondDisk disk(dir);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of whole seconds can be mounted here: " << disk.why();
    const std::string path = disk.file("notes.txt");
    const std::string first = "The gutter drains into the alpha tank.\n";
    const std::string second = "The gutter drains into the delta tank.\n";
    for (const bool while_read : {true, false}) {
        SCOPED_TRACE(while_read ? "rewritten while it is read" : "rewritten after the store read it");
        bool same_second = false;
        for (int attempt = 0; attempt < 10 && !same_second; ++attempt) {
            const std::string store =
                dir.file(std::string(while_read ? "read" : "after") + std::to_string(attempt) + ".db");
            { std::ofstream(path, std::ios::binary | std::ios::trunc) << first; }
            std::pair<time_t, time_t> written, rewritten;
            std::thread rewriter;
            // Held before it looks at the file, the host meets it written at a second's start.
            // While read: it is rewritten once the host took its stamp, before its loader reads
            // it. After: as soon as the store holds the file's stamp (its write committed).
            const HeldRun run = run_held(
                {"ingest", path, "--store", store}, {}, while_read ? "look,chosen" : "look",
                [&](pid_t, const std::string& point) {
                    if (point == "look") {
                        wait_for_next_second();
                        rewrite_in_place(path, first);
                        written = seconds_of(path);
                    }
                    if (point == "chosen") {
                        rewrite_in_place(path, second);
                        rewritten = seconds_of(path);
                    }
                    if (point == "look" && !while_read)
                        rewriter = std::thread([&] {
                            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                            while (!holds_a_stamp(store) && std::chrono::steady_clock::now() < give_up)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            rewrite_in_place(path, second);
                            rewritten = seconds_of(path);
                        });
                },
                dir);
            if (rewriter.joinable()) rewriter.join();
            ASSERT_TRUE(run.paused) << run.output;
            if (rewritten != written) continue;
            same_second = true;
            if (while_read) {
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_NE(run.output.find("notes.txt: error: File " + path + " changed while it was read"),
                          std::string::npos)
                    << run.output;
                EXPECT_FALSE(stdfs::exists(store) && store_holds(stored_rows(store), "delta")) << run.output;
                continue;
            }
            ASSERT_EQ(run.status, 0) << run.output;
            const auto again = vodoziv_test::vodoziv({"ingest", path, "--store", store});
            EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
            EXPECT_NE(again.out.find("notes.txt: 1 element, 1 chunk, "), std::string::npos) << again.out;
            const std::vector<std::string> rows = stored_rows(store);
            EXPECT_TRUE(store_holds(rows, "delta"));
            EXPECT_FALSE(store_holds(rows, "alpha"));
        }
        EXPECT_TRUE(same_second) << "no rewrite landed in the second of the write before it";
    }
}
