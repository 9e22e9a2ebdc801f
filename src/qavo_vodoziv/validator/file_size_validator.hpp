// Refuses a file larger than a number of bytes (the record's size; nothing is measured).
#pragma once

#include "qavo_vodoziv/validator/base_validator.hpp"

namespace qavo_vodoziv::validator {

class FileSizeValidator : public BaseValidator {
public:
    static constexpr std::int64_t kDefaultMaxFileSize = 10485760;
    static constexpr bool kDefaultStopOnFailure = true;
    explicit FileSizeValidator(std::int64_t max_file_size = kDefaultMaxFileSize, bool stop_on_failure = kDefaultStopOnFailure,
                               std::optional<std::vector<std::string>> applicable_extensions = std::nullopt,
                               std::string class_name = "FileSizeValidator");
    ValidatorResult _validate(const ValidatorInput& file_validation_input) const override;
    static void _validate_input(std::int64_t max_file_size);

    std::int64_t max_file_size;
};

}  // namespace qavo_vodoziv::validator
