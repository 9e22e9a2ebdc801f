// PDFMiner paragraph and word loaders: text boxes (or their words) of a page layout analysis
// with font and position metadata.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::loader::pdf {

/// One element per text box, in reading order: page by page, top edge downward, then left to
/// right. Metadata: font_size, font_family, coordinates, layout_width, layout_height,
/// page_number, sorted_element_format.
class PDFMinerLoader : public BaseLoader {
public:
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PDFMinerLoader"; }
};

/// One element per word of each text box: a word ends at a blank character or where the
/// box's text has a blank at the walk position (an inserted word or line break).
class PDFMinerWordLoader : public BaseLoader {
public:
    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PDFMinerWordLoader"; }
};

/// The metadata source: "original_source" when it is a non-empty text, else `source`.
std::string metadata_source(const std::string& source, const Kwargs& kwargs);

/// `text` with line breaks as spaces, each pair of spaces halved once, and stripped.
std::string clean_box_text(const std::string& text);

}  // namespace qavo_vodoziv::loader::pdf
