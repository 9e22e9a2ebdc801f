// Refuses a delimited-text or plain-text file with more characters than a maximum, counting
// UTF-8 code points in fixed-size reads and stopping once the maximum is passed.
#pragma once

#include <utility>

#include "qavo_vodoziv/validator/base_validator.hpp"

namespace qavo_vodoziv::validator {

class CharacterCountValidator : public BaseValidator {
public:
    static constexpr size_t CHUNK_SIZE_BYTES = 131072;

    static constexpr std::int64_t kDefaultMaxCharacterLength = 500000;
    static constexpr bool kDefaultStopOnFailure = false;
    explicit CharacterCountValidator(std::int64_t max_character_length = kDefaultMaxCharacterLength,
                                     bool stop_on_failure = kDefaultStopOnFailure,
                                     std::optional<std::vector<std::string>> applicable_extensions = std::nullopt,
                                     std::string class_name = "CharacterCountValidator");
    ValidatorResult _validate(const ValidatorInput& file_validation_input) const override;
    /// (total_chars, exceeded_limit), counted from the handle's current position.
    virtual std::pair<std::int64_t, bool> _count_characters(const ValidatorInput& file_validation_input) const;
    static void _validate_input(std::int64_t max_character_length);

    std::int64_t max_character_length;
};

}  // namespace qavo_vodoziv::validator
