// One web page fetched through the Firecrawl scraping service and saved, with the service's
// answer fields, as a downloaded HTML JSON record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "support/core/value.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader::html {

using qavo::support::Value;

/// A failure the Firecrawl service reports (an error status or an unsuccessful answer), or a
/// successful answer without the page HTML that was asked for.
using qavo::support::Error;
QAVO_DEFINE_ERROR(FirecrawlError, Error, FirecrawlError);

/// The service's default address.
inline const std::string FIRECRAWL_DEFAULT_API_URL = "https://api.firecrawl.dev";

/// A small client of the service's scrape call (POST <api_url>/v2/scrape, bearer key).
class Firecrawl {
public:
    explicit Firecrawl(std::string api_key, std::string api_url = FIRECRAWL_DEFAULT_API_URL);
    /// Scrapes `url` with the service's options (snake_case names are sent in camelCase);
    /// answers the "data" object of the answer as the service wrote it.
    Value scrape(const std::string& url, const Value& options) const;
    const std::string& api_url() const { return api_url_; }

private:
    std::string api_key_;
    std::string api_url_;
    std::shared_ptr<qavo::support::http::Session> session_;
};

class HTMLFirecrawlDownloader : public BaseDownloader {
public:
    /// `api_url` is used when it is a non-empty string.
    explicit HTMLFirecrawlDownloader(const std::string& api_key, const std::optional<std::string>& api_url = {});

    /// Scrapes `source` with the keyword arguments as the service's options ("formats"
    /// defaults to ["html"]) and saves the record into `output`; answers the one path.
    /// FirecrawlError when an HTML format was asked for and the answer holds none.
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "HTMLFirecrawlDownloader"; }

    /// The answer's top-level fields that are not null, in the answer's order.
    virtual Value _clean_firecrawl_response(const Value& response) const;
    /// A copy of `result` with "html" (when asked for and present), else "rawHtml", moved to
    /// "content".
    virtual Value _set_content_from_formats(const Value& result, const Value& formats) const;

    const std::shared_ptr<Firecrawl>& firecrawl_instance() const { return firecrawl_instance_; }

    const qavo::platform::qavo_core::LoggerPtr& logger() const { return logger_; }

private:
    std::shared_ptr<Firecrawl> firecrawl_instance_;
    qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::downloader::html
