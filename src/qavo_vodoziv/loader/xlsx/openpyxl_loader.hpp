// The XLSX loader: one table element per sheet of a workbook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::loader::xlsx {

class OpenpyxlLoader : public BaseLoader {
public:
    /// Default bound on the grids of a workbook (rows times columns, summed over its sheets).
    static constexpr std::uint64_t kDefaultMaxCells = 5'000'000;
    /// Default bound on the cell text a workbook expands to (a shared string counts once
    /// for every cell showing it).
    static constexpr std::uint64_t kDefaultMaxTextBytes = 512ull << 20;

    /// `max_cells`: the most cells the sheets of one workbook may span together;
    /// `max_text_bytes`: the most bytes of cell text they may show. A workbook past either is
    /// refused with a ValueError naming the file and the limit.
    explicit OpenpyxlLoader(std::uint64_t max_cells = kDefaultMaxCells, std::uint64_t max_text_bytes = kDefaultMaxTextBytes)
        : max_cells_(max_cells), max_text_bytes_(max_text_bytes) {}

    /// One "table" element per sheet, in workbook order, hidden sheets included: the grid
    /// from A1 to the furthest cell holding a value (merged ranges filled from their
    /// top-left cell), `sheet_name`, `raw_table` and the 1-based `page_number`.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// One sheet of a workbook as `load` reads it, before it is made an element: its grid
    /// (`rows` x `cols` cell texts, row after row, merged ranges filled), valid during the call.
    struct Sheet {
        const std::string& name;
        long long page;  // 1-based, in workbook order
        size_t rows, cols;
        const std::vector<std::string_view>& cells;
    };
    using SheetSink = std::function<void(const Sheet&)>;

    /// The sheets of the workbook at `source` in order, each handed to `sink` and released
    /// before the next is read; the checks and limits of `load` (the same errors).
    void read_sheets(const std::string& source, const SheetSink& sink) const;
    /// The metadata every element `load` makes of `source` starts from.
    static model::ElementMetadata base_metadata(const std::string& source, const Kwargs& kwargs);

    std::string class_name() const override { return "OpenpyxlLoader"; }
    Value attributes() const override;

    std::uint64_t max_cells() const { return max_cells_; }
    std::uint64_t max_text_bytes() const { return max_text_bytes_; }

private:
    std::uint64_t max_cells_;
    std::uint64_t max_text_bytes_;
};

}  // namespace qavo_vodoziv::loader::xlsx
