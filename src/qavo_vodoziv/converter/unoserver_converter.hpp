// The unoserver converter: a unoserver service (LibreOffice) exports a file to another format,
// written under a temporary name in the output folder and moved into place in one step.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/converter/base_converter.hpp"
#include "qavo_vodoziv/converter/unoserver_client.hpp"

namespace qavo_vodoziv::converter {

/// How source files reach the service: AUTO (paths for the loopback host, bytes otherwise),
/// REMOTE (bytes over XML-RPC), LOCAL (paths on a shared file system). Results come back as
/// bytes in every mode.
enum class UnoserverHostLocation { AUTO, REMOTE, LOCAL };

/// "auto", "remote" or "local".
std::string host_location_value(UnoserverHostLocation location);
/// The member whose value is `value` (exact); ValueError "'x' is not a valid
/// UnoserverHostLocation" else.
UnoserverHostLocation host_location_from(const std::string& value);

/// First part of a temporary output's name.
inline constexpr std::string_view TEMPORARY_OUTPUT_PREFIX = ".tmp";
/// Seconds a conversion may take, where the caller gives no time-out.
inline constexpr double kDefaultConversionTimeout = 300.0;

class UnoserverConverter : public BaseConverter {
public:
    /// `convert_to`: the extension exported to ("docx"), used as given. `timeout` (seconds,
    /// > 0, else ValueError) bounds each conversion: past it the conversion fails with
    /// ConversionError (the service may still finish its own work). `input_filter` names
    /// LibreOffice's import filter for every source (null: LibreOffice chooses from the bytes).
    /// `class_name` names the concrete class (its logger).
    UnoserverConverter(std::string host, int port, std::string convert_to,
                       UnoserverHostLocation host_location = UnoserverHostLocation::REMOTE,
                       double timeout = kDefaultConversionTimeout, std::optional<std::string> input_filter = std::nullopt,
                       std::string class_name = "UnoserverConverter");

    /// Converts `source` into the folder `output` (created with its parents) as
    /// "<stem>.<convert_to>" and answers that path. ConversionError when the source is no
    /// regular file, when the result would replace the source itself, when the service fails
    /// or times out, and when it leaves no or an empty file; a failure never leaves the
    /// temporary file behind nor touches an existing file of the final name. Keyword
    /// arguments are ignored.
    std::string convert(const std::string& source, const std::string& output, const Kwargs& kwargs) override;
    std::string convert(const std::string& source, const std::string& output) { return convert(source, output, Kwargs{}); }

    /// Deletes a temporary output left by a failed conversion; never raises for a file-system
    /// error (it logs a warning instead).
    virtual void _cleanup_temporary_output(const std::string& temporary_output_path) const;

    std::string class_name() const override { return class_name_; }

    std::string host;
    int port;
    std::string convert_to;
    UnoserverHostLocation host_location;
    double timeout;
    std::optional<std::string> input_filter;
    /// Built once from the constructor's arguments; later changes of the fields above (but
    /// `convert_to` and `input_filter`) do not reach it.
    std::shared_ptr<const UnoClient> _uno_client;
    qavo::platform::qavo_core::LoggerPtr logger;

private:
    std::string class_name_;
};

/// The stem of a source path: its last component without the last extension ("a.b.doc" gives
/// "a.b"; a name without a dot, or whose only dot leads, is its own stem).
std::string path_stem(const std::string& path);

}  // namespace qavo_vodoziv::converter
