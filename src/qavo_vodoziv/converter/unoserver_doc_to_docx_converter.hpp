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
                                std::string class_name = "UnoserverDocToDocxConverter")
        : UnoserverConverter(std::move(host), port, std::string(CONVERT_TO), host_location, timeout,
                             std::move(input_filter), std::move(class_name)) {}
};

}  // namespace qavo_vodoziv::converter
