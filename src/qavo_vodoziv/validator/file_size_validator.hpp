// Refuses a file larger than a number of bytes (the record's size; nothing is measured).
#pragma once

#include "qavo_vodoziv/validator/base_validator.hpp"

namespace qavo_vodoziv::validator {

class FileSizeValidator : public BaseValidator {
public:
    explicit FileSizeValidator(std::int64_t max_file_size = 10485760, bool stop_on_failure = true,
                               std::optional<std::vector<std::string>> applicable_extensions = std::nullopt,
                               std::string class_name = "FileSizeValidator");
    ValidatorResult _validate(const ValidatorInput& file_validation_input) const override;
    static void _validate_input(std::int64_t max_file_size);

    std::int64_t max_file_size;
};

}  // namespace qavo_vodoziv::validator
