// Deflate-compressed bytes for tests that write compressed data by hand (gzip answers, zip entries).
#pragma once

#include <zlib.h>

#include <string>

namespace qavo::testing {

/// `data` compressed by zlib's deflate: `window_bits` -15 for a raw stream (zip entries), 31 for
/// a gzip member, 15 for a zlib stream.
inline std::string deflate_bytes(const std::string& data, int window_bits, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace qavo::testing
