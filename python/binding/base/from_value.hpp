// JSON values and element records into new Python values, with repeated keys and short texts
// shared as one str object each.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "py_types.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/core/value.hpp"

namespace qavo::binding {

/// JSON value to a new Python value (dict, list, str, int, float, bool, None). Keys and short
/// texts that repeat across the value are one shared str object each.
py::object from_value(const support::Value& v);
/// The same, releasing the value's parts as they are converted (for a value that is no longer
/// needed, such as a stage's answer), so that it and its Python copy are never both whole.
py::object from_value(support::Value&& v);

/// The Python list of element maps of `elements` (the `from_value` of their `to_list_dict`),
/// releasing each record once its map is made.
py::object element_maps_to_py(qavo_vodoziv::model::ElementList&& elements);

/// The answer of a stage that rewrites each element alone: each map of the caller's list `obj`
/// is read into a record (as `read_element_maps` reads it), handed to `step` and written into a
/// new map of the answer before the next is read, so that the list is never held as records
/// whole beside its two Python forms. A Ctrl-C meanwhile stops it. Nothing (std::nullopt) when
/// `obj` is not a list of maps of the plain form: the caller then takes the general road.
std::optional<py::object> each_element_map(py::handle obj,
                                           const std::function<void(qavo_vodoziv::model::Element&)>& step);

/// Keeps Python's cyclic collector from running while a value is built: the new lists and
/// dicts hold no cycles, and a collection started by their allocations would only walk them
/// (and every other object) again and again. The collector is set back as it was. Only a
/// value that holds enough lists and maps for a pause to pay is worth one.
class CollectorPaused {
public:
    explicit CollectorPaused(bool worth_it) : was_enabled_(worth_it && PyGC_Disable() == 1) {}
    ~CollectorPaused() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;

private:
    bool was_enabled_;
};

class PyBuilder;

/// Writes Python values as `from_value` writes them, for a binding that builds its own records
/// straight into Python objects: over all that one writer makes, keys and short texts are one
/// shared str object each. Each answer is a new reference, or nullptr with a Python error set.
class PyWriter {
public:
    /// `texts`: about how many distinct short texts it will share.
    explicit PyWriter(size_t texts = 0);
    ~PyWriter();
    PyWriter(const PyWriter&) = delete;
    PyWriter& operator=(const PyWriter&) = delete;

    /// The str of UTF-8 `s` (lone surrogates kept, other bad bytes replaced).
    PyObject* text(std::string_view s);
    /// The str of `s` as `text` makes it, but a new one, kept out of the shared texts: for
    /// texts that seldom repeat, which would only fill the table.
    static PyObject* unshared_text(std::string_view s);
    /// The Python value of `v`.
    PyObject* value(const support::Value& v);
    /// The dict of the map `map` as `value` makes it, with room for `room` more keys: its
    /// copies (PyDict_Copy) take that many keys without growing.
    PyObject* map_with_room(const support::Value& map, size_t room);

private:
    std::unique_ptr<PyBuilder> builder_;
};

}  // namespace qavo::binding
