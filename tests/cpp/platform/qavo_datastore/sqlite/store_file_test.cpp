// Opening an SQLite store: its settings, the files it refuses and leaves as they were, its
// mark, a missing store, read-only folders and index names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/qavo_datastore/cache/hybrid_cache.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using ds::Chunk;
using qavo::testing::error_of;

using namespace store_test;

TEST(SQLiteDataStore, RejectsBadSettings) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("s.db"), "bad name; drop"), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(""), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("missing/dir/s.db")), qavo::support::FileNotFoundError);
    auto store = open(dir.file("s.db"));
    EXPECT_THROW(store->vector(), qavo::support::AttributeError);
}

// A store in a folder this process cannot write is still read (searched, counted, listed);
// only writes fail. The reading runs in a child process without root's rights, since root
// may write anywhere.
TEST(SQLiteDataStore, ReadsAStoreInAReadOnlyFolder) {
    qavo::testing::TempDir dir;
    const std::string folder = dir.file("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/s.db";
    {
        auto store = open(path);
        store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "alpha beta"), chunk("b", "f", 2, "gamma")});
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
        try {
            auto store = open(path);
            if (store->get_size(std::nullopt) != 2) code = 11;
            else if (store->fulltext()->search("gamma", 5).size() != 1) code = 12;
            else {
                try {
                    store->fulltext()->create(std::vector<Chunk>{chunk("c", "f", 3, "delta")});
                    code = 13;  // a write must fail
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 14;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

/// `fn` run in a process of its own, as "nobody" when this one is root (a user who owns neither
/// the store nor its folder); its exit status is `fn`'s answer (10 when the user cannot be
/// changed, 9 when `fn` throws). The process that forks holds no connection to the stores it tests.
struct OtherUser {
    explicit OtherUser(const std::function<int()>& fn) {
        pid = ::fork();
        if (pid == 0) {
            if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
            int code = 0;
            try {
                code = fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                code = 9;
            }
            ::_exit(code);
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    ~OtherUser() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }
    /// The exit status, once the process has ended (-1 when it did not end by itself).
    int wait() {
        if (pid <= 0) return -1;
        ::kill(pid, SIGCONT);
        int status = 0;
        const bool ended = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
        pid = -1;
        return ended ? WEXITSTATUS(status) : -1;
    }
    pid_t pid = -1;
};

int as_other_user(const std::function<int()>& fn) { return OtherUser(fn).wait(); }

/// True while a process other than this one holds a lock on any byte of the file at `path`
/// (SQLite locks ranges of the store file while a connection reads or writes it).
bool locked_by_another(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;  // from the first byte to the last, as far as any lock reaches
    const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (fd >= 0) ::close(fd);
    return locked;
}

/// Stops the process `pid` at a point where it holds no lock on the store file at `path`: it is
/// stopped, and let on until it has let its lock go, as often as it holds one when it stops.
/// False when the process ended first. SIGCONT lets it go on.
bool stop_outside_the_store(pid_t pid, const std::string& path) {
    for (;;) {
        ::kill(pid, SIGSTOP);
        siginfo_t info = {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
            info.si_code != CLD_STOPPED)
            return false;
        if (!locked_by_another(path)) return true;
        ::kill(pid, SIGCONT);
        // Until its lock is gone: a lock of our own over the whole file, waited for and let go.
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock wait = {};
        wait.l_type = F_WRLCK;
        wait.l_whence = SEEK_SET;
        if (fd >= 0 && ::fcntl(fd, F_SETLKW, &wait) == 0) {
            wait.l_type = F_UNLCK;
            ::fcntl(fd, F_SETLK, &wait);
        }
        if (fd >= 0) ::close(fd);
    }
}

/// Tells when a file of a folder is opened (by any process): what a reader of a store does with
/// the log beside it as it tries to read (here, the test of a reader kept out by the log).
class Openings {
public:
    explicit Openings(const std::string& folder) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~Openings() {
        if (fd_ >= 0) ::close(fd_);
    }
    /// Waits until the file `name` of the folder has been opened `times` times since the watch
    /// began (at most two minutes, to end a test that hangs): true when it was.
    bool wait_for(const std::string& name, int times) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (times > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            struct pollfd p = {fd_, POLLIN, 0};
            if (fd_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            alignas(struct inotify_event) char buf[4096];
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
                if (event->len > 0 && name == event->name) --times;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return true;
    }

private:
    int fd_;
};

/// An owner of the store at `path` in a process of its own: it writes record "a" (the first
/// write makes the store, in the journal's mode, and then goes over to the write-ahead log), then
/// "b", which stays in the log, and holds its connection open until `let_go` (or, with
/// `killed`, ends without closing it, as a killed writer does, leaving the log and its index).
struct Owner {
    explicit Owner(const std::string& path, bool killed = false) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            auto store = open(path);
            store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "alpha")});
            store->fulltext()->create(std::vector<Chunk>{chunk("b", "f", 2, "beta")});
            char c = 1;
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            if (!killed && ::read(go[0], &c, 1) < 0) ::_exit(1);
            ::_exit(0);
        }
        char c = 0;
        ::close(ready[1]);
        ::close(go[0]);
        wrote = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        go_ = go[1];
        if (killed) let_go();
    }
    ~Owner() { let_go(); }
    void let_go() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;
    bool wrote = false;

private:
    int go_ = -1;
};

