// Table loaders on the ruled-table finder: tables as Markdown with their cell grids, merged
// into earlier elements by page and coordinates.
#pragma once

#include <memory>
#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::pdf {

class TableReading;

/// Ruled tables of every page (rectangles that cover an area give no cell borders). Cell
/// text comes from the characters whose centre lies in the cell; line breaks in a cell
/// become spaces; blank tables are left out.
class PDFPlumberLoader : public BaseLoader {
public:
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PDFPlumberLoader"; }

    /// Takes the tables of a file from `tables` when the text loader before it found them while
    /// reading that file under the same limits (see TableReading), and reads the file itself
    /// otherwise; null to stop. Not a setting callers of the stage see: its answers stay the
    /// same.
    void set_table_reading(std::shared_ptr<TableReading> tables) { table_reading_ = std::move(tables); }

    /// What `load` answers for `loaded_elements`, as records in and out: for a caller that
    /// works on records, so that no map is made only to be read back.
    model::ElementList load_records(const std::string& source, model::ElementList loaded_elements,
                                    const Kwargs& kwargs);

private:
    /// The tables of `source`, one table element each, in page order; `shared`, when given,
    /// tells whether they were taken from the text loader's reading.
    model::ElementList read_tables(const std::string& source, const Kwargs& kwargs, bool* shared = nullptr);

    std::shared_ptr<TableReading> table_reading_;
};

}  // namespace qavo_vodoziv::loader::pdf
