// Refusal of private, loopback and other non-public network addresses (server-side request
// forgery): the crawl checks each address it is about to connect to.
#pragma once

#include <sys/socket.h>

#include <string>

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

/// True when the socket address is not a public unicast address: loopback, private (10/8,
/// 172.16/12, 192.168/16, fc00::/7), link-local, carrier-grade NAT, unspecified, multicast,
/// broadcast, documentation and reserved ranges, and IPv4 inside IPv6 of those.
bool is_private_address(const sockaddr* address);

/// The textual form of a socket address ("127.0.0.1", "::1").
std::string address_text(const sockaddr* address);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
