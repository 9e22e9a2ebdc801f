// Routes a regulation PDF to the local or the cloud loader by a trial parse
// (see id_regulation_loader_router.hpp).
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"

#include "qavo_vodoziv/model/types.hpp"
#include "support/system/interrupt.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

// HostAssessorError is tested first, so a host's own traceback wins over the generic "kind:
// message" form. Any other exception gives its what() text.
std::string failure_traceback(const std::exception& e) {
    if (const auto* host = dynamic_cast<const HostAssessorError*>(&e)) return host->traceback();
    if (const auto* error = dynamic_cast<const qavo::support::Error*>(&e))
        return std::string(error->kind_name()) + ": " + error->message();
    return e.what();
}

// The config is used only to build a default assessor. When an assessor is given, the config is
// ignored.
IDRegulationLoaderRouter::IDRegulationLoaderRouter(IDRegulationRouteAssessorPtr assessor,
                                                   std::optional<RouteAssessorConfig> config)
    : LoaderRouter("IDRegulationLoaderRouter"),
      _assessor(assessor ? std::move(assessor)
                         : std::make_shared<IDRegulationRouteAssessor>(nullptr, config.value_or(RouteAssessorConfig{}))) {}

// Generic routing runs first. Any answer other than the PDF loader is returned untouched, and only
// PDFs reach the trial parse.
Value IDRegulationLoaderRouter::route(const Value& source, const Kwargs& kwargs) {
    Value result = LoaderRouter::route(source, kwargs);
    if (result.value(model::LOADER_TYPE_KEY, Value()) != model::LoaderType::PDF_LOADER) return result;
    RouteDecision decision;
    try {
        decision = _assessor->assess(source.get<std::string>()).decision;
    } catch (const qavo::support::Interrupted&) {
        throw;  // a request to stop is no failed assessment
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger->log(qavo::platform::qavo_core::LogLevel::Warning,
                    qavo::support::pyfmt::format("Assessment failed; falling back to Azure: %s", {std::string(e.what())}),
                    failure_traceback(e));
        // The fallback sends the source to the cloud loader with the reason ASSESSOR_ERROR and
        // empty metrics.
        decision = {model::LoaderType::ID_REGULATION_CLOUD_PDF_LOADER, {RouteReason::ASSESSOR_ERROR}, Value::object()};
    }
    // The answer replaces the generic result entirely and holds only the loader type and the
    // decision's map.
    Value out = Value::object();
    out[model::LOADER_TYPE_KEY] = decision.route;
    out[ROUTE_DECISION_KEY] = decision.to_dict();
    return out;
}

}  // namespace qavo_vodoziv::orx_router::id_regulation
