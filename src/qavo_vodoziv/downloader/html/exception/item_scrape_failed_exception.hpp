// The error of a web page that could not be scraped.
#pragma once

#include <string>

#include "support/errors.hpp"

namespace qavo_vodoziv::downloader::html::exception {

/// Scraping a web page failed; `message` says why.
class ItemScrapeFailedException : public qavo::support::Error {
public:
    explicit ItemScrapeFailedException(std::string message = "Item failed to be scraped.")
        : Error(std::move(message)) {}
    const char* python_type() const noexcept override {
        return "qavo_vodoziv.downloader.html.exception.item_scrape_failed_exception:ItemScrapeFailedException";
    }
};

}  // namespace qavo_vodoziv::downloader::html::exception
