// An embedded search store on one SQLite file: records with JSON metadata, an FTS5 index
// ranked by bm25, and vectors kept beside the records for exact cosine search.
#pragma once

#include <memory>
#include <string>

#include "platform/qavo_datastore/data_store.hpp"

namespace qavo::platform::qavo_datastore {

namespace sqlite_detail {
struct Database;
}

/// Settings: `db_path` (required; the file is created when absent), `index_name` (default
/// "chunks"; letters, digits and "_" only; one file may hold several indexes) and `timeout`
/// (seconds to wait for another writer, default 30). Every batch is one transaction; the
/// file is opened in WAL mode, so readers never wait for a writer and several processes may
/// write to one file.
class SQLiteDataStore : public BaseDataStore {
public:
    SQLiteDataStore(const std::string& db_path, const std::string& index_name = "chunks", double timeout = 30.0);
    ~SQLiteDataStore() override;

    void with_fulltext(const Kwargs& kwargs) override;
    void with_vector(const Kwargs& kwargs) override;
    int64_t get_size(const std::optional<Filter>& filters) override;
    std::string class_name() const override { return "SQLiteDataStore"; }

    const std::string& db_path() const { return db_path_; }
    const std::string& index_name() const { return index_name_; }

    /// The class record under which the store is registered ("sqlite").
    static DataStoreClassPtr data_store_class();

private:
    std::string db_path_;
    std::string index_name_;
    std::shared_ptr<sqlite_detail::Database> db_;
};

}  // namespace qavo::platform::qavo_datastore
