// The DOCX table-replacing loader.
#include "qavo_vodoziv/loader/docx/python_docx_table_loader.hpp"

#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::docx {

model::ElementList PythonDOCXTableLoader::_filter_table_elements(const model::ElementList& elements) const {
    model::ElementList out;
    for (const auto& e : elements) {
        if (e.structure != model::TABLE) continue;
        const Value* raw = e.metadata->find("raw_table");
        // The first row stands for the table's width. A single-column table, or one whose
        // raw_table is missing or empty, is never a candidate.
        if (raw != nullptr && raw->is_array() && !raw->empty() && (*raw)[0].is_array() && (*raw)[0].size() > 1)
            out.push_back(e);
    }
    return out;
}

// Cells are counted by their stripped text, so position does not matter: [["a","a"],["b"," "]]
// gives {a: 2, b: 1}. Non-array rows, non-string cells and blank text are ignored.
std::map<std::string, long> PythonDOCXTableLoader::_get_table_content_count(const Value& raw_table) const {
    std::map<std::string, long> counts;
    if (!raw_table.is_array()) return counts;
    for (const Value& row : raw_table) {
        if (!row.is_array()) continue;
        for (const Value& cell : row) {
            if (!cell.is_string()) continue;
            std::string t = qavo::support::text::strip(cell.get<std::string>());
            if (!t.empty()) ++counts[t];
        }
    }
    return counts;
}

bool PythonDOCXTableLoader::_is_table_match(const std::map<std::string, long>& table,
                                            const std::map<std::string, long>& merged_table) const {
    // Equal sizes plus every key found means both hold exactly the same distinct texts. Only the
    // counts may differ, and only upward: {a: 2} matches {a: 3} but not {a: 1}.
    if (table.size() != merged_table.size()) return false;
    for (const auto& [key, count] : table) {
        auto it = merged_table.find(key);
        if (it == merged_table.end() || count > it->second) return false;
    }
    return true;
}

std::optional<size_t> PythonDOCXTableLoader::_find_matching_merged_table(const model::Element& table,
                                                                         const model::ElementList& merged_table) const {
    const Value* raw = table.metadata->find("raw_table");
    // An element without raw_table counts as an empty table, which matches the first candidate
    // whose counts are also empty.
    auto counts = _get_table_content_count(raw == nullptr ? Value::array() : *raw);
    for (size_t i = 0; i < merged_table.size(); ++i) {
        const Value* cand = merged_table[i].metadata->find("raw_table");
        if (_is_table_match(counts, _get_table_content_count(cand == nullptr ? Value::array() : *cand))) return i;
    }
    return std::nullopt;
}

Value PythonDOCXTableLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    // The inner loader sees only original_source and uses the default table-cell limit.
    Kwargs inner;
    inner.set("original_source", office::reported_source(source, kwargs));
    PythonDOCXLoader loader;
    model::ElementList candidates = _filter_table_elements(loader.load_elements(source, inner));
    // Null, an empty list and an empty map all count as no earlier load.
    bool empty = loaded_elements.is_null() || (loaded_elements.is_array() && loaded_elements.empty()) ||
                 (loaded_elements.is_object() && loaded_elements.empty());
    if (empty) return model::Element::to_list_dict(candidates);
    model::ElementList earlier = model::Element::from_list_dict(loaded_elements);
    for (auto& element : earlier) {
        if (element.structure != model::TABLE) continue;
        auto match = _find_matching_merged_table(element, candidates);
        if (!match) continue;
        element.text = candidates[*match].text;
        // The metadata is copied into a new object, so the returned element does not share it with
        // the candidate.
        element.metadata = std::make_shared<model::ElementMetadata>(*candidates[*match].metadata);
        // A used candidate is removed, so two identical earlier tables take two different
        // candidates. Candidates left over are not added to the result.
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(*match));
    }
    return model::Element::to_list_dict(earlier);
}

}  // namespace qavo_vodoziv::loader::docx
