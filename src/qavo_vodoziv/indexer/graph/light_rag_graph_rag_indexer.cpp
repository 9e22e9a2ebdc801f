// The LightRAG graph-RAG indexer.
#include "qavo_vodoziv/indexer/graph/light_rag_graph_rag_indexer.hpp"

#include <functional>
#include <map>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/errors.hpp"
#include "support/ids.hpp"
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

namespace {

/// The document a chunk indexed again is first written to, beside the one that holds it now:
/// derived from both, so that a retry after a failure meets the same name.
std::string replacement_document(const std::string& chunk_id, const std::string& held_document, const std::string& text) {
    qavo::support::ids::Sha256 digest;
    digest.update(held_document);
    digest.update(std::string_view("\0", 1));
    digest.update(text);
    return chunk_id + "#" + digest.hex_digest().substr(0, 16);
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

        // LightRAG keeps the text it holds for a document id and skips a new one. A chunk it
        // holds already gets its new text under a document of its own, which replaces the old
        // one only once it is indexed and recorded: a failure on the way (a model or embedding
        // service down) leaves the chunks indexed before as they were.
        const auto held = graph_store_->held_chunks(ids);
        std::vector<std::string> new_texts, new_documents, new_chunks;  // written by this call
        std::vector<std::string> replaced, replaced_by, replaced_from;  // chunk, new and old document
        for (size_t i = 0; i < ids.size(); ++i) {
            auto it = held.find(ids[i]);
            if (it == held.end()) {
                new_texts.push_back(texts[i]);
                new_documents.push_back(ids[i]);
                new_chunks.push_back(ids[i]);
                continue;
            }
            const auto& [document, text] = it->second;
            if (text && *text == texts[i]) continue;  // indexed already as it is
            if (!text) graph_store_->delete_document(document);  // an unfinished document holds nothing to keep
            replaced.push_back(ids[i]);
            replaced_by.push_back(replacement_document(ids[i], document, texts[i]));
            // What an earlier attempt that could not be undone left under that name (LightRAG
            // needs its model services to delete a document) would be taken for this text.
            graph_store_->delete_document(replaced_by.back());
            replaced_from.push_back(document);
            new_texts.push_back(texts[i]);
            new_documents.push_back(replaced_by.back());
            new_chunks.push_back(ids[i]);
        }
        bool recording = false;
        try {
            if (!new_documents.empty()) {
                graph_store_->insert(new_texts, new_documents);
                auto unfinished = graph_store_->unfinished_chunks(new_documents);
                if (!unfinished.empty()) {
                    std::map<std::string, std::string> chunk_of;
                    for (size_t i = 0; i < new_documents.size(); ++i) chunk_of[new_documents[i]] = new_chunks[i];
                    std::string reasons;
                    for (const auto& [document, reason] : unfinished) {
                        auto chunk = chunk_of.find(document);
                        reasons += (reasons.empty() ? "" : "; ") + (chunk == chunk_of.end() ? document : chunk->second) +
                                   ": " + reason;
                    }
                    throw qavo::support::RuntimeError("LightRAG did not index " + std::to_string(unfinished.size()) +
                                                      " of " + std::to_string(ids.size()) + " chunk(s): " + reasons);
                }
            }
            graph_store_->map_file_id_to_chunk_ids_using_graph(file_id, ids);
            if (!replaced.empty()) {
                recording = true;
                graph_store_->record_documents(replaced, replaced_by);
            }
        } catch (const std::exception& e) {
            // Undo what this call wrote, so that it changes all or nothing: a chunk no file owns
            // could never be deleted by file, and a chunk indexed before keeps its text.
            auto undo = [&](const std::string& what, const std::function<void()>& step) {
                try {
                    step();
                } catch (const std::exception& d) {
                    module_logger()->error(what + ": " + error_text(d));
                }
            };
            if (recording)
                undo("The record of the chunks indexed again may name their new texts, which are deleted",
                     [&] { graph_store_->record_documents(replaced, replaced_from); });
            std::set<std::string> was_held(replaced.begin(), replaced.end());
            for (size_t i = 0; i < new_documents.size(); ++i) {
                if (was_held.count(new_chunks[i]))
                    undo("The new text of chunk " + new_chunks[i] + " stays in LightRAG as document " + new_documents[i],
                         [&] { graph_store_->delete_document(new_documents[i]); });
                else
                    undo("Chunk " + new_chunks[i] + " stays in the store without a file record",
                         [&] { graph_store_->delete_chunk(new_chunks[i]); });
            }
            module_logger()->error("Indexing " + std::to_string(new_documents.size()) + " chunk(s) of file " + file_id +
                                   " failed and was undone; the chunks indexed before under these ids are kept: " +
                                   error_text(e));
            throw;
        }
        // The new texts are in place: the documents they replace go.
        for (size_t i = 0; i < replaced.size(); ++i) {
            try {
                graph_store_->delete_document(replaced_from[i]);
            } catch (const std::exception& e) {
                module_logger()->error("The earlier text of chunk " + replaced[i] + " stays in LightRAG as document " +
                                       replaced_from[i] + ": " + error_text(e));
            }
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
