// The error of a web page that could not be scraped.
#pragma once

#include <string>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::downloader::html::exception {

/// Scraping a web page failed; `message` says why.
class ItemScrapeFailedException : public qavo::support::Error {
public:
    explicit ItemScrapeFailedException(std::string message = "Item failed to be scraped.")
        : Error(std::move(message)) {}
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::ItemScrapeFailedException; }
};

}  // namespace qavo_vodoziv::downloader::html::exception
