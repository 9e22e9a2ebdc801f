// The command-line host under faults, run as a real process: killed in the middle of an ingest
// that rewrites a store, stopped by SIGINT or SIGTERM, and out of disk space. Every file must be
// in the store whole, as before or as now, never in part and never gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "held_run.hpp"
#include "support/core/value.hpp"
#include "test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using qavo::support::Value;

/// One chunk as the comparison sees it: id, text, and metadata without its load time.
using StoredChunk = std::tuple<std::string, std::string, std::string>;
/// The chunks of each file, by file id, in order.
using Snapshot = std::map<std::string, std::vector<StoredChunk>>;

Snapshot snapshot(const std::string& store) {
    Snapshot out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT file_id, chunk_id, content, metadata FROM chunks ORDER BY file_id, ord", -1,
                                 &s, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))); };
        Value metadata = Value::parse(text(3));
        metadata.erase("loaded_datetime");
        out[text(0)].emplace_back(text(1), text(2), metadata.dump());
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

/// "file: 165 chunks, ..." for a failure message (the chunks themselves are too long to print).
std::string counts(const Snapshot& s) {
    std::string out;
    for (const auto& [file, chunks] : s) out += file + ": " + std::to_string(chunks.size()) + " chunks; ";
    return out.empty() ? "(empty)" : out;
}

/// Text files of a few hundred chunks each (several write batches), generated for `version`:
/// version 2 changes every file but the first, adds one and makes them longer.
void write_docs(const std::string& folder, int version, int files) {
    static const char* words[] = {"tank",   "gutter", "rain",   "water", "pump",  "filter", "roof",  "pipe",
                                  "valve",  "flow",   "winter", "frost", "leaves", "dust", "screen", "level"};
    stdfs::create_directories(folder);
    for (int f = 0; f < files + (version == 2 ? 1 : 0); ++f) {
        const int v = f == 0 ? 1 : version;
        uint32_t seed = static_cast<uint32_t>(f * 7919 + v * 104729);
        std::ofstream out(folder + "/f" + std::to_string(f) + ".txt");
        const int paragraphs = 420 + 60 * f + (v == 2 ? 90 : 0);
        for (int p = 0; p < paragraphs; ++p) {
            out << "Part " << p << " of file " << f << " version " << v << "\n\n";
            for (int w = 0; w < 60; ++w) {
                seed = seed * 1664525u + 1013904223u;
                out << words[(seed >> 16) % 16] << (w == 59 ? ".\n\n" : " ");
            }
        }
    }
}

