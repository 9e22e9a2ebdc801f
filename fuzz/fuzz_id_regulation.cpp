// Fuzz target: text as a regulation's elements (one per line, a form feed turning the page)
// through the structure parser and the per-article chunker. Any text is a document these tag
// and cut, so besides crashes any error they raise is a finding (a pattern of the library that
// does not compile, a number that overflows): the input has no fault they could report.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_common.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "support/codec.hpp"
#include "support/codec_replace.hpp"

using qavo::support::Value;

namespace {

template <class Fn>
void expect_no_error(Fn&& fn) {
    try {
        fn();
    } catch (const qavo::support::Error& e) {
        std::fprintf(stderr, "error: %s: %s\n", e.python_type(), e.what());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Loaders hand the parser valid UTF-8: malformed bytes become U+FFFD as they would there.
    static const qavo::support::Codec utf8 = qavo::support::lookup_codec("utf-8");
    const std::string text =
        qavo::support::decode_replace(std::string_view(reinterpret_cast<const char*>(data), size), utf8);
    Value elements = Value::array();
    long long page = 1;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find('\f') != std::string::npos) ++page;
        elements.push_back({{"text", line}, {"metadata", {{"source", "input.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01T00:00:00"}, {"page_number", page}}}});
        start = end + 1;
    }
    Value parsed;
    expect_no_error([&] { parsed = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(elements, {}); });
    if (parsed.is_array())
        expect_no_error([&] { qavo_vodoziv::chunker::id_regulation::IDRegulationChunker().chunk(parsed, {}); });
    return 0;
}
