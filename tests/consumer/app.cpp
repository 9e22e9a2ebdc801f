// Loads a PDF, writes its pages into a store and searches it: what another project's program
// does with the library.
//     app <pdf> <store file> <question>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <qavo_vodoziv/loader/pdf/pymupdf_loader.hpp>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: app <pdf> <store file> <question>\n");
        return 2;
    }
    namespace ds = qavo::platform::qavo_datastore;
    try {
        const qavo::support::Value elements = qavo_vodoziv::loader::pdf::PyMuPDFLoader().load(argv[1]);
        std::vector<ds::Chunk> chunks;
        for (const auto& element : elements) {
            if (!element.contains("text") || !element["text"].is_string()) continue;
            ds::Chunk chunk;
            chunk.id = "page_" + std::to_string(chunks.size() + 1);
            chunk.content = element.at("text").get<std::string>();
            chunk.metadata = qavo::support::Value{{"file_id", argv[1]}, {"chunk_id", chunk.id}};
            chunks.push_back(std::move(chunk));
        }
        ds::SQLiteDataStore store(argv[2]);
        store.with_fulltext({});
        store.fulltext()->create(chunks);
        for (const auto& hit : store.search(argv[3], 3))
            std::printf("%s %.3f %s\n", hit.chunk.id.c_str(), hit.score, hit.chunk.content.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "app: %s\n", e.what());
        return 1;
    }
    return 0;
}
