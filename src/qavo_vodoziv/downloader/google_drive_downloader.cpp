// The Google Drive downloader.
#include "qavo_vodoziv/downloader/google_drive_downloader.hpp"

#include <filesystem>

#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/regex/pyre.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::downloader {

namespace pyre = qavo::support::pyre;
using qavo::support::ValueError;

namespace {
// Counts how many of the four credential fields are set, from 0 to 4; the callers accept only 0 or
// 4.
int count_present(const GoogleDriveDownloader::Credentials& c) {
    return static_cast<int>(c.api_base_url.has_value()) + static_cast<int>(c.api_key.has_value()) +
           static_cast<int>(c.identifier.has_value()) + static_cast<int>(c.secret.has_value());
}
// Absent and null both give nullopt. A non-string throws TypeError, so api_key=5 is refused rather
// than converted.
std::optional<std::string> keyword_text(const Kwargs& kwargs, const char* name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw qavo::support::TypeError(std::string(name) + " must be a str or None");
    return v->get<std::string>();
}
// Used only in messages: an unset value prints as "None".
std::string none_or(const std::optional<std::string>& s) { return s ? *s : "None"; }
}  // namespace

GoogleDriveDownloader::GoogleDriveDownloader(ConnectorsClientFactory client_factory,
                                             std::optional<std::string> api_base_url,
                                             std::optional<std::string> api_key,
                                             std::optional<std::string> identifier, std::optional<std::string> secret)
    : client_factory_(std::move(client_factory)),
      defaults_{std::move(api_base_url), std::move(api_key), std::move(identifier), std::move(secret)} {
    // Defaults are all-or-nothing, and this check runs before the factory check.
    int n = count_present(defaults_);
    if (n != 0 && n != 4)
        throw ValueError("api_base_url, api_key, identifier, and secret must all be provided or all be omitted at init.");
    if (!client_factory_) throw ValueError("GoogleDriveDownloader needs a connectors client factory");
    logger_ = qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.downloader.google_drive_downloader");
}

// Runtime credentials are all-or-nothing too. A full set replaces the defaults as a whole; an
// empty set uses the defaults, which may themselves be empty. Fields are never mixed between the
// two sets.
GoogleDriveDownloader::Credentials GoogleDriveDownloader::_resolve_credentials(const Credentials& runtime) const {
    int n = count_present(runtime);
    if (n != 0 && n != 4)
        throw ValueError("api_base_url, api_key, identifier, and secret must all be provided or all be omitted.");
    return n == 4 ? runtime : defaults_;
}

std::pair<std::string, std::shared_ptr<DriveConnector>> GoogleDriveDownloader::_authenticate(const Credentials& c) const {
    // A new client is made per call from the key and base URL. The token it returns is passed to
    // every later connector call.
    std::shared_ptr<ConnectorsClient> client = client_factory_(c.api_key, c.api_base_url);
    std::string token = client->authenticate(c.identifier, c.secret);
    // The integration is checked before connecting, and a failure names the identifier.
    if (!client->user_has_integration("google_drive", token))
        throw ValueError("DU Zodiduziru user " + none_or(c.identifier) + " does not have Google Drive integration.");
    std::shared_ptr<DriveConnector> connector = client->connect("google_drive");
    return {token, connector};
}

std::optional<std::string> GoogleDriveDownloader::_extract_file_id_from_source(const std::string& source) const {
    static const std::vector<pyre::PatternPtr> patterns = {
        pyre::compile(R"(https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+))"),
        pyre::compile(R"(https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+))"),
        pyre::compile(R"(https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+))"),
        pyre::compile(R"(https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+))"),
        pyre::compile(R"(^([a-zA-Z0-9_-]{20,})$)"),
    };
    for (const auto& p : patterns) {
        if (auto m = p->search(source)) {
            std::string id = m->group(1);
            logger_->debug("Extracted file ID: " + id + " from source: " + source);
            return id;
        }
    }
    logger_->debug("Could not extract Google Drive file ID from source: " + source);
    return std::nullopt;
}

