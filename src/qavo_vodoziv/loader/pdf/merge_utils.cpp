// Coordinate merge: places new elements (tables) where the texts they cover stood.

#include "qavo_vodoziv/loader/pdf/merge_utils.hpp"

#include <algorithm>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using model::UNCATEGORIZED_TEXT;

// Answers a copy of the element's "page_number", or a null Value when the metadata or the key is
// absent; null pages compare equal, so elements without a page number all fall on one "page"
// together.
Value page_of(const Element& e) {
    const Value* v = e.metadata ? e.metadata->find("page_number") : nullptr;
    return v ? *v : Value();
}

// Coordinates as numbers; empty when missing or incomplete. A present value that is not a
// list is an error, as indexing it would be.
std::vector<double> coordinates_of(const Element& e) {
    const Value* v = e.metadata ? e.metadata->find("coordinates") : nullptr;
    std::vector<double> out;
    if (v == nullptr) return out;
    if (!v->is_array()) throw qavo::support::TypeError("coordinates must be a list, not " + qavo::support::pyfmt::repr(*v));
    // A list of any other length answers empty (incomplete) rather than an error, so such an
    // element never counts as inside any box and is never covered.
    if (v->size() != COORDINATES_LENGTH) return out;
    for (const Value& x : *v) {
        if (!x.is_number()) throw qavo::support::TypeError("coordinates must hold numbers");
        out.push_back(x.get<double>());
    }
    return out;
}

// Page and coordinates of one element, computed once so the merge loops compare cached values;
// empty `coords` means incomplete coordinates.
struct Geometry {
    Value page;
    std::vector<double> coords;
};

Geometry geometry_of(const Element& e) { return Geometry{page_of(e), coordinates_of(e)}; }

// A missing or null keyword gives 1.0, so the object must lie wholly inside the box.
double threshold_of(const Kwargs& kwargs) {
    const Value* v = kwargs.find("is_object_inside_box_threshold");
    if (v == nullptr || v->is_null()) return 1.0;
    if (!v->is_number()) throw qavo::support::TypeError("is_object_inside_box_threshold must be a number");
    return v->get<double>();
}

// False whenever either page is not a number, so a null or string page never orders before another
// page, and place_by_position then appends at the end.
bool numeric_less(const Value& a, const Value& b) {
    return a.is_number() && b.is_number() && a.get<double>() < b.get<double>();
}

// Puts an element that replaced no text into its page's run: after the last element of the
// page that starts at or above its top, else before the page's first element; a page with
// no elements yet goes before the first element of a later page.
void place_by_position(ElementList& result, std::vector<Geometry>& geo, const Element& element,
                       const Geometry& g) {
    // The end of `result` is the fallback when neither the page's run nor any later numeric page
    // gives a place.
    size_t insert_at = result.size();
    long long first_of_page = -1, last_of_page = -1, last_above = -1;
    for (size_t i = 0; i < result.size(); ++i) {
        if (geo[i].page != g.page) continue;
        if (first_of_page < 0) first_of_page = static_cast<long long>(i);
        last_of_page = static_cast<long long>(i);
        // Index 3 is the top, which grows downward in the top-left-origin coordinates
        // bbox_to_coordinates makes. Example: existing tops 100 and 300 and a new top of 200 put
        // the new element right after the one at 100.
        if (!g.coords.empty() && !geo[i].coords.empty() && geo[i].coords[3] <= g.coords[3])
            last_above = static_cast<long long>(i);
    }
    if (first_of_page >= 0) {
        // Without its own coordinates the new element goes after the last element of its page.
        if (g.coords.empty())
            insert_at = static_cast<size_t>(last_of_page + 1);
        else if (last_above >= 0)
            insert_at = static_cast<size_t>(last_above + 1);
        else
            insert_at = static_cast<size_t>(first_of_page);
    } else {
        // No element of its page yet: it goes before the first element whose page number is
        // numerically larger, else at the end.
        for (size_t i = 0; i < result.size(); ++i) {
            if (numeric_less(g.page, geo[i].page)) {
                insert_at = i;
                break;
            }
        }
    }
    // `geo` stays parallel to `result`, so later placements see the elements placed before them.
    result.insert(result.begin() + static_cast<long>(insert_at), element);
    geo.insert(geo.begin() + static_cast<long>(insert_at), g);
}

// Weights summed per distinct Value, keyed by equality with a linear search; entries keep
// first-seen order.
struct Tally {
    std::vector<std::pair<Value, long long>> entries;
    void add(const Value& v, long long weight) {
        for (auto& [key, w] : entries)
            if (key == v) {
                w += weight;
                return;
            }
        entries.emplace_back(v, weight);
    }
    const Value* best() const {
        const Value* out = nullptr;
        long long best_weight = 0;
        for (const auto& [key, w] : entries)
            if (out == nullptr || w > best_weight) out = &key, best_weight = w;
        return out;
    }
};

// A function-local static shared by every call; empty until set_merge_function_adapter installs
// one.
MergeFunctionAdapter& merge_function_adapter() {
    static MergeFunctionAdapter adapter;
    return adapter;
}

