// The LightRAG store as the indexer sees it: texts indexed under chunk ids, and a record in
// the store's graph of which chunks belong to which file.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qavo::platform::qavo_datastore::graph_data_store {

class BaseLightRAGDataStore {
public:
    virtual ~BaseLightRAGDataStore() = default;
    /// Prepares the store for use.
    virtual void ensure_initialized() = 0;
    /// The LightRAG instance's insert: the i-th text under the i-th id.
    virtual void insert(const std::vector<std::string>& texts, const std::vector<std::string>& ids) = 0;
    /// Records that the chunks belong to the file.
    virtual void map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                                      const std::vector<std::string>& chunk_ids) = 0;
    /// Deletes every chunk recorded under the file.
    virtual void delete_by_document_id(const std::string& file_id) = 0;
    /// Deletes the chunk indexed under this id (the store's `delete`).
    virtual void delete_chunk(const std::string& chunk_id) = 0;
    /// Those of `chunk_ids` the store already holds (none, for a store that cannot tell).
    virtual std::vector<std::string> existing_chunk_ids(const std::vector<std::string>& chunk_ids) {
        (void)chunk_ids;
        return {};
    }
    /// Those of `chunk_ids` the store holds no finished document for, each with the reason
    /// (LightRAG records a failed extraction without raising). None for a store that cannot tell.
    virtual std::vector<std::pair<std::string, std::string>> unfinished_chunks(const std::vector<std::string>& chunk_ids) {
        (void)chunk_ids;
        return {};
    }
};

using BaseLightRAGDataStorePtr = std::shared_ptr<BaseLightRAGDataStore>;

}  // namespace qavo::platform::qavo_datastore::graph_data_store
