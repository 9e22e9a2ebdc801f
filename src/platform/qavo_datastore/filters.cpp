// Filter builders.
#include "platform/qavo_datastore/filters.hpp"

namespace qavo::platform::qavo_datastore {

Filter F::eq(std::string field, Value value) {
    Filter f;
    f.kind = Filter::Kind::Eq;
    f.field = std::move(field);
    f.value = std::move(value);
    return f;
}

Filter F::and_(Filter a, Filter b) {
    Filter f;
    f.kind = Filter::Kind::And;
    f.operands.push_back(std::move(a));
    f.operands.push_back(std::move(b));
    return f;
}

std::string metadata_key(const std::string& field) {
    static const std::string prefix = CHUNK_KEYS::METADATA + ".";
    return field.rfind(prefix, 0) == 0 ? field.substr(prefix.size()) : std::string();
}

}  // namespace qavo::platform::qavo_datastore