// Three cases: a handle already holding a MergeElementFunction; another handle, which the adapter
// must turn into one; or a plain value, which must be null. A null answer selects the default
// fold.
std::shared_ptr<MergeElementFunction> fold_of(const Kwargs& kwargs) {
    static const std::string kName = "merge_element_with_duplicates";
    if (auto fold = kwargs.handle<MergeElementFunction>(kName)) return fold;
    if (const qavo::support::Handle* h = kwargs.find_handle(kName)) {
        std::shared_ptr<MergeElementFunction> fold;
        // With no adapter installed, or one that answers null, the handle is rejected as not
        // callable.
        if (merge_function_adapter()) fold = merge_function_adapter()(*h);
        if (!fold) throw qavo::support::TypeError("merge_element_with_duplicates must be callable");
        return fold;
    }
    const Value* v = kwargs.find(kName);
    if (v != nullptr && !v->is_null())
        throw qavo::support::TypeError("'" + qavo::support::pyfmt::type_name(*v) + "' object is not callable");
    return nullptr;
}

}  // namespace

// Replaces whatever adapter was set; the next fold_of uses the new one.
void set_merge_function_adapter(MergeFunctionAdapter adapter) { merge_function_adapter() = std::move(adapter); }

// Example: bbox (10.5, 20, 30.5, 40) gives [10, 30, 40, 20], since 10.5 and 30.5 round to the even
// 10 and 30. Values past the fourth are ignored.
std::vector<long long> bbox_to_coordinates(const std::vector<double>& bbox) {
    if (bbox.size() < 4) throw qavo::support::IndexError("tuple index out of range");
    using qavo::support::pyfmt::round_half_even;
    return {round_half_even(bbox[0]), round_half_even(bbox[2]), round_half_even(bbox[3]),
            round_half_even(bbox[1])};
}

// No size check here; callers pass four values each. The result is the overlap's area over the
// object's own area. Example: object [0,10,10,0] in box [5,20,20,0] overlaps 5 by 10, so 50/100 =
// 0.5.
double calculate_object_intersection_over_box_area(const std::vector<double>& o, const std::vector<double>& b) {
    const double l = o[0], r = o[1], bo = o[2], t = o[3];
    const double L = b[0], R = b[1], B = b[2], T = b[3];
    const double w = r - l, h = bo - t;
    const double left = std::max(l, L), right = std::min(r, R);
    const double bottom = std::min(bo, B), top = std::max(t, T);
    // A point is either inside, with edges included, giving 1, or outside, giving 0.
    if (w == 0 && h == 0) return (L <= l && l <= R && T <= t && t <= B) ? 1.0 : 0.0;
    // A vertical segment counts by the share of its length within the box, provided its x lies
    // within the box's span.
    if (w == 0) {
        if (!(L <= l && l <= R)) return 0.0;
        return std::max(0.0, bottom - top) / h;
    }
    if (h == 0) {
        if (!(T <= t && t <= B)) return 0.0;
        return std::max(0.0, right - left) / w;
    }
    return std::max(0.0, right - left) * std::max(0.0, bottom - top) / (w * h);
}

bool is_object_inside_box(const std::vector<double>& object_coordinates, const std::vector<double>& box_coordinates,
                          double threshold) {
    // Lists that are not exactly four long are never inside, whatever the threshold.
    if (object_coordinates.size() != COORDINATES_LENGTH || box_coordinates.size() != COORDINATES_LENGTH) return false;
    return calculate_object_intersection_over_box_area(object_coordinates, box_coordinates) >= threshold;
}

bool is_object_inside_box(const Value& object_coordinates, const Value& box_coordinates, double threshold) {
    // A non-list or wrong-length value becomes empty and so answers false, but a complete list
    // holding a non-number throws.
    auto numbers = [](const Value& v) {
        std::vector<double> out;
        if (!v.is_array() || v.size() != COORDINATES_LENGTH) return out;
        for (const Value& x : v) {
            if (!x.is_number()) throw qavo::support::TypeError("coordinates must hold numbers");
            out.push_back(x.get<double>());
        }
        return out;
    };
    return is_object_inside_box(numbers(object_coordinates), numbers(box_coordinates), threshold);
}

// Each element searches the groups linearly by Value equality, so the cost grows with elements
// times pages.
std::vector<std::pair<Value, ElementList>> _grouped_elements_by_page(const ElementList& elements) {
    std::vector<std::pair<Value, ElementList>> groups;
    for (const Element& e : elements) {
        Value page = page_of(e);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == page; });
        if (it == groups.end()) {
            groups.emplace_back(page, ElementList{});
            it = groups.end() - 1;
        }
        it->second.push_back(e);
    }
    return groups;
}

