// The Google Drive downloader's error: the connector answered a failure instead of a file.
#pragma once

#include <string>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::downloader::exception {

class GoogleDriveDownloadError : public qavo::support::Error {
public:
    GoogleDriveDownloadError(const std::string& file_id, const std::string& cause)
        : Error("Google Drive download failed for file ID " + qavo::support::pyfmt::repr_str(file_id) + ": " + cause) {}
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::GoogleDriveDownloadError; }
};

}  // namespace qavo_vodoziv::downloader::exception
