// Exceptions of the loader stage.
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"

#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::exception {

// Both strings are written with repr_str, as Python's repr of a string shows them.
UnsupportedFileExtensionError::UnsupportedFileExtensionError(const std::string& ext, const std::string& loader_name)
    : Error("File extension " + qavo::support::pyfmt::repr_str(ext) + " is not supported for " +
            qavo::support::pyfmt::repr_str(loader_name)) {}

// The path goes between plain single quotes as given; only the extension error uses repr quoting.
VideoConversionError::VideoConversionError(const std::string& video_path, const std::string& cause)
    : Error("Video to audio conversion failed for '" + video_path + "': " + cause) {}

}  // namespace qavo_vodoziv::loader::exception
