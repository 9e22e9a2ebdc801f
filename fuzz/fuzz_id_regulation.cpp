// Fuzz target: text as a regulation's elements (one per line, a form feed turning the page)
// through the structure parser and the per-article chunker. A tab inside a line starts a line of
// the text layer: the element then carries its line starts as the regulation road's loader
// gives them (the tab read as the blank that joins the lines). Any text is a document these tag
// and cut, so besides crashes any error they raise is a finding (a pattern of the library that
// does not compile, a number that overflows): the input has no fault they could report.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_common.hpp"
#include "qavo_vodoziv/chunker/id_regulation/id_regulation_chunker.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/codec/codec.hpp"
#include "support/codec/codec_replace.hpp"

using qavo::support::Value;

namespace {

template <class Fn>
void expect_no_error(Fn&& fn) {
    try {
        fn();
    } catch (const qavo::support::Error& e) {
        std::fprintf(stderr, "error: %s: %s\n", e.kind_name(), e.what());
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
        Value metadata = {{"source", "input.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01T00:00:00"}, {"page_number", page}};
        if (line.find('\t') != std::string::npos) {
            Value starts = Value::array();
            long long chars = 0;
            for (char& c : line) {
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
                if (c == '\t') {
                    c = ' ';
                    starts.push_back(chars);
                }
            }
            metadata[qavo_vodoziv::utils::id_regulation::LINE_STARTS_KEY] = std::move(starts);
        }
        elements.push_back({{"text", line}, {"metadata", std::move(metadata)}});
        start = end + 1;
    }
    Value parsed;
    expect_no_error([&] { parsed = qavo_vodoziv::parser::id_regulation::RAZovivadidaVadadu().parse(elements, {}); });
    if (parsed.is_array())
        expect_no_error([&] { qavo_vodoziv::chunker::id_regulation::IDRegulationChunker().chunk(parsed, {}); });
    return 0;
}
