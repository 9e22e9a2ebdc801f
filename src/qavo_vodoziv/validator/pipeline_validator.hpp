// Runs validators in the order they were added and stops after a failure that is set to stop.
#pragma once

#include <memory>
#include <vector>

#include "qavo_vodoziv/validator/base_validator.hpp"

namespace qavo_vodoziv::validator {

class PipelineValidator {
public:
    /// Appends a validator (no type or duplicate check) and answers the pipeline.
    PipelineValidator& add_validator(std::shared_ptr<const BaseValidator> validator);

    /// The results of the validators that ran, in order; catches nothing.
    std::vector<ValidatorResult> validate(const ValidatorInput& file_validation_input) const;

    std::vector<std::shared_ptr<const BaseValidator>> validators;
};

}  // namespace qavo_vodoziv::validator
