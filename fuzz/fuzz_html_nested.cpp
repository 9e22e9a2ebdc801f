// Fuzz target: a page through the nested HTML loader (the tree, table maps) and the nested
// HTML parser, under limits small enough to keep each run short.
#include "fuzz_common.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_loader.hpp"
#include "qavo_vodoziv/parser/html/nested/html_nested_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string page = qavo::fuzz::write_input(data, size, "page.html");
    qavo::fuzz::expect_only_library_errors([&] {
        const qavo::support::Kwargs limits = qavo::fuzz::html_limits();
        qavo_vodoziv::parser::html::nested::HTMLNestedParser().parse(
            qavo_vodoziv::loader::html::nested::HTMLNestedLoader().load(page, {}, limits), limits);
    });
    return 0;
}
