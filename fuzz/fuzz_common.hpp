// Shared by the fuzz targets: the input written to a temporary file under a given name
// (the loaders read paths), and the rule that only the library's own errors may escape.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/errors.hpp"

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