const ConnectorFile& GoogleDriveDownloader::_extract_connector_file(const ConnectorItem& item,
                                                                    const std::string& file_id) const {
    // The result is a reference into the item, valid while the item lives.
    if (item.file) return *item.file;
    Value error = Value::object();
    // The error object is used only when data is an object whose "error" is itself an object.
    if (item.data.is_object()) {
        auto it = item.data.find("error");
        if (it != item.data.end() && it->is_object()) error = *it;
    }
    // Python-style falsy values (null, "", false, 0 and empty containers) give no text.
    auto part = [](const Value& v) -> std::string {
        if (v.is_null() || (v.is_string() && v.get<std::string>().empty()) || (v.is_boolean() && !v.get<bool>()) ||
            (v.is_number() && v.get<double>() == 0) || ((v.is_object() || v.is_array()) && v.empty()))
            return {};
        return qavo::support::pyfmt::str(v);
    };
    std::string cause;
    // type and message are joined with ": ", so type "NotFound" and message "missing" give
    // "NotFound: missing".
    for (const char* key : {"type", "message"}) {
        auto it = error.find(key);
        if (it == error.end()) continue;
        std::string p = part(*it);
        if (p.empty()) continue;
        cause += (cause.empty() ? "" : ": ") + p;
    }
    logger_->warning("Failed to extract connector file from item: " + item.text);
    // When neither part has text, the cause shows the raw data repr, or None when there was no
    // data.
    if (cause.empty()) cause = "the connector returned " + (item.has_data ? item.data_repr : std::string("None"));
    throw exception::GoogleDriveDownloadError(file_id, cause);
}

// Best effort: a removal failure is logged, not thrown, so the caller's original exception stays
// the one rethrown.
void GoogleDriveDownloader::_cleanup_files_on_error(const std::vector<std::string>& saved_paths) const {
    for (const std::string& path : saved_paths) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        std::filesystem::remove(path, ec);
        if (ec) logger_->warning("Failed to clean up file " + path + ": " + ec.message());
        else logger_->debug("Cleaned up file: " + path);
    }
}

std::vector<std::string> GoogleDriveDownloader::download(const std::string& source, const std::string& output,
                                                         const Kwargs& kwargs) {
    // Keyword credentials, each read strictly as text or None, go through the all-or-nothing rule.
    Credentials c = _resolve_credentials({keyword_text(kwargs, "api_base_url"), keyword_text(kwargs, "api_key"),
                                          keyword_text(kwargs, "identifier"), keyword_text(kwargs, "secret")});
    std::optional<std::string> export_format = keyword_text(kwargs, "export_format");
    // Authentication runs before the source is parsed, so a source with no file ID is reported
    // only after a successful login.
    auto [token, connector] = _authenticate(c);
    std::optional<std::string> file_id = _extract_file_id_from_source(source);
    if (!file_id) throw ValueError("Could not extract Google Drive file ID from source: " + source);
    logger_->info("Downloading file from Google Drive with ID: " + *file_id +
                  " with export format: " + none_or(export_format));
    make_output_folder(output);
    logger_->debug("Calling DU Zodiduziru to download file from Google Drive with ID: " + *file_id);
    Value parameters = Value::object();
    parameters["id"] = *file_id;
    // An empty export_format counts as unset and is not sent.
    if (export_format && !export_format->empty()) parameters["export_format"] = *export_format;
    std::vector<ConnectorItem> items = connector->download_file(parameters, token);
    logger_->debug("Received " + std::to_string(items.size()) + " item(s) from Google Drive");
    if (items.empty()) throw ValueError("No files returned from Google Drive for file ID: " + *file_id);

    std::vector<std::string> answer;
    // Each path is recorded before its write, so a file whose write failed partway is also in the
    // cleanup list.
    std::vector<std::string> written;
    try {
        for (const ConnectorItem& item : items) {
            const ConnectorFile& file = _extract_connector_file(item, *file_id);
            // Uses the connector's filename, or the file ID when there is none. base_name keeps
            // only the last component, and the random 8-hex prefix keeps items with the same name
            // apart, for example "<8hex>_report.pdf".
            std::string base = (file.filename && !file.filename->empty()) ? *file.filename : *file_id;
            base = qavo::support::fs::base_name(base);
            std::string path =
                qavo::support::fs::join(output, qavo::support::ids::random_hex(8) + "_" + base);
            // Written under a temporary name and renamed: a failed write leaves nothing.
            written.push_back(path);
            qavo::support::fs::atomic_write(path, file.file);
            logger_->info("Successfully downloaded file: " + path);
            answer.push_back(path);
        }
    } catch (...) {
        // Removes every file written so far, the failed one included, then rethrows.
        _cleanup_files_on_error(written);
        throw;
    }
    return answer;
}

}  // namespace qavo_vodoziv::downloader
