// Integers in byte strings in either byte order, as file formats store them: big-endian in PNG,
// JPEG, SQLite and fonts; little-endian in ZIP, BMP, ICO, GIF, WebP and UTF-16/32 text.
#pragma once

#include <cstdint>
#include <string>

namespace qavo::support {

/// The big-endian 16-bit number in the two bytes at `p`.
inline std::uint16_t load_be16(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

/// The big-endian 32-bit number in the four bytes at `p`.
inline std::uint32_t load_be32(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}

/// Writes `v` as two big-endian bytes at `p`.
inline void store_be16(void* p, std::uint16_t v) {
    auto* u = static_cast<unsigned char*>(p);
    u[0] = static_cast<unsigned char>(v >> 8);
    u[1] = static_cast<unsigned char>(v);
}

/// Writes `v` as four big-endian bytes at `p`.
inline void store_be32(void* p, std::uint32_t v) {
    auto* u = static_cast<unsigned char*>(p);
    for (int k = 0; k < 4; ++k) u[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

/// Appends `v` to `out` as four big-endian bytes.
inline void append_be32(std::string& out, std::uint32_t v) {
    char b[4];
    store_be32(b, v);
    out.append(b, 4);
}

/// The little-endian 16-bit number in the two bytes at `p`.
inline std::uint16_t load_le16(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

/// The little-endian 24-bit number in the three bytes at `p` (WebP's canvas size).
inline std::uint32_t load_le24(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return u[0] | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16);
}

/// The little-endian 32-bit number in the four bytes at `p`.
inline std::uint32_t load_le32(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return u[0] | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) | (std::uint32_t(u[3]) << 24);
}

/// The little-endian 64-bit number in the eight bytes at `p`.
inline std::uint64_t load_le64(const void* p) {
    const auto* u = static_cast<const unsigned char*>(p);
    return load_le32(u) | (std::uint64_t(load_le32(u + 4)) << 32);
}

/// Writes `v` as four little-endian bytes at `p`.
inline void store_le32(void* p, std::uint32_t v) {
    auto* u = static_cast<unsigned char*>(p);
    for (int k = 0; k < 4; ++k) u[k] = static_cast<unsigned char>(v >> (8 * k));
}

/// Appends `v` to `out` as four little-endian bytes.
inline void append_le32(std::string& out, std::uint32_t v) {
    char b[4];
    store_le32(b, v);
    out.append(b, 4);
}

}  // namespace qavo::support