/// The name of the write-ahead log beside the store at `path`.
std::string log_name(const std::string& path) { return std::filesystem::path(path).filename().string() + "-wal"; }

/// A user who may not write the store at `path` reads it in a process of its own, and is kept out
/// by the log: it comes to the log twice (the first try failed). A writer in a process of its own
/// then adds record "c", and the reader answers with the owner's two records, or three (the
/// writer's opening sets the log up before its write commits, so the reader may answer from the
/// store as it stood between the two).
void expect_a_waiting_reader_answers_after_a_write(const std::string& path) {
    Openings openings(std::filesystem::path(path).parent_path().string());
    OtherUser reader([&] {
        ds::SQLiteDataStore store(path, "chunks", /*timeout=*/120.0, /*read_only=*/true);
        store.with_fulltext({});
        const int64_t size = store.get_size(std::nullopt);
        return size == 2 || size == 3 ? 0 : 11;
    });
    ASSERT_TRUE(openings.wait_for(log_name(path), 2)) << "the reader did not wait";
    const pid_t writer = ::fork();
    if (writer == 0) {
        open(path)->fulltext()->create(std::vector<Chunk>{chunk("c", "f", 3, "gamma")});
        ::_exit(0);
    }
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(reader.wait(), 0);
}

/// An owner of the store at `path` in a process of its own, who opens it, reads its size and
/// closes it (as the last of its connections): its exit status is 0 when it read two records.
int owner_reads_and_ends(const std::string& path) {
    const pid_t owner = ::fork();
    if (owner == 0) {
        int64_t size = -1;
        try {
            size = open(path)->get_size(std::nullopt);
            ds::SQLiteDataStore::close_all();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        ::_exit(size == 2 ? 0 : 1);
    }
    int status = 0;
    if (owner < 0 || ::waitpid(owner, &status, 0) != owner || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

/// A reader of the store who may not write it, in a process of its own: it answers 0 when it
/// reads the owner's two records.
int reads_both_records(const std::string& path) {
    ds::SQLiteDataStore store(path, "chunks", /*timeout=*/120.0, /*read_only=*/true);
    store.with_fulltext({});
    return store.get_size(std::nullopt) == 2 && store.fulltext()->search("beta", 5).size() == 1 ? 0 : 11;
}

/// A folder in `dir` that only root may write (the store's folder of the tests below), and the
/// path of a store in it.
std::string shared_store(const qavo::testing::TempDir& dir) {
    const std::string folder = dir.file("shared");
    ::mkdir(folder.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);
    return folder + "/s.db";
}

/// A user who may not write the shared store at `path`, started reading it after its owner was
/// killed with commits in the log and the log's index taken away: kept out by the log, it waits.
std::unique_ptr<OtherUser> reader_kept_out_of_the_log(const std::string& path) {
    EXPECT_TRUE(Owner(path, /*killed=*/true).wrote);
    std::filesystem::remove(path + "-shm");
    Openings openings(std::filesystem::path(path).parent_path().string());
    auto reader = std::make_unique<OtherUser>([path] { return reads_both_records(path); });
    EXPECT_TRUE(openings.wait_for(log_name(path), 2)) << "the reader was not kept out by the log";
    return reader;
}

}  // namespace

// A user who may not write the store reads it while its owner holds commits in the log that are
// not in the store file yet: the reader sees them (it reads the log, and does not take the file
// for the whole store).
TEST(SQLiteDataStore, AReaderWhoMayNotWriteSeesCommitsStillInTheLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as a user who may not write the store";
    qavo::testing::TempDir dir;
    const std::string path = shared_store(dir);
    Owner owner(path);
    ASSERT_TRUE(owner.wrote);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    const int code = as_other_user([&] {
        auto store = open(path);
        if (!store->read_only()) return 11;
        if (store->get_size(std::nullopt) != 2) return 12;
        if (store->fulltext()->search("beta", 5).size() != 1) return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
    owner.let_go();
}

// A user who may not write the store cannot read it while the shared-memory index of its log is
// missing (a writer killed, its index taken away since): the read waits for it as for a busy
// store, answers once the owner has set the log up again (here by a write, which also folds it
// into the file), and fails only when the store's timeout is spent, saying why.
TEST(SQLiteDataStore, AReaderKeptOutOfTheLogWaitsForItsOwnerUpToItsTimeout) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as a user who may not write the store";
    qavo::testing::TempDir dir;
    const std::string path = shared_store(dir);
    ASSERT_TRUE(Owner(path, /*killed=*/true).wrote);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    std::filesystem::remove(path + "-shm");
    const int gave_up = as_other_user([&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            ds::SQLiteDataStore store(path, "chunks", /*timeout=*/1.0, /*read_only=*/true);
            return 11;
        } catch (const ds::StoreConnectionTimeout& e) {
            const std::string said = e.what();
            std::fprintf(stderr, "%s\n", said.c_str());
            if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000)) return 12;
            for (const char* part : {"unable to open database file", "a reader who may not write",
                                     "cannot read it while the log and shared-memory files beside it are not set up for readers",
                                     "tried again for 1 s, the store's timeout"})
                if (said.find(part) == std::string::npos) return 13;
            return 0;
        }
    });
    EXPECT_EQ(gave_up, 0);

    // A reader that waits longer answers once the owner writes to the store again.
    expect_a_waiting_reader_answers_after_a_write(path);
}

