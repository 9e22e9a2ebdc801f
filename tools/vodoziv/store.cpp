// The SQLite store: checks, the process's indexers, and the writes of a file's chunks.
#include "store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "platform/qavo_datastore/sqlite/index_text.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "platform/qavo_datastore/sqlite/store_file.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "names.hpp"
#include "report.hpp"
#include "unchanged.hpp"
#include "support/system/fs.hpp"
#include "support/system/parallel.hpp"
#include "support/json/value_write.hpp"

namespace vodoziv {

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo_vodoziv::indexer::DataStoreMap;

namespace {

DataStoreMap sqlite_map() { return {{"sqlite", ds::SQLiteDataStore::data_store_class()}}; }

Value db_config(const StoreOptions& store) {
    return Value{{"db_path", store.path}, {"index_name", store.index_name}};
}

}  // namespace

Value em_invoker_kwargs(const EmbeddingOptions& e) {
    Value kw = Value::object();
    kw["model_id"] = "openai-compatible/" + e.model;
    if (!e.api_key.empty()) kw["credentials"] = Value{{"api_key", e.api_key}};
    kw["config"] = Value{{"base_url", e.url}};
    return kw;
}

namespace {

Kwargs store_kwargs(const StoreOptions& store) {
    Kwargs kw;
    if (store.embeddings) kw.set("em_invoker_kwargs", em_invoker_kwargs(*store.embeddings));
    kw.set("db_engine", "sqlite");
    kw.set("db_config", db_config(store));
    return kw;
}

// One indexer of each kind for the process, so that stores are opened once.
qavo_vodoziv::indexer::fulltext::FulltextDBIndexer& fulltext_indexer() {
    static qavo_vodoziv::indexer::fulltext::FulltextDBIndexer indexer(sqlite_map());
    return indexer;
}

qavo_vodoziv::indexer::vector::VectorDBIndexer& vector_indexer() {
    static qavo_vodoziv::indexer::vector::VectorDBIndexer indexer(sqlite_map());
    return indexer;
}

/// The indexer that writes, reads and deletes a file's chunks in `store`.
qavo_vodoziv::indexer::BaseIndexer& file_indexer(const StoreOptions& store) {
    if (store.embeddings) return vector_indexer();
    return fulltext_indexer();
}

/// The SQLite store the indexers write `store` through.
ds::DataStorePtr store_instance(const StoreOptions& store) {
    return store.embeddings
               ? vector_indexer()._get_or_create_datastore_instance(em_invoker_kwargs(*store.embeddings), "sqlite",
                                                                    db_config(store))
               : fulltext_indexer()._get_or_create_datastore_instance("sqlite", db_config(store));
}

/// True when this process may write the file, or create files in the folder, at `path`.
bool writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

/// Why no file can be made in `folder`, or "" when one could (it is made and removed).
std::string cannot_make_file_in(const std::string& folder) {
    const std::string probe = (std::filesystem::path(folder) / (".vodoziv-probe-" + std::to_string(::getpid()))).string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? "" : std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return "";
}

}  // namespace

std::vector<qavo::platform::qavo_core::Chunk> store_records(qavo_vodoziv::model::ElementList chunks,
                                                            const std::string& path) {
    std::vector<qavo::platform::qavo_core::Chunk> out;
    out.reserve(chunks.size());
    const bool escape = escape_name(path) != path;
    for (auto& chunk : chunks) {
        out.push_back(chunk.to_chunk());
        if (escape) storable_metadata(out.back().metadata, path);
        qavo::platform::qavo_core::Chunk& record = out.back();
        try {
            record.metadata_text = std::make_shared<const std::string>(qavo::support::write_value(record.metadata));
            Value identity = Value::object();
            for (const char* key : {"file_id", "chunk_id", "order"})
                if (auto it = record.metadata.find(key); it != record.metadata.end()) identity[key] = std::move(*it);
            record.metadata = std::move(identity);
        } catch (const std::exception&) {
            // left to the store, which says why it cannot write it
        }
        ds::SQLiteDataStore::split_words(record);
        chunk = qavo_vodoziv::model::Element();
    }
    return out;
}

Value index_records(std::vector<qavo::platform::qavo_core::Chunk>& records, const std::string& file_id,
                    const StoreOptions& store) {
    if (store.embeddings) {
        // The vector indexer reads the whole metadata: it is read back from each record's text.
        for (auto& record : records)
            if (record.metadata_text) record.metadata = Value::parse(*record.metadata_text);
        return index_chunks(qavo_vodoziv::model::Element::to_list_dict(qavo_vodoziv::model::Element::from_list_chunk(records)),
                            file_id, store);
    }
    return index_chunk_parts(file_id, store, [&](const ChunkPartWriter& write) { write(records); });
}

void index_records_together(const std::vector<PreparedFile*>& files, const StoreOptions& store) {
    using qavo::platform::qavo_core::Chunk;
    for (PreparedFile* file : files)
        if (auto foreign = qavo_vodoziv::indexer::foreign_chunk_message(file->records, file->report.file_id))
            throw qavo::support::ValueError(*foreign);
    ds::DataStorePtr opened = store_instance(store);
    const auto fulltext = opened->fulltext();
    // The records are moved into one list for the write and back into their files after it.
    std::vector<Chunk> all;
    size_t total = 0;
    for (PreparedFile* file : files) total += file->records.size();
    all.reserve(total);
    for (PreparedFile* file : files) std::move(file->records.begin(), file->records.end(), std::back_inserter(all));
    struct GiveBack {
        const std::vector<PreparedFile*>& files;
        std::vector<Chunk>& all;
        ~GiveBack() {
            auto next = all.begin();
            for (PreparedFile* file : files)
                for (Chunk& record : file->records) record = std::move(*next++);
        }
    } give_back{files, all};
    const Kwargs kwargs = store_kwargs(store);
    ds::StoreTransactionPtr transaction = opened->begin_transaction();
    if (!transaction) throw ds::StoreError(store.path + ": the store cannot write files together");
    // Each file's earlier records are set aside first (in a StoreTransaction they go when it
    // commits, unless written again), so that the new ones are written in one run of statements.
    for (PreparedFile* file : files) {
        const Value deleted = fulltext_indexer().delete_file_chunks(file->report.file_id, kwargs);
        if (!deleted.value("success", false))
            throw ds::StoreError(deleted.value("error_message", std::string("the earlier chunks could not be deleted")));
    }
    fulltext->create(all);
    std::vector<std::pair<std::string, std::string>> stamps;
    for (PreparedFile* file : files)
        if (file->stamp) stamps.emplace_back(file->report.file_id, stamp_text(stored_stamp(*file)));
    keep_stamps(store, stamps);
    transaction->commit();
}

std::map<std::string, std::string> kept_stamps(const StoreOptions& store) {
    try {
        ds::DataStorePtr opened = store_instance(store);
        if (auto* sqlite = dynamic_cast<ds::SQLiteDataStore*>(opened.get())) return sqlite->source_stamps();
    } catch (const std::exception&) {
        // Without them every file is read, as if none had been stored: nothing is lost but time.
    }
    return {};
}

void keep_stamps(const StoreOptions& store, const std::vector<std::pair<std::string, std::string>>& stamps) {
    if (stamps.empty()) return;
    ds::DataStorePtr opened = store_instance(store);
    if (auto* sqlite = dynamic_cast<ds::SQLiteDataStore*>(opened.get())) sqlite->keep_source_stamps(stamps);
}

ds::StoreTransactionPtr begin_store_transaction(const StoreOptions& store) {
    ds::StoreTransactionPtr transaction = store_instance(store)->begin_transaction();
    if (!transaction) throw ds::StoreError(store.path + ": the store cannot gather writes into one transaction");
    return transaction;
}

Value index_chunks(const Value& chunks, const std::string& file_id, const StoreOptions& store) {
    if (store.embeddings) return vector_indexer().index_file_chunks(chunks, file_id, store_kwargs(store));
    return fulltext_indexer().index_file_chunks(chunks, file_id, store_kwargs(store));
}

namespace {

/// Makes the words the index reads of each part a producer hands to a writer, on other threads
/// while the writer writes the part before and makes the part after: each part is written when
/// the next one comes (the last by `finish`), its words made.
class WordsAhead {
public:
    explicit WordsAhead(const ChunkPartWriter& write) : write_(write) {}

