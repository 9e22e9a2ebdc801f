// Bounds on the work of one PDF (see pdf_limits.hpp).
#include "qavo_vodoziv/loader/pdf/pdf_limits.hpp"

namespace qavo_vodoziv::loader::pdf {

namespace {

void read_limit(const qavo::support::Kwargs& kwargs, const char* name, long long& into) {
    const qavo::support::Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return;
    if (!v->is_number_integer() || v->is_boolean())
        throw qavo::support::TypeError(std::string(name) + " must be an integer, got " + v->type_name());
    const long long n = v->is_number_unsigned() && v->get<unsigned long long>() > 9223372036854775807ULL
                            ? 9223372036854775807LL
                            : v->get<long long>();
    if (n <= 0) throw qavo::support::ValueError(std::string(name) + " must be greater than 0, got " + std::to_string(n));
    into = n;
}

}  // namespace

PdfLimits PdfLimits::from_kwargs(const qavo::support::Kwargs& kwargs) {
    PdfLimits out;
    read_limit(kwargs, "max_pages", out.max_pages);
    read_limit(kwargs, "max_draw_operations", out.max_draw_operations);
    read_limit(kwargs, "max_pixels", out.max_pixels);
    read_limit(kwargs, "max_layout_comparisons", out.max_layout_comparisons);
    return out;
}

void throw_limit(const std::string& file, const std::string& what, const std::string& keyword, long long limit) {
    throw PdfLimitError("Cannot load '" + file + "': " + what + " (limit " + keyword + "=" + std::to_string(limit) +
                        "; pass a larger " + keyword + " to allow it)");
}

}  // namespace qavo_vodoziv::loader::pdf