// A user who may not write the store comes while a writer has opened the shared-memory index of
// the log but not yet set it up (as a writer does between opening the index, which it empties when
// it is the first, and its first read): the reader waits, and answers once the writer has set it
// up. The writer here is a lock on the index, held as a writer's connection holds it, over an
// index emptied as such a writer empties it; a real writer then comes and sets it up.
TEST(SQLiteDataStore, AReaderWhoMayNotWriteBesideALogIndexNotYetSetUpWaitsAndAnswers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as a user who may not write the store";
    qavo::testing::TempDir dir;
    const std::string path = shared_store(dir);
    ASSERT_TRUE(Owner(path, /*killed=*/true).wrote);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    const int index = ::open((path + "-shm").c_str(), O_RDWR);
    ASSERT_GE(index, 0);
    ASSERT_EQ(::ftruncate(index, 0), 0);
    struct flock held = {};
    held.l_type = F_RDLCK;
    held.l_whence = SEEK_SET;
    held.l_start = 128;  // the byte whose lock says a connection has the index open
    held.l_len = 1;
    ASSERT_EQ(::fcntl(index, F_SETLK, &held), 0);

    expect_a_waiting_reader_answers_after_a_write(path);
    ::close(index);
}

// A user who may not write the store, kept out while the log's index is missing, answers once the
// owner has folded the log into the file and taken it away (the owner ends while no one else is in
// the store: here the reader waits between its tries, held there): the file is then read anew as
// it stands, on a connection of its own (the one that was kept out would look for the log still).
TEST(SQLiteDataStore, AReaderKeptOutOfTheLogAnswersOnceTheOwnerFoldsItAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as a user who may not write the store";
    qavo::testing::TempDir dir;
    const std::string path = shared_store(dir);
    const std::unique_ptr<OtherUser> reader = reader_kept_out_of_the_log(path);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_TRUE(stop_outside_the_store(reader->pid, path)) << "the reader did not wait";
    EXPECT_EQ(owner_reads_and_ends(path), 0);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << "the owner, alone in the store, left its log";
    EXPECT_FALSE(std::filesystem::exists(path + "-shm")) << "the owner, alone in the store, left the log's index";
    EXPECT_EQ(reader->wait(), 0);
}

