// The flat HTML loader: one page becomes a flat list of element maps, the title element
// first, then the body's elements in document order, each with its chain of enclosing tags.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"
#include "qavo_vodoziv/loader/html/flat/detail/flat_item.hpp"
#include "qavo_vodoziv/loader/html/html_base_loader.hpp"

namespace qavo_vodoziv::loader::html::flat {

/// A page read by the flat loader before its elements are written out: the elements' tag
/// chains are views of the names of its tree, and their media the records of its budget,
/// kept with them.
struct FlatPage {
    explicit FlatPage(const HtmlLimits& page_limits) : limits(page_limits) {}
    FlatPage(const FlatPage&) = delete;
    FlatPage& operator=(const FlatPage&) = delete;

    HtmlLimits limits;                  ///< the limits `head` refers to
    std::unique_ptr<html::detail::HtmlTree> tree;
    std::optional<detail::PageHead> head;
    std::optional<detail::WalkBudget> budget;  ///< the walk's, over `head`
    Value titles = Value::array();      ///< the title's element maps, written before `items`
    detail::FlatItems items;
};

class HTMLFlatLoader : public HTMLBaseLoader {
public:
    HTMLFlatLoader();

    /// The page read and walked, its elements not yet written out (what `_load_from_html_string`
    /// writes as element maps); the same errors.
    static std::unique_ptr<FlatPage> read_page(const std::string& url, const std::string& html_content,
                                               const utils::RemovedComponents* removed_components,
                                               const Value* element_metadata, const HtmlLimits& limits);

    /// Parses the page, reads its head metadata and walks its body. LimitError when the page
    /// goes past one of `limits`.
    static Value _load_from_html_string(const std::string& url, const std::string& html_content,
                                        const utils::RemovedComponents* removed_components = nullptr,
                                        const Value* element_metadata = nullptr, const HtmlLimits& limits = {});

    /// The elements of `node` and everything inside it, walked with an explicit stack down to
    /// the page's `max_depth`. A failure is reported as HtmlLoadException naming the tag path
    /// from `node` down ("Failed to process HTML tag <body>: Failed to process HTML tag <div>:
    /// ..."); a limit (LimitError) and an exhausted memory are raised as they are.
    static detail::FlatItems extract_html_element(const html::detail::HtmlTree& page, const html::detail::HtmlNode* node,
                                                  const detail::PageHead& head, detail::WalkBudget& budget,
                                                  const utils::RemovedComponents* removed_components);

    std::string class_name() const override { return "HTMLFlatLoader"; }
};

}  // namespace qavo_vodoziv::loader::html::flat
