// Routes a regulation PDF to the local or the cloud regulation loader, by the route assessor's
// trial parse; every other source is routed the generic way.
#pragma once

#include <string>

#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_route_assessor.hpp"
#include "qavo_vodoziv/orx_router/loader_router.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

inline const std::string ROUTE_DECISION_KEY = "route_decision";

class IDRegulationLoaderRouter : public LoaderRouter {
public:
    /// A given assessor takes precedence over `config`.
    explicit IDRegulationLoaderRouter(IDRegulationRouteAssessorPtr assessor = nullptr,
                                      std::optional<RouteAssessorConfig> config = std::nullopt);
    /// For a PDF: {"loader_type": the chosen loader, "route_decision": the decision's map};
    /// a failed assessment answers the cloud loader with the reason "assessor_error". Any
    /// other source: the generic answer unchanged.
    Value route(const Value& source, const Kwargs& kwargs) override;
    using BaseORXRouter::route;
    std::string class_name() const override { return "IDRegulationLoaderRouter"; }

    IDRegulationRouteAssessorPtr _assessor;
};

}  // namespace qavo_vodoziv::orx_router::id_regulation