    void take(std::vector<qavo::platform::qavo_core::Chunk>& part) {
        // A part whose texts all read as they stand is written as it comes, taking no thread.
        if (std::none_of(part.begin(), part.end(), [](const auto& record) {
                return !record.words_made && ds::sqlite_detail::may_split(record.content);
            })) {
            finish();
            write_(part);
            return;
        }
        auto next = std::make_unique<std::vector<qavo::platform::qavo_core::Chunk>>();
        next->swap(part);
        std::future<void> making;
        try {
            making = std::async(std::launch::async, [records = next.get()] { make_words(*records); });
        } catch (const std::system_error&) {
            making = std::async(std::launch::deferred, [records = next.get()] { make_words(*records); });
        }
        finish();
        held_ = std::move(next);
        making_ = std::move(making);
    }

    /// Writes the part held, once its words are made.
    void finish() {
        if (!held_) return;
        making_.get();
        write_(*held_);
        held_.reset();
    }

private:
    static void make_words(std::vector<qavo::platform::qavo_core::Chunk>& records) {
        size_t bytes = 0;
        for (const auto& record : records) bytes += record.content.size();
        const size_t threads = qavo::support::parallel::threads_for(bytes, 256 << 10, 8);
        qavo::support::parallel::for_each_index_blocking(records.size(), threads, [&](size_t i) {
            if (!records[i].words_made) ds::SQLiteDataStore::split_words(records[i]);
        });
    }

