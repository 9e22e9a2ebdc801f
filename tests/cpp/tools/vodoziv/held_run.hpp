// Runs the command-line host as a real process held at its pause points (see
// tools/vodoziv/pause.hpp) while a test changes its files or kills it; and the rows its store
// keeps, to compare stores row for row.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/core/value.hpp"
#include "test_support.hpp"

namespace vodoziv_test {

/// Every row the store keeps of its files: each chunk (its metadata without its load time) and
/// each file's stamp.
inline std::vector<std::string> stored_rows(const std::string& store) {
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
                qavo::support::Value metadata = qavo::support::Value::parse(third);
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

/// True when a row of `rows` holds `word`.
inline bool store_holds(const std::vector<std::string>& rows, const std::string& word) {
    for (const std::string& row : rows)
        if (row.find(word) != std::string::npos) return true;
    return false;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct HeldRun {
    int status = -1;  // the exit status; -1 when a signal ended it
    std::string output;
    bool paused = false;  // held at every point named
};

/// What a test does at a pause it does not use: nothing.
inline void go_on(pid_t, const std::string&) {}

/// Runs `vodoziv args` with the environment `env`, holding it at each pause point `points`
/// names ("look", or "look,chosen" for two) while `at_pause` runs, given the host's process id
/// and the point; `at_pause` may kill the host.
inline HeldRun run_held(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env, const std::string& points,
                        const std::function<void(pid_t, const std::string& point)>& at_pause,
                        qavo::testing::TempDir& dir) {
    using Clock = std::chrono::steady_clock;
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
        ::setenv("VODOZIV_PAUSE_AT", points.c_str(), 1);
        ::setenv("VODOZIV_PAUSE_FIFO", fifo.c_str(), 1);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    size_t named = 1;
    for (char c : points) named += c == ',';
    HeldRun run;
    int status = 0;
    bool ended = false;
    auto child_ended = [&] {
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
        return ended;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (size_t held = 0; held < named && !child_ended() && Clock::now() < deadline;) {
        // The host writes the point's name once it stands there; it may also end without
        // reaching it.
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
        if (said.empty() || said.back() != '\n') break;
        said.pop_back();
        at_pause(pid, said);
        ++held;
        run.paused = held == named;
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

}  // namespace vodoziv_test
