// A Chroma store on Chroma's HTTP API (v1): one collection per store.
#pragma once

#include <memory>
#include <string>

#include "platform/qavo_datastore/data_store.hpp"

namespace qavo::platform::qavo_datastore {

namespace chroma_detail {
struct Client;
}

/// Settings: `collection_name` (required), `url` (default "http://localhost:8000"),
/// `auth_token` (sent as a bearer token), `ca_file`, `timeout` (seconds, default 30). The
/// collection is created on first use. Chroma keeps only flat metadata, so each record also
/// carries its whole metadata map as JSON text and reads answer that map unchanged.
class ChromaDataStore : public BaseDataStore {
public:
    ChromaDataStore(std::string collection_name, std::string url = "http://localhost:8000", std::string auth_token = {},
                    std::string ca_file = {}, double timeout = 30.0);
    ~ChromaDataStore() override;

    void with_fulltext(const Kwargs& kwargs) override;
    void with_vector(const Kwargs& kwargs) override;
    int64_t get_size(const std::optional<Filter>& filters) override;
    std::string class_name() const override { return "ChromaDataStore"; }

    static DataStoreClassPtr data_store_class();

protected:
    /// Nearest records with no vector capability set up: a search changes nothing.
    std::vector<ScoredChunk> search_vector(const Vector& vector, int64_t limit,
                                           const std::optional<Filter>& filters) override;

private:
    std::shared_ptr<chroma_detail::Client> client_;
};

}  // namespace qavo::platform::qavo_datastore
