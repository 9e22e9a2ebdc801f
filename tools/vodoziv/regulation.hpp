// The regulation road of the host: a regulation PDF prepared, its graph written, and where a
// regulation search hit stands.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/pdf/cloud_loader_utils.hpp"
#include "records.hpp"

namespace vodoziv {

/// Azure AI Document Intelligence for regulation PDFs routed to the cloud loader (scans, or text
/// layers that cannot be trusted). Without an endpoint and a key such files are reported.
struct CloudLoaderOptions {
    std::string azure_endpoint;
    std::string azure_key;  // from VODOZIV_AZURE_KEY
    /// How the loader waits while the service works (tests hand in a clock that never sleeps).
    qavo_vodoziv::loader::pdf::Pacing pacing;
    bool configured() const { return !azure_endpoint.empty() && !azure_key.empty(); }
};

/// The regulation road for one regulation PDF: IDRegulationLoaderRouter decides; a file routed
/// to the local loader goes through PyMuPDFLoader, a file routed to the cloud loader through
/// AzureAIDocumentIntelligenceLoader when `cloud` is configured (otherwise it is reported as
/// needing it, with the decision's reasons and the options that would read it); then both go
/// through RAZovivadidaVadadu, IDRegulationChunkerRouter and IDRegulationChunker.
/// Without a configured cloud loader, a file the router sends to the cloud is read locally
/// when it has a text layer (its line names the router's reasons); one without fails.
PreparedFile prepare_regulation_file(const InputFile& input, const CloudLoaderOptions& cloud = {});
inline PreparedFile prepare_regulation_file(const std::string& path, const CloudLoaderOptions& cloud = {}) {
    return prepare_regulation_file(InputFile{path, path}, cloud);
}

/// IDRegulationGraphDataGenerator over regulation chunks, then GraphIndexer into the Neo4j of
/// `store.graph` under the index name, replacing the file's earlier subgraph; answers the
/// indexer's result map.
Value index_regulation_graph(const Value& chunks, const std::string& file_id, const StoreOptions& store);

/// Removes the subgraph of `file_id` from the Neo4j of `store.graph` (a file whose chunks went);
/// answers why it could not, or "".
std::string remove_regulation_graph(const std::string& file_id, const StoreOptions& store);

/// Where a regulation chunk stands: "UU 11/2008, Pasal 27 ayat (1)" (the clause whose text holds
/// a word of `query`, when the article has clauses); "" for any other chunk.
std::string regulation_citation(const Value& metadata, const std::string& query);

}  // namespace vodoziv
