// Shared pieces of the store contract.
#include "platform/qavo_datastore/data_store.hpp"

namespace qavo::platform::qavo_datastore {

FulltextCapabilityPtr BaseDataStore::fulltext() const {
    if (!fulltext_) throw support::AttributeError(class_name() + " has no fulltext capability; call with_fulltext() first");
    return fulltext_;
}

VectorCapabilityPtr BaseDataStore::vector() const {
    if (!vector_) throw support::AttributeError(class_name() + " has no vector capability; call with_vector() first");
    return vector_;
}

std::vector<ScoredChunk> BaseDataStore::search(const std::string& query, int64_t limit, const EMInvokerPtr& em_invoker,
                                               const std::optional<Filter>& filters) {
    if (!em_invoker) return search_text(query, limit, filters);
    if (limit <= 0) return {};
    auto vectors = em_invoker->invoke({query});
    if (vectors.size() != 1)
        throw StoreError("the embedding model answered " + std::to_string(vectors.size()) + " vectors for one query");
    return search_vector(vectors[0], limit, filters);
}

std::vector<ScoredChunk> BaseDataStore::search_text(const std::string& query, int64_t limit,
                                                    const std::optional<Filter>& filters) {
    return fulltext()->search(query, limit, filters);
}

std::vector<ScoredChunk> BaseDataStore::search_vector(const Vector& vector, int64_t limit,
                                                      const std::optional<Filter>& filters) {
    return this->vector()->search_by_vector(vector, limit, filters);
}

std::optional<std::string> string_setting(const Kwargs& kwargs, const std::string& name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return kwargs.get_str(name);
}

std::optional<double> number_setting(const Kwargs& kwargs, const std::string& name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return kwargs.get_or<double>(name, 0.0);
}

EMInvokerPtr em_invoker_setting(const Kwargs& kwargs) {
    return kwargs.handle<qavo_inference::BaseEMInvoker>("em_invoker");
}

}  // namespace qavo::platform::qavo_datastore
