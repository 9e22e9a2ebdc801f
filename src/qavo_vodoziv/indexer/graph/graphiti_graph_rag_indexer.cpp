// The Graphiti graph-RAG indexer.
#include "qavo_vodoziv/indexer/graph/graphiti_graph_rag_indexer.hpp"

#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::indexer::graph {

using qavo::platform::qavo_core::Chunk;
using qavo::platform::qavo_core::LoggerManager;
using qavo::support::ValueError;

namespace {

const qavo::platform::qavo_core::LoggerPtr& logger() {
    // The function-local static fetches the logger once, on the first call, and every later call
    // reuses it.
    static const auto log = LoggerManager().get_logger(std::string(GRAPHITI_MODULE));
    return log;
}

/// The "metadata" map of an element map (empty when absent).
Value metadata_of(const Value& element) {
    // This throws TypeError for a non-mapping element or a non-mapping "metadata". An absent
    // "metadata" gives an empty object, so callers only have to handle a missing key.
    if (!element.is_object()) throw qavo::support::TypeError("element must be a mapping");
    auto it = element.find("metadata");
    if (it == element.end()) return Value::object();
    if (!it->is_object()) throw qavo::support::TypeError("element metadata must be a mapping");
    return *it;
}

// An absent key gives a null Value, which callers reject through is_falsy.
Value metadata_value(const Value& element, const char* key) {
    Value meta = metadata_of(element);
    auto it = meta.find(key);
    return it == meta.end() ? Value() : *it;
}

/// Python's str of an optional value (absent shows as None).
std::string shown(const std::optional<Value>& v) { return v ? qavo::support::pyfmt::str(*v) : "None"; }

}  // namespace

GraphitiGraphRAGIndexer::GraphitiGraphRAGIndexer(GraphitiGraphRAGDataStorePtr graph_store) {
    // The null check comes first, so index_name() is never called on a missing store. The pointer
    // is moved into the member only after it has passed both checks.
    if (!graph_store || is_falsy(graph_store->index_name()))
        throw ValueError(
            "GraphitiGraphRAGIndexer requires graph_store.index_name to be a non-empty string. It maps to "
            "Graphiti's group_id for namespace isolation. Without it, similarity search runs against all entities "
            "in the database, which causes embedding dimension mismatch errors when multiple embedding models have "
            "been used.");
    graph_store_ = std::move(graph_store);
}

Value GraphitiGraphRAGIndexer::index(const Value& elements, const Kwargs& kwargs) {
    // This works on a copy so that "file_id" and "document_id" are removed before the remaining
    // keyword arguments reach index_file_chunks.
    Kwargs rest = kwargs;
    std::optional<Value> file_id, document_id;
    if (const Value* v = rest.find("file_id")) file_id = *v;
    if (const Value* v = rest.find("document_id")) document_id = *v;
    rest.erase("file_id");
    rest.erase("document_id");
    // The log line is written before validation, so calls that are then rejected are logged too.
    logger()->info("Indexing elements with file_id: " + shown(file_id) + ", document_id: " + shown(document_id));
    bool has_file = file_id && !is_falsy(*file_id);
    bool has_document = document_id && !is_falsy(*document_id);
    if (!has_file && !has_document) throw ValueError("Missing required keyword argument: 'file_id' or 'document_id'");
    // A non-empty file_id wins over document_id. For example, file_id "" with document_id "d1"
    // indexes under "d1".
    return index_file_chunks(elements, id_text(has_file ? *file_id : *document_id), rest);
}

Value GraphitiGraphRAGIndexer::delete_(const std::optional<Value>& file_id, const std::optional<Value>& chunk_id,
                                       const std::optional<Value>& entity_id, const Kwargs& kwargs) {
    (void)kwargs;
    // Both nullopt and a JSON null count as not given. The bool results add up to the number of
    // ids supplied.
    auto given = [](const std::optional<Value>& v) { return v && !v->is_null(); };
    int count = given(file_id) + given(chunk_id) + given(entity_id);
    if (count == 0) throw ValueError("Must provide exactly one of: file_id, chunk_id, entity_id");
    if (count > 1) throw ValueError("Cannot provide multiple deletion parameters simultaneously");
    // An empty id names nothing: refuse it rather than answer a deletion that did not happen.
    const char* name = given(file_id) ? "file_id" : given(chunk_id) ? "chunk_id" : "entity_id";
    const Value& id = given(file_id) ? *file_id : given(chunk_id) ? *chunk_id : *entity_id;
    // The emptiness check runs only after exactly one id is known. For example, chunk_id "" raises
    // "Deletion parameter 'chunk_id' must not be empty".
    if (is_falsy(id)) throw ValueError(std::string("Deletion parameter '") + name + "' must not be empty");
    // The caller's kwargs are dropped, and an empty Kwargs is passed on.
    if (given(file_id)) return delete_file_chunks(id_text(id), Kwargs());
    // The empty file id is ignored by delete_chunk, which deletes by chunk id alone.
    if (given(chunk_id)) return delete_chunk(id_text(id), "", Kwargs());
    logger()->warning("Entity deletion not supported for entity_id=" + id_text(id) + ". Use chunk_id or file_id instead.");
    // Entity ids never reach the store. The caller gets a failure status instead of an exception.
    return deletion_status(false, "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.");
}

