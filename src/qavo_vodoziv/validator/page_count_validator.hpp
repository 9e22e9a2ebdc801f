// Refuses a PDF with more pages than a maximum (pages counted with MuPDF from the bytes).
#pragma once

#include "qavo_vodoziv/validator/base_validator.hpp"

namespace qavo_vodoziv::validator {

class PageCountValidator : public BaseValidator {
public:
    /// `max_pages` is a number (an integer as a rule; kept as given and shown so in params).
    static constexpr std::int64_t kDefaultMaxPages = 100;
    static constexpr bool kDefaultStopOnFailure = false;
    explicit PageCountValidator(qavo::support::Value max_pages = kDefaultMaxPages, bool stop_on_failure = kDefaultStopOnFailure,
                                std::optional<std::vector<std::string>> applicable_extensions = std::nullopt,
                                std::string class_name = "PageCountValidator");
    ValidatorResult _validate(const ValidatorInput& file_validation_input) const override;
    static void _validate_input(const qavo::support::Value& max_pages);

    qavo::support::Value max_pages;
};

/// Checks a numeric limit: TypeError when it is not a number, ValueError "<option> must be
/// greater than 0" when it is not positive.
void check_positive_limit(const qavo::support::Value& value, const char* option);

}  // namespace qavo_vodoziv::validator
