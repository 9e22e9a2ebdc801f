// Exceptions of the loader stage.
#pragma once

#include <string>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::exception {

/// "File extension 'docx' is not supported for 'PDF Miner Loader'"
class UnsupportedFileExtensionError : public qavo::support::Error {
public:
    UnsupportedFileExtensionError(const std::string& ext, const std::string& loader_name);
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::UnsupportedFileExtensionError; }
};

/// "Video to audio conversion failed for '<path>': <cause>"
class VideoConversionError : public qavo::support::Error {
public:
    VideoConversionError(const std::string& video_path, const std::string& cause);
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::VideoConversionError; }
};

}  // namespace qavo_vodoziv::loader::exception
