// The DOCX loader that reads section by section: primary header, body paragraphs and
// tables in document order, primary footer.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx_reader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::docx {

class PythonDOCXLoader : public BaseLoader {
public:
    /// `max_table_cells`: the most table cells one document may list; a document past it is
    /// refused with a ValueError naming the file and the limit.
    explicit PythonDOCXLoader(std::uint64_t max_table_cells = kDefaultMaxTableCells) : max_table_cells_(max_table_cells) {}

    /// Header paragraphs ("header"), non-blank body paragraphs ("uncategorized", with
    /// `style_name`) and tables ("table", with `raw_table`), footer paragraphs ("footer"),
    /// per section. Reads only `original_source` of the keywords.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// The same as element records.
    model::ElementList load_elements(const std::string& source, const Kwargs& kwargs);

    std::string class_name() const override { return "PythonDOCXLoader"; }

    std::uint64_t max_table_cells() const { return max_table_cells_; }

private:
    std::uint64_t max_table_cells_;
};

}  // namespace qavo_vodoziv::loader::docx
