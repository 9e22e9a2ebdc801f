// The converter router: legacy Office files that must be converted before loading.
#pragma once

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/orx_router/base_orx_router.hpp"

namespace qavo_vodoziv::orx_router {

class ConverterRouter : public BaseORXRouter {
public:
    ConverterRouter();

    /// {"converter_type": "doc" | "xls" | "xlsb" | "uncategorized"}, by the lower-cased extension
    /// of `source` alone; the file is neither opened nor looked up.
    Value route(const Value& source, const Kwargs& kwargs) override;
    using BaseORXRouter::route;

    /// The lower-cased extension with its dot (".doc"), or "" when the file name has none.
    static std::string _get_extension(const std::string& source);

    std::string class_name() const override { return "ConverterRouter"; }

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::orx_router
