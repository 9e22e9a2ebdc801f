// The guard that keeps page downloads off private networks: loopback, private, link-local,
// shared, unique-local and other non-public address ranges are refused unless a caller allows
// them.
#pragma once

#include <string>

#include "support/errors.hpp"

namespace qavo_vodoziv::downloader::html::utils {

/// A page address that leads to a non-public network address.
using qavo::support::ValueError;
QAVO_DEFINE_ERROR(PrivateAddressError, ValueError, "qavo_vodoziv._errors:PrivateAddressError");

/// True for a numeric IPv4 or IPv6 address outside the public ranges (loopback, 10/8,
/// 172.16/12, 192.168/16, 100.64/10, 169.254/16, 0/8, multicast, reserved, ::1, fc00::/7,
/// fe80::/10, and IPv4-mapped forms of these), and for text that is no numeric address.
bool is_private_address(const std::string& numeric);

/// PrivateAddressError "Refusing to fetch <url>: <address> is not a public address" when
/// `numeric` is private.
void check_public_address(const std::string& numeric, const std::string& url);

/// Resolves the host of `url` and checks every address it resolves to. A host that does not
/// resolve passes (the fetch itself then fails); an address without a host passes.
void check_public_url(const std::string& url);

}  // namespace qavo_vodoziv::downloader::html::utils
