// The error of a Zyte crawl started without its service key.
#pragma once

#include <string>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::downloader::html::exception {

/// A crawl through the Zyte service was asked for without a Zyte API key.
class ZyteApiKeyNotProvidedException : public qavo::support::Error {
public:
    explicit ZyteApiKeyNotProvidedException(std::string message = "Zyte API Key not provided.")
        : Error(std::move(message)) {}
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::ZyteApiKeyNotProvidedException; }
};

}  // namespace qavo_vodoziv::downloader::html::exception
