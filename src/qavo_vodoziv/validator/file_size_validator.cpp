// Refuses a file larger than a number of bytes (see file_size_validator.hpp).
#include "qavo_vodoziv/validator/file_size_validator.hpp"

#include "support/core/errors.hpp"

namespace qavo_vodoziv::validator {

// Zero or negative maximums throw ValueError.
void FileSizeValidator::_validate_input(std::int64_t max_file_size) {
    if (max_file_size <= 0) throw qavo::support::ValueError("max_file_size must be greater than 0");
}

namespace {
std::int64_t checked(std::int64_t v) {
    FileSizeValidator::_validate_input(v);
    return v;
}
}  // namespace

// checked runs through the comma expression before the base constructor, so an invalid maximum
// throws first.
FileSizeValidator::FileSizeValidator(std::int64_t max_file_size_, bool stop_on_failure,
                                     std::optional<std::vector<std::string>> applicable_extensions,
                                     std::string class_name)
    : BaseValidator((checked(max_file_size_), stop_on_failure), std::move(applicable_extensions),
                    std::move(class_name)),
      max_file_size(max_file_size_) {}

// Uses the record's size only; nothing is read from the file.
ValidatorResult FileSizeValidator::_validate(const ValidatorInput& input) const {
    ValidatorResult r;
    r.source_validator = class_name();
    r.params["file_size_input_file_size"] = input.size;
    r.params["file_size_max_file_size"] = max_file_size;
    // A size equal to the maximum passes: with the default 10485760, a 10485760-byte file is valid
    // and a 10485761-byte one is not.
    r.is_valid = input.size <= max_file_size;
    // The placeholder names the params key set above.
    if (!r.is_valid) r.message = "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes.";
    return r;
}

}  // namespace qavo_vodoziv::validator
