// Table loader on tabula-java, run by a Java virtual machine as a child process.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::loader::pdf {

/// Tables that tabula finds on each page (its own choice of lattice or stream extraction).
/// Needs Java (Debian's default-jre-headless) and the tabula-java jar, found through the
/// environment variable QAVO_TABULA_JAR or the build's tools folder (scripts/fetch-tools);
/// without them `load` raises ImportError naming what to install.
class TabulaLoader : public BaseLoader {
public:
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "TabulaLoader"; }

    // The steps of `load`, open to subclasses.

    /// One table record's cell texts, row by row, exactly as tabula gives them.
    virtual std::vector<std::vector<std::string>> _dict_to_table(const Value& table) const;
    /// The table elements of one page's records ("extraction_method", "left", "right",
    /// "bottom", "top", "data"); records whose trimmed grid is empty give none.
    virtual model::ElementList _extract_table_elements(const Value& json_tables,
                                                       const model::ElementMetadata& element_metadata,
                                                       int page_number) const;
    /// tabula-java's JSON table record in the form the loader reads: "spreadsheet" and
    /// "basic" become "lattice" and "stream", and "right"/"bottom" are added.
    static Value normalise_table_record(const Value& record);
};

/// The tabula-java jar the loader would run, or "" when none is found.
std::string find_tabula_jar();

}  // namespace qavo_vodoziv::loader::pdf
