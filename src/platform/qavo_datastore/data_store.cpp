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
