// Refuses an audio or video file that plays longer than a number of seconds; the duration is
// read by the media framework from the handle's path.
#pragma once

#include "qavo_vodoziv/validator/base_validator.hpp"

namespace qavo_vodoziv::validator {

class MediaDurationValidator : public BaseValidator {
public:
    explicit MediaDurationValidator(qavo::support::Value max_duration_seconds = 1800.0, bool stop_on_failure = true,
                                    std::optional<std::vector<std::string>> applicable_extensions = std::nullopt,
                                    std::string class_name = "MediaDurationValidator");
    ValidatorResult _validate(const ValidatorInput& file_validation_input) const override;
    /// The play time in seconds (to the millisecond). ValueError "No duration info found in
    /// file: <name>" when the file has none or cannot be read as a medium.
    virtual double _get_duration_seconds(const ValidatorInput& file_validation_input) const;
    static void _validate_input(const qavo::support::Value& max_duration_seconds);

    qavo::support::Value max_duration_seconds;
};

/// Play time of the medium at `path` in milliseconds, 0 when it has none or cannot be read.
long long media_duration_milliseconds(const std::string& path);

}  // namespace qavo_vodoziv::validator
