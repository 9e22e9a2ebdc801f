// Exceptions of the loader stage.
#pragma once

#include <string>

#include "support/errors.hpp"

namespace qavo_vodoziv::loader::exception {

/// "File extension 'docx' is not supported for 'PDF Miner Loader'"
class UnsupportedFileExtensionError : public qavo::support::Error {
public:
    UnsupportedFileExtensionError(const std::string& ext, const std::string& loader_name);
    const char* python_type() const noexcept override {
        return "qavo_vodoziv.loader.exception.unsupported_file_extension_error:UnsupportedFileExtensionError";
    }
};

/// "Video to audio conversion failed for '<path>': <cause>"
class VideoConversionError : public qavo::support::Error {
public:
    VideoConversionError(const std::string& video_path, const std::string& cause);
    const char* python_type() const noexcept override {
        return "qavo_vodoziv.loader.exception.video_conversion_error:VideoConversionError";
    }
};

}  // namespace qavo_vodoziv::loader::exception
