// Tells a host whether an element list (or a JSON elements file) goes to the regulation chunker.
#pragma once

#include <functional>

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
    /// `route` of a list of element maps that `next` hands over one at a time (it sets its
    /// argument and answers true, or answers false at the end), so that the list is never held
    /// whole; an exception from `next` is a list that could not be read.
    Value route_each(const std::function<bool(Value&)>& next);
    std::string class_name() const override { return "IDRegulationChunkerRouter"; }

    qavo::platform::qavo_core::LoggerPtr logger;
};

}  // namespace qavo_vodoziv::orx_router::id_regulation
