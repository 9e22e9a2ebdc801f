// Non-public network address ranges.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/address_guard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {
namespace {

// Tests an address, in host byte order, against each listed prefix. `in` compares only the top
// `bits` bits. For example, 0x0A0B0C0D >> 24 is 0x0A, which equals 0x0A000000 >> 24, so that
// address matches the second entry.
bool private_v4(uint32_t a) {
    // The bits == 0 case returns before any shift, because shifting a 32-bit value by 32 is
    // undefined in C++.
    auto in = [a](uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) ||    // "this" network
           in(0x0A000000, 8) ||    // private
           in(0x64400000, 10) ||   // carrier-grade NAT
           in(0x7F000000, 8) ||    // loopback
           in(0xA9FE0000, 16) ||   // link-local
           in(0xAC100000, 12) ||   // private
           in(0xC0000000, 24) ||   // protocol assignments
           in(0xC0000200, 24) ||   // documentation
           in(0xC0A80000, 16) ||   // private
           in(0xC6120000, 15) ||   // benchmarking
           in(0xC6336400, 24) ||   // documentation
           in(0xCB007100, 24) ||   // documentation
           in(0xE0000000, 4) ||    // multicast
           in(0xF0000000, 4);      // reserved and broadcast
}

}  // namespace

bool is_private_address(const sockaddr* address) {
    // A missing address counts as private, so callers that refuse private addresses refuse it too.
    if (address == nullptr) return true;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        // s_addr is in network order; ntohl turns it into the host order that the prefixes are
        // written in.
        return private_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const uint8_t* b = v6->sin6_addr.s6_addr;
        static const uint8_t zero[16] = {};
        // Only the unspecified and loopback addresses match here: the first 15 bytes are zero and
        // the last byte is 0 or 1.
        if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
        bool mapped = std::memcmp(b, zero, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
        // An IPv4-mapped address (ten zero bytes, then two 0xff bytes) is judged by the IPv4
        // rules. Those rules run on its last four bytes, assembled most significant first.
        if (mapped) return private_v4((uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15]);
        // Masking off the low bit matches both 0xfc and 0xfd as the first byte.
        if ((b[0] & 0xfe) == 0xfc) return true;                      // unique local
        // Only the first 10 bits are compared, so any second byte from 0x80 through 0xbf matches.
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;      // link-local
        if (b[0] == 0xff) return true;                               // multicast
        if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return true;  // documentation
        // Only the first four bytes are compared; the IPv4 address in the last four bytes then
        // decides.
        if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b)               // NAT64 of a v4
            return private_v4((uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15]);
        // Any other IPv6 address is treated as public.
        return false;
    }
    // Families other than IPv4 and IPv6 are refused as private.
    return true;
}

std::string address_text(const sockaddr* address) {
    // The buffer is sized for the longer IPv6 text. It is zeroed so that an unknown family, or a
    // failed inet_ntop, returns an empty string.
    char buf[INET6_ADDRSTRLEN] = {};
    // Unlike is_private_address, this function needs a non-null address.
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf, sizeof buf);
    return buf;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
