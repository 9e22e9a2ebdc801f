// Table loader whose cell texts are rebuilt from the words of the PDFMiner word loader.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::pdf {

/// Finds ruled tables and fills each cell with the words whose centre point lies in it
/// (words in reading order, joined by spaces). Words larger than "font_size_threshold"
/// (default: twice the most frequent word size) are left out. A table whose grid comes out
/// empty is not emitted.
class TextInjectPDFPlumberLoader : public BaseLoader {
public:
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "TextInjectPDFPlumberLoader"; }

    // Steps of `load`, open to subclasses.

    /// The most frequent `font_size` of the words (first seen wins a tie), or 0.
    virtual Value _get_paragraph_font_size(const model::ElementList& elements) const;
    /// The words whose `font_size` (0 when missing) is at most the threshold.
    virtual model::ElementList _filter_outlier_elements(const model::ElementList& elements,
                                                        double font_size_threshold) const;
};

}  // namespace qavo_vodoziv::loader::pdf
