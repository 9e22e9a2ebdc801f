// The DOCX loader that reads section by section: primary header, body paragraphs and
// tables in document order, primary footer.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::docx {

class PythonDOCXLoader : public BaseLoader {
public:
    /// Header paragraphs ("header"), non-blank body paragraphs ("uncategorized", with
    /// `style_name`) and tables ("table", with `raw_table`), footer paragraphs ("footer"),
    /// per section. Reads only `original_source` of the keywords.
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;

    /// The same as element records.
    model::ElementList load_elements(const std::string& source, const Kwargs& kwargs);

    std::string class_name() const override { return "PythonDOCXLoader"; }
};

}  // namespace qavo_vodoziv::loader::docx
