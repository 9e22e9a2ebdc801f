// Page geometry shared by the PDF loaders: the coordinate merge that puts new elements
// (tables) in the place of the texts they cover, boxes to coordinates, and the inside test.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "qavo_vodoziv/model/element.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader::pdf {

using model::Element;
using model::ElementList;
using qavo::support::Kwargs;
using qavo::support::Value;

/// Number of values of a complete coordinates list [left, right, bottom, top].
inline constexpr int COORDINATES_LENGTH = 4;

/// The fold that merges a new element with the existing texts it covers and answers the
/// element to place. Passed by keyword "merge_element_with_duplicates" as a handle holding a
/// `std::shared_ptr<MergeElementFunction>`.
using MergeElementFunction = std::function<Element(Element, const ElementList&)>;

/// Turns a keyword handle holding a host-language callable into a merge function (answers
/// null when the handle is not one). Installed once by a language binding.
using MergeFunctionAdapter = std::function<std::shared_ptr<MergeElementFunction>(const qavo::support::Handle&)>;
void set_merge_function_adapter(MergeFunctionAdapter adapter);

/// [x0, x1, y1, y0] of a top-left-origin box (x0, y0, x1, y1), each rounded half to even.
/// IndexError when `bbox` has fewer than four values.
std::vector<long long> bbox_to_coordinates(const std::vector<double>& bbox);

/// Share of the object's area that lies inside the box (segments and points by length or
/// position). Both lists must be complete.
double calculate_object_intersection_over_box_area(const std::vector<double>& object_coordinates,
                                                   const std::vector<double>& box_coordinates);

/// True when both lists are complete and at least `threshold` of the object lies inside.
bool is_object_inside_box(const std::vector<double>& object_coordinates,
                          const std::vector<double>& box_coordinates, double threshold = 1);
/// The same on metadata values (a list of numbers, anything else incomplete).
bool is_object_inside_box(const Value& object_coordinates, const Value& box_coordinates,
                          double threshold = 1);

/// Merges new elements (tables) into existing ones (texts in reading order). Each new element
/// is folded with the uncategorised texts it covers on its page ("duplicates": it takes their
/// prevailing font keys and their links; the caller's `loaded_elements` receives the folded
/// elements) and stands where the first of them stood; the covered texts are dropped.
/// Existing elements of any other structure always stay in place. A new element that covers
/// no text is placed by position in its page's run, after the last element that starts above
/// it, so no table is ever lost.
///
/// Keywords: "is_object_inside_box_threshold" (number, default 1) and
/// "merge_element_with_duplicates" (handle of a MergeElementFunction).
ElementList merge_loaded_elements_by_coordinates(ElementList& loaded_elements,
                                                 const ElementList& existing_loaded_elements,
                                                 const Kwargs& kwargs = {});

/// What a table loader answers: its tables alone when `loaded_elements` is null or empty,
/// else the tables merged into the earlier element maps (all `kwargs` passed on).
Value merge_tables_into_loaded(ElementList tables, const Value& loaded_elements, const Kwargs& kwargs);

/// The duplicates of each new element, in new-list order.
std::vector<ElementList> _get_elements_inside_loaded_elements(const ElementList& loaded_elements,
                                                              const ElementList& existing_loaded_elements,
                                                              double is_object_inside_box_threshold);

/// Elements grouped by `page_number` (null when absent), pages in first-seen order.
std::vector<std::pair<Value, ElementList>> _grouped_elements_by_page(const ElementList& elements);

/// The default fold: font size, family and colour weighted by text length, links joined.
Element _merge_element_with_duplicates(Element new_element, const ElementList& duplicate_elements);

}  // namespace qavo_vodoziv::loader::pdf
