// What a page element that is no base element contributes to the flat walk: links,
// paragraphs and headings flatten their children into one element, lists and list items
// into marked text, cells, rows and tables into table elements; every other tag records
// itself in its children's tag chains. Images travel upward behind the element that refers
// to them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"
#include "qavo_vodoziv/loader/html/flat/detail/flat_item.hpp"

namespace qavo_vodoziv::loader::html::flat {

/// The elements `node` contributes, given the elements of its children (consumed). `node`
/// is nullptr for an empty selection.
detail::FlatItems merge_html_elements(const html::detail::HtmlNode* node, detail::FlatItems contents,
                                      const detail::PageHead& head, detail::WalkBudget& budget);

/// True for a tag whose element only records itself in front of its children's chains and
/// passes them on (every tag but links, paragraphs, headings, lists, list items, cells, rows
/// and tables).
bool passes_children_through(std::string_view tag);

/// The children flattened into one element: texts joined by `separator`, metadata
/// combined (head keys from the head), images already referred to by an earlier child skipped.
/// The metadata values of children other than images are moved, not copied: the caller keeps
/// only the images.
detail::FlatItem _flatten_elements(detail::FlatItems& contents, const std::string& separator = " ");

/// Combines one child's metadata keys into `combined` in place: a new key takes the child's
/// value, maps merge, lists extend, other values gather into a list.
void _combine_metadata(detail::FlatItem& combined, const detail::FlatItem& content);

/// Indices of the image elements of `contents` (first of each media id), annotated in place
/// with `parent_tag` in front of their chain and `href` when given. `parent_tag` must outlive
/// the elements (a tag constant or a name of the page's tree).
std::vector<size_t> _extract_media_elements(detail::FlatItems& contents, std::optional<std::string_view> parent_tag = std::nullopt,
                                            const std::optional<std::string>& href = std::nullopt);

/// True for an element whose chain ends with "img" or "svg" and whose first medium has an id.
bool is_image_element(const detail::FlatItem& item);

}  // namespace qavo_vodoziv::loader::html::flat
