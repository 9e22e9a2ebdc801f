// The span loader: one text element per span with its own font, colour, link and position.
#pragma once

#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"

namespace qavo_vodoziv::loader::pdf {

/// Reads a PDF like `PyMuPDFLoader` but answers one element per span of each text block.
class PyMuPDFSpanLoader : public PyMuPDFLoader {
public:
    using PyMuPDFLoader::PyMuPDFLoader;
    std::string class_name() const override { return "PyMuPDFSpanLoader"; }

    /// The page's span, image or whole-page elements, in block order.
    model::ElementList _extract_elememts_from_page(const PdfPage& page, int page_idx,
                                                   const model::ElementMetadata& element_metadata,
                                                   const Kwargs& kwargs);

    /// One element per span of a text block (none dropped, none stripped) and the page's
    /// links left after the spans took theirs. `page_number` is the 0-based page index.
    /// A step open to subclasses.
    virtual std::pair<model::ElementList, std::vector<PageLink>> _extract_text_elements_per_span(
        const TextBlock& text_instance, int page_number, const model::ElementMetadata& element_metadata,
        long long page_layout_width, long long page_layout_height, std::vector<PageLink> links,
        const Kwargs& kwargs);

protected:
    std::string display_name() const override { return "PyMuPDF Span Loader"; }
    model::ElementList _extract_elements_from_page(const PdfPage& page, int page_idx,
                                                   const model::ElementMetadata& element_metadata,
                                                   const Kwargs& kwargs) override {
        return _extract_elememts_from_page(page, page_idx, element_metadata, kwargs);
    }
};

}  // namespace qavo_vodoziv::loader::pdf
