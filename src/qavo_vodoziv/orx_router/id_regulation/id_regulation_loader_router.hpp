// Routes a regulation PDF to the local or the cloud regulation loader, by the route assessor's
// trial parse; every other source is routed the generic way.
#pragma once

#include <string>

#include "support/core/errors.hpp"

#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_route_assessor.hpp"
#include "qavo_vodoziv/orx_router/loader_router.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

inline const std::string ROUTE_DECISION_KEY = "route_decision";

/// An assessment that a host's own assessor failed, with the host's traceback.
class HostAssessorError : public qavo::support::RuntimeError {
public:
    HostAssessorError(std::string message, std::string traceback)
        : qavo::support::RuntimeError(std::move(message)), traceback_(std::move(traceback)) {}
    const std::string& traceback() const { return traceback_; }

private:
    std::string traceback_;
};

/// What a router's warning records of a failure: a host's traceback, else the error's type and
/// text.
std::string failure_traceback(const std::exception& e);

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
