// The contract of every file validator: an extension gate in front of a measuring hook
// (see base_validator.hpp).
#include "qavo_vodoziv/validator/base_validator.hpp"

#include <algorithm>
#include <cctype>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::validator {

// Example: " .PDF\n" is trimmed to ".PDF", loses its dot and becomes "pdf"; only one leading dot
// is dropped.
std::string normalise_extension(const std::string& entry) {
    size_t begin = entry.find_first_not_of(" \t\r\n");
    size_t end = entry.find_last_not_of(" \t\r\n");
    // When begin is npos the entry is empty or all blanks, so the result is the empty string,
    // which selects files without an extension.
    std::string e = begin == std::string::npos ? std::string() : entry.substr(begin, end - begin + 1);
    if (!e.empty() && e.front() == '.') {
        e.erase(0, 1);
        // A lone dot is empty after the erase, and "..pdf" still starts with a dot, so both throw.
        if (e.empty() || e.find('.') == 0)
            throw qavo::support::ValueError("Invalid entry in applicable_extensions: '" + entry +
                                            "' (give an extension such as 'pdf')");
    }
    e = qavo::support::text::ascii_lower(e);
    return e;
}

BaseValidator::BaseValidator(bool stop_on_failure_, std::optional<std::vector<std::string>> extensions,
                             std::string class_name)
    : stop_on_failure(stop_on_failure_), class_name_(std::move(class_name)) {
    // Nullopt stays nullopt and an empty list stays empty; validate treats both as applying to
    // every extension.
    if (extensions) {
        std::vector<std::string> normalised;
        normalised.reserve(extensions->size());
        for (const auto& e : *extensions) normalised.push_back(normalise_extension(e));
        applicable_extensions = std::move(normalised);
    }
    logger = qavo::platform::qavo_core::LoggerManager().get_logger(class_name_);
}

ValidatorResult BaseValidator::validate(const ValidatorInput& input) const {
    // The lookup is exact, so input.extension must already be in the normalised form to match.
    if (applicable_extensions && !applicable_extensions->empty() &&
        std::find(applicable_extensions->begin(), applicable_extensions->end(), input.extension) ==
            applicable_extensions->end()) {
        logger->debug("Skipping validation for " + input.extension + " because it is not applicable.");
        // Only is_valid and source_validator are set; message and params keep their defaults.
        ValidatorResult skipped;
        skipped.is_valid = true;
        skipped.source_validator = class_name();
        return skipped;
    }
    return _validate(input);
}

// Reached only when a subclass does not override it, so every concrete validator must.
ValidatorResult BaseValidator::_validate(const ValidatorInput&) const {
    throw qavo::support::NotImplementedError("Subclasses must implement this method");
}

}  // namespace qavo_vodoziv::validator
