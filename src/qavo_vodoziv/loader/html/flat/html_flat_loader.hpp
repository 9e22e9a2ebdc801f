// The flat HTML loader: one page becomes a flat list of element maps, the title element
// first, then the body's elements in document order, each with its chain of enclosing tags.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/html/flat/flat_item.hpp"
#include "qavo_vodoziv/loader/html/html_base_loader.hpp"
#include "qavo_vodoziv/loader/html/html_tree.hpp"

namespace qavo_vodoziv::loader::html::flat {

class HTMLFlatLoader : public HTMLBaseLoader {
public:
    HTMLFlatLoader();

    /// Parses the page, reads its head metadata and walks its body. LimitError when the page
    /// goes past one of `limits`.
    static Value _load_from_html_string(const std::string& url, const std::string& html_content,
                                        const utils::RemovedComponents* removed_components = nullptr,
                                        const Value* element_metadata = nullptr, const HtmlLimits& limits = {});

    /// The elements of `node` and everything inside it, walked with an explicit stack down to
    /// the page's `max_depth`. A failure is reported as HtmlLoadException naming the tag path
    /// from `node` down ("Failed to process HTML tag <body>: Failed to process HTML tag <div>:
    /// ..."); a limit (LimitError) and an exhausted memory are raised as they are.
    static FlatItems extract_html_element(const HtmlTree& page, const HtmlNode* node, const PageHead& head,
                                          const utils::RemovedComponents* removed_components);

    std::string class_name() const override { return "HTMLFlatLoader"; }
};

}  // namespace qavo_vodoziv::loader::html::flat
