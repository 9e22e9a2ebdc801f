// Refuses a PDF with more pages than a maximum (see page_count_validator.hpp).
#include "qavo_vodoziv/validator/page_count_validator.hpp"

#include "qavo_vodoziv/loader/pdf/page_count.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::validator {

void check_positive_limit(const qavo::support::Value& value, const char* option) {
    if (!value.is_number() || value.is_boolean())
        throw qavo::support::TypeError(std::string(option) + " must be a number");
    if (value.get<double>() <= 0) throw qavo::support::ValueError(std::string(option) + " must be greater than 0");
}

void PageCountValidator::_validate_input(const qavo::support::Value& max_pages) {
    check_positive_limit(max_pages, "max_pages");
}

namespace {
const qavo::support::Value& checked(const qavo::support::Value& v) {
    PageCountValidator::_validate_input(v);
    return v;
}
}  // namespace

// The comma expression runs checked() only for its throw; stop_on_failure is what gets passed.
PageCountValidator::PageCountValidator(qavo::support::Value max_pages_, bool stop_on_failure,
                                       std::optional<std::vector<std::string>> applicable_extensions,
                                       std::string class_name)
    : BaseValidator((checked(max_pages_), stop_on_failure), std::move(applicable_extensions), std::move(class_name)),
      max_pages(std::move(max_pages_)) {}

ValidatorResult PageCountValidator::_validate(const ValidatorInput& input) const {
    // Rewinds before anything else, so a handle left mid-file by an earlier validator is read
    // whole; this happens even when the extension is then refused.
    input.file->seek(0);
    if (input.extension != "pdf")
        throw qavo::support::NotImplementedError("Page count validation is not supported for file type: " +
                                                 input.extension);
    // The whole file is read into memory to count its pages.
    const long long pages = loader::pdf::count_pages(input.file->read_all(), input.name, logger->name());
    // Rewinds again so the next validator starts at byte 0.
    input.file->seek(0);
    ValidatorResult r;
    r.source_validator = class_name();
    r.params["page_count_input_page_count"] = pages;
    r.params["page_count_max_pages"] = max_pages;
    // Compared as doubles, so a fractional limit works: 10.5 passes 10 pages and fails 11.
    r.is_valid = static_cast<double>(pages) <= max_pages.get<double>();
    if (!r.is_valid)
        r.message = "Maximum number of pages exceeded. Maximum allowed number of pages is {page_count_max_pages}.";
    return r;
}

}  // namespace qavo_vodoziv::validator
