// One Google Drive file downloaded through the connectors service. The connectors client is
// handed in by the host (its protocol is the SDK's, not ours).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "qavo_vodoziv/downloader/exception/google_drive_download_error.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::downloader {

using qavo::support::Value;

/// The connector's file record: its own name (may be absent or empty) and its content.
struct ConnectorFile {
    std::optional<std::string> filename;
    std::string file;
};

/// One item of the connector's answer: a file, or the "data" value of a failed call.
struct ConnectorItem {
    std::optional<ConnectorFile> file;
    bool has_data = false;   // the item holds "data" at all
    Value data;              // the data as JSON when it is not a file (an error envelope, ...)
    std::string data_repr;   // how the host shows the data ("None" when absent)
    std::string text;        // how the host shows the whole item
};

/// The Google Drive connector: action("download_file").params(p).token(t).run().get_all_items().
class DriveConnector {
public:
    virtual ~DriveConnector() = default;
    virtual std::vector<ConnectorItem> download_file(const Value& parameters, const std::string& token) = 0;
};

/// The connectors client of one call.
class ConnectorsClient {
public:
    virtual ~ConnectorsClient() = default;
    /// `authenticate(identifier, secret).token`.
    virtual std::string authenticate(const std::optional<std::string>& identifier,
                                     const std::optional<std::string>& secret) = 0;
    virtual bool user_has_integration(const std::string& name, const std::string& token) = 0;
    virtual std::shared_ptr<DriveConnector> connect(const std::string& name) = 0;
};

/// `QZConnectors(api_key=..., api_base_url=...)`.
using ConnectorsClientFactory = std::function<std::shared_ptr<ConnectorsClient>(
    const std::optional<std::string>& api_key, const std::optional<std::string>& api_base_url)>;

class GoogleDriveDownloader : public BaseDownloader {
public:
    GoogleDriveDownloader(ConnectorsClientFactory client_factory, std::optional<std::string> api_base_url = std::nullopt,
                          std::optional<std::string> api_key = std::nullopt,
                          std::optional<std::string> identifier = std::nullopt,
                          std::optional<std::string> secret = std::nullopt);

    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "GoogleDriveDownloader"; }

    struct Credentials {
        std::optional<std::string> api_base_url, api_key, identifier, secret;
    };
    Credentials _resolve_credentials(const Credentials& runtime) const;
    std::pair<std::string, std::shared_ptr<DriveConnector>> _authenticate(const Credentials& c) const;
    std::optional<std::string> _extract_file_id_from_source(const std::string& source) const;
    const ConnectorFile& _extract_connector_file(const ConnectorItem& item, const std::string& file_id) const;
    void _cleanup_files_on_error(const std::vector<std::string>& saved_paths) const;

    const Credentials& defaults() const { return defaults_; }
    const qavo::platform::qavo_core::LoggerPtr& logger() const { return logger_; }

private:
    ConnectorsClientFactory client_factory_;
    Credentials defaults_;
    qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::downloader
