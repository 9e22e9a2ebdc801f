// The command-line host, as a real process, meeting a file rewritten in place while it reads it:
// held at a known moment of its reading, it finds the file changed and refuses it, leaving what
// the store held of the file as it was; changed before its first read, the file is stored whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/core/value.hpp"
#include "test_support.hpp"

namespace {

using qavo::support::Value;
using Clock = std::chrono::steady_clock;

/// Every row the store keeps of its files: each chunk (its metadata without its load time) and
/// each file's stamp.
std::vector<std::string> stored_rows(const std::string& store) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const char* sql : {"SELECT id, content, metadata FROM chunks ORDER BY file_id, ord",
                            "SELECT file_id, stamp, '' FROM chunks_fts_sources ORDER BY file_id"}) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))); };
            std::string third = text(2);
            if (!third.empty()) {
                Value metadata = Value::parse(third);
                metadata.erase("loaded_datetime");
                third = metadata.dump();
            }
            rows.push_back(text(0) + "|" + text(1) + "|" + third);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return rows;
}

bool store_holds(const std::vector<std::string>& rows, const std::string& word) {
    for (const std::string& row : rows)
        if (row.find(word) != std::string::npos) return true;
    return false;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

struct HeldRun {
    int status = -1;
    std::string output;
    bool paused = false;
};

/// Runs `vodoziv args` with the environment `env`, holding it at the pause point `point`
/// (see tools/vodoziv/pause.hpp) while `at_pause` runs.
HeldRun run_held(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& point, const std::function<void()>& at_pause, qavo::testing::TempDir& dir) {
    const std::string fifo = dir.file("pause.fifo");
    const std::string log = dir.file("run.log");
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> all{VODOZIV_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("VODOZIV_PAUSE_AT", point.c_str(), 1);
        ::setenv("VODOZIV_PAUSE_FIFO", fifo.c_str(), 1);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    HeldRun run;
    int status = 0;
    bool ended = false;
    auto child_ended = [&] {
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return ended;
    };
    // The host writes the point's name once it stands there; it may also end without reaching it.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string said;
    while (Clock::now() < deadline && said.find('\n') == std::string::npos && !child_ended()) {
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[64];
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n > 0) said.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(in);
    if (said == point + "\n") {
        run.paused = true;
        at_pause();
        // Opening the FIFO for writing, and closing it, lets the host go on.
        int out = -1;
        while (Clock::now() < deadline && (out = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
               !child_ended())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (out >= 0) ::close(out);
    }
    if (!ended) {
        if (Clock::now() >= deadline) ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = read_file(log);
    return run;
}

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
            HeldRun first = run_held({"ingest", path, "--store", store}, env, "none", [] {}, dir);
            ASSERT_EQ(first.status, 0) << first.output;
            const std::vector<std::string> before = stored_rows(store);
            ASSERT_TRUE(store_holds(before, "alpha"));
            // Changed since, so that it is read again; rewritten while it is.
            { std::ofstream(path, std::ios::binary | std::ios::trunc) << version(c.name, "bravo"); }
            const std::string rewrite = version(c.name, "delta", same_size ? 0 : 7);
            HeldRun run = run_held({"ingest", path, "--store", store}, env, c.point,
                               [&] { rewrite_in_place(path, rewrite); }, dir);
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

}  // namespace