/// Starts the host with `args`, its output going to `log`; answers its process id.
pid_t spawn(const std::vector<std::string>& args, const std::string& log, int* stdout_pipe = nullptr) {
    std::vector<std::string> all{VODOZIV_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (stdout_pipe && ::pipe(fds) != 0) return -1;
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(stdout_pipe ? fds[1] : log_fd, 1);
        ::dup2(log_fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log_fd);
    if (stdout_pipe) {
        ::close(fds[1]);
        *stdout_pipe = fds[0];
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Reads the pipe `fd` to its end and closes it. `at_first_line` runs once, as soon as the output
/// holds a whole line (the host has stored its first file).
std::string read_output(int fd, const std::function<void()>& at_first_line = {}) {
    std::string out;
    char buf[4096];
    ssize_t n;
    bool called = !at_first_line;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (!called && out.find('\n') != std::string::npos) {
            called = true;
            at_first_line();
        }
    }
    ::close(fd);
    return out;
}

std::string run(const std::vector<std::string>& args, const std::string& log, int* exit_code = nullptr) {
    int status = wait_for(spawn(args, log));
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return read_file(log);
}

/// Each file of `before` is in `now` exactly as in `before` or as in `after`; a file new in
/// `after` is absent or whole. Answers how many files were rewritten.
int check_whole(const Snapshot& now, const Snapshot& before, const Snapshot& after, const std::string& when) {
    int rewritten = 0;
    for (const auto& [file, chunks] : after) {
        auto it = now.find(file);
        auto old = before.find(file);
        if (old == before.end() && it == now.end()) continue;
        if (it == now.end()) {
            ADD_FAILURE() << when << ": " << file << " is gone";
            continue;
        }
        const bool as_before = old != before.end() && it->second == old->second;
        const bool as_now = it->second == chunks;
        EXPECT_TRUE(as_before || as_now) << when << ": " << file << " holds " << it->second.size() << " chunks, neither the "
                                         << (old == before.end() ? 0 : old->second.size()) << " before nor the "
                                         << chunks.size() << " now";
        rewritten += as_now && !as_before;
    }
    for (const auto& [file, chunks] : now) EXPECT_TRUE(after.count(file)) << when << ": unknown file " << file;
    return rewritten;
}

struct Stores {
    qavo::testing::TempDir dir;
    std::string docs = dir.file("docs");
    std::string base = dir.file("base.db");
    Snapshot before, after;
    double seconds = 0;  // a whole re-ingest

    explicit Stores(int files = 6) {
        write_docs(docs, 1, files);
        int code = -1;
        std::string out = run({"ingest", docs, "--store", base}, dir.file("log"), &code);
        EXPECT_EQ(code, 0) << out;
        before = snapshot(base);
        write_docs(docs, 2, files);
        stdfs::copy_file(base, dir.file("clean.db"));
        auto start = std::chrono::steady_clock::now();
        out = run({"ingest", docs, "--store", dir.file("clean.db"), "--jobs", "2"}, dir.file("log"), &code);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(code, 0) << out;
        after = snapshot(dir.file("clean.db"));
        EXPECT_EQ(after.size(), before.size() + 1);
    }

    /// A copy of the store as the first ingest left it.
    std::string copy(const std::string& name) const {
        const std::string path = dir.file(name);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) stdfs::remove(path + suffix);  // a killed run's log too
        stdfs::copy_file(base, path);
        return path;
    }
};

/// The chunks of the file whose text names it `marker`, or none.
std::vector<StoredChunk> file_marked(const Snapshot& s, const std::string& marker) {
    for (const auto& [file, chunks] : s)
        if (!chunks.empty() && std::get<1>(chunks.front()).find(marker) != std::string::npos) return chunks;
    return {};
}

/// The host started while this lives writes at most `files` files together (one transaction).
class GroupsOf {
public:
    explicit GroupsOf(int files) { ::setenv("VODOZIV_GROUP_FILES", std::to_string(files).c_str(), 1); }
    ~GroupsOf() { ::unsetenv("VODOZIV_GROUP_FILES"); }
};

}  // namespace