// The owner ends while a reader is in the store (one that came first, between the owner's opening
// and its end, holds its lock on the store file: stood for here by such a lock). The log cannot
// go while another may read it, but the owner folds it into the file, so that the file alone
// holds every commit; the reader kept out answers all the same.
TEST(SQLiteDataStore, AnOwnerFoldsItsLogIntoTheFileWhileAReaderIsInTheStore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as a user who may not write the store";
    qavo::testing::TempDir dir;
    const std::string path = shared_store(dir);
    const std::unique_ptr<OtherUser> reader = reader_kept_out_of_the_log(path);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const int in_store = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(in_store, 0);
    struct flock shared = {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_start = 0x40000002;  // SQLite's shared range of the store file, which a reader locks
    shared.l_len = 510;
    ASSERT_EQ(::fcntl(in_store, F_SETLK, &shared), 0);
    EXPECT_EQ(owner_reads_and_ends(path), 0);
    ::close(in_store);  // the reader that came first goes
    // (The log itself stays, emptied, or whole while the waiting reader happens to read it.)
    std::filesystem::copy_file(path, dir.file("alone.db"));
    EXPECT_EQ(rows_of(dir.file("alone.db"), "SELECT count(*) FROM chunks"), std::vector<std::string>{"2"})
        << "the store file alone lacks commits";
    EXPECT_EQ(reader->wait(), 0);
}

// A connection that may write and cannot open what it needs (here the log, where a folder stands)
// is told so at once: only a reader who may not write waits for a writer to set the log up.
TEST(SQLiteDataStore, AWritableOpeningThatCannotOpenTheLogRaisesAtOnce) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "alpha")});
    ds::SQLiteDataStore::close_all();
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
    std::filesystem::create_directory(path + "-wal");
    for (const bool read_only : {false, true}) {  // root may write it: query-only, but writable
        try {
            ds::SQLiteDataStore store(path, "chunks", /*timeout=*/5.0, read_only);
            store.with_fulltext({});
            store.get_size(std::nullopt);
            ADD_FAILURE() << "read a store whose log cannot be opened";
        } catch (const ds::StoreConnectionTimeout& e) {
            ADD_FAILURE() << "waited for a log that cannot be opened: " << e.what();
        } catch (const ds::StoreConnectionError& e) {
            EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove(path + "-wal");
}

// SQLite's answers that keep a reader who may not write out while a writer sets up or takes down
// the log (some SQLite keeps to itself in the states a test can make, as "cannot initialise" for
// an index nobody holds, which it reads into memory instead): each waits on a connection that
// may not write, and is an error at once on one that may.
TEST(SQLiteDataStore, OnlyAReaderWhoMayNotWriteIsKeptOutByTheLogAndItsIndex) {
    namespace sd = qavo::platform::qavo_datastore::sqlite_detail;
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "alpha")});
    const sd::DbPtr reading = sd::open_database(path, SQLITE_OPEN_READONLY, "opening");
    const sd::DbPtr writing = sd::open_database(path, SQLITE_OPEN_READWRITE, "opening");
    for (const int code : {SQLITE_READONLY_CANTINIT, SQLITE_READONLY_RECOVERY, SQLITE_READONLY_DIRECTORY,
                           SQLITE_READONLY_CANTLOCK, SQLITE_CANTOPEN}) {
        SCOPED_TRACE(sqlite3_errstr(code) + std::string(" (") + std::to_string(code) + ")");
        EXPECT_THROW(sd::raise_sqlite(reading.get(), code, "reading"), sd::ReaderKeptOut);
        try {
            sd::raise_sqlite(writing.get(), code, "reading");
        } catch (const sd::ReaderKeptOut&) {
            ADD_FAILURE() << "a connection that may write was taken for a reader kept out";
        } catch (const std::exception&) {
        }
    }
}

