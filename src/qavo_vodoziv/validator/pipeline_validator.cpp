// Runs validators in order, stopping after a failure set to stop (see pipeline_validator.hpp).
#include "qavo_vodoziv/validator/pipeline_validator.hpp"

namespace qavo_vodoziv::validator {

PipelineValidator& PipelineValidator::add_validator(std::shared_ptr<const BaseValidator> validator) {
    validators.push_back(std::move(validator));
    return *this;
}

std::vector<ValidatorResult> PipelineValidator::validate(const ValidatorInput& input) const {
    std::vector<ValidatorResult> results;
    for (const auto& v : validators) {
        results.push_back(v->validate(input));
        if (!results.back().is_valid && v->stop_on_failure) break;
    }
    return results;
}

}  // namespace qavo_vodoziv::validator
