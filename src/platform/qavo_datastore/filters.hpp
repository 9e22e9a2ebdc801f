// Record filters and query options of the search stores.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "support/core/value.hpp"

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

/// A caller's look at a record a read found: why the caller cannot take it (a record of no element,
/// say), or nullopt. A store that can leaves such a record out as one it cannot decode itself.
using RecordCheck = std::function<std::optional<std::string>(const qavo_core::Chunk&)>;

/// Window and order of a retrieval. `order_by` names a field ("metadata.order"); records are
/// sorted ascending by it, records without it last. `check` (optional): records it refuses are
/// left out, said, and take no place in the window, where the store can (the SQLite store).
struct QueryOptions {
    std::optional<int64_t> limit;
    int64_t offset = 0;
    std::optional<std::string> order_by;
    RecordCheck check = nullptr;
};

/// Field names of a stored record.
namespace CHUNK_KEYS {
inline const std::string ID = "id";
inline const std::string CONTENT = "content";
inline const std::string METADATA = "metadata";
}  // namespace CHUNK_KEYS

}  // namespace qavo::platform::qavo_datastore
