// Loads a PDF, indexes its chunks into a SQLite store and searches them.
//     app <pdf> <store file> <question>
#include <qavo_vodoziv/qavo_vodoziv.hpp>

#include <cstdio>
#include <exception>
#include <utility>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: app <pdf> <store file> <question>\n");
        return 2;
    }
    using namespace qavo_vodoziv;
    try {
        Value elements = loader::pdf::PyMuPDFLoader().load(argv[1]);
        elements = parser::document::PDFParser().parse(std::move(elements));
        Kwargs file;
        file.set("file_id", "report");
        Value chunks =
            chunker::structured_element::StructuredElementChunker().chunk(std::move(elements), file);

        // The embedded SQLite store, as in Python: db_engine="sqlite", db_config={"db_path": ...}.
        Kwargs store;
        store.set("db_engine", "sqlite");
        store.set("db_config", Value{{"db_path", argv[2]}});
        const Value result =
            indexer::fulltext::FulltextDBIndexer().index_file_chunks(chunks, "report", store);
        if (!result.value("success", false)) {
            std::fprintf(stderr, "app: %s\n", result.dump().c_str());
            return 1;
        }

        for (const auto& hit : indexer::stores::SQLiteDataStore(argv[2]).search(argv[3], 3))
            std::printf("%.3f %s\n", hit.score, hit.chunk.content.c_str());
    } catch (const std::exception& e) {  // support::Error and its kinds, std::bad_alloc, ...
        std::fprintf(stderr, "app: %s\n", e.what());
        return 1;
    }
    return 0;
}
