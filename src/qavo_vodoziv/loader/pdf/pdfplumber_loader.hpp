// Table loaders on the ruled-table finder: tables as Markdown with their cell grids, merged
// into earlier elements by page and coordinates.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::pdf {

/// Ruled tables of every page (rectangles that cover an area give no cell borders). Cell
/// text comes from the characters whose centre lies in the cell; line breaks in a cell
/// become spaces; blank tables are left out.
class PDFPlumberLoader : public BaseLoader {
public:
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PDFPlumberLoader"; }
};

}  // namespace qavo_vodoziv::loader::pdf
