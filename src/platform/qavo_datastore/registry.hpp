// Every store class of the layer, by engine name.
#pragma once

#include <map>
#include <string>

#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"

namespace qavo::platform::qavo_datastore {

/// "chroma", "elasticsearch", "opensearch" and "sqlite" to their classes.
const std::map<std::string, DataStoreClassPtr>& data_store_registry();

}  // namespace qavo::platform::qavo_datastore