std::vector<Chunk> GraphitiGraphRAGIndexer::_create_chunks(const std::vector<model::Element>& elements,
                                                           const std::string& file_id) const {
    std::vector<Chunk> chunks;
    chunks.reserve(elements.size());
    for (const auto& element : elements) {
        // An element without metadata yields a null id and hits the same ValueError as one without
        // "chunk_id". One bad element aborts the whole list before anything is inserted.
        Value chunk_id = element.metadata ? element.metadata->get("chunk_id") : Value();
        if (is_falsy(chunk_id)) throw ValueError("Element must have metadata with 'chunk_id' field");
        Chunk chunk;
        chunk.id = id_text(chunk_id);
        chunk.content = element.text;
        chunk.metadata = Value::object();
        // delete_file_chunks later deletes by this same document id, so a file's chunks are found
        // through it.
        chunk.metadata["document_id"] = file_id;
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

Value GraphitiGraphRAGIndexer::index_file_chunks(const Value& elements, const std::string& file_id,
                                                 const Kwargs& kwargs) {
    try {
        // Empty or falsy input answers success with total 0 and never touches the store. Any
        // exception from conversion, chunk creation or insert becomes a failure answer.
        if (is_falsy(elements)) return bulk_success(0);
        auto chunks = _create_chunks(model::Element::from_list_dict(elements), file_id);
        graph_store_->insert(chunks, kwargs);
        // The total equals the element count, because _create_chunks makes exactly one chunk per
        // element.
        return bulk_success(static_cast<long long>(elements.size()));
    } catch (const std::exception& e) {
        return bulk_failure(error_text(e));
    }
}

Value GraphitiGraphRAGIndexer::index_chunks(const Value& elements, const Kwargs& kwargs) {
    try {
        if (is_falsy(elements)) return bulk_success(0);
        if (!elements.is_array()) throw qavo::support::TypeError("elements must be a list");
        // Groups in the order their file ids first appear; nothing is stored before all are known.
        std::vector<std::pair<Value, Value>> groups;
        for (const auto& element : elements) {
            Value file_id = metadata_value(element, "file_id");
            if (is_falsy(file_id)) throw ValueError("Each element must have metadata with 'file_id' field");
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == file_id; });
            if (it == groups.end()) {
                groups.emplace_back(file_id, Value::array());
                it = std::prev(groups.end());
            }
            it->second.push_back(element);
        }
        long long total = 0;
        for (const auto& [file_id, group] : groups) {
            Value answer = index_file_chunks(group, id_text(file_id), kwargs);
            // The first failing group's answer, with total 0, is returned as is. Groups indexed
            // before it stay in the store.
            if (is_falsy(answer.value("success", Value(false)))) return answer;
            // The per-group totals add up; for example, 2 + 1 gives 3.
            total += answer.value("total", 0LL);
        }
        return bulk_success(total);
    } catch (const std::exception& e) {
        return bulk_failure(error_text(e));
    }
}

// A missing file id raises here instead of becoming a failure answer. The bulk answer is reshaped
// into a status carrying "chunk_id", which is null when indexing failed.
Value GraphitiGraphRAGIndexer::index_chunk(const Value& element, const Kwargs& kwargs) {
    Value file_id = metadata_value(element, "file_id");
    if (is_falsy(file_id)) throw ValueError("Element must have metadata with 'file_id' field");
    Value answer = index_file_chunks(Value::array({element}), id_text(file_id), kwargs);
    Value chunk_id = metadata_value(element, "chunk_id");
    bool ok = !is_falsy(answer.value("success", Value(false)));
    Value out = deletion_status(ok, ok ? "" : answer.value("error_message", std::string()));
    out["chunk_id"] = ok ? chunk_id : Value();
    return out;
}

Value GraphitiGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    // The lambda captures by reference, which holds because answer_deletion runs it before
    // returning. The kwargs are forwarded to the store.
    return answer_deletion([&] { graph_store_->delete_by_document_id(file_id, kwargs); });
}

Value GraphitiGraphRAGIndexer::delete_chunk(const std::string& chunk_id, const std::string&, const Kwargs&) {
    // The file id and kwargs are ignored; the store deletes by chunk id alone.
    return answer_deletion([&] { graph_store_->delete_by_chunk_id(chunk_id); });
}


}  // namespace qavo_vodoziv::indexer::graph
