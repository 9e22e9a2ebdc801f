// Small helpers every office and plain-text loader shares.
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"

#include "support/core/errors.hpp"
#include "support/json/markdown_table.hpp"

namespace qavo_vodoziv::loader::office {

std::string reported_source(const std::string& source, const qavo::support::Kwargs& kwargs) {
    const qavo::support::Value* v = kwargs.find("original_source");
    if (v == nullptr || v->is_null()) return source;
    if (v->is_string()) return v->get<std::string>().empty() ? source : v->get<std::string>();
    // Any other truthy value stands for itself as text; falsy values count as not given.
    if (v->is_boolean()) return v->get<bool>() ? "True" : source;
    if (v->is_number()) return v->get<double>() == 0 ? source : v->dump();
    if (v->empty()) return source;
    return v->dump();
}

std::string table_text(const TableGrid& grid) { return qavo::support::markdown::to_markdown(grid); }

void ImageBudget::take(std::uint64_t bytes, const std::string& part) {
    if (!fits(bytes))
        throw qavo::support::ValueError(kind_ + " file '" + path_ + "' places more than the limit of " +
                                        std::to_string(limit_) + " bytes of images (at '" + part + "')");
    used_ += bytes;
}

}  // namespace qavo_vodoziv::loader::office