// A store or a result cache that this user may read but not write, in a folder it may write, whose
// log a writer left without its shared-memory index: it answers (the index is made anew beside
// it), and again when the index left then is one it may not write.
TEST(SQLiteDataStore, AWriteProtectedStoreOrCacheWithoutItsLogIndexAnswers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as a user who may not write the store";
    qavo::testing::TempDir dir;
    const std::string folder = dir.file("own");
    ::mkdir(folder.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const std::string store_path = folder + "/s.db", cache_path = folder + "/c.db";
    // Written by the user itself, left by a killed writer, then write-protected.
    ASSERT_EQ(as_other_user([&] {
                  auto store = open(store_path);  // made by its first write, its second left in the log
                  store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "alpha")});
                  store->fulltext()->create(std::vector<Chunk>{chunk("b", "f", 2, "beta")});
                  ds::SQLiteCache cache(cache_path);
                  cache.store("k", Value{{"v", 1}}, std::nullopt);
                  ::_exit(::chmod(store_path.c_str(), 0444) == 0 && ::chmod(cache_path.c_str(), 0444) == 0 ? 0 : 12);
                  return 0;
              }),
              0);
    for (const std::string& p : {store_path, cache_path}) {
        ASSERT_TRUE(std::filesystem::exists(p + "-wal")) << p;
        std::filesystem::remove(p + "-shm");
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "without an index" : "beside the index the first read left");
        EXPECT_EQ(as_other_user([&] {
                      ds::SQLiteDataStore store(store_path, "chunks", /*timeout=*/5.0);
                      store.with_fulltext({});
                      if (!store.read_only()) return 11;
                      if (store.get_size(std::nullopt) != 2 || store.fulltext()->search("beta", 5).size() != 1) return 12;
                      ds::SQLiteCache cache(cache_path, /*timeout=*/5.0);
                      return cache.retrieve("k") == Value{{"v", 1}} ? 0 : 13;
                  }),
                  0);
    }
}

TEST(SQLiteDataStore, ReadOnlyOpeningCreatesNothingAndNamesTheIndexes) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("none.db"), "chunks", 1, true), qavo::support::FileNotFoundError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));
    ds::SQLiteDataStore(dir.file("s.db"), "notes").begin_transaction()->commit();  // creates the index
    ds::SQLiteDataStore(dir.file("s.db"), "laws").begin_transaction()->commit();
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("s.db")), (std::vector<std::string>{"laws", "notes"}));
    try {
        ds::SQLiteDataStore(dir.file("s.db"), "chunks", 1, true);
        ADD_FAILURE() << "opened a missing index";
    } catch (const ds::NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "no index 'chunks' in " + dir.file("s.db") + " (its indexes: laws, notes)");
    }
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("s.db")).size(), 2u);
    ds::SQLiteDataStore reader(dir.file("s.db"), "notes", 1, true);
    EXPECT_TRUE(reader.read_only());
    EXPECT_TRUE(reader.search("anything", 5).empty());
    EXPECT_THROW(ds::SQLiteDataStore(dir.path(), "chunks"), qavo::support::ValueError);  // a folder
}

