// Record filters and query options of the search stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/value.hpp"

namespace qavo::platform::qavo_datastore {

using support::Value;

/// A condition on records: a field equal to a value ("metadata.file_id", "id", "content"),
/// or all of several conditions.
struct Filter {
    enum class Kind { Eq, And };
    Kind kind = Kind::Eq;
    std::string field;
    Value value;
    std::vector<Filter> operands;
};

namespace F {
/// Records whose `field` equals `value`.
Filter eq(std::string field, Value value);
/// Records matching both filters.
Filter and_(Filter a, Filter b);
}  // namespace F

/// The field part after "metadata." (empty when `field` is not a metadata field).
std::string metadata_key(const std::string& field);

/// Window and order of a retrieval. `order_by` names a field ("metadata.order"); records are
/// sorted ascending by it, records without it last.
struct QueryOptions {
    std::optional<int64_t> limit;
    int64_t offset = 0;
    std::optional<std::string> order_by;
};

/// Field names of a stored record.
namespace CHUNK_KEYS {
inline const std::string ID = "id";
inline const std::string CONTENT = "content";
inline const std::string METADATA = "metadata";
}  // namespace CHUNK_KEYS

}  // namespace qavo::platform::qavo_datastore
