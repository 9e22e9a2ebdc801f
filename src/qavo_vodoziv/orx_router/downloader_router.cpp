// The downloader router: what kind of source a host holds (see downloader_router.hpp).
#include "qavo_vodoziv/orx_router/downloader_router.hpp"

#include <exception>
#include <map>

#include "qavo_vodoziv/model/types.hpp"
#include "qavo_vodoziv/orx_router/loader_router.hpp"
#include "support/net/url.hpp"
#include "support/regex/pyre.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::orx_router {

namespace dt = model::DownloaderType;
namespace pyre = qavo::support::pyre;
namespace http = qavo::support::http;

// Captures the file name in one of three groups: double-quoted, single-quoted, or bare up to ";",
// "," or whitespace. It accepts filename* with an optional UTF-8'' prefix.
const char* const CONTENT_DISPOSITION_FILENAME_PATTERN =
    R"re(filename\*?=(?:UTF-8'')?(?:"([^"]*)"|'([^']*)'|([^;,\s]+)))re";

namespace {

// These input_type values skip all inspection. Any other value, or none, falls through to
// detection.
const std::map<std::string, std::string>& input_type_bypass() {
    static const std::map<std::string, std::string> table = {
        {"brasko", dt::BRASKO},
        {"youtube_url", dt::YOUTUBE_URL},
        {"direct_file_url", dt::DIRECT_FILE_URL},
    };
    return table;
}

// Tried in order with match, and the first hit wins. The captured identifier is not used here.
const std::vector<pyre::PatternPtr>& google_drive_patterns() {
    static const std::vector<pyre::PatternPtr> patterns = {
        pyre::Pattern::compile(R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))", pyre::IGNORECASE),
        pyre::Pattern::compile(R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))", pyre::IGNORECASE),
        pyre::Pattern::compile(R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))", pyre::IGNORECASE),
        pyre::Pattern::compile(
            R"(https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+))",
            pyre::IGNORECASE),
    };
    return patterns;
}

const pyre::PatternPtr& filename_pattern() {
    static const auto pattern = pyre::Pattern::compile(CONTENT_DISPOSITION_FILENAME_PATTERN, pyre::IGNORECASE);
    return pattern;
}

}  // namespace

DownloaderRouter::DownloaderRouter(bool allow_private_addresses)
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("DownloaderRouter")),
      allow_private_addresses_(allow_private_addresses) {}

bool DownloaderRouter::_is_youtube_url(const std::string& source) const { return matches_youtube_pattern(source); }

bool DownloaderRouter::_is_google_drive_url(const std::string& source) const {
    for (const auto& pattern : google_drive_patterns()) {
        if (pattern->match(source)) return true;
    }
    return false;
}

// Each call builds a new session, so the CA file and timeouts apply per request. Redirects are
// followed, so the headers belong to the final target.
http::Response DownloaderRouter::_head(const std::string& source, const std::string& ca_file) const {
    http::SessionOptions options;
    options.connect_timeout = HEAD_REQUEST_TIMEOUT;
    options.timeout = HEAD_REQUEST_TIMEOUT;
    options.ca_file = ca_file;
    http::Session session(options);
    http::Request request;
    request.method = "HEAD";
    request.url = source;
    request.follow_redirects = true;
    request.public_addresses_only = !allow_private_addresses_;
    return session.send(request);
}

bool DownloaderRouter::_is_direct_file_url(const std::string& source,
                                           const std::optional<std::string>& ca_certs_path) const {
    // Any failure in the probe answers false, which makes route fall back to a web page.
    // Interrupted is rethrown first, so a cancellation is not swallowed.
    try {
        std::string ca_file;
        // An empty path counts as no path, and the session's default trust store is used.
        if (ca_certs_path && !ca_certs_path->empty()) {
            logger->info("Using CA certificates file: " + *ca_certs_path);
            ca_file = *ca_certs_path;
        }
        http::Response response;
        // A TLS failure gets exactly one retry without the custom CA. A second failure of any kind
        // reaches the outer catch and answers false.
        try {
            response = _head(source, ca_file);
        } catch (const http::TLSError&) {
            logger->warning("SSL verification failed for " + source +
                            "; retrying HEAD without custom CA bundle (default trust store)");
            response = _head(source, "");
        }
        // Only a successful answer describes the file: an error page says nothing about it.
        if (!response.ok()) return false;
        std::string disposition = response.header("content-disposition");
        std::string content_type = qavo::support::text::lower(qavo::support::text::strip(response.header("content-type")));
        // The disposition type is the token before the first ";".
        std::string disposition_type = qavo::support::text::lower(qavo::support::text::strip(disposition.substr(0, disposition.find(';'))));
        if (disposition_type == "attachment" && filename_pattern()->search(disposition)) return true;
        // This is a prefix test. "application/pdf" answers true, while "text/html; charset=utf-8"
        // or a missing header answers false.
        return !content_type.empty() && content_type.rfind("text/html", 0) != 0;
    } catch (const qavo::support::Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        logger->warning("Failed to inspect URL " + source + ": " + e.what());
        return false;
    }
}

// The order matters. The keyword bypass wins over everything, an existing file wins over URL
// checks, and the network probe runs only after the YouTube and Drive patterns fail.
Value DownloaderRouter::route(const Value& source_value, const Kwargs& kwargs) {
    if (!source_value.is_string()) throw qavo::support::TypeError("source must be a string");
    const std::string& source = source_value.get_ref<const std::string&>();
    logger->debug("Routing source: " + source);
    const std::optional<std::string> input_type = kwargs.get_str("input_type");
    const std::optional<std::string> ca_certs_path = kwargs.get_str("ca_certs_path");

    std::string type;
    auto bypass = input_type ? input_type_bypass().find(*input_type) : input_type_bypass().end();
    if (bypass != input_type_bypass().end()) {
        type = bypass->second;
    } else if (qavo::support::fs::is_regular_file(source)) {
        type = dt::LOCAL_FILE;
    } else if (qavo::support::url::is_http_url(source)) {
        if (_is_youtube_url(source)) {
            type = dt::YOUTUBE_URL;
        } else if (_is_google_drive_url(source)) {
            type = dt::GOOGLE_DRIVE_URL;
        } else if (_is_direct_file_url(source, ca_certs_path)) {
            type = dt::DIRECT_FILE_URL;
        } else {
            type = dt::WEB_PAGE_URL;
        }
    } else {
        // Neither an existing file nor an http URL, for example a missing local path.
        type = dt::UNCATEGORIZED;
    }
    logger->debug("Successfully routed source: " + source + " to downloader type: " + type);
    Value answer = Value::object();
    answer[model::DOWNLOADER_TYPE_KEY] = type;
    return answer;
}

}  // namespace qavo_vodoziv::orx_router
