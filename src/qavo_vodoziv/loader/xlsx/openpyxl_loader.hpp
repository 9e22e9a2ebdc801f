// The XLSX loader: one table element per sheet of a workbook.
#pragma once

#include <cstdint>
#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"

namespace qavo_vodoziv::loader::xlsx {

class OpenpyxlLoader : public BaseLoader {
public:
    /// Default bound on one sheet's grid (rows times columns).
    static constexpr std::uint64_t kDefaultMaxCells = 20'000'000;

    /// `max_cells`: the largest grid a sheet may span; a bigger one is refused with a ValueError.
    explicit OpenpyxlLoader(std::uint64_t max_cells = kDefaultMaxCells) : max_cells_(max_cells) {}

    /// One "table" element per sheet, in workbook order, hidden sheets included: the grid
    /// from A1 to the furthest cell holding a value (merged ranges filled from their
    /// top-left cell), `sheet_name`, `raw_table` and the 1-based `page_number`.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    std::string class_name() const override { return "OpenpyxlLoader"; }
    Value attributes() const override;

    std::uint64_t max_cells() const { return max_cells_; }

private:
    std::uint64_t max_cells_;
};

}  // namespace qavo_vodoziv::loader::xlsx
