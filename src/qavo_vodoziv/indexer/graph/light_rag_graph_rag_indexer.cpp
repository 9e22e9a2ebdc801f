// The LightRAG graph-RAG indexer.
#include "qavo_vodoziv/indexer/graph/light_rag_graph_rag_indexer.hpp"

#include <map>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/errors.hpp"
#include "support/pyfmt.hpp"

namespace qavo_vodoziv::indexer::graph {

LightRAGGraphRAGIndexer::LightRAGGraphRAGIndexer(BaseLightRAGDataStorePtr graph_store)
    : graph_store_(std::move(graph_store)) {
    if (!graph_store_) throw qavo::support::TypeError("graph_store is required");
    graph_store_->ensure_initialized();
}

namespace {

qavo::platform::qavo_core::LoggerPtr module_logger() {
    return qavo::platform::qavo_core::LoggerManager().get_logger(std::string(LIGHT_RAG_MODULE));
}

/// The ids named more than once, each once, in the order first repeated.
std::vector<std::string> repeated_ids(const std::vector<std::string>& ids) {
    std::map<std::string, int> seen;
    std::vector<std::string> out;
    for (const auto& id : ids)
        if (++seen[id] == 2) out.push_back(id);
    return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + qavo::support::pyfmt::repr_str(items[i]);
    return out + "]";
}

}  // namespace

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
        // LightRAG keeps one text per id: a repeated id would index one of the texts, or fail
        // inside LightRAG after other chunks were written. Refused before anything is written.
        if (auto repeated = repeated_ids(ids); !repeated.empty())
            throw qavo::support::ValueError("Chunk ids must be unique within one call; repeated: " + quoted_list(repeated));
        // LightRAG keeps the text it holds for an id and skips a new one as a duplicate, so a
        // chunk indexed again is deleted first: the new text replaces the old.
        for (const auto& id : graph_store_->existing_chunk_ids(ids)) graph_store_->delete_chunk(id);
        graph_store_->insert(texts, ids);
        try {
            auto unfinished = graph_store_->unfinished_chunks(ids);
            if (!unfinished.empty()) {
                std::string reasons;
                for (const auto& [id, reason] : unfinished) reasons += (reasons.empty() ? "" : "; ") + id + ": " + reason;
                throw qavo::support::RuntimeError("LightRAG did not index " + std::to_string(unfinished.size()) +
                                                  " of " + std::to_string(ids.size()) + " chunk(s): " + reasons);
            }
            graph_store_->map_file_id_to_chunk_ids_using_graph(file_id, ids);
        } catch (const std::exception& e) {
            // Undo the insert, so that the call changes all or nothing of what it was given: a
            // chunk that no file owns could never be deleted by file.
            std::set<std::string> undone;
            for (const auto& id : ids) {
                if (!undone.insert(id).second) continue;
                try {
                    graph_store_->delete_chunk(id);
                } catch (const std::exception& d) {
                    module_logger()->error("Chunk " + id + " stays in the store without a file record: " + error_text(d));
                }
            }
            module_logger()->error("Indexing " + std::to_string(undone.size()) + " chunk(s) of file " + file_id +
                                   " failed and was undone, chunks indexed before under these ids included: " +
                                   error_text(e));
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
