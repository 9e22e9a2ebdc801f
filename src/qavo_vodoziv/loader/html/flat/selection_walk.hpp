// The steps of the flat walk asked of a selection (a node of a page that a caller selected),
// with Element records in and out: the walk of a node and everything inside it, the base-element
// test and handling, a leaf tag's handler, and the merge of a node's children. They run the
// loader's own walk over the same page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/html/selector/selector.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::html::flat {

/// What the walk's steps are given as a node: nothing, a plain string, or a selection (a
/// selector, or a list of them, which stands for its first; an empty list for no node).
struct WalkNode {
    enum class Kind { None, String, Selection };
    Kind kind = Kind::None;
    std::string string;
    selector::SelectorList selection;

    static WalkNode none() { return {}; }
    static WalkNode of_string(std::string text) { return {Kind::String, std::move(text), {}}; }
    static WalkNode of(selector::SelectorList list) { return {Kind::Selection, {}, std::move(list)}; }
};

/// The elements of `node` and everything inside it, each with its tag chain from `node` down;
/// HtmlLoadException naming the tag path on a failure, as the loader's walk reports it.
std::vector<model::Element> extract_html_element(const WalkNode& node, const model::ElementMetadata& html_head,
                                                 const utils::RemovedComponents* removed_components);

/// Whether the walk stops at `node`: nothing, a string, a text, a removed part or a leaf tag (a
/// node that cannot be read is one too); an empty selection is not.
bool is_base_element(const WalkNode& node, const utils::RemovedComponents* removed_components);

/// The elements of a base element: none or one. A plain string gives its cleaned text even
/// when that is empty; a text gives it only when it is not.
std::vector<model::Element> handle_base_element(const WalkNode& node, const model::ElementMetadata& html_head,
                                                const utils::RemovedComponents* removed_components);

/// The elements the handler of the leaf tag `tag` makes of `node`; none when the tag has no
/// handler. TypeError when the handler needs an element and `node` is none.
std::optional<std::vector<model::Element>> call_base_handler(const std::string& tag, const WalkNode& node,
                                                             const model::ElementMetadata& metadata);

/// What `node` contributes given the elements of its children (in document order): the
/// merger's answer, as new records.
std::vector<model::Element> merge_html_elements(const WalkNode& node, const std::vector<model::Element>& contents,
                                                const model::ElementMetadata& html_head);

}  // namespace qavo_vodoziv::loader::html::flat
