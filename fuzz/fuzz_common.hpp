// Shared by the fuzz targets: the input written to a temporary file under a given name
// (the loaders read paths), and the rule that only the library's own errors may escape.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/core/errors.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::fuzz {

/// A file in a folder of this process's own, rewritten for every input.
inline std::string write_input(const uint8_t* data, size_t size, const std::string& name) {
    static const std::string folder = [] {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qavo-fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        return tmpl;
    }();
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

/// Limits of an HTML load small enough that every input is handled in a moment.
inline qavo::support::Kwargs html_limits() {
    qavo::support::Kwargs limits;
    limits.set("max_output_bytes", 16 << 20);
    limits.set("max_table_cells", 100'000);
    limits.set("max_svg_pixels", 1'000'000);
    limits.set("max_svg_elements", 10'000);
    return limits;
}

/// Runs `fn`; a library error is an answer (bad input is refused), anything else escapes and
/// libFuzzer reports it.
template <class Fn>
void expect_only_library_errors(Fn&& fn) {
    try {
        fn();
    } catch (const qavo::support::Error&) {
    }
}

}  // namespace qavo::fuzz
