// One validator's verdict on a file.
#pragma once

#include <string>

#include "support/core/value.hpp"

namespace qavo_vodoziv::validator::model {

struct ValidatorResult {
    bool is_valid = false;
    /// Class name of the validator that produced the verdict.
    std::string source_validator;
    /// Empty on a pass; on a failure a template whose placeholder names a `params` key.
    std::string message;
    /// The measured value and the limit (an empty map when the validator was skipped).
    qavo::support::Value params = qavo::support::Value::object();

    /// The four fields as a map, in field order.
    qavo::support::Value model_dump() const {
        qavo::support::Value v = qavo::support::Value::object();
        v["is_valid"] = is_valid;
        v["source_validator"] = source_validator;
        v["message"] = message;
        v["params"] = params;
        return v;
    }
};

}  // namespace qavo_vodoziv::validator::model
