// The LlamaIndex graph-RAG indexer.
#include "qavo_vodoziv/indexer/graph/llama_index_graph_rag_indexer.hpp"

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"

namespace qavo_vodoziv::indexer::graph {

using qavo::platform::qavo_core::LoggerManager;
using qavo::support::TypeError;

namespace {

// The logger is looked up on the first call only, since a function-local static is initialised
// once, and every later call shares it.
const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const auto log = LoggerManager().get_logger(std::string(LLAMA_INDEX_MODULE));
    return log;
}

/// TypeError for a caller's keyword argument that one of the named options would repeat.
void refuse_repeated(const Kwargs& kwargs, std::initializer_list<const char*> names, const std::string& callee) {
    // Throws at the first listed name present in `kwargs`; keyword arguments with other names pass
    // through untouched.
    for (const char* name : names)
        if (kwargs.contains(name))
            throw TypeError(callee + "() got multiple values for keyword argument '" + name + "'");
}

// Null means no restriction and gives nullopt. A non-list, or any non-string item, is a TypeError:
// for example, ["A", 3] throws at 3.
std::optional<std::vector<std::string>> names_of(const Value& list) {
    if (list.is_null()) return std::nullopt;
    if (!list.is_array()) throw TypeError("allowed types must be a list of strings");
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) throw TypeError("allowed types must be a list of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

/// The literal names of a non-empty list, else none.
std::optional<std::vector<std::string>> literal_of(const Value& list) {
    // Null, a non-list or an empty list all give nullopt without any type check; only a non-empty
    // list goes through names_of's item check.
    if (!list.is_array() || list.empty()) return std::nullopt;
    return names_of(list);
}

}  // namespace

LlamaIndexGraphRAGIndexer::LlamaIndexGraphRAGIndexer(gds::LlamaIndexGraphRAGDataStorePtr graph_store,
                                                     gds::LlamaIndexRuntimePtr runtime, LlamaIndexOptions options,
                                                     const Kwargs& kwargs)
    : graph_store_(std::move(graph_store)), runtime_(std::move(runtime)) {
    if (!graph_store_) throw TypeError("graph_store is required");
    bool strict = options.strict_mode;
    // Strict mode needs entity types or a truthy schema to enforce. Relation types alone do not
    // keep it on, so the constructor warns and turns strict mode off.
    if (strict && is_falsy(options.allowed_entity_types) && !options.kg_validation_schema.truthy) {
        logger()->warning(
            "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. Falling back to "
            "non-strict mode.");
        strict = false;
    }
    // The store's language model and embed model go both to the extractor choice and to
    // from_existing.
    gds::Opaque llm = graph_store_->llm();
    gds::Opaque embed_model = graph_store_->embed_model();
    std::vector<gds::Opaque> extractors;
    // A caller's own extractor list wins, then a subclass builder, then the default choice.
    if (options.kg_extractors)
        extractors = *options.kg_extractors;
    else if (options.kg_extractor_builder)
        extractors = options.kg_extractor_builder(llm, options.allowed_entity_types, options.allowed_relation_types,
                                                  options.kg_validation_schema, strict, options.max_triplets_per_chunk,
                                                  options.num_workers);
    else
        extractors = _build_kg_extractors(llm, options.allowed_entity_types, options.allowed_relation_types,
                                          options.kg_validation_schema, strict, options.max_triplets_per_chunk,
                                          options.num_workers);
    // These names are passed explicitly to from_existing, so a caller's keyword with the same name
    // would collide. The check runs after the extractors are built, so an extractor error surfaces
    // first.
    refuse_repeated(kwargs,
                    {"llm", "kg_extractors", "embed_model", "embed_kg_nodes", "property_graph_store", "vector_store"},
                    "PropertyGraphIndex.from_existing");
    // embed_kg_nodes is true exactly when the store has an embed model.
    index_ = runtime_->from_existing(llm, extractors, embed_model, embed_model != nullptr, *graph_store_,
                                     options.vector_store, kwargs);
    // Records the mode after the fallback: strict_mode=true with no entity types and a falsy
    // schema is stored as false.
    strict_mode_ = strict;
}

std::vector<gds::Opaque> LlamaIndexGraphRAGIndexer::_build_kg_extractors(
    const gds::Opaque& llama_index_llm, const Value& allowed_entity_types, const Value& allowed_relation_types,
    const KgSchemaArg& kg_validation_schema, bool strict_mode, const Value& max_triplets_per_chunk,
    const Value& num_workers) {
    return build_kg_extractors(*runtime_, llama_index_llm, allowed_entity_types, allowed_relation_types,
                               kg_validation_schema, strict_mode, max_triplets_per_chunk, num_workers);
}

std::vector<gds::Opaque> LlamaIndexGraphRAGIndexer::build_kg_extractors(
    gds::LlamaIndexRuntime& runtime, const gds::Opaque& llama_index_llm, const Value& allowed_entity_types,
    const Value& allowed_relation_types, const KgSchemaArg& kg_validation_schema, bool strict_mode,
    const Value& max_triplets_per_chunk, const Value& num_workers) {
    // The implicit path extractor always comes first, followed by exactly one language-model
    // extractor, so the result has two entries.
    std::vector<gds::Opaque> extractors{runtime.implicit_path_extractor()};
    // Matches the constructor's fallback test, so strict mode with nothing to enforce gets the
    // dynamic extractor here too.
    if (strict_mode && (!is_falsy(allowed_entity_types) || kg_validation_schema.truthy)) {
        // A null schema skips validation; names_of may throw TypeError on malformed type lists
        // before any extractor is made.
        if (!kg_validation_schema.is_null)
            utils::validate_kg_schema(kg_validation_schema.shape, names_of(allowed_entity_types),
                                      names_of(allowed_relation_types));
        // literal_of turns empty lists into nullopt. `num_workers` precedes
        // `max_triplets_per_chunk` here, the reverse of the dynamic extractor call.
        extractors.push_back(runtime.schema_llm_path_extractor(
            llama_index_llm, literal_of(allowed_entity_types), literal_of(allowed_relation_types),
            kg_validation_schema.object, true, num_workers, max_triplets_per_chunk));
    } else {
        // The dynamic extractor receives the raw values, null or empty lists included.
        extractors.push_back(runtime.dynamic_llm_path_extractor(llama_index_llm, max_triplets_per_chunk, num_workers,
                                                                  allowed_entity_types, allowed_relation_types));
    }
    return extractors;
}

std::vector<gds::TextNode> LlamaIndexGraphRAGIndexer::_create_text_nodes(const std::vector<model::Element>& elements,
                                                                         bool include_metadata,
                                                                         const Value& document_id,
                                                                         const Value& chunk_id) {
    // Stores other than Neo4j, or calls without include_metadata, get an empty metadata object.
    bool full_metadata = include_metadata && graph_store_->is_neo4j();
    std::vector<gds::TextNode> nodes;
    nodes.reserve(elements.size());
    for (const auto& element : elements) {
        gds::TextNode node;
        Value own_id = element.metadata ? element.metadata->get("chunk_id") : Value();
        // With an element chunk id "c1" and an argument "c9", the node id is "c1". With both
        // falsy, each node gets its own fresh UUID. A shared argument gives every element lacking
        // its own id the same node id.
        node.id_ = !is_falsy(own_id)     ? id_text(own_id)
                   : !is_falsy(chunk_id) ? id_text(chunk_id)
                                         : qavo::support::ids::uuid4();
        node.text = element.text;
        node.metadata = Value::object();
        if (full_metadata) {
            node.metadata["structure"] = element.structure;
            // A falsy document_id draws a separate UUID for each node, so nodes from one call do
            // not share it.
            node.metadata["document_id"] = is_falsy(document_id) ? Value(qavo::support::ids::uuid4()) : document_id;
            Value dump = element.metadata ? element.metadata->dump() : Value::object();
            // Only scalar values are copied; lists and nested objects are dropped. A metadata key
            // named "structure" or "document_id" overwrites the value set above.
            for (auto& [key, value] : dump.items())
                if (!value.is_array() && !value.is_object()) node.metadata[key] = value;
        }
        // Every store, not only Neo4j, learns the file the node came from: without it a
        // deletion by file id would find nothing.
        if (!is_falsy(document_id)) node.ref_doc_id = id_text(document_id);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

void LlamaIndexGraphRAGIndexer::_insert_nodes(const std::vector<gds::TextNode>& nodes) {
    try {
        // The failure is logged, then rethrown unchanged, so callers see the original exception
        // type.
        index_->insert_nodes(nodes);
    } catch (const std::exception& e) {
        logger()->error("Failed to insert nodes: " + error_text(e));
        throw;
    }
}

Value LlamaIndexGraphRAGIndexer::index_file_chunks(const Value& elements, const std::string& file_id,
                                                   const Kwargs& kwargs) {
    try {
        // Parsing is inside the try, so malformed elements become a failure result rather than an
        // exception.
        auto records = model::Element::from_list_dict(elements);
        // document_id is always supplied from file_id, so a caller's own document_id is refused,
        // and that refusal is returned as a failure.
        refuse_repeated(kwargs, {"document_id"}, "LlamaIndexGraphRAGIndexer._create_text_nodes");
        const Value* include = kwargs.find("include_metadata");
        const Value* chunk_id = kwargs.find("chunk_id");
        // A missing include_metadata means true; a present one is used for its truthiness.
        auto nodes = _create_text_nodes(records, include == nullptr || !is_falsy(*include), Value(file_id),
                                        chunk_id ? *chunk_id : Value());
        _insert_nodes(nodes);
        // Entity resolution runs after every successful insert, before success is reported.
        resolve_entities();
        // The reported count is the number of input elements, not of nodes inserted.
        return bulk_success(static_cast<long long>(elements.size()));
    } catch (const std::exception& e) {
        return bulk_failure(error_text(e));
    }
}

Value LlamaIndexGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    return answer_deletion([&] {
        // file_id is used as the document id, matching the ref_doc_id that _create_text_nodes sets
        // on each node.
        refuse_repeated(kwargs, {"document_id"}, "delete_by_document_id");
        graph_store_->delete_by_document_id(file_id, kwargs);
    });
}


}  // namespace qavo_vodoziv::indexer::graph