TEST(SQLiteDataStore, RefusesWhatIsNotItsStoreAndLeavesItAsItWas) {
    qavo::testing::TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> statements;  // empty: written as plain bytes below
        std::string message;
    } cases[] = {
        {"app.db", {"PRAGMA journal_mode=WAL", "CREATE TABLE people (name TEXT)", "INSERT INTO people VALUES ('ann')"},
         "is not a qavo store (a SQLite database with tables of its own: people)"},
        {"chunks.db", {"CREATE TABLE chunks (id TEXT, content TEXT)"}, "tables of its own: chunks"},
        {"fts.db", {"CREATE TABLE chunks (id TEXT)", "CREATE VIRTUAL TABLE chunks_fts USING fts5(content)"},
         "tables of its own: chunks, chunks_fts"},
        {"other_app.db", {"PRAGMA application_id = 42", "CREATE TABLE t (x)"},
         "a SQLite database of another application, application id 0x0000002a"},
        {"later.db", {"PRAGMA application_id = " + std::to_string(ds::sqlite_detail::kApplicationId),
                      "PRAGMA user_version = 99", "CREATE TABLE t (x)"},
         "is a qavo store of a later format (99) than this version reads (" + std::to_string(ds::sqlite_detail::kFormatVersion) + ")"},
        {"empty_db.db", {"PRAGMA user_version = 1"}, "a SQLite database of no store"},
        {"notes.txt", {}, "is not a qavo store (not a SQLite database)"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.statements.empty()) std::ofstream(path) << std::string(200, 'x');
        else make_database(path, c.statements);
        const std::string before = bytes_of(path);
        const auto beside = [&] { return std::filesystem::exists(path + "-wal") + 2 * std::filesystem::exists(path + "-journal"); };
        const int beside_before = beside();
        for (bool read_only : {false, true}) {
            std::string error = error_of([&] { ds::SQLiteDataStore(path, "chunks", 1, read_only); });
            EXPECT_EQ(error.rfind(path + " is ", 0), 0u) << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        }
        EXPECT_THROW(ds::SQLiteDataStore::index_names(path), qavo::support::ValueError) << c.name;
        EXPECT_EQ(bytes_of(path), before) << c.name;
        EXPECT_EQ(beside(), beside_before) << c.name;
    }
    // What is not a file at all is refused before anything opens it (a FIFO would never answer).
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (bool read_only : {false, true})
        EXPECT_NE(error_of([&] { ds::SQLiteDataStore(dir.file("fifo"), "chunks", 1, read_only); })
                      .find(dir.file("fifo") + " is a FIFO, not a store"),
                  std::string::npos);
    EXPECT_NE(error_of([] { ds::SQLiteDataStore("/dev/null"); }).find("/dev/null is a device, not a store"), std::string::npos);
}

TEST(SQLiteDataStore, MarksNewStoresAndAdoptsStoresOfEarlierVersions) {
    qavo::testing::TempDir dir;
    // A zero-byte file may become a store; its mark reaches the file itself.
    { std::ofstream(dir.file("zero.db")); }
    open(dir.file("zero.db"))->fulltext()->create(chunk("a", "f", 1, "alpha"));
    const std::string mark = std::to_string(ds::sqlite_detail::kApplicationId);
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "application_id"), mark);
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "user_version"), std::to_string(ds::sqlite_detail::kFormatVersion));
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "journal_mode"), "wal");

    // A store of an earlier version: the same tables, no mark, in WAL mode, two indexes.
    std::vector<std::string> legacy{"PRAGMA journal_mode=WAL"};
    for (const char* index : {"chunks", "laws"})
        for (const auto& sql : ds::sqlite_detail::schema_statements(index)) legacy.push_back(sql);
    legacy.push_back(R"(INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES ('old', 'kept text', '{"file_id": "f", "chunk_id": "old", "order": 1.0}', 'f', 'old', 1.0))");
    make_database(dir.file("old.db"), legacy);
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("old.db")), (std::vector<std::string>{"chunks", "laws"}));
    {
        ds::SQLiteDataStore reader(dir.file("old.db"), "chunks", 1, true);
        EXPECT_EQ(reader.search("kept", 5).size(), 1u);
    }
    EXPECT_EQ(pragma_of(dir.file("old.db"), "application_id"), "0");  // reading marks nothing
    {
        auto store = open(dir.file("old.db"));
        store->fulltext()->create(chunk("new", "f", 2, "added text"));
        EXPECT_EQ(store->get_size(std::nullopt), 2);
    }
    EXPECT_EQ(pragma_of(dir.file("old.db"), "application_id"), mark);

    // One table more than a store holds, and it is someone else's file.
    legacy.push_back("CREATE TABLE notes (x)");
    make_database(dir.file("old_plus.db"), legacy);
    EXPECT_NE(error_of([&] { open(dir.file("old_plus.db")); }).find("tables of its own: chunks, chunks_fts"),
              std::string::npos);
}