TEST(VodozivFaults, AKilledIngestLeavesEveryFileWholeAndARerunEqualsACleanRun) {
    Stores s;
    const GroupsOf groups(2);  // kills land inside a group and between groups
    int rewritten_in_part_of_the_runs = 0;
    for (double at : {0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95}) {
        const std::string store = s.copy("killed.db");
        pid_t pid = spawn({"ingest", s.docs, "--store", store, "--jobs", "2"}, s.dir.file("killed.log"));
        std::this_thread::sleep_for(std::chrono::duration<double>(at * s.seconds));
        ::kill(pid, SIGKILL);
        wait_for(pid);
        const std::string when = "killed at " + std::to_string(at);
        const Snapshot killed = snapshot(store);
        int rewritten = check_whole(killed, s.before, s.after, when);
        // A file the host listed was stored.
        const std::string listed = read_file(s.dir.file("killed.log"));
        for (size_t f = 0; f < s.after.size(); ++f) {
            const std::string marker = " of file " + std::to_string(f) + " version ";
            if (listed.find("f" + std::to_string(f) + ".txt: ") != std::string::npos) {
                EXPECT_TRUE(file_marked(killed, marker) == file_marked(s.after, marker))
                    << when << ": f" << f << " was listed before it was stored\n" << listed;
            }
        }
        rewritten_in_part_of_the_runs += rewritten > 0 && rewritten < static_cast<int>(s.after.size());

        int code = -1;
        std::string out = run({"ingest", s.docs, "--store", store, "--jobs", "3"}, s.dir.file("rerun.log"), &code);
        EXPECT_EQ(code, 0) << out;
        Snapshot rerun = snapshot(store);
        EXPECT_TRUE(rerun == s.after) << when << ": " << counts(rerun) << "\nclean run: " << counts(s.after);
    }
    // Timing decides where each kill lands; most land between the first file and the last.
    RecordProperty("kills_between_files", rewritten_in_part_of_the_runs);

    // One kill lands inside a file's write for certain: once the first file is listed (the
    // store is open and set up), a reader sees the store's write lock taken (a file's
    // transaction open), the ingest is stopped there, the lock is seen held still, and only
    // then is it killed.
    const std::string store = s.copy("killed.db");
    pid_t pid = spawn({"ingest", s.docs, "--store", store, "--jobs", "2"}, s.dir.file("killed.log"));
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(reader, 0);
    auto write_open = [&] {
        const int rc = sqlite3_exec(reader, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc == SQLITE_BUSY;
    };
    bool inside = false;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inside && std::chrono::steady_clock::now() < give_up && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (read_file(s.dir.file("killed.log")).find('\n') == std::string::npos || !write_open()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        ::kill(pid, SIGSTOP);
        ::waitpid(pid, &status, WUNTRACED);
        inside = write_open();
        if (!inside) ::kill(pid, SIGCONT);
    }
    ::kill(pid, SIGKILL);
    wait_for(pid);
    sqlite3_close(reader);
    ASSERT_TRUE(inside) << "no write of the ingest was seen open";
    Snapshot killed = snapshot(store);
    check_whole(killed, s.before, s.after, "killed inside a write");
    EXPECT_FALSE(killed == s.after) << "the kill came after the last file was written: " << counts(killed);
    int code = -1;
    std::string out = run({"ingest", s.docs, "--store", store, "--jobs", "3"}, s.dir.file("rerun.log"), &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(snapshot(store) == s.after);
}

TEST(VodozivFaults, SigintAndSigtermFinishTheFilesInHandAndSayWhatWasStored) {
    Stores s(20);
    const GroupsOf groups(3);
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string store = s.copy("stopped.db");
        int out_fd = -1;
        pid_t pid = spawn({"ingest", s.docs, "--store", store, "--jobs", "1"}, s.dir.file("stopped.log"), &out_fd);
        const std::string out = read_output(out_fd, [&] { ::kill(pid, sig); });
        int status = wait_for(pid);
        const std::string err = read_file(s.dir.file("stopped.log"));
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << out << err;
        const size_t listed = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) - 1;  // less the summary
        EXPECT_LT(listed, s.after.size()) << out;
        EXPECT_NE(out.find("indexed " + std::to_string(listed) + " of " + std::to_string(listed) +
                           " file(s) read before the stop"),
                  std::string::npos)
            << out;
        EXPECT_NE(err.find(std::string("vodoziv: stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                           std::to_string(listed) + " of " + std::to_string(s.after.size()) + " file(s)"),
                  std::string::npos)
            << err;
        // The files it listed are stored as they are now; the others as they were.
        Snapshot now = snapshot(store);
        EXPECT_EQ(check_whole(now, s.before, s.after, "stopped"), static_cast<int>(listed) - 1) << out;  // f0 is unchanged
    }
}

// A second signal stops the ingest now: it says so, the write under way is finished and nothing
// further is written, and the store is left closed, its log folded into it (no -wal or -shm
// beside it), with the exit status of the first signal. Both signals wait while the process is
// stopped, so that they come one right after the other, in its midst.
TEST(VodozivFaults, ASecondSignalStopsNowAndLeavesTheStoreClosed) {
    Stores s(20);
    const std::string store = s.copy("stopped.db");
    int out_fd = -1;
    const pid_t pid = spawn({"ingest", s.docs, "--store", store, "--jobs", "1"}, s.dir.file("stopped.log"), &out_fd);
    bool open_when_stopped = false;
    const std::string out = read_output(out_fd, [&] {
        open_when_stopped = stdfs::exists(store + "-wal");  // the first file is stored: the store is open
        ::kill(pid, SIGSTOP);
        ::kill(pid, SIGINT);
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
    });
    const int status = wait_for(pid);
    ASSERT_TRUE(open_when_stopped);
    const std::string err = read_file(s.dir.file("stopped.log"));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_NE(err.find("vodoziv: stopping now: the write under way is finished and nothing further is written; a third "
                       "Ctrl-C ends the process at once\n"),
              std::string::npos)
        << err;
    // The two come to the process's threads in either order: the first one names the stop.
    const int first = err.find("stopped by SIGTERM") != std::string::npos ? SIGTERM : SIGINT;
    EXPECT_EQ(WEXITSTATUS(status), 128 + first) << out << err;
    const size_t listed = static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) - 1;  // less the summary
    EXPECT_NE(err.find(std::string("vodoziv: stopped by ") + (first == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                       std::to_string(listed) + " of " + std::to_string(s.after.size()) + " file(s)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(stdfs::exists(store + "-wal"));
    EXPECT_FALSE(stdfs::exists(store + "-shm"));
    EXPECT_EQ(check_whole(snapshot(store), s.before, s.after, "stopped now"), static_cast<int>(listed) - 1) << out;
}

// True once process `pid` has a handler of its own for `sig` (its SigCgt in /proc).
bool catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1u;
    return false;
}

// Stopped while it prepares its first file, the ingest says that no file was read, and where it
// stopped, in words that hold for nothing done: no "0 of 0".
TEST(VodozivFaults, AStopBeforeTheFirstFileIsWrittenSaysNothingWasRead) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = dir.file("s.db");
    stdfs::create_directories(docs);
    {
        // Some 30 MB of table: seconds of work before the first file can be written.
        std::ofstream csv(docs + "/a.csv");
        for (int row = 0; row < 400000; ++row) csv << "rain,tank,water,roof,pipe,gutter,filter,valve,row" << row << "\n";
        std::ofstream(docs + "/b.txt") << "Rainwater\n\nThe tank holds rainwater.\n";
    }
    int out_fd = -1;
    const pid_t pid = spawn({"ingest", docs, "--store", store, "--jobs", "1"}, dir.file("log"), &out_fd);
    // Up to a minute for its handler: a loaded machine starts a program slowly.
    for (int i = 0; i < 60000 && !catches(pid, SIGINT); ++i) ::usleep(1000);
    ::kill(pid, SIGINT);
    const std::string out = read_output(out_fd);
    const int status = wait_for(pid);
    const std::string err = read_file(dir.file("log"));
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << out << err;
    EXPECT_EQ(out, "no file was read before the stop; nothing was written (no store was made at " + store + ")\n");
    EXPECT_EQ(err,
              "vodoziv: stopping once the files in hand are written; a second Ctrl-C stops now\n"
              "vodoziv: stopped by SIGINT before the first of 2 file(s) was written; the store is as it was\n");
}

// Two Ctrl-C in a row while a run reads its files, before it writes any: each is said as it
// comes, and the run says truly what it did: it read the files, wrote none, and left the store
// as it was. The run is held while it reads its last file (on the streamed road, where it can be
// held), and each Ctrl-C is sent once the one before was said.
TEST(VodozivFaults, TwoCtrlCBeforeTheFirstWriteSayTheFilesWereReadAndNoneWritten) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = dir.file("s.db");
    auto write_docs = [&](const std::string& word) {
        stdfs::create_directories(docs);
        std::ofstream(docs + "/a.txt") << "Tanks\n\nThe tank holds " << word << ".\n";
        std::ofstream(docs + "/b.txt") << "Gutters\n\nThe gutter feeds the " << word << ".\n";
        std::ofstream c(docs + "/c.txt");
        for (int p = 0; p < 100; ++p) c << "Part " << p << "\n\nThe pump lifts the " << word << " again.\n\n";
    };
    write_docs("rainwater");
    int code = -1;
    const std::string first = run({"ingest", docs, "--store", store}, dir.file("first.log"), &code);
    ASSERT_EQ(code, 0) << first;
    const std::vector<std::string> before = vodoziv_test::stored_rows(store);
    write_docs("snowmelt");

    const std::string log = dir.file("run.log");  // where run_held keeps the run's output
    const vodoziv_test::HeldRun stopped = vodoziv_test::run_held(
        {"ingest", docs, "--store", store, "--jobs", "1"}, {{"VODOZIV_STREAM_FROM_BYTES", "2000"}}, "first pass",
        [&](pid_t pid, const std::string&) {
            for (const std::string said : {"vodoziv: stopping once", "vodoziv: stopping now"}) {
                ::kill(pid, SIGINT);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                while (read_file(log).find(said) == std::string::npos && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        },
        dir);
    ASSERT_TRUE(stopped.paused) << stopped.output;
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.output;
    EXPECT_EQ(stopped.output,
              "vodoziv: stopping once the files in hand are written; a second Ctrl-C stops now\n"
              "vodoziv: stopping now: the write under way is finished and nothing further is written; a third Ctrl-C "
              "ends the process at once\n"
              "3 file(s) read before the stop, not written; nothing was written to " + store + "\n"
              "vodoziv: stopped by SIGINT before the first of 3 file(s) was written (3 of them were read); the store is "
              "as it was\n");
    EXPECT_FALSE(stdfs::exists(store + "-wal"));
    EXPECT_EQ(vodoziv_test::stored_rows(store), before);
}

// Files are written together, several in one transaction. One whose write fails in the middle
// of such a group (here the store's own trigger refuses its text) is reported failed and left
// as it was, and the files around it, rewritten and new alike, are stored all the same.
TEST(VodozivFaults, AFileThatFailsAmongFilesWrittenTogetherLeavesTheOthersStoredAndItselfAsItWas) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = dir.file("s.db");
    stdfs::create_directories(docs);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream out(docs + "/" + name + ".txt");
        for (int p = 0; p < 40; ++p) out << "File " << name << " part " << p << ": " << text << "\n\n";
    };
    for (int f = 0; f < 6; ++f) write("a" + std::to_string(f), "rain water runs from the roof into the tank");
    int code = -1;
    std::string out = run({"ingest", docs, "--store", store}, dir.file("log"), &code);
    ASSERT_EQ(code, 0) << out;
    const Snapshot before = snapshot(store);
    ASSERT_EQ(before.size(), 6u);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    for (const char* event : {"INSERT", "UPDATE"})
        ASSERT_EQ(sqlite3_exec(db,
                               (std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                                " ON chunks WHEN NEW.content LIKE '%quarantined%' BEGIN SELECT RAISE(ABORT, "
                                "'quarantined text refused'); END")
                                   .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Every file changes; a2 (written before) and b1 (new) are refused.
    for (int f = 0; f < 6; ++f)
        write("a" + std::to_string(f), f == 2 ? "quarantined overflow pipe" : "the gutter filter holds the leaves");
    for (int f = 0; f < 4; ++f)
        write("b" + std::to_string(f), f == 1 ? "quarantined new pump" : "a new pump lifts the water");
    out = run({"ingest", docs, "--store", store, "--jobs", "2"}, dir.file("log"), &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("a2.txt: error: "), std::string::npos) << out;
    EXPECT_NE(out.find("b1.txt: error: "), std::string::npos) << out;
    EXPECT_NE(out.find("quarantined text refused"), std::string::npos) << out;
    EXPECT_NE(out.find("indexed 8 of 10 file(s)"), std::string::npos) << out;

    const Snapshot now = snapshot(store);
    EXPECT_EQ(now.size(), 9u) << counts(now);
    EXPECT_EQ(file_marked(now, "File a2 "), file_marked(before, "File a2 "));
    EXPECT_TRUE(file_marked(now, "File b1 ").empty());
    for (const char* name : {"a0", "a1", "a3", "a4", "a5", "b0", "b2", "b3"}) {
        const std::vector<StoredChunk> chunks = file_marked(now, std::string("File ") + name + " ");
        ASSERT_FALSE(chunks.empty()) << name << " is not stored\n" << out;
        for (const StoredChunk& chunk : chunks)
            EXPECT_EQ(std::get<1>(chunk).find("rain water"), std::string::npos) << name << " holds its old text";
    }
}

// Files are written in groups whose bounds follow from the files alone: the records and the
// full-text index's own blocks (which tell where each write flushed) come out the same whatever
// the number of workers.
TEST(VodozivFaults, TheStoreDoesNotDependOnTheNumberOfWorkers) {
    qavo::testing::TempDir dir;
    write_docs(dir.file("docs"), 1, 9);
    const GroupsOf groups(2);
    auto ingest = [&](const std::string& jobs) {
        const std::string store = dir.file("jobs" + jobs + ".db");
        int code = -1;
        const std::string out = run({"ingest", dir.file("docs"), "--store", store, "--jobs", jobs}, dir.file("log"), &code);
        EXPECT_EQ(code, 0) << out;
        std::vector<std::string> blocks;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, block FROM chunks_fts_data ORDER BY id", -1, &s, nullptr), SQLITE_OK);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            blocks.push_back(std::to_string(sqlite3_column_int64(s, 0)) + ":" +
                             std::string(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                                         static_cast<size_t>(sqlite3_column_bytes(s, 1))));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return std::pair{snapshot(store), blocks};
    };
    const auto one = ingest("1");
    EXPECT_EQ(one.first.size(), 9u);
    for (const char* jobs : {"3", "8"}) {
        const auto many = ingest(jobs);
        EXPECT_TRUE(many.first == one.first) << jobs << " workers: " << counts(many.first);
        EXPECT_TRUE(many.second == one.second) << jobs << " workers: the index was written in other steps";
    }
}

namespace {

/// A text file of `paragraphs` short paragraphs (about 90 bytes each), its folder made.
void write_large_text(const std::string& path, int paragraphs) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream big(path);
    for (int p = 0; p < paragraphs; ++p)
        big << "Paragraph " << p << "\n\nThe overflow pipe of tank " << p << " carries rain water away from the wall.\n\n";
}

/// A first ingest into `store` that runs out of room, run by bash with `limit` set before the
/// host starts: it fails, says that no store was made and why, naming the store, and leaves
/// nothing in the store's folder.
void expect_no_store_left(const qavo::testing::TempDir& dir, const std::string& store, const std::string& limit,
                          const std::string& error) {
    write_large_text(dir.file("docs/large.txt"), 12000);
    const std::string command = limit + "exec " + std::string(VODOZIV_PROGRAM) + " ingest " + dir.file("docs") +
                                " --store " + store + " >" + dir.file("out.log") + " 2>" + dir.file("err.log");
    const int status = std::system(("/bin/bash -c \"" + command + "\"").c_str());
    const std::string out = read_file(dir.file("out.log")), err = read_file(dir.file("err.log"));
    EXPECT_EQ(WEXITSTATUS(status), 1) << out << err;
    EXPECT_EQ(out, "indexed 0 of 1 file(s); nothing was written (no store was made at " + store + "); 1 failed\n");
    // The error names the store, then what failed in it (a write of records, or its commit).
    EXPECT_NE(err.find("large.txt: error: " + store + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(": " + error + "\n"), std::string::npos) << err;
    for (const auto& entry : stdfs::directory_iterator(stdfs::path(store).parent_path())) ADD_FAILURE() << entry.path();
}

/// A small file system of its own (a tmpfs) at `folder` while the object lives, where this
/// process may mount one.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
        stdfs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace

// The file-size limit stops the store's first write (SIGXFSZ ignored, so that the write fails
// with EFBIG, and SQLite undoes the transaction by itself).
TEST(VodozivFaults, AFirstIngestStoppedByTheFileSizeLimitLeavesNoStore) {
    qavo::testing::TempDir dir;
    stdfs::create_directories(dir.file("store"));
    expect_no_store_left(dir, dir.file("store/s.db"), "trap '' XFSZ; ulimit -f 400; ", "disk I/O error");
}

// A real full disk: a file system of 256 KiB holds the store; the text's chunks need more.
TEST(VodozivFaults, AFirstIngestOnAFullDiskLeavesNoStore) {
    qavo::testing::TempDir dir;
    SmallDisk disk(dir.file("store"), "256k");
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.why();
    expect_no_store_left(dir, dir.file("store/s.db"), "", "database or disk is full");
}

TEST(VodozivFaults, AFileThatRunsOutOfDiskLeavesTheStoreAsItWasAndFreesTheLog) {
    qavo::testing::TempDir dir;
    write_docs(dir.file("small"), 1, 1);
    const std::string store = dir.file("index.db");
    int code = -1;
    std::string out = run({"ingest", dir.file("small"), "--store", store}, dir.file("log"), &code);
    ASSERT_EQ(code, 0) << out;
    const Snapshot before = snapshot(store);
    // A file of about 2 MB needs more room than the 1 MB this ingest may write.
    write_large_text(dir.file("big/large.txt"), 20000);
    const std::string command = "trap '' XFSZ; ulimit -f 1024; exec " + std::string(VODOZIV_PROGRAM) + " ingest " +
                                dir.file("big") + " --store " + store;
    int status = std::system(("/bin/bash -c \"" + command + "\" >" + dir.file("full.log") + " 2>&1").c_str());
    out = read_file(dir.file("full.log"));
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("large.txt: error: "), std::string::npos) << out;
    EXPECT_NE(out.find("indexed 0 of 1 file(s)"), std::string::npos) << out;
    // No chunk of the failed file, nothing of the one before lost.
    Snapshot now = snapshot(store);
    EXPECT_TRUE(now == before) << counts(now) << "\nbefore: " << counts(before);
    std::error_code ec;
    EXPECT_EQ(stdfs::exists(store + "-wal", ec) ? stdfs::file_size(store + "-wal") : 0u, 0u);
}

TEST(VodozivFaults, AFolderWalkNamesAndCountsWhatItDoesNotReadAndEscapesOddNames) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    stdfs::create_directories(docs + "/sub");
    qavo::testing::write_file(docs + "/a.txt", "Guide\n\nFill the tank from the north gutter.\n");
    qavo::testing::write_file(docs + "/odd\xff" "name.txt", "Odd\n\nThis name holds rainwater.\n");
    qavo::testing::write_file(docs + "/new\nline.txt", "Line\n\nA newline in a name about downpipes.\n");
    qavo::testing::write_file(docs + "/back\\slash.txt", "Slash\n\nA backslash in a name about cisterns.\n");
    qavo::testing::write_file(docs + "/sub/b.txt", "Sub\n\nA file in a folder.\n");
    ASSERT_EQ(::mkfifo((docs + "/pipe").c_str(), 0600), 0);
    stdfs::create_symlink("/dev/zero", docs + "/zero");
    stdfs::create_symlink("/dev/urandom", docs + "/sub/random");
    stdfs::create_symlink("nowhere", docs + "/dangling");
    stdfs::create_symlink("loop1", docs + "/loop2");
    stdfs::create_symlink("loop2", docs + "/loop1");
    stdfs::create_symlink("sub", docs + "/sublink");
    const std::string store = dir.file("s.db");

    int code = -1;
    std::string out = run({"ingest", docs, "--store", store}, dir.file("log"), &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("indexed 5 of 5 file(s), 5 chunks, into " + store +
                       "; skipped 7: 2 devices, 2 link loops, 1 broken link, 1 FIFO, 1 link to a folder\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;  // one line per file, whatever its name
    for (const char* line : {"odd\\xffname.txt: 2 elements", "new\\nline.txt: 2 elements", "back\\\\slash.txt: 2 elements"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    out = run({"ingest", docs, "--store", store, "-v"}, dir.file("log"), &code);
    for (const char* line : {"pipe: skipped: a FIFO (named pipe)", "zero: skipped: a link to the device /dev/zero",
                             "sub/random: skipped: a link to the device /dev/urandom",
                             "dangling: skipped: a broken link: nowhere does not exist", "loop1: skipped: a link loop",
                             "sublink: skipped: a link to the folder sub, which the walk does not follow"})
        EXPECT_NE(out.find(std::string("\n") + line), std::string::npos) << line << "\n" << out;

    // The name is stored, shown and found in the same escaped form.
    out = run({"search", store, "rainwater"}, dir.file("log"), &code);
    EXPECT_EQ(out.rfind("1. odd\\xffname.txt  (score ", 0), 0u) << out;
    Snapshot stored = snapshot(store);
    size_t escaped = 0;
    for (const auto& [file, chunks] : stored)
        for (const auto& [id, text, metadata] : chunks) {
            Value m = Value::parse(metadata);
            if (m["source_path"] == "odd\\xffname.txt") escaped += m["source"] == "odd\\xffname.txt";
        }
    EXPECT_EQ(escaped, 1u);
}

TEST(VodozivFaults, APathTooLongToOpenIsReportedWithItsRealReason) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    stdfs::create_directories(docs);
    // 24 folders of 200 characters: more than the system opens a file by, built from the folder
    // outwards (each step by a short relative path).
    int fd = ::open(docs.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'd');
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "Deep\n\nA deep file.\n", 20), 20);
    ::close(file);
    ::close(fd);
    ::symlink("/dev/null", (docs + "/null").c_str());
    int code = -1;
    std::string out = run({"ingest", docs, "--store", dir.file("s.db")}, dir.file("log"), &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("/deep.txt: error: its path is "), std::string::npos) << out;
    EXPECT_NE(out.find(" bytes long, longer than the "), std::string::npos) << out;
    EXPECT_EQ(out.find("no such file"), std::string::npos) << out;
    EXPECT_NE(out.find("indexed 0 of 1 file(s); nothing was written (no store was made at " + dir.file("s.db") +
                       "); 1 failed; skipped 1: 1 device"),
              std::string::npos)
        << out;
    std::system(("rm -rf " + docs).c_str());  // deeper than a path-based removal reaches
}

TEST(VodozivFaults, SearchRefusesAPathThatIsNoStoreAtOnce) {
    qavo::testing::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::ofstream(dir.file("text.db")) << std::string(300, 'x');
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("fifo"), dir.file("fifo") + " is a FIFO, not a store; a store is a regular file"},
        {dir.file("text.db"), dir.file("text.db") + " is not a qavo store (not a SQLite database)"},
        {dir.file("none.db"), "no store at " + dir.file("none.db")},
    };
    for (const auto& c : cases) {
        int code = -1;
        std::string out = run({"search", c.path, "rainwater"}, dir.file("log"), &code);
        EXPECT_EQ(code, 1) << c.path;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_FALSE(stdfs::exists(dir.file("none.db")));
}
