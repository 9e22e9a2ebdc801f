// The LightRAG graph-RAG indexer.
#include "qavo_vodoziv/indexer/graph/light_rag_graph_rag_indexer.hpp"

#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/errors.hpp"

namespace qavo_vodoziv::indexer::graph {

LightRAGGraphRAGIndexer::LightRAGGraphRAGIndexer(BaseLightRAGDataStorePtr graph_store)
    : graph_store_(std::move(graph_store)) {
    if (!graph_store_) throw qavo::support::TypeError("graph_store is required");
    graph_store_->ensure_initialized();
}

Value LightRAGGraphRAGIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs&) {
    try {
        if (is_falsy(elements)) return bulk_success(0);
        auto records = model::Element::from_list_dict(elements);
        std::vector<std::string> ids, texts;
        for (const auto& record : records) {
            Value chunk_id = record.metadata ? record.metadata->get("chunk_id") : Value();
            if (!record.metadata || !record.metadata->has("chunk_id"))
                throw qavo::support::AttributeError("'ElementMetadata' object has no attribute 'chunk_id'");
            ids.push_back(id_text(chunk_id));
            texts.push_back(record.text);
        }
        // Chunks the store held before this call are not undone below: another file owns them.
        auto before = graph_store_->existing_chunk_ids(ids);
        std::set<std::string> undone(before.begin(), before.end());
        graph_store_->insert(texts, ids);
        try {
            graph_store_->map_file_id_to_chunk_ids_using_graph(file_id, ids);
        } catch (const std::exception&) {
            // Undo the insert: a chunk that no file owns could never be deleted by file.
            for (const auto& id : ids) {
                if (!undone.insert(id).second) continue;
                try {
                    graph_store_->delete_chunk(id);
                } catch (const std::exception& e) {
                    qavo::platform::qavo_core::LoggerManager()
                        .get_logger(std::string(LIGHT_RAG_MODULE))
                        ->error("Chunk " + id + " stays in the store without a file record: " + error_text(e));
                }
            }
            throw;
        }
        return bulk_success(static_cast<long long>(records.size()));
    } catch (const std::exception& e) {
        return bulk_failure(error_text(e));
    }
}

Value LightRAGGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Kwargs&) {
    return answer_deletion([&] { graph_store_->delete_by_document_id(file_id); });
}

Value LightRAGGraphRAGIndexer::delete_chunk(const std::string& chunk_id, const std::string&, const Kwargs&) {
    return answer_deletion([&] { graph_store_->delete_chunk(chunk_id); });
}


}  // namespace qavo_vodoziv::indexer::graph