TEST(SQLiteDataStore, ReadingAMissingStoreCreatesNothingAndAWriteCreatesIt) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("typo.db");
    auto store = open(path);
    store->with_vector({});
    const std::string missing = "no store at " + path;
    EXPECT_EQ(error_of([&] { store->search("x", 5); }), missing);
    EXPECT_EQ(error_of([&] { store->get_size(std::nullopt); }), missing);
    EXPECT_EQ(error_of([&] { store->fulltext()->retrieve(std::nullopt, {}); }), missing);
    EXPECT_EQ(error_of([&] { store->vector()->search_by_vector({1, 0}, 5); }), missing);
    EXPECT_THROW(store->search("x", 5), qavo::support::FileNotFoundError);
    // Nothing to delete or update where there is no store.
    EXPECT_THROW(store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f")), ds::NotFoundError);
    EXPECT_THROW(store->fulltext()->update(Value{{"metadata", Value{{"k", 1}}}}, ds::F::eq("metadata.file_id", "f")),
                 qavo::support::FileNotFoundError);
    store->checkpoint();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A first write that fails, or a first transaction undone, leaves no file behind.
    Chunk bad = chunk("bad", "f", 1, "x");
    bad.metadata["name"] = std::string("\xff\xfe", 2);
    EXPECT_THROW(store->fulltext()->create(std::vector<Chunk>{chunk("ok", "f", 0, "x"), bad}), qavo::support::ValueError);
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        ds::StoreTransactionPtr undone = store->begin_transaction();
        store->fulltext()->create(chunk("u", "f", 1, "undone"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) ADD_FAILURE() << entry.path();

    store->fulltext()->create(chunk("a", "f", 1, "alpha"));
    EXPECT_EQ(store->search("alpha", 5).size(), 1u);
    // Another index of the same file reads as empty until written.
    auto other = std::make_shared<ds::SQLiteDataStore>(path, "other");
    other->with_fulltext({});
    EXPECT_EQ(other->get_size(std::nullopt), 0);
    EXPECT_EQ(other->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"))["deleted"], 0);
    EXPECT_EQ(ds::SQLiteDataStore::index_names(path), (std::vector<std::string>{"chunks"}));

    EXPECT_EQ(error_of([&] { ds::SQLiteDataStore(dir.file("no/such/s.db")); }),
              "the folder " + dir.file("no/such") + " of the store " + dir.file("no/such/s.db") + " does not exist");
}

TEST(SQLiteDataStore, RefusesIndexNamesThatClashWithItsOwnTables) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(chunk("a", "f", 1, "alpha"));
    struct Case {
        std::string name;
        std::string message;  // empty: accepted
    } cases[] = {
        {"chunks_fts_data", "is a name the store gives its own tables"},
        {"Chunks_FTS", "is a name the store gives its own tables"},
        {"sqlite_master", "is a name the store gives its own tables"},
        {"CHUNKS", "clashes with the table 'chunks' that " + path + " holds already (SQLite names ignore case)"},
        {"chunks_order", "clashes with the index 'chunks_order'"},
        {"bad name", "must start with a letter or '_'"},
        {"9lives", "must start with a letter or '_'"},
        {std::string(65, 'a'), "at most 64"},
        {"notes", ""},
        {"chunks", ""},
    };
    for (const auto& c : cases) {
        std::string error = error_of([&] { ds::SQLiteDataStore(path, c.name).begin_transaction()->commit(); });
        if (c.message.empty()) EXPECT_EQ(error, "(no error)") << c.name;
        else EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(ds::SQLiteDataStore::index_names(path), (std::vector<std::string>{"chunks", "notes"}));
}
