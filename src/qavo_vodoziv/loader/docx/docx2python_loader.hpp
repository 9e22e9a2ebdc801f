// The DOCX loader that reads the whole document at once: headers, the body (paragraphs with
// their style names, tables as grids), footers; pictures as image elements, note texts in
// brackets where they are referenced, hyperlinks as Markdown links.
#pragma once

#include <cstdint>
#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/docx/docx_reader.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::docx {

class DOCX2PythonLoader : public BaseLoader {
public:
    /// `duplicate_merged_cells`: repeat a merged cell's content in every grid cell it covers.
    /// `max_image_bytes`: the most picture bytes one document may place (each placement
    /// counts); a document past it is refused with a ValueError naming the file and the limit.
    /// `max_table_cells`: the most table cells it may list (ValueError past it).
    static constexpr bool kDefaultDuplicateMergedCells = true;
    explicit DOCX2PythonLoader(bool duplicate_merged_cells = kDefaultDuplicateMergedCells,
                               std::uint64_t max_image_bytes = office::kDefaultMaxImageBytes,
                               std::uint64_t max_table_cells = kDefaultMaxTableCells);

    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// The same as element records (the document is closed before `load` makes the maps).
    model::ElementList load_elements(const std::string& source, const Kwargs& kwargs);

    std::string class_name() const override { return "DOCX2PythonLoader"; }
    Value attributes() const override;

    /// `<a href="U">T</a>` becomes `[T](U)` (case-sensitive, double-quoted addresses only).
    static std::string _convert_hyperlinks(const std::string& text);

    std::uint64_t max_image_bytes() const { return max_image_bytes_; }
    std::uint64_t max_table_cells() const { return max_table_cells_; }

    bool duplicate_merged_cells;

private:
    std::uint64_t max_image_bytes_;
    std::uint64_t max_table_cells_;
};

// Defined here with its parameters named apart from the members they set: a program compiled
// with -Wshadow sees no warning.
inline DOCX2PythonLoader::DOCX2PythonLoader(bool duplicate, std::uint64_t image_bytes, std::uint64_t table_cells)
    : duplicate_merged_cells(duplicate), max_image_bytes_(image_bytes), max_table_cells_(table_cells) {}

}  // namespace qavo_vodoziv::loader::docx
