// The LightRAG graph-RAG indexer.
#include "qavo_vodoziv/indexer/graph/light_rag_graph_rag_indexer.hpp"

#include <functional>
#include <map>
#include <optional>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::indexer::graph {

LightRAGGraphRAGIndexer::LightRAGGraphRAGIndexer(BaseLightRAGDataStorePtr graph_store)
    : graph_store_(std::move(graph_store)) {
    if (!graph_store_) throw qavo::support::TypeError("graph_store is required");
    graph_store_->ensure_initialized();
}

namespace {

using qavo::platform::qavo_datastore::graph_data_store::BaseLightRAGDataStore;
using qavo::platform::qavo_datastore::graph_data_store::TextHolder;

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

/// The document a chunk indexed again is first written to, beside the one that holds it now:
/// derived from both, so that a retry after a failure meets the same name.
std::string replacement_document(const std::string& chunk_id, const std::string& held_document, const std::string& text) {
    qavo::support::ids::Sha256 digest;
    digest.update(held_document);
    digest.update(std::string_view("\0", 1));
    digest.update(text);
    return chunk_id + "#" + digest.hex_digest().substr(0, 16);
}

/// What one call writes for a chunk: the document its text goes to, whether the call inserts
/// that document, and the document the chunk's record named before (none for a chunk new to
/// the store).
struct ChunkWrite {
    std::string chunk;
    std::string text;
    std::string document;
    bool inserts = false;
    std::optional<std::string> replaces;
    /// Whether the chunk's record must name its document (the chunk's own id goes unrecorded).
    bool recorded() const { return replaces || document != chunk; }
};

/// Decides where each chunk's text goes, leaving out the chunks held already with the same text,
/// and deletes what would make LightRAG skip a text to be inserted.
///
/// LightRAG keeps the text it holds for a document id and skips a new one: a chunk it holds
/// already gets its new text under a document of its own, which replaces the old one only once
/// it is indexed and recorded, so that a failure on the way (a model or embedding service down)
/// leaves the chunks indexed before as they were. LightRAG also keeps a text once, whatever the
/// id: a text it holds already, or one inserted for an earlier chunk of the call, is not inserted
/// again, and the chunk's record names the document that holds it.
std::vector<ChunkWrite> plan_writes(BaseLightRAGDataStore& store, const std::vector<std::string>& ids,
                                    const std::vector<std::string>& texts) {
    const auto held = store.held_chunks(ids);
    const auto holders = store.text_holders(texts);
    if (holders && holders->size() != texts.size())
        throw qavo::support::RuntimeError("The LightRAG store answered " + std::to_string(holders->size()) +
                                          " text holder(s) for " + std::to_string(texts.size()) + " text(s)");
    std::vector<ChunkWrite> writes;
    std::map<std::string, std::string> inserting;  // LightRAG's key of a text -> the document inserted for it
    for (size_t i = 0; i < ids.size(); ++i) {
        auto it = held.find(ids[i]);
        const TextHolder* holder = holders ? &(*holders)[i] : nullptr;
        std::optional<std::string> holding;  // a finished document with this text, or the one inserted for it
        if (holder && holder->document_id && holder->finished)
            holding = holder->document_id;
        else if (auto k = holder ? inserting.find(holder->key) : inserting.end(); k != inserting.end())
            holding = k->second;
        if (it != held.end() && it->second.text && (*it->second.text == texts[i] || holding == it->second.document_id))
            continue;  // indexed already as it is
        ChunkWrite write{ids[i], texts[i], holding.value_or(ids[i]), !holding, std::nullopt};
        if (it != held.end()) write.replaces = it->second.document_id;
        if (write.inserts) {
            // A document LightRAG never finished holds nothing to keep, and would make it skip this text.
            const bool blocked = holder && holder->document_id;
            if (blocked) store.delete_document(*holder->document_id);
            if (write.replaces) {
                if (!it->second.text && !(blocked && *holder->document_id == *write.replaces))
                    store.delete_document(*write.replaces);
                write.document = replacement_document(ids[i], *write.replaces, texts[i]);
                // What an earlier attempt that could not be undone left under that name (LightRAG
                // needs its model services to delete a document) would be taken for this text.
                store.delete_document(write.document);
            }
            if (holder) inserting[holder->key] = write.document;
        }
        writes.push_back(std::move(write));
    }
    return writes;
}

/// Fails when LightRAG left one of the documents just inserted unindexed (it records a failed
/// extraction and answers its insert all the same).
void check_indexed(BaseLightRAGDataStore& store, const std::vector<ChunkWrite>& writes, size_t chunks) {
    std::vector<std::string> documents;
    std::map<std::string, std::string> chunk_of;
    for (const auto& w : writes)
        if (w.inserts) {
            documents.push_back(w.document);
            chunk_of[w.document] = w.chunk;
        }
    auto unfinished = store.unfinished_chunks(documents);
    if (unfinished.empty()) return;
    std::string reasons;
    for (const auto& [document, reason] : unfinished) {
        auto chunk = chunk_of.find(document);
        reasons += (reasons.empty() ? "" : "; ") + (chunk == chunk_of.end() ? document : chunk->second) + ": " + reason;
    }
    throw qavo::support::RuntimeError("LightRAG did not index " + std::to_string(unfinished.size()) + " of " +
                                      std::to_string(chunks) + " chunk(s): " + reasons);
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

        // What an earlier call wrote for these chunks and could not delete goes first, whatever
        // this call's texts are.
        graph_store_->delete_written(ids);
        const std::vector<ChunkWrite> writes = plan_writes(*graph_store_, ids, texts);
        std::vector<std::string> new_texts, new_documents, written, recorded, recorded_to, replaced, replaced_from;
        for (const auto& w : writes) {
            if (w.inserts) {
                new_texts.push_back(w.text);
                new_documents.push_back(w.document);
                written.push_back(w.chunk);
            }
            if (w.recorded()) {
                recorded.push_back(w.chunk);
                recorded_to.push_back(w.document);
            }
            if (w.replaces) {
                replaced.push_back(w.chunk);
                replaced_from.push_back(*w.replaces);
            }
        }
        bool recording = false;
        try {
            if (!new_documents.empty()) {
                graph_store_->record_written(file_id, written, new_documents);
                graph_store_->insert(new_texts, new_documents);
                check_indexed(*graph_store_, writes, ids.size());
            }
            graph_store_->map_file_id_to_chunk_ids_using_graph(file_id, ids);
            if (!recorded.empty()) {
                recording = true;
                graph_store_->record_documents(recorded, recorded_to);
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
            if (recording && !replaced.empty())
                undo("The record of the chunks indexed again may still name their new texts",
                     [&] { graph_store_->record_documents(replaced, replaced_from); });
            for (const auto& w : writes) {
                if (!w.replaces)
                    undo("Chunk " + w.chunk + " stays in LightRAG until it is indexed again or deleted with its file",
                         [&] { graph_store_->delete_chunk(w.chunk); });
                else if (w.inserts)
                    undo("The new text of chunk " + w.chunk + " stays in LightRAG as document " + w.document +
                             " until the chunk is indexed again or deleted",
                         [&] { graph_store_->delete_document(w.document); });
            }
            module_logger()->error("Indexing " + std::to_string(writes.size()) + " chunk(s) of file " + file_id +
                                   " failed and was undone; the chunks indexed before under these ids are kept: " +
                                   error_text(e));
            throw;
        }
        // The new texts are in place: the documents they replace go (a store keeps one that
        // another chunk's record still names).
        for (const auto& w : writes) {
            if (!w.replaces || *w.replaces == w.document) continue;
            try {
                graph_store_->delete_document(*w.replaces);
            } catch (const std::exception& e) {
                module_logger()->error("The earlier text of chunk " + w.chunk + " stays in LightRAG as document " +
                                       *w.replaces + " until the chunk is indexed again or deleted: " + error_text(e));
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
