// The unoserver converter fixed to DOCX output (legacy word-processing files into DOCX).
#pragma once

#include "qavo_vodoziv/converter/unoserver_converter.hpp"

namespace qavo_vodoziv::converter {

inline constexpr std::string_view CONVERT_TO = "docx";

class UnoserverDocToDocxConverter : public UnoserverConverter {
public:
    UnoserverDocToDocxConverter(std::string host, int port,
                                UnoserverHostLocation host_location = UnoserverHostLocation::REMOTE,
                                double timeout = kDefaultConversionTimeout,
                                std::optional<std::string> input_filter = std::nullopt,
                                std::string class_name = "UnoserverDocToDocxConverter");
};

// Defined here with its parameters named apart from the members of the base: a program compiled
// with -Wshadow sees no warning.
inline UnoserverDocToDocxConverter::UnoserverDocToDocxConverter(std::string service_host, int service_port,
                                                                UnoserverHostLocation location, double seconds,
                                                                std::optional<std::string> filter, std::string name)
    : UnoserverConverter(std::move(service_host), service_port, std::string(CONVERT_TO), location, seconds,
                         std::move(filter), std::move(name)) {}

}  // namespace qavo_vodoziv::converter
