// SQLiteDataStore: the store object over one index of a store file, its two capabilities, the
// log folded in the background, and the class record under which it is registered.
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/qavo_datastore/forwarding_capabilities.hpp"
#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/database.hpp"
#include "platform/qavo_datastore/sqlite/handle.hpp"
#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "platform/qavo_datastore/sqlite/record_reads.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"

namespace qavo::platform::qavo_datastore {
namespace sqlite_detail {

namespace {

/// Every store of the process, so that a program that ends can close their connections.
std::mutex g_stores_mutex;
std::vector<std::weak_ptr<Database>>& stores() {
    static auto* held = new std::vector<std::weak_ptr<Database>>();  // outlives every store
    return *held;
}

void remember_store(const std::shared_ptr<Database>& db) {
    std::lock_guard lock(g_stores_mutex);
    auto& held = stores();
    std::erase_if(held, [](const std::weak_ptr<Database>& w) { return w.expired(); });
    held.push_back(db);
}

}  // namespace

}  // namespace sqlite_detail

namespace {

using sqlite_detail::Database;

using SQLiteFulltext = ForwardingFulltext<Database>;
using SQLiteVector = ForwardingVector<Database>;

}  // namespace

SQLiteDataStore::SQLiteDataStore(const std::string& db_path, const std::string& index_name, double timeout,
                                 bool read_only)
    : db_path_(db_path), index_name_(index_name) {
    if (db_path.empty()) throw support::ValueError("db_path is required");
    sqlite_detail::check_index_name(index_name);
    auto db = std::make_shared<Database>();
    db->path = db_path;
    db->file_key = sqlite_detail::file_key_of(db_path);
    db->table = index_name;
    db->fts = index_name + "_fts";
    db->timeout = timeout;
    // What is at the path is checked before anything opens it: a folder, a FIFO, a device or
    // a file that is no store of ours is refused as it is.
    const sqlite_detail::StoreFile state = sqlite_detail::inspect_store_file(db_path, timeout);
    if (state == sqlite_detail::StoreFile::Missing) {
        if (read_only) throw support::FileNotFoundError("no store at " + db_path);
        sqlite_detail::check_folder(db_path);
        sqlite_detail::remember_store(db);
        db_ = std::move(db);  // the first write creates the store
        return;
    }
    // A store that exists but cannot be written (the file or its folder read-only) is opened
    // for reading: searches and reads work, and a write fails.
    read_only_ = read_only || sqlite_detail::read_only_store(db_path);
    db->read_only = read_only_;
    // A file SQLite finds damaged is named as the store it is.
    if (read_only_) {
        const std::vector<std::string> indexes = db->index_names();
        if (std::find(indexes.begin(), indexes.end(), index_name) == indexes.end()) {
            std::string held;
            for (const auto& name : indexes) held += (held.empty() ? "" : ", ") + name;
            throw NotFoundError("no index '" + index_name + "' in " + db_path +
                                (held.empty() ? " (it holds no index)" : " (its indexes: " + held + ")"));
        }
    } else {
        sqlite_detail::naming_damage(db_path, sqlite_detail::StoreUse::Open, [&] {
            // A name that clashes with the store's own tables is reported now, before any write.
            sqlite_detail::ConnectionPtr c = db->connection(false);
            std::lock_guard lock(c->mutex);
            sqlite_detail::check_index_name_free(c->db(), db_path, index_name);
        });
    }
    sqlite_detail::remember_store(db);
    db_ = std::move(db);
}

SQLiteDataStore::~SQLiteDataStore() = default;

void SQLiteDataStore::with_fulltext(const Kwargs&) { fulltext_ = std::make_shared<SQLiteFulltext>(db_); }

void SQLiteDataStore::with_vector(const Kwargs& kwargs) {
    vector_ = std::make_shared<SQLiteVector>(db_, em_invoker_setting(kwargs));
}

int64_t SQLiteDataStore::get_size(const std::optional<Filter>& filters) { return db_->count(filters, nullptr); }

int64_t SQLiteDataStore::get_size_checked(const std::optional<Filter>& filters, const RecordCheck& check) {
    return db_->count(filters, check);
}

std::vector<ScoredChunk> SQLiteDataStore::search_text(const std::string& query, int64_t limit,
                                                      const std::optional<Filter>& filters) {
    return db_->search_text(query, limit, filters);
}

std::vector<ScoredChunk> SQLiteDataStore::search_vector(const Vector& vector, int64_t limit,
                                                        const std::optional<Filter>& filters) {
    return db_->search_vector(vector, limit, filters);
}

StoreTransactionPtr SQLiteDataStore::begin_transaction() { return db_->begin_group(); }

void SQLiteDataStore::check_before_writing() {
    if (read_only_) return;
    sqlite_detail::naming_damage(db_path_, sqlite_detail::StoreUse::Write, [&] {
        if (sqlite_detail::inspect_store_file(db_path_, db_->timeout) == sqlite_detail::StoreFile::Missing) return;
        sqlite_detail::ConnectionPtr c = db_->connection(false);
        std::lock_guard lock(c->mutex);
        sqlite_detail::check_before_first_write(*c);
    });
}

std::map<std::string, std::string> SQLiteDataStore::source_stamps() { return db_->source_stamps(); }

void SQLiteDataStore::keep_source_stamps(const std::vector<std::pair<std::string, std::string>>& stamps) {
    db_->keep_source_stamps(stamps);
}

void SQLiteDataStore::checkpoint() { db_->checkpoint(); }

void SQLiteDataStore::close_all() {
    std::vector<std::shared_ptr<sqlite_detail::Database>> open;
    {
        std::lock_guard lock(sqlite_detail::g_stores_mutex);
        for (const auto& w : sqlite_detail::stores())
            if (auto db = w.lock()) open.push_back(std::move(db));
    }
    for (const auto& db : open) db->close();
}

namespace {

class CheckpointThread : public BackgroundCheckpoint {
public:
    explicit CheckpointThread(std::shared_ptr<sqlite_detail::Database> db) : db_(std::move(db)) {
        thread_ = std::thread([this] { run(); });
    }
    ~CheckpointThread() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void run() {
        sqlite_detail::DbPtr conn;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop_; })) {
            if (!db_->written) continue;
            lock.unlock();
            if (!conn) conn = open();
            // A passive fold copies what is committed and waits for nobody; a failure leaves
            // the log to the writer's own folds. A connection that sees no log opened the file
            // before a new store went over to it (during the store's first transaction), and
            // never looks again: it is opened anew at the next round.
            int logged = -1;
            const int rc =
                conn ? sqlite3_wal_checkpoint_v2(conn.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, nullptr) : SQLITE_OK;
            if (rc == SQLITE_OK && logged < 0) conn.reset();
            lock.lock();
        }
    }

    sqlite_detail::DbPtr open() const {
        sqlite_detail::DbPtr conn = sqlite_detail::try_open_database(db_->path, SQLITE_OPEN_READWRITE);
        // The connection learns the file is in write-ahead-log mode by reading it once.
        if (!conn || !sqlite_detail::try_exec(conn.get(), "SELECT count(*) FROM sqlite_master")) return nullptr;
        return conn;
    }

    std::shared_ptr<sqlite_detail::Database> db_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<BackgroundCheckpoint> SQLiteDataStore::checkpoint_in_background() {
    if (read_only_) return nullptr;
    try {
        return std::make_unique<CheckpointThread>(db_);
    } catch (const std::system_error&) {
        return nullptr;  // no thread to spare: the writer folds the log itself, as it always can
    }
}

