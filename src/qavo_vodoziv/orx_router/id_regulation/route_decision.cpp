// The routing verdict for one regulation PDF (see route_decision.hpp).
#include "qavo_vodoziv/orx_router/id_regulation/route_decision.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

// Reasons are written in vector order, each as the string enum_value gives it.
Value RouteDecision::to_dict() const {
    Value reasons_out = Value::array();
    for (RouteReason r : reasons) reasons_out.push_back(std::string(utils::id_regulation::enum_value(r)));
    Value out = Value::object();
    out["route"] = route;
    out["reasons"] = std::move(reasons_out);
    // A null metrics value is written as an empty object; any other value is copied as it stands,
    // map or not.
    out["metrics"] = metrics.is_null() ? Value::object() : metrics;
    return out;
}

}  // namespace qavo_vodoziv::orx_router::id_regulation
