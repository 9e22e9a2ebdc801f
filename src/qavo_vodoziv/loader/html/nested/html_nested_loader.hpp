// The nested HTML loader: one page becomes the nested HTML tree, the nodes under its body
// with their own nesting, the first of them carrying the page's head metadata.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/html/html_base_loader.hpp"

namespace qavo_vodoziv::loader::html::nested {

class HTMLNestedLoader : public HTMLBaseLoader {
public:
    HTMLNestedLoader();

    /// HtmlLoadException "Failed to get info from response: ..." on any failure, a body
    /// that yields no node included; LimitError when the page goes past one of `limits`.
    static Value _load_from_html_string_to_nested(const std::string& url, const std::string& html_content,
                                                  const utils::RemovedComponents* removed_components = nullptr,
                                                  const Value* element_metadata = nullptr,
                                                  const HtmlLimits& limits = {});

    std::string class_name() const override { return "HTMLNestedLoader"; }
};

}  // namespace qavo_vodoziv::loader::html::nested
