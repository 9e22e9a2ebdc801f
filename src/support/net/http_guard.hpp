// What a request may reach: http and https addresses only, public network addresses where the
// caller asks for them, and time-outs that end a wait. The HTTP client (http.hpp) applies these
// checks to every request and redirect; code that reaches the network another way (a browser's
// navigations) applies them itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/core/errors.hpp"

namespace qavo::support::http {

/// The address is no http or https address (or a redirect led to one): nothing was fetched.
QAVO_DEFINE_ERROR(UnsupportedScheme, ValueError, ValueError);
/// The address leads to a loopback, private or otherwise non-public network address, and the
/// request was limited to public ones: no connection was made.
QAVO_DEFINE_ERROR(PrivateAddressError, ValueError, PrivateAddressError);

/// An IPv4 network: the addresses whose first `prefix` bits are those of `network`.
struct Ipv4Range {
    std::uint32_t network;
    int prefix;
    const char* what;
};

/// The IPv4 networks that are not public (the special-purpose ranges of RFC 6890 and its
/// successors): an address inside one is refused where only public addresses may be reached.
inline constexpr Ipv4Range kNonPublicIpv4Ranges[] = {
    {0x00000000, 8, "this network (0.0.0.0/8)"},
    {0x0A000000, 8, "private (10.0.0.0/8)"},
    {0x64400000, 10, "shared address space of carrier-grade NAT (100.64.0.0/10)"},
    {0x7F000000, 8, "loopback (127.0.0.0/8)"},
    {0xA9FE0000, 16, "link local (169.254.0.0/16)"},
    {0xAC100000, 12, "private (172.16.0.0/12)"},
    {0xC0000000, 24, "protocol assignments (192.0.0.0/24)"},
    {0xC0000200, 24, "documentation (192.0.2.0/24)"},
    {0xC0A80000, 16, "private (192.168.0.0/16)"},
    {0xC6120000, 15, "benchmarking (198.18.0.0/15)"},
    {0xC6336400, 24, "documentation (198.51.100.0/24)"},
    {0xCB007100, 24, "documentation (203.0.113.0/24)"},
    {0xE0000000, 4, "multicast (224.0.0.0/4)"},
    {0xF0000000, 4, "reserved, and the broadcast address (240.0.0.0/4)"},
};

/// `seconds` when it is a positive, finite number; ValueError "<setting> must be a positive
/// number of seconds, got <seconds>" otherwise. Every time-out a caller sets passes here.
double positive_timeout(double seconds, std::string_view setting);

/// True for a numeric IPv4 or IPv6 address outside the public ranges (an IPv4 address inside
/// `kNonPublicIpv4Ranges`; ::, ::1, fc00::/7, fe80::/10, fec0::/10, multicast and the
/// documentation range of IPv6; and IPv6 forms that carry an IPv4 address, judged by that
/// address: mapped, compatible, NAT64 and 6to4), and for text that is no numeric address.
bool is_private_address(const std::string& numeric);
/// PrivateAddressError "Refusing to fetch <url>: <address> is not a public address" when
/// `numeric` is private.
void check_public_address(const std::string& numeric, const std::string& url);
/// Resolves the host of `url` and checks every address it resolves to (a numeric host is
/// checked as it stands). A host that does not resolve passes (the fetch itself then fails).
void check_public_url(const std::string& url);
/// UnsupportedScheme unless `url` is an http or https address (scheme in any letter case).
void check_http_scheme(const std::string& url);

}  // namespace qavo::support::http
