// Tells a host whether an element list (or a JSON elements file) goes to the regulation chunker.
#pragma once

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/orx_router/base_orx_router.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

class IDRegulationChunkerRouter : public BaseORXRouter {
public:
    IDRegulationChunkerRouter();
    /// {"chunker_type": "id_regulation_chunker"} for elements the regulation parser tagged
    /// (the first carries a regulation id, or any carries a regulation structure tag), else
    /// "uncategorized". Unreadable or invalid input answers "uncategorized" with a warning.
    Value route(const Value& source, const Kwargs& kwargs) override;
    using BaseORXRouter::route;
    std::string class_name() const override { return "IDRegulationChunkerRouter"; }

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::orx_router::id_regulation
