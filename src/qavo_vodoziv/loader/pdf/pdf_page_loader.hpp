// The page loader: one element per page holding an image of the whole page, placed at the
// head of that page's run of earlier elements.
#pragma once

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::pdf {

/// Renders every page at `dpi` into a `PAGE` element. Given earlier elements, each page
/// element collects the texts and media of its page's elements and stands before them.
class PDFPageLoader : public BaseLoader {
public:
    static constexpr int kDefaultDpi = 150;
    explicit PDFPageLoader(int dpi = kDefaultDpi);

    using BaseLoader::load;
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    std::string class_name() const override { return "PDFPageLoader"; }
    Value attributes() const override;

    /// The page elements (one per page, in page order) followed each by the earlier elements
    /// of that page, in their order. Earlier elements are grouped by `page_number`, so one
    /// out of order still lands in its page's run; an element without a page number stays
    /// with the element before it; one whose page has no page element comes at the end.
    /// A step of `load`, open to subclasses, as is `_deduplicate_media`.
    virtual model::ElementList _combine_page_and_component_elements(
        const model::ElementList& page_elements, const model::ElementList& component_elements) const;

    /// The list without repeated media ids (first wins; entries without an id all stay).
    virtual Value _deduplicate_media(const Value& media_list) const;

    int dpi;
};

// Defined here with its parameters named apart from the members they set: a program compiled
// with -Wshadow sees no warning.
inline PDFPageLoader::PDFPageLoader(int resolution) : dpi(resolution) {}

}  // namespace qavo_vodoziv::loader::pdf
