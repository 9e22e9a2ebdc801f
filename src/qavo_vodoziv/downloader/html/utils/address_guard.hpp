// The guard that keeps page downloads off private networks: loopback, private, link-local,
// shared, unique-local and other non-public address ranges are refused unless a caller allows
// them. The checks themselves belong to the HTTP client (support/net/http), which applies them to
// every connection of a request limited to public addresses.
#pragma once

#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader::html::utils {

/// A page address that leads to a non-public network address.
using qavo::support::http::PrivateAddressError;

using qavo::support::http::check_public_address;
using qavo::support::http::check_public_url;
using qavo::support::http::is_private_address;

}  // namespace qavo_vodoziv::downloader::html::utils
