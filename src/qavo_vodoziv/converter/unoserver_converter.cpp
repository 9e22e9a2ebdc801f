// The unoserver converter: a file exported by LibreOffice and moved into the output folder in
// one step (see unoserver_converter.hpp).
#include "qavo_vodoziv/converter/unoserver_converter.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "qavo_vodoziv/converter/exceptions.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::converter {

namespace stdfs = std::filesystem;
namespace fs = qavo::support::fs;
using qavo::platform::qavo_core::LoggerManager;

// Maps each enumerator to the text handed to UnoClient as its host-location setting; the return
// after the switch covers a value outside the three enumerators (for example one made by a cast),
// which falls back to "remote".
std::string host_location_value(UnoserverHostLocation location) {
    switch (location) {
        case UnoserverHostLocation::AUTO: return "auto";
        case UnoserverHostLocation::REMOTE: return "remote";
        case UnoserverHostLocation::LOCAL: return "local";
    }
    return "remote";
}

// The match is exact and case-sensitive: "Auto" or " auto" raises ValueError, with the value
// quoted by repr_str in the message.
UnoserverHostLocation host_location_from(const std::string& value) {
    if (value == "auto") return UnoserverHostLocation::AUTO;
    if (value == "remote") return UnoserverHostLocation::REMOTE;
    if (value == "local") return UnoserverHostLocation::LOCAL;
    throw qavo::support::ValueError(qavo::support::pyfmt::repr_str(value) + " is not a valid UnoserverHostLocation");
}

// Example: "/in/report.final.doc" has base name "report.final.doc" and gives "report.final".
// ".bashrc" (dot at 0) and "notes." (dot at the end) are returned whole.
std::string path_stem(const std::string& path) {
    const std::string name = fs::base_name(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

namespace {
// The negated comparison also rejects NaN, since every comparison with NaN is false, and isfinite
// rejects +infinity. So 0, -5, NaN and inf all raise.
double checked_timeout(double timeout) {
    if (!(timeout > 0) || !std::isfinite(timeout))
        throw qavo::support::ValueError("timeout must be greater than 0");
    return timeout;
}
}  // namespace

// Members are initialised in declaration order, so host, port, host_location and timeout are
// already set when _uno_client is built from them; the port is passed as its decimal text.
UnoserverConverter::UnoserverConverter(std::string host_, int port_, std::string convert_to_,
                                       UnoserverHostLocation host_location_, double timeout_,
                                       std::optional<std::string> input_filter_, std::string class_name)
    : host(std::move(host_)),
      port(port_),
      convert_to(std::move(convert_to_)),
      host_location(host_location_),
      timeout(checked_timeout(timeout_)),
      input_filter(std::move(input_filter_)),
      _uno_client(std::make_shared<const UnoClient>(host, std::to_string(port), host_location_value(host_location),
                                                    timeout)),
      logger(LoggerManager().get_logger(class_name)),
      class_name_(std::move(class_name)) {}

std::string UnoserverConverter::convert(const std::string& source, const std::string& output, const Kwargs&) {
    // A path with an embedded NUL is rejected before any file-system call, because C-level APIs
    // would read it cut short at the NUL.
    if (source.find('\0') != std::string::npos || !fs::is_regular_file(source))
        throw ConversionError("Source file does not exist or is not readable: " + source);

    fs::check_path(output);
    std::error_code ec;
    // create_directories reports no error for a folder that already exists; a non-directory
    // already at `output` is caught on the next line and raised as EEXIST.
    stdfs::create_directories(output, ec);
    if (ec) fs::raise_os_error(ec.value(), output);
    if (!stdfs::is_directory(output)) fs::raise_os_error(EEXIST, output);

    const std::string stem = path_stem(source);
    // Hyphens are removed from the UUID, so the temporary name reads
    // ".tmp.<stem>.<hex>.<convert_to>". It lies in the output folder itself, so the later rename
    // stays within one file system.
    std::string uuid = qavo::support::ids::uuid4();
    std::erase(uuid, '-');
    const std::string final_path = fs::join(output, stem + "." + convert_to);
    const std::string temporary_path = fs::join(
        output, std::string(TEMPORARY_OUTPUT_PREFIX) + "." + stem + "." + uuid + "." + convert_to);

    // The rename below would put the converted file in place of its own source.
    if (stdfs::equivalent(final_path, source, ec))
        throw ConversionError("Refusing to convert " + source + ": the converted file " + final_path +
                              " would replace the source");

    logger->infof("Converting %s to %s via unoserver", {source, final_path});
    try {
        // The service writes only to the temporary path; `final_path` is touched only by the
        // rename below, so any failure before that leaves an existing file of the final name as it
        // was.
        _uno_client->convert(source, temporary_path, convert_to, input_filter);
        std::error_code size_error;
        // Passing `size_error` makes both queries report problems through the code instead of
        // throwing; a missing or zero-byte result becomes a ConversionError.
        const bool present = stdfs::is_regular_file(temporary_path, size_error);
        const auto size = present ? stdfs::file_size(temporary_path, size_error) : 0;
        if (!present || size == 0)
            throw ConversionError("Conversion produced no output for " + source + ": " + temporary_path);
        if (std::rename(temporary_path.c_str(), final_path.c_str()) != 0) fs::raise_os_error(errno, temporary_path);
    } catch (const ConversionError&) {
        // A ConversionError (from the client or from the empty-output check) passes through
        // unchanged once the temporary file is removed.
        _cleanup_temporary_output(temporary_path);
        throw;
    } catch (const qavo::support::Interrupted&) {
        throw;  // the host asked to stop
    } catch (const std::exception& e) {
        _cleanup_temporary_output(temporary_path);
        // Any other standard exception is wrapped in a ConversionError that keeps the original as
        // its cause.
        throw ConversionError("Failed to convert " + source + ": " + e.what(), std::current_exception());
    }
    return final_path;
}

void UnoserverConverter::_cleanup_temporary_output(const std::string& temporary_output_path) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link at the path still counts as present
    // and is removed. If the status cannot be read, the function returns quietly.
    if (!stdfs::exists(stdfs::symlink_status(temporary_output_path, ec))) return;
    // remove answers false when nothing was deleted, so the debug message is logged only for an
    // actual deletion without error.
    if (stdfs::remove(temporary_output_path, ec) && !ec) {
        logger->debugf("Deleted temporary conversion output: %s", {temporary_output_path});
        return;
    }
    // The reason is rendered as "[Errno <number>] <message>".
    logger->warningf("Failed to delete temporary conversion output %s: %s",
                     {temporary_output_path, "[Errno " + std::to_string(ec.value()) + "] " + ec.message()});
}

}  // namespace qavo_vodoziv::converter
