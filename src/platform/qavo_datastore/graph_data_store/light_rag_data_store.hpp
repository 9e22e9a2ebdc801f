// The LightRAG store as the indexer sees it: texts indexed under document ids, and a record in
// the store's graph of which chunks belong to which file and which document holds each chunk's
// text (chunks with one text share one document: LightRAG keeps a text once).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/errors.hpp"

namespace qavo::platform::qavo_datastore::graph_data_store {

/// A chunk the store holds: the LightRAG document its record names (the chunk id itself unless
/// the chunk was indexed again or shares another chunk's text), and the document's text when it
/// is fully indexed and holds this chunk's text.
struct HeldChunk {
    std::string document_id;
    std::optional<std::string> text;
};

/// Where LightRAG holds a text: its key for the text (texts with one key are one document to
/// LightRAG, which keeps the first and skips the others), and the document holding it now, if
/// any, with whether LightRAG finished indexing that document.
struct TextHolder {
    std::string key;
    std::optional<std::string> document_id;
    bool finished = false;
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
    /// For each text, where LightRAG holds it, by position. None for a store that cannot tell
    /// (its LightRAG keeps every document it is given).
    virtual std::optional<std::vector<TextHolder>> text_holders(const std::vector<std::string>& texts) {
        (void)texts;
        return std::nullopt;
    }
    /// Records that each chunk's text is held by the document at the same position.
    virtual void record_documents(const std::vector<std::string>& chunk_ids, const std::vector<std::string>& document_ids) {
        (void)chunk_ids;
        (void)document_ids;
        throw support::NotImplementedError("record_documents() is not offered by this LightRAG store");
    }
    /// Deletes one LightRAG document, leaving the record of chunks and files as it is. A store
    /// whose chunks share documents keeps a fully indexed one that a chunk's record still names.
    virtual void delete_document(const std::string& document_id) {
        (void)document_id;
        throw support::NotImplementedError("delete_document() is not offered by this LightRAG store");
    }
    /// Lists each document as written for the chunk at the same position (of the file), before
    /// the documents are inserted, so that one a failed call cannot delete again stays known.
    virtual void record_written(const std::string& file_id, const std::vector<std::string>& chunk_ids,
                                const std::vector<std::string>& document_ids) {
        (void)file_id;
        (void)chunk_ids;
        (void)document_ids;
    }
    /// Deletes the documents written for the chunks that their records do not name (as
    /// `delete_document` does); deleting a chunk or its file deletes them too.
    virtual void delete_written(const std::vector<std::string>& chunk_ids) { (void)chunk_ids; }
    /// Those of `document_ids` the store holds no finished document for, each with the reason
    /// (LightRAG records a failed extraction without raising). None for a store that cannot tell.
    virtual std::vector<std::pair<std::string, std::string>> unfinished_chunks(const std::vector<std::string>& document_ids) {
        (void)document_ids;
        return {};
    }
};

using BaseLightRAGDataStorePtr = std::shared_ptr<BaseLightRAGDataStore>;

}  // namespace qavo::platform::qavo_datastore::graph_data_store