std::vector<std::string> SQLiteDataStore::index_names(const std::string& db_path) {
    switch (sqlite_detail::inspect_store_file(db_path)) {
        case sqlite_detail::StoreFile::Missing: throw support::FileNotFoundError("no store at " + db_path);
        case sqlite_detail::StoreFile::Empty: return {};
        default: break;
    }
    sqlite_detail::Database db;
    db.path = db_path;
    db.file_key = sqlite_detail::file_key_of(db_path);
    db.read_only = true;
    return db.index_names();
}

void SQLiteDataStore::split_words(Chunk& chunk) {
    std::string words;
    if (sqlite_detail::split_text(chunk.content, words)) chunk.words = std::move(words);
    else chunk.words.reset();
    chunk.words_made = true;
}

DataStoreClassPtr SQLiteDataStore::data_store_class() {
    static DataStoreClassPtr cls = [] {
        auto c = std::make_shared<DataStoreClass>();
        c->name = "SQLiteDataStore";
        c->init = {{required("self"), required("db_path", "str"), optional("index_name", "str", "'chunks'"),
                    optional("timeout", "float", "30.0"), optional("read_only", "bool", "False")},
                   false,
                   true};
        c->with_vector = Signature{{required("self"), required("em_invoker")}, false, false};
        c->with_fulltext = Signature{{required("self")}, false, false};
        c->construct = [](const Kwargs& kw) -> DataStorePtr {
            auto path = string_setting(kw, "db_path");
            if (!path) throw support::ValueError("db_path is required");
            const Value* read_only = kw.find("read_only");
            if (read_only && !read_only->is_null() && !read_only->is_boolean())
                throw support::TypeError("read_only must be True or False");
            return std::make_shared<SQLiteDataStore>(*path, string_setting(kw, "index_name").value_or("chunks"),
                                                     number_setting(kw, "timeout").value_or(30.0),
                                                     read_only && read_only->is_boolean() && read_only->get<bool>());
        };
        return c;
    }();
    return cls;
}

}  // namespace qavo::platform::qavo_datastore
