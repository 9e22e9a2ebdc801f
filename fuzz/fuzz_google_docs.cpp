// Fuzz target: a saved Google Docs export through its loader (tabs, sections, lists,
// footnotes, tables nested in cells); images are never fetched.
#include "fuzz_common.hpp"
#include "qavo_vodoziv/loader/google/google_docs_json_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string doc = qavo::fuzz::write_input(data, size, "doc.json");
    qavo::fuzz::expect_only_library_errors([&] {
        qavo::support::Kwargs limits;
        limits.set("max_output_bytes", 16 << 20);
        limits.set("max_table_cells", 100'000);
        qavo_vodoziv::loader::google::GoogleDocsJSONLoader([](const std::string&, const std::string&) {
            return std::optional<std::string>(std::string("\x89PNG\r\n\x1a\n", 8));
        }).load(doc, {}, limits);
    });
    return 0;
}
