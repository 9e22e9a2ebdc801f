// The store classes an indexer's data store map names, and their base, where the Python package
// keeps them (`qavo_vodoziv.indexer.stores`).
#pragma once

#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"
#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"

namespace qavo_vodoziv::indexer::stores {

using qavo::platform::qavo_datastore::BaseDataStore;
using qavo::platform::qavo_datastore::ChromaDataStore;
using qavo::platform::qavo_datastore::ElasticsearchDataStore;
using qavo::platform::qavo_datastore::OpenSearchDataStore;
using qavo::platform::qavo_datastore::SQLiteDataStore;

}  // namespace qavo_vodoziv::indexer::stores