    const ChunkPartWriter& write_;
    std::unique_ptr<std::vector<qavo::platform::qavo_core::Chunk>> held_;
    std::future<void> making_;  // of `held_`'s words; ends before `held_` goes
};

}  // namespace

Value index_chunk_parts(const std::string& file_id, const StoreOptions& store,
                        const std::function<void(const ChunkPartWriter& write)>& produce) {
    // Each part in one write: the full-text index makes a segment of each write, and fewer,
    // larger segments leave its merges to the file's own postings, not a large store's old ones.
    Kwargs kwargs = store_kwargs(store);
    kwargs.set("batch_size", static_cast<long long>(kChunksPerStreamedPart));
    if (qavo::support::parallel::cpu_threads() < 2) return fulltext_indexer().index_file_chunk_parts(file_id, kwargs, produce);
    // With CPUs to spare, a part's words are made while the part before it is written.
    return fulltext_indexer().index_file_chunk_parts(file_id, kwargs, [&](const ChunkPartWriter& write) {
        WordsAhead ahead(write);
        produce([&](std::vector<qavo::platform::qavo_core::Chunk>& part) { ahead.take(part); });
        ahead.finish();
    });
}

void remove_file_chunks(const std::vector<std::string>& file_ids, const StoreOptions& store) {
    qavo_vodoziv::indexer::BaseIndexer& indexer = file_indexer(store);
    const Kwargs kwargs = store_kwargs(store);
    for (const std::string& file_id : file_ids) {
        const Value deleted = indexer.delete_file_chunks(file_id, kwargs);
        if (!deleted.value("success", false))
            throw ds::StoreError(deleted.value("error_message", "the chunks of " + file_id + " could not be removed"));
    }
}

size_t stored_chunk_count(const std::string& file_id, const StoreOptions& store) {
    if (!qavo::support::fs::is_regular_file(store.path)) return 0;
    qavo_vodoziv::indexer::BaseIndexer& indexer = file_indexer(store);
    const Value answer = indexer.get_file_chunks(file_id, 0, 1, store_kwargs(store));
    const auto it = answer.find("chunks");
    return it != answer.end() && it->is_array() ? it->size() : 0;
}

/// Folds the store's write-ahead log into it when an ingest ends, also after a failure, so
/// that the space of writes that failed goes back to the disk.
void checkpoint_store(const StoreOptions& store) {
    try {
        ds::DataStorePtr opened = store_instance(store);
        if (auto* sqlite = dynamic_cast<ds::SQLiteDataStore*>(opened.get())) sqlite->checkpoint();
    } catch (const std::exception&) {
        // Nothing was written, or the store cannot be opened: no log to fold.
    }
}

/// Folds the store's log on a thread of its own while an ingest writes (null when it cannot).
std::unique_ptr<ds::BackgroundCheckpoint> checkpoint_while_writing(const StoreOptions& store) {
    try {
        ds::DataStorePtr opened = store_instance(store);
        if (auto* sqlite = dynamic_cast<ds::SQLiteDataStore*>(opened.get())) return sqlite->checkpoint_in_background();
    } catch (const std::exception&) {
        // the writer folds the log itself
    }
    return nullptr;
}

namespace {

/// The store's text of a problem with the index's name, said of the option that gave it.
std::string said_of_option(const std::string& message) {
    const std::string keyword = "index_name '";
    if (message.rfind(keyword, 0) != 0) return message;
    return "--index '" + message.substr(keyword.size());
}

}  // namespace

std::string index_name_problem(const std::string& name) {
    try {
        ds::sqlite_detail::check_index_name(name);
    } catch (const qavo::support::ValueError& e) {
        return said_of_option(e.what());
    }
    return "";
}

std::string store_problem(const StoreOptions& store) {
    namespace stdfs = std::filesystem;
    const std::string& path = store.path;
    std::error_code ec;
    if (stdfs::is_directory(path, ec))
        return path + " is a folder; a store is a file (for example " + (stdfs::path(path) / "index.db").string() + ")";
    stdfs::path folder = stdfs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (!stdfs::exists(folder, ec)) return "the folder " + folder.string() + " of the store does not exist";
    if (!stdfs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    const bool exists = stdfs::exists(path, ec);
    if (exists && !stdfs::is_regular_file(path, ec)) return path + " is not a regular file";
    if (exists && !writable(path)) return "cannot write " + path + " (permission denied)";
    if (!writable(folder.string()))
        return "cannot write in the folder " + folder.string() + " (permission denied)";
    if (!exists) {
        // Permission alone does not say that a file can be made there (a system folder such as
        // /proc, a full or read-only disk): one is made and removed.
        if (std::string why = cannot_make_file_in(folder.string()); !why.empty())
            return "cannot make a file in the folder " + folder.string() + " (" + why + ")";
    }
    try {
        ds::SQLiteDataStore opened(path, store.index_name);
        if (opened.read_only()) return "cannot write " + path;
        opened.check_before_writing();
    } catch (const ds::StoreDamagedError& e) {
        return e.what();  // names the store and says what to do, whole
    } catch (const std::exception& e) {
        return "cannot use " + path + " as a store: " + cut_error_text(said_of_option(e.what()), kMaxErrorBytes);
    }
    return "";
}

}  // namespace vodoziv
