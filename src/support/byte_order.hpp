// Big-endian integers in byte strings, as file formats (PNG, SQLite, fonts) store them.
#pragma once

#include <cstdint>
#include <string>

namespace qavo::support {

/// The big-endian 32-bit number in the four bytes at `p`.
inline std::uint32_t load_be32(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}

/// Appends `v` to `out` as four big-endian bytes.
inline void append_be32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, 4);
}

}  // namespace qavo::support
