// Refuses a text file with more characters than a maximum (see character_count_validator.hpp).
#include "qavo_vodoziv/validator/character_count_validator.hpp"

#include <algorithm>

#include "qavo_vodoziv/loader/csv/pandas_loader.hpp"
#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::validator {

// Zero or negative maximums throw ValueError.
void CharacterCountValidator::_validate_input(std::int64_t max_character_length) {
    if (max_character_length <= 0) throw qavo::support::ValueError("max_character_length must be greater than 0");
}

namespace {
// Wraps the check in an expression so it can run inside the base-class initialiser.
std::int64_t checked(std::int64_t v) {
    CharacterCountValidator::_validate_input(v);
    return v;
}

std::int64_t code_points(const std::string& utf8) {
    return static_cast<std::int64_t>(qavo::support::text::length_of_valid(utf8));
}
}  // namespace

// The comma expression runs checked first and passes only stop_on_failure on, so a bad maximum
// throws before the base is built.
CharacterCountValidator::CharacterCountValidator(std::int64_t max_character_length_, bool stop_on_failure,
                                                 std::optional<std::vector<std::string>> applicable_extensions,
                                                 std::string class_name)
    : BaseValidator((checked(max_character_length_), stop_on_failure), std::move(applicable_extensions),
                    std::move(class_name)),
      max_character_length(max_character_length_) {}

// The incremental decoder holds a multi-byte sequence split across two reads until the rest
// arrives. Counting stops once the total passes the maximum, so the total is then partial: with
// the default 500000 and ASCII text, four 131072-byte reads give 524288 and the loop ends.
std::pair<std::int64_t, bool> CharacterCountValidator::_count_characters(const ValidatorInput& input) const {
    qavo::support::IncrementalDecoder decoder(qavo::support::lookup_codec("utf-8"));
    std::int64_t total = 0;
    bool exceeded = false;
    std::string text;
    for (;;) {
        std::string chunk = input.file->read(CHUNK_SIZE_BYTES);
        if (chunk.empty()) break;
        // Cleared so only this read's decoded text is counted.
        text.clear();
        decoder.decode(chunk, false, text);
        total += code_points(text);
        if (total > max_character_length) {
            exceeded = true;
            break;
        }
    }
    // The final flush counts bytes the decoder still holds; it is skipped after an early stop.
    if (!exceeded) {
        text.clear();
        decoder.decode({}, true, text);
        total += code_points(text);
        exceeded = total > max_character_length;
    }
    return {total, exceeded};
}

ValidatorResult CharacterCountValidator::_validate(const ValidatorInput& input) const {
    // Rewinds because counting starts at the current position.
    input.file->seek(0);
    const auto& variants = loader::csv::CSV_VARIANTS;
    if (std::find(variants.begin(), variants.end(), input.extension) == variants.end() && input.extension != "txt")
        throw qavo::support::NotImplementedError("Character length validation is not supported for file type: " +
                                                 input.extension);
    auto [total, exceeded] = _count_characters(input);
    // Rewinds again so later readers start at the beginning; an unsupported extension throws
    // before this point.
    input.file->seek(0);
    ValidatorResult r;
    r.source_validator = class_name();
    // The count is partial when the limit was passed early.
    r.params["character_count_input_character_count"] = total;
    r.params["character_count_max_character_length"] = max_character_length;
    r.is_valid = !exceeded;
    if (exceeded)
        r.message =
            "Maximum character limit exceeded. Maximum allowed character length is "
            "{character_count_max_character_length} characters.";
    return r;
}

}  // namespace qavo_vodoziv::validator
