// The nested tree walk: one page node becomes nodes of the nested HTML tree. Base elements
// (text, removed parts and the nine leaf tags) become at most one node each; every other
// element becomes an element node holding the nodes of its children.
#pragma once

#include <optional>
#include <string>

#include <libxml/tree.h>

#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::loader::html::nested {

using qavo::support::Value;

/// The nodes of `node` (a list of at most one node), walked with an explicit stack down to
/// the page's `max_depth`. A null node (no body) answers an element node with null "tag" and
/// "class" and no content. HtmlLoadException "Failed to get element content: ..." on any
/// failure, the prefix once per level from `node` down to the failing node; LimitError (naming
/// `page`) when the tree would go past the page's limits, and std::bad_alloc, as they are.
Value get_element_content(xmlDoc* doc, xmlNode* node, const utils::RemovedComponents* removed_components,
                          const HtmlLimits& limits = {}, const std::string& page = "result");

/// True for text, removed parts and the nine leaf tags; a node that cannot be read is one too.
bool is_base_element(const xmlNode* node, const utils::RemovedComponents* removed_components);

/// The node of a base element (a list of zero or one node), "class" last.
Value handle_base_element(xmlDoc* doc, xmlNode* node, const utils::RemovedComponents* removed_components,
                          const HtmlLimits& limits = {}, const std::string& page = "result");

/// A text node map.
Value create_text_dict(const std::string& message);

/// The element node of an element the walk descends into, without "content".
Value get_element(const xmlNode* node);

}  // namespace qavo_vodoziv::loader::html::nested
