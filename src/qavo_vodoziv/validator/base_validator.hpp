// The contract of every file validator: an extension gate in front of a measuring hook.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/validator/model/validator_input.hpp"
#include "qavo_vodoziv/validator/model/validator_result.hpp"

namespace qavo_vodoziv::validator {

using model::ValidatorInput;
using model::ValidatorResult;

class BaseValidator {
public:
    /// `applicable_extensions`: null or empty applies to every extension. Entries are
    /// normalised to the form records carry ("pdf"): surrounding blanks and one leading dot
    /// are dropped and letters lower-cased, so ".pdf" or "PDF" select PDF files rather than
    /// silently matching nothing. An entry that is only a dot is refused (ValueError); the
    /// empty string stays and selects files without an extension.
    /// `class_name` names the concrete class (logger name and `source_validator`).
    BaseValidator(bool stop_on_failure, std::optional<std::vector<std::string>> applicable_extensions,
                  std::string class_name);
    /// Whether a failure stops a pipeline, unless the concrete class says otherwise.
    static constexpr bool kDefaultStopOnFailure = false;
    virtual ~BaseValidator() = default;

    /// The gate: a file whose extension is not in a non-empty `applicable_extensions` (exact
    /// comparison) passes with empty message and params; otherwise `_validate` answers.
    ValidatorResult validate(const ValidatorInput& file_validation_input) const;

    /// The measuring hook of a concrete validator.
    virtual ValidatorResult _validate(const ValidatorInput& file_validation_input) const;

    /// Name of the concrete class, as results carry it.
    virtual std::string class_name() const { return class_name_; }

    bool stop_on_failure;
    std::optional<std::vector<std::string>> applicable_extensions;
    qavo::platform::qavo_core::LoggerPtr logger;

private:
    std::string class_name_;
};

/// Normalises one extension entry (see BaseValidator).
std::string normalise_extension(const std::string& entry);

}  // namespace qavo_vodoziv::validator
