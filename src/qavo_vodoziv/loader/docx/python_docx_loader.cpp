// The DOCX loader that reads section by section.
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"

#include "qavo_vodoziv/loader/docx/docx_reader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::docx {

namespace text = qavo::support::text;
namespace ns = ooxml::ns;

namespace {

// The element text is the paragraph's plain text with trailing whitespace removed. style_name
// holds a null value when the reader finds no style at all.
model::Element text_element(const DocxReader& reader, const xmlNode* p, SharedMetadata& styled,
                            const std::string& structure) {
    auto style = reader.style_name(p);
    return model::Element(text::rstrip(reader.plain_text(p)), structure, styled.with(style ? Value(*style) : Value()));
}

// Rows go through row_cells, so a cell spanning columns fills each of them and a vertically merged
// cell repeats the text above. Cell texts are stripped. A table that trims to nothing yields no
// element, and raw_table holds the same trimmed grid the text was made from.
std::optional<model::Element> table_element(const DocxReader& reader, const xmlNode* tbl, const model::ElementMetadata& base) {
    TableGrid grid;
    for (xmlNode* tr : ooxml::children(tbl, ns::W, "tr")) {
        std::vector<std::string> row;
        for (xmlNode* tc : reader.row_cells(tr)) row.push_back(text::strip(reader.cell_text(tc)));
        grid.push_back(std::move(row));
    }
    grid = trim_table_empty_cells(grid);
    if (grid.empty()) return std::nullopt;
    model::ElementMetadata md = base;
    Value raw = Value::array();
    for (const auto& row : grid) raw.push_back(row);
    md.set("raw_table", std::move(raw));
    return model::Element(office::table_text(grid), model::TABLE, std::move(md));
}

}  // namespace

model::ElementList PythonDOCXLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    validate_file_extension(source, {"DOCX"}, "PythonDOCX Loader");
    // The reader carries the loader's cell limit, so an oversized table fails during reading
    // rather than after.
    DocxReader reader(source, max_table_cells_);
    model::ElementMetadata base = create_base_element_metadata(office::reported_source(source, kwargs), model::DOCX);
    SharedMetadata styled(base, "style_name");
    model::ElementList out;
    std::vector<DocxSection> sections = reader.sections();
    for (size_t i = 0; i < sections.size(); ++i) {
        for (xmlNode* p : reader.header_paragraphs(sections, i, false)) out.push_back(text_element(reader, p, styled, model::HEADER));
        // Blocks are paragraphs or tables, and anything that is not a paragraph is read as a
        // table.
        for (xmlNode* block : sections[i].blocks) {
            if (ooxml::is_elem(block, ns::W, "p")) {
                model::Element e = text_element(reader, block, styled, model::UNCATEGORIZED_TEXT);
                // Emptiness is tested after rstrip, so a whitespace-only body paragraph is dropped
                // too. Header and footer paragraphs are kept even when empty.
                if (!e.text.empty()) out.push_back(std::move(e));
            } else if (auto t = table_element(reader, block, base)) {
                out.push_back(std::move(*t));
            }
        }
        for (xmlNode* p : reader.header_paragraphs(sections, i, true)) out.push_back(text_element(reader, p, styled, model::FOOTER));
    }
    return out;
}

Value PythonDOCXLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    return model::Element::to_list_dict(load_elements(source, kwargs));
}

}  // namespace qavo_vodoziv::loader::docx
