// The engine-name table of the store layer.
#include "platform/qavo_datastore/registry.hpp"

namespace qavo::platform::qavo_datastore {

// Answers the same map object on every call, built once; callers may keep the reference for the
// program's life without copying it.
const std::map<std::string, DataStoreClassPtr>& data_store_registry() {
    // A function-local static is initialized once, on the first call and safely under concurrent
    // first calls, so each data_store_class() below runs only then.
    static const std::map<std::string, DataStoreClassPtr> registry = {
        {"chroma", ChromaDataStore::data_store_class()},
        {"elasticsearch", ElasticsearchDataStore::data_store_class()},
        {"opensearch", OpenSearchDataStore::data_store_class()},
        {"sqlite", SQLiteDataStore::data_store_class()},
    };
    return registry;
}

}  // namespace qavo::platform::qavo_datastore
