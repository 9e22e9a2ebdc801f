// Chunks for the tests of the stores that run against a real server, and their ids in order.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"

namespace qavo::testing {

/// A chunk of file `file` at `order`, whose text is `content` ("text of <id>" when empty).
inline qavo::platform::qavo_datastore::Chunk chunk(const std::string& id, const std::string& file, double order,
                                                          const std::string& content = "") {
    qavo::platform::qavo_datastore::Chunk c;
    c.id = id;
    c.content = content.empty() ? "text of " + id : content;
    c.metadata = qavo::support::Value::object();
    c.metadata["file_id"] = file;
    c.metadata["chunk_id"] = id;
    c.metadata["order"] = order;
    return c;
}

inline std::vector<std::string> ids(const std::vector<qavo::platform::qavo_datastore::Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.id);
    return out;
}

}  // namespace qavo::testing
