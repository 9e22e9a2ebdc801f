// What a request may reach (see http_guard.hpp).
#include "support/net/http_guard.hpp"

// The resolver and the address texts: POSIX sockets, or Winsock, which has the same calls once
// it is started.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "support/core/byte_order.hpp"
#include "support/json/pyfmt.hpp"
#include "support/net/url.hpp"

namespace qavo::support::http {
namespace {

bool private_v4(uint32_t a) {
    for (const Ipv4Range& range : kNonPublicIpv4Ranges) {
        const int shift = 32 - range.prefix;
        if (range.prefix == 0 || (a >> shift) == (range.network >> shift)) return true;
    }
    return false;
}

/// Makes the resolver usable: Winsock is started once (and never stopped) before its first
/// use; nothing to do elsewhere.
void start_resolver() {
#if defined(_WIN32)
    // A function-local static is initialized once, even under concurrent first calls, so
    // WSAStartup runs at most once per process; its result is not consulted.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

/// Frees a resolver's answer.
struct AddressListFree {
    // Deleter for std::unique_ptr, so the list from getaddrinfo is released on every exit from
    // check_public_url, including a thrown PrivateAddressError.
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

/// The host of an address as a resolver takes it: no user part, no port, no brackets.
std::string host_of(const std::string& url) {
    url::SplitResult parts;
    // An address urlsplit rejects yields an empty host, which check_public_url lets through
    // without resolving.
    try {
        parts = url::urlsplit(url);
    } catch (const ValueError&) {
        return {};
    }
    std::string host = parts.netloc;
    // The user part ends at the last '@'. "u@[::1]:80" leaves "[::1]:80", which the bracket branch
    // turns into "::1", while "example.com:8080" loses its port at the last ':'.
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        host = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
        host.resize(colon);
    }
    return host;
}

}  // namespace

double positive_timeout(double seconds, std::string_view setting) {
    // NaN and infinity fail isfinite, and zero and negatives fail the second test; the message
    // shows the value in Python's float form.
    if (!std::isfinite(seconds) || seconds <= 0)
        throw ValueError(std::string(setting) + " must be a positive number of seconds, got " + pyfmt::repr_float(seconds));
    return seconds;
}

bool is_private_address(const std::string& numeric) {
    std::string host = numeric;
    // Accepts "[::1]" as well as "::1", and a zone such as "fe80::1%eth0" is cut at '%' before
    // parsing.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
    in_addr v4{};
    // inet_pton gives network byte order; ntohl turns it into the host-order value that private_v4
    // compares.
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return private_v4(ntohl(v4.s_addr));
    in6_addr v6{};
    // Text that is neither numeric form, such as a host name, counts as non-public.
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return true;
    const uint8_t* b = v6.s6_addr;
    static const uint8_t zero[16] = {0};
    if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    bool mapped = std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF;
    bool compat = std::memcmp(b, zero, 12) == 0;
    bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && std::memcmp(b + 4, zero, 8) == 0;
    if (mapped || compat || nat64) {
        return private_v4(load_be32(b + 12));
    }
    if ((b[0] & 0xFE) == 0xFC) return true;                    // fc00::/7 unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;    // fe80::/10 link local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;    // fec0::/10 site local
    if (b[0] == 0xFF) return true;                             // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return true;  // documentation
    if (b[0] == 0x20 && b[1] == 0x02) {                        // 6to4: the embedded IPv4
        // In 2002:AABB:CCDD:: the IPv4 address is bytes 2 to 5, right after the 2002 prefix.
        return private_v4(load_be32(b + 2));
    }
    return false;
}

void check_public_address(const std::string& numeric, const std::string& url) {
    if (is_private_address(numeric))
        throw PrivateAddressError("Refusing to fetch " + url + ": " + numeric + " is not a public address");
}

void check_public_url(const std::string& url) {
    const std::string host = host_of(url);
    // An empty host, from an address with no netloc or one urlsplit rejects, is not checked.
    if (host.empty()) return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    start_resolver();
    // A host that fails to resolve passes; only resolved addresses are judged.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
    const std::unique_ptr<addrinfo, AddressListFree> owner(found);
    // Every resolved address must be public, so one private entry among public ones throws at that
    // entry.
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        // Zeroed and sized for the longest IPv6 text; entries of other families are skipped below.
        char text[INET6_ADDRSTRLEN] = {0};
        if (ai->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
        else if (ai->ai_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
        else
            continue;
        check_public_address(text, url);
    }
}

void check_http_scheme(const std::string& url) {
    std::string scheme;
    try {
        scheme = url::urlsplit(url).scheme;
    } catch (const ValueError& e) {
        throw UnsupportedScheme("Refusing to fetch " + url + ": " + e.message());
    }
    if (!url::is_http_scheme(scheme))
        throw UnsupportedScheme("Refusing to fetch " + url + ": only http and https addresses are fetched" +
                                (scheme.empty() ? std::string(" (it has no scheme)") : " (not " + scheme + ")"));
}

}  // namespace qavo::support::http
