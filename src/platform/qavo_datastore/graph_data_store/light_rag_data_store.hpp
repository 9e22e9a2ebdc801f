// The LightRAG store as the indexer sees it: texts indexed under document ids, and a record in
// the store's graph of which chunks belong to which file and which document holds each chunk.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.hpp"

namespace qavo::platform::qavo_datastore::graph_data_store {

/// A chunk the store holds: the LightRAG document that holds its text (the chunk id itself
/// unless the chunk was indexed again), and that text when the document is fully indexed.
struct HeldChunk {
    std::string document_id;
    std::optional<std::string> text;
};

class BaseLightRAGDataStore {
public:
    virtual ~BaseLightRAGDataStore() = default;
    /// Prepares the store for use.
    virtual void ensure_initialized() = 0;
    /// The LightRAG instance's insert: the i-th text under the i-th document id.
    virtual void insert(const std::vector<std::string>& texts, const std::vector<std::string>& ids) = 0;
    /// Records that the chunks belong to the file.
    virtual void map_file_id_to_chunk_ids_using_graph(const std::string& file_id,
                                                      const std::vector<std::string>& chunk_ids) = 0;
    /// Deletes every chunk recorded under the file.
    virtual void delete_by_document_id(const std::string& file_id) = 0;
    /// Deletes the chunk indexed under this id (the store's `delete`), its document and record.
    virtual void delete_chunk(const std::string& chunk_id) = 0;
    /// Those of `chunk_ids` the store holds, by chunk id. None for a store that cannot tell.
    virtual std::map<std::string, HeldChunk> held_chunks(const std::vector<std::string>& chunk_ids) {
        (void)chunk_ids;
        return {};
    }
    /// Records that each chunk's text is held by the document at the same position.
    virtual void record_documents(const std::vector<std::string>& chunk_ids, const std::vector<std::string>& document_ids) {
        (void)chunk_ids;
        (void)document_ids;
        throw support::NotImplementedError("record_documents() is not offered by this LightRAG store");
    }
    /// Deletes one LightRAG document, leaving the record of chunks and files as it is.
    virtual void delete_document(const std::string& document_id) {
        (void)document_id;
        throw support::NotImplementedError("delete_document() is not offered by this LightRAG store");
    }
    /// Those of `document_ids` the store holds no finished document for, each with the reason
    /// (LightRAG records a failed extraction without raising). None for a store that cannot tell.
    virtual std::vector<std::pair<std::string, std::string>> unfinished_chunks(const std::vector<std::string>& document_ids) {
        (void)document_ids;
        return {};
    }
};

using BaseLightRAGDataStorePtr = std::shared_ptr<BaseLightRAGDataStore>;

}  // namespace qavo::platform::qavo_datastore::graph_data_store
