// The SQLite store on a file damaged after this process found it sound: a write that meets
// the damage is undone, leaves the file as it was, and no later write goes through.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "test_support.hpp"

namespace {

namespace ds = qavo::platform::qavo_datastore;
namespace stdfs = std::filesystem;
using qavo::support::Value;
using qavo::testing::error_of;

ds::Chunk chunk(const std::string& id, const std::string& text) {
    ds::Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = Value{{"file_id", "f"}, {"chunk_id", id}, {"order", 1}};
    return c;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The byte offset of the first page of the table `name`.
long root_offset(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(("file:" + path + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT (rootpage - 1) * (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const long offset = sqlite3_step(s) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(s, 0)) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return offset;
}

/// Every file of a folder with its bytes.
std::map<std::string, std::string> folder(const std::string& path) {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::directory_iterator(path)) out[entry.path().filename()] = bytes_of(entry.path());
    return out;
}

std::vector<ds::Chunk> chunks(const std::string& prefix, int count) {
    std::vector<ds::Chunk> out;
    for (int i = 0; i < count; ++i) out.push_back(chunk(prefix + std::to_string(i), "rain water tank " + std::to_string(i * 7919)));
    return out;
}

/// A file layer over SQLite's default one, the default while it lives, that passes everything
/// through but spoils the first read of a database page past the first one after `arm`: its
/// bytes garbled, or the read answered as damage.
class FaultyReads {
public:
    enum class Fault { Garble, Damage };

    FaultyReads() {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "faulty_reads";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &open;
        sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
    }
    ~FaultyReads() {
        sqlite3_vfs_register(base_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    void arm(Fault fault) {
        fault_ = fault;
        armed_ = true;
    }
    bool fired() const { return fired_; }

private:
    struct File {
        sqlite3_file file;
        FaultyReads* owner;
        bool database;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
        auto* self = static_cast<FaultyReads*>(vfs->pAppData);
        auto* file = reinterpret_cast<File*>(f);
        file->owner = self;
        file->database = flags & SQLITE_OPEN_MAIN_DB;
        const int rc = self->base_->xOpen(self->base_, name, file->real(), flags, out_flags);
        file->file.pMethods = file->real()->pMethods ? &kMethods : nullptr;
        return rc;
    }

    static int read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
        auto* file = reinterpret_cast<File*>(f);
        FaultyReads& owner = *file->owner;
        const bool spoil = file->database && offset > 0 && owner.armed_.exchange(false);
        if (spoil) owner.fired_ = true;
        if (spoil && owner.fault_ == Fault::Damage) return SQLITE_CORRUPT;
        const int rc = real(f)->pMethods->xRead(real(f), out, amount, offset);
        if (spoil) std::memset(out, 0xa5, static_cast<size_t>(amount));
        return rc;
    }

    static const sqlite3_io_methods kMethods;

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<bool> armed_{false};
    std::atomic<bool> fired_{false};
    Fault fault_ = Fault::Garble;
};

const sqlite3_io_methods FaultyReads::kMethods = {
    3,
    [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
    &FaultyReads::read,
    [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), p, n, o); },
    [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
    [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
    [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
    [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
    [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); },
    [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return real(f)->pMethods->xFetch(real(f), o, n, out); },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
};

// A read that meets damage once, where the file is sound, is made again and answers: the
// damage is reported only when it stays.
TEST(SQLiteDataStoreDamage, AReadThatMeetsDamageOnceAnswersFromTheFileReadAgain) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        ds::SQLiteDataStore store(path);
        store.with_fulltext({});
        store.fulltext()->create(chunks("r", 300));
        store.checkpoint();
    }
    for (const auto fault : {FaultyReads::Fault::Garble, FaultyReads::Fault::Damage}) {
        SCOPED_TRACE(fault == FaultyReads::Fault::Garble ? "a page read garbled" : "a read answered as damage");
        FaultyReads files;
        ds::SQLiteDataStore store(path, "chunks", 30, /*read_only=*/true);
        store.with_fulltext({});
        files.arm(fault);
        std::vector<ds::Chunk> read;
        EXPECT_EQ(error_of([&] { read = store.fulltext()->retrieve(std::nullopt, {}); }), "(no error)");
        EXPECT_TRUE(files.fired());
        EXPECT_EQ(read.size(), 300u);
    }
}

TEST(SQLiteDataStoreDamage, AWriteThatMeetsDamageIsUndoneAndNoLaterWriteGoesThrough) {
    // Two indexes in one file; the second's full-text pages are garbled behind the process's
    // back after it found the file sound, its time kept, so that only a write can meet the damage.
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    for (const char* index : {"chunks", "other"}) {
        ds::SQLiteDataStore store(path, index);
        store.with_fulltext({});
        store.fulltext()->create(chunks(index, 300));
    }
    {
        ds::SQLiteDataStore checked(path);
        checked.check_before_writing();  // found sound; not read again while the file stays as it is
    }
    const auto modified = stdfs::last_write_time(path);
    const long root = root_offset(path, "other_fts_data");
    ASSERT_GT(root, 0);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(root + 8);
        f << std::string(200, '\xa5');
    }
    stdfs::last_write_time(path, modified);
    const auto damaged = folder(dir.path());

    {
        ds::SQLiteDataStore sound(path, "chunks"), other(path, "other");
        sound.with_fulltext({});
        other.with_fulltext({});
        // One transaction: rows written into the sound index first, then the damage met.
        ds::StoreTransactionPtr t = sound.begin_transaction();
        sound.fulltext()->create(chunks("new", 600));
        const std::string error = error_of([&] { other.fulltext()->create({chunk("n1", "hailstones on the roof")}); });
        EXPECT_EQ(error.rfind(path + " is damaged (SQLite: ", 0), 0u) << error;
        EXPECT_NE(error.find("; nothing was written to it, and it is as it was. Ingest the documents again into a new store"),
                  std::string::npos)
            << error;
        // The damage undid the whole transaction, the sound index's rows too: a further write
        // in it is refused, not written into a transaction SQLite would never commit.
        EXPECT_EQ(error_of([&] { sound.fulltext()->create({chunk("n0", "a later note")}); }),
                  path + ": an earlier write of this transaction failed and SQLite undid the whole transaction; "
                         "nothing more is written in it");
        EXPECT_NE(error_of([&] { t->commit(); }), "(no error)");
        t.reset();
        // The file found damaged takes no later write, even one that touches only sound pages.
        EXPECT_NE(error_of([&] { sound.fulltext()->create({chunk("n2", "a second note")}); }).find(path + " is damaged"),
                  std::string::npos);
        ds::SQLiteDataStore fresh(path, "chunks");
        fresh.with_fulltext({});
        EXPECT_NE(error_of([&] { fresh.fulltext()->create({chunk("n3", "a third note")}); }).find(path + " is damaged"),
                  std::string::npos);
    }
    // Every connection closed: the folder holds the damaged file as it was, and nothing beside it.
    EXPECT_EQ(folder(dir.path()), damaged);
}

}  // namespace