// Candidates are only the uncategorised texts on the new element's page; a new element with
// incomplete coordinates gets none. Non-list coordinates on an existing element throw here.
std::vector<ElementList> _get_elements_inside_loaded_elements(const ElementList& loaded_elements,
                                                              const ElementList& existing_loaded_elements,
                                                              double threshold) {
    auto groups = _grouped_elements_by_page(existing_loaded_elements);
    std::vector<ElementList> answer;
    answer.reserve(loaded_elements.size());
    for (const Element& n : loaded_elements) {
        Geometry g = geometry_of(n);
        ElementList inside;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == g.page; });
        if (it != groups.end()) {
            for (const Element& e : it->second) {
                if (e.structure != UNCATEGORIZED_TEXT) continue;
                if (is_object_inside_box(coordinates_of(e), g.coords, threshold)) inside.push_back(e);
            }
        }
        answer.push_back(std::move(inside));
    }
    return answer;
}

Element _merge_element_with_duplicates(Element new_element, const ElementList& duplicate_elements) {
    static const char* kKeys[] = {"font_size", "font_family", "font_color"};
    Tally tallies[3];
    Value links = Value::array();
    for (const Element& d : duplicate_elements) {
        // The weight is the duplicate's text length, so longer texts decide the prevailing font;
        // null values are skipped.
        long long n = static_cast<long long>(qavo::support::text::length(d.text));
        for (int k = 0; k < 3; ++k) {
            const Value* v = d.metadata ? d.metadata->find(kKeys[k]) : nullptr;
            if (v != nullptr && !v->is_null()) tallies[k].add(*v, n);
        }
        const Value* l = d.metadata ? d.metadata->find("links") : nullptr;
        if (l != nullptr && !l->is_null()) {
            if (!l->is_array()) throw qavo::support::TypeError("links must be a list");
            // Links are concatenated in duplicate order; repeats are kept.
            for (const Value& item : *l) links.push_back(item);
        }
    }
    for (int k = 0; k < 3; ++k)
        if (const Value* best = tallies[k].best()) new_element.metadata->set(kKeys[k], *best);
    // The new element's links are replaced only when some duplicate has links.
    if (!links.empty()) new_element.metadata->set("links", std::move(links));
    return new_element;
}

ElementList merge_loaded_elements_by_coordinates(ElementList& loaded_elements,
                                                 const ElementList& existing_loaded_elements, const Kwargs& kwargs) {
    // One threshold serves both the duplicate search and the placement below.
    const double threshold = threshold_of(kwargs);
    std::vector<ElementList> duplicates =
        _get_elements_inside_loaded_elements(loaded_elements, existing_loaded_elements, threshold);

    // The fold is resolved after the duplicates, so bad coordinates throw before a bad fold
    // keyword. The folding writes into the caller's list.
    auto fold = fold_of(kwargs);
    for (size_t i = 0; i < loaded_elements.size(); ++i) {
        if (fold)
            loaded_elements[i] = (*fold)(loaded_elements[i], duplicates[i]);
        else
            loaded_elements[i] = _merge_element_with_duplicates(loaded_elements[i], duplicates[i]);
    }

    // Geometry is taken after folding, since a fold may change an element's page or coordinates.
    std::vector<Geometry> new_geo;
    new_geo.reserve(loaded_elements.size());
    for (const Element& n : loaded_elements) new_geo.push_back(geometry_of(n));

    std::vector<char> inserted(loaded_elements.size(), 0);
    ElementList result;
    std::vector<Geometry> result_geo;
    // Existing elements are walked in order. Each uncategorised text with coordinates is matched
    // against the first new element, in list order, whose box holds it on the same page.
    for (const Element& e : existing_loaded_elements) {
        if (e.structure != UNCATEGORIZED_TEXT) {
            result.push_back(e);
            result_geo.push_back(geometry_of(e));
            continue;
        }
        Geometry g = geometry_of(e);
        long long hit = -1;
        if (!g.coords.empty()) {
            for (size_t i = 0; i < loaded_elements.size(); ++i) {
                if (new_geo[i].page == g.page && is_object_inside_box(g.coords, new_geo[i].coords, threshold)) {
                    hit = static_cast<long long>(i);
                    break;
                }
            }
        }
        // A text inside no new element stays.
        if (hit < 0) {
            result.push_back(e);
            result_geo.push_back(std::move(g));
        } else if (!inserted[hit]) {
            inserted[hit] = 1;
            result.push_back(loaded_elements[hit]);
            result_geo.push_back(new_geo[hit]);
        }
    }
    // Leftover new elements are placed in list order, each seeing the ones placed before it.
    for (size_t i = 0; i < loaded_elements.size(); ++i)
        if (!inserted[i]) place_by_position(result, result_geo, loaded_elements[i], new_geo[i]);
    return result;
}

Value merge_tables_into_loaded(ElementList tables, const Value& loaded_elements, const Kwargs& kwargs) {
    // A null or empty list answers the tables alone, with their metadata unfolded and no keyword
    // read.
    if (loaded_elements.is_null() || (loaded_elements.is_array() && loaded_elements.empty()))
        return Element::to_list_dict(tables);
    ElementList existing = Element::from_list_dict(loaded_elements);
    return Element::to_list_dict(merge_loaded_elements_by_coordinates(tables, existing, kwargs));
}

}  // namespace qavo_vodoziv::loader::pdf
