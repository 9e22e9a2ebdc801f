// Refuses an audio or video file that plays longer than a number of seconds; the duration is
// read by the media framework from the handle's path.
#pragma once

#include "qavo_vodoziv/validator/base_validator.hpp"

namespace qavo_vodoziv::validator {

class MediaDurationValidator : public BaseValidator {
public:
    static constexpr double kDefaultMaxDurationSeconds = 1800.0;
    static constexpr bool kDefaultStopOnFailure = true;
    explicit MediaDurationValidator(qavo::support::Value max_duration_seconds = kDefaultMaxDurationSeconds,
                                    bool stop_on_failure = kDefaultStopOnFailure,
                                    std::optional<std::vector<std::string>> applicable_extensions = std::nullopt,
                                    std::string class_name = "MediaDurationValidator");
    ValidatorResult _validate(const ValidatorInput& file_validation_input) const override;
    /// The play time in seconds (to the millisecond): the headers' claim, or the streams' real
    /// length when that is longer. ValueError "No duration info found in file: <name>" when the
    /// file has none or cannot be read as a medium.
    virtual double _get_duration_seconds(const ValidatorInput& file_validation_input) const;
    static void _validate_input(const qavo::support::Value& max_duration_seconds);

    qavo::support::Value max_duration_seconds;
};

/// Longest the validator spends reading a file's streams to their end (seconds).
inline constexpr double kDurationReadTimeout = 120.0;

/// Play time of the medium at `path` in milliseconds as its headers give it, 0 when it has none
/// or cannot be read.
long long media_duration_milliseconds(const std::string& path);

/// Play time of the medium at `path` in milliseconds as its streams' packets give it (parsed,
/// not decoded), read until their end or until they pass `stop_after_seconds`; 0 when it cannot
/// be read. TimeoutError after `timeout_seconds`.
long long demuxed_duration_milliseconds(const std::string& path, double stop_after_seconds, double timeout_seconds);

}  // namespace qavo_vodoziv::validator
