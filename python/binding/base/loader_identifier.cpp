// Identifiers of Python values and of loaders written in Python, for the loader caches' keys.
#include "loader_identifier.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/loader_identifier.hpp"
#include "support/text/text.hpp"

namespace qavo::binding {

namespace {

bool has_instance_dict(py::handle obj) {
    PyObject** dict = _PyObject_GetDictPtr(obj.ptr());
    return dict != nullptr && *dict != nullptr && PyDict_Check(*dict);
}

// Looks for "0x" followed by a hex digit; the bound `i + 2 < size` keeps `text[i + 2]` inside the
// string, so "at 0x7f" is true but a text ending in "0x" is false.
bool has_hex_address(const std::string& text) {
    for (size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '0' && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return true;
    return false;
}

}  // namespace

// Objects without an instance dict are named by their repr, or by their sorted items if they are
// sets. Objects with one are named by their sorted public attributes, falling back to their str.
// An empty answer tells `value_identifier` to use the type name alone.
std::optional<std::string> object_attributes(py::handle obj, Visited& visited) {
    try {
        if (!has_instance_dict(obj)) {
            // No attribute map: the repr names the value (a path, a date, bytes, a pattern), as
            // long as it shows no address. A set's repr follows hashing, so its items are sorted.
            if (PyAnySet_Check(obj.ptr())) {
                std::vector<std::string> items;
                for (auto item : obj) {
                    auto id = value_identifier(item, visited);
                    if (!id) return std::nullopt;
                    items.push_back(*id);
                }
                // Sorting the item identifiers makes {2,1} and {1,2} give the same "{1,2}"
                // whatever order hashing iterates in.
                std::sort(items.begin(), items.end());
                return "{" + support::text::join(items, ",") + "}";
            }
            std::string r = py::repr(obj).cast<std::string>();
            if (qavo_vodoziv::loader::shows_memory_address(r)) return std::nullopt;
            return r;
        }
        py::dict attrs = py::reinterpret_borrow<py::dict>(*_PyObject_GetDictPtr(obj.ptr()));
        std::vector<std::pair<std::string, std::string>> parts;
        for (auto kv : attrs) {
            std::string name = py::str(kv.first).cast<std::string>();
            // Names starting with an underscore and the logger are left out, so private state and
            // the logger do not change the identifier.
            if (name.rfind('_', 0) == 0 || name == "logger") continue;
            auto id = value_identifier(kv.second, visited);
            if (!id) return std::nullopt;
            parts.emplace_back(name, *id);
        }
        if (!parts.empty()) {
            // Sorting by name makes the text independent of assignment order: attributes b=1 then
            // a=2 give "a=2,b=1".
            std::stable_sort(parts.begin(), parts.end(), [](auto& a, auto& b) { return a.first < b.first; });
            std::string out;
            for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i].first + "=" + parts[i].second;
            return out;
        }
        std::string text = py::str(obj).cast<std::string>();
        if (!qavo_vodoziv::loader::shows_memory_address(text)) return text;
        // Shown by its address: a plain instance with no state at all is named by its class;
        // anything else (a function, an object keeping private state) has no stable identifier.
        bool stateless = py::len(attrs) == 0 && !has_hex_address(py::repr(obj.get_type()).cast<std::string>()) &&
                         obj.get_type().attr("__repr__").is(py::module_::import("builtins").attr("object").attr("__repr__")) &&
                         obj.get_type().attr("__str__").is(py::module_::import("builtins").attr("object").attr("__str__"));
        // An empty string here makes `value_identifier` answer the bare type name.
        if (stateless || !has_hex_address(text)) return std::string();
        return std::nullopt;
    } catch (py::error_already_set& e) {
        // Only Exception subclasses are turned into an empty text; KeyboardInterrupt and
        // SystemExit still propagate.
        if (!e.matches(PyExc_Exception)) throw;
        return std::string();
    }
}

std::optional<std::string> value_identifier(py::handle value, Visited& visited) {
    PyObject* p = value.ptr();
    // An object already recorded is named by its type instead of being followed again, so
    // self-referencing structures end.
    if (visited.count(p)) return "<circular_ref:" + type_name(value) + ">";
    bool container = PyList_Check(p) || PyTuple_Check(p) || PyDict_Check(p);
    // Only lists, tuples, dicts and instances with a dict are recorded; scalars may repeat without
    // being taken as circular.
    if (container || has_instance_dict(value)) visited.insert(p);
    // Scalars render as their str: 3 gives "3" and None gives "None", so the int 3 and the string
    // "3" give the same text.
    if (value.is_none() || PyUnicode_Check(p) || PyLong_Check(p) || PyFloat_Check(p))
        return py::str(value).cast<std::string>();
    // Lists and tuples both render in brackets: (1, "a") gives "[1,a]".
    if (PyList_Check(p) || PyTuple_Check(p)) {
        std::string out = "[";
        bool first = true;
        for (auto item : value) {
            auto id = value_identifier(item, visited);
            if (!id) return std::nullopt;
            out += (first ? "" : ",") + *id;
            first = false;
        }
        return out + "]";
    }
    if (PyDict_Check(p)) {
        // Keys are sorted so insertion order does not matter; keys that cannot be compared raise
        // TypeError, which reaches the caller.
        py::list keys = py::module_::import("builtins").attr("sorted")(value);  // ordering errors propagate
        std::string out = "{";
        bool first = true;
        for (auto key : keys) {
            auto id = value_identifier(py::reinterpret_borrow<py::dict>(value)[key], visited);
            if (!id) return std::nullopt;
            out += (first ? "" : ",") + py::str(key).cast<std::string>() + ":" + *id;
            first = false;
        }
        return out + "}";
    }
    auto attrs = object_attributes(value, visited);
    if (!attrs) return std::nullopt;
    // An object with attributes x=1 and y=2 of type Point gives "Point(x=1,y=2)"; an empty
    // attribute text gives just "Point".
    return attrs->empty() ? type_name(value) : type_name(value) + "(" + *attrs + ")";
}

std::optional<std::string> python_loader_identifier(py::handle loader, const qavo_vodoziv::loader::BaseLoader* builtin) {
    py::dict attrs;
    // The dict is copied, so the iteration below does not walk the loader's live `__dict__`.
    if (has_instance_dict(loader))
        attrs = py::reinterpret_borrow<py::dict>(*_PyObject_GetDictPtr(loader.ptr())).attr("copy")();
    else if (builtin == nullptr || _PyObject_GetDictPtr(loader.ptr()) == nullptr)  // a subclass's made on first use
        throw py::attribute_error("'" + type_name(loader) + "' object has no attribute '__dict__'");
    Visited visited;
    std::vector<std::pair<std::string, std::string>> entries;
    if (builtin != nullptr) {
        // Built-in settings are added first, each only when the Python dict does not already hold
        // that name, so a Python attribute replaces the built-in value.
        Value settings = builtin->attributes();
        if (settings.is_object())
            for (const auto& [name, value] : settings.items())
                if (name != "logger" && !attrs.contains(name))
                    entries.emplace_back(name, qavo_vodoziv::loader::stable_value_identifier(value));
    }
    for (auto kv : attrs) {
        std::string name = py::str(kv.first).cast<std::string>();
        if (name == "logger") continue;
        auto id = value_identifier(kv.second, visited);
        if (!id) return std::nullopt;
        entries.emplace_back(name, *id);
    }
    // `identifier_map_text` turns the name and identifier pairs into the final map text.
    return qavo_vodoziv::loader::identifier_map_text(std::move(entries));
}

}  // namespace qavo::binding
