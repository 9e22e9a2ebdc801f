// Elasticsearch and OpenSearch stores on their REST APIs.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_datastore/forwarding_capabilities.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_datastore {

/// Connection settings and the index of one Elasticsearch or OpenSearch store.
struct SearchEngineSettings {
    std::string index_name;
    std::string url = "http://localhost:9200";
    std::string api_key;       // "Authorization: ApiKey ..."
    std::string username;      // basic authentication with `password`
    std::string password;
    std::string bearer_token;  // "Authorization: Bearer ..."
    std::string ca_file;
    bool verify_certs = true;
    double timeout = 30.0;
    /// Refresh policy of writes. With "false" a write shows to searches only once the index
    /// refreshes; a delete or update by query that may meet records this process so wrote
    /// refreshes the index first, so that it replaces them too.
    std::string refresh = "wait_for";
};

namespace search_engine_detail {
struct Client;
}

/// What Elasticsearch and OpenSearch share; they differ in the vector mapping and query.
/// The index is created with its mappings on the first write; a missing index makes reads
/// and deletes raise NotFoundError. A success answer that cannot be read (a write's that does
/// not show each record stored, a search's without its hits) raises StoreConnectionError.
class SearchEngineDataStore : public BaseDataStore {
public:
    enum class Dialect { Elasticsearch, OpenSearch };
    SearchEngineDataStore(Dialect dialect, SearchEngineSettings settings);
    ~SearchEngineDataStore() override;

    void with_fulltext(const Kwargs& kwargs) override;
    void with_vector(const Kwargs& kwargs) override;
    int64_t get_size(const std::optional<Filter>& filters) override;

    const SearchEngineSettings& settings() const;

protected:
    /// Nearest records with no vector capability set up: a search changes nothing.
    std::vector<ScoredChunk> search_vector(const Vector& vector, int64_t limit,
                                           const std::optional<Filter>& filters) override;

    std::shared_ptr<search_engine_detail::Client> client_;
};

class ElasticsearchDataStore : public SearchEngineDataStore {
public:
    explicit ElasticsearchDataStore(SearchEngineSettings settings)
        : SearchEngineDataStore(Dialect::Elasticsearch, std::move(settings)) {}
    std::string class_name() const override { return "ElasticsearchDataStore"; }
    void with_vector(const Kwargs& kwargs) override;
    static DataStoreClassPtr data_store_class();
};

class OpenSearchDataStore : public SearchEngineDataStore {
public:
    explicit OpenSearchDataStore(SearchEngineSettings settings)
        : SearchEngineDataStore(Dialect::OpenSearch, std::move(settings)) {}
    std::string class_name() const override { return "OpenSearchDataStore"; }
    void with_vector(const Kwargs& kwargs) override;
    static DataStoreClassPtr data_store_class();
};

/// Vector capabilities of the two engines (deletes by query count version conflicts).
class SearchEngineVectorCapability : public ForwardingVector<search_engine_detail::Client> {
public:
    using ForwardingVector::ForwardingVector;
};

class ElasticsearchVectorCapability : public SearchEngineVectorCapability {
public:
    using SearchEngineVectorCapability::SearchEngineVectorCapability;
};

class OpenSearchVectorCapability : public SearchEngineVectorCapability {
public:
    using SearchEngineVectorCapability::SearchEngineVectorCapability;
};

}  // namespace qavo::platform::qavo_datastore
