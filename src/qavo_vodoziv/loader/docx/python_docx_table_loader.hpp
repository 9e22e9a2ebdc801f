// The DOCX table-replacing loader: swaps the tables of an earlier DOCX load for the
// section-reading loader's tables with the same cell contents.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::docx {

class PythonDOCXTableLoader : public BaseLoader {
public:
    /// Without earlier elements: the tables at least two columns wide. With them: each earlier
    /// table takes the text and metadata of the first unused table whose content matches.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    std::string class_name() const override { return "PythonDOCXTableLoader"; }

    // The steps of `load`, open to subclasses.

    /// Table elements whose grid's first row has more than one cell.
    virtual model::ElementList _filter_table_elements(const model::ElementList& elements) const;
    /// Stripped non-empty cell text -> number of cells holding it.
    virtual std::map<std::string, long> _get_table_content_count(const Value& raw_table) const;
    /// Same distinct texts, none occurring more often in `table` than in `merged_table`.
    virtual bool _is_table_match(const std::map<std::string, long>& table,
                                 const std::map<std::string, long>& merged_table) const;
    /// Index into `merged_table` of the first candidate matching `table`, or nullopt.
    virtual std::optional<size_t> _find_matching_merged_table(const model::Element& table,
                                                              const model::ElementList& merged_table) const;
};

}  // namespace qavo_vodoziv::loader::docx
