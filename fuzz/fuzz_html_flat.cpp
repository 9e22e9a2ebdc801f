// Fuzz target: a page through the flat HTML loader (charset sniffing, the walk, tables, lists,
// SVG drawings) and the flat HTML parser, under limits small enough to keep each run short.
#include "fuzz_common.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/parser/html/flat/html_flat_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string page = qavo::fuzz::write_input(data, size, "page.html");
    qavo::fuzz::expect_only_library_errors([&] {
        qavo_vodoziv::parser::html::flat::HTMLFlatParser().parse(
            qavo_vodoziv::loader::html::flat::HTMLFlatLoader().load(page, {}, qavo::fuzz::html_limits()));
    });
    return 0;
}
