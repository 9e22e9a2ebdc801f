// Fuzz target: delimited and plain text through the CSV loader (sniffed separator, then each
// encoding the first byte picks) and the text loader; and the reading of bytes as text, which
// must read a file and the same bytes in memory alike, as valid UTF-8.
#include <cstdlib>

#include "fuzz_common.hpp"
#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "support/reading/text_reading.hpp"
#include "support/text/text.hpp"

namespace loader = qavo_vodoziv::loader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const encodings[] = {"utf-8", "utf-8-sig", "latin-1", "cp1252", "utf-16", "shift_jis"};
    const std::string csv = qavo::fuzz::write_input(data, size, "input.csv");
    qavo::fuzz::expect_only_library_errors([&] { loader::csv::PandasLoader(4096, 1'000'000).load(csv); });
    if (size > 0) {
        qavo::support::Kwargs kw;
        kw.set("encoding", encodings[data[0] % (sizeof encodings / sizeof *encodings)]);
        kw.set("sep", ";");
        qavo::fuzz::expect_only_library_errors([&] { loader::csv::PandasLoader(4096, 1'000'000).load(csv, {}, kw); });
    }
    const std::string txt = qavo::fuzz::write_input(data, size, "input.txt");
    qavo::fuzz::expect_only_library_errors([&] { loader::txt::TXTLoader().load(txt); });
    qavo::fuzz::expect_only_library_errors([&] {
        namespace tr = qavo::support::text_reading;
        const std::string_view bytes(reinterpret_cast<const char*>(data), size);
        const std::optional<tr::Reading> in_memory = tr::choose_reading_of_bytes(bytes);
        const std::optional<tr::Reading> on_disk = tr::choose_reading(txt);
        if (in_memory != on_disk) std::abort();
        if (!in_memory) return;
        const std::string text = tr::decode_bytes(bytes, *in_memory);
        if (!qavo::support::text::is_valid_utf8(text) || text != tr::read_text(txt)) std::abort();
    });
    return 0;
}
