// Python values into JSON values (see to_value.hpp).
#include "to_value.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "py_types.hpp"
#include "support/text/text.hpp"

namespace qavo::binding {

namespace {

/// Nesting bound of a converted value: Python's recursion limit, as its JSON writer has, and
/// never more than this, so that C++ code walking a value recursively cannot run out of stack
/// whatever limit the host has set.
constexpr int kMaxValueDepth = 3000;

/// A long list is converted with a look, after each this many (+1) items, at a Ctrl-C that came
/// meanwhile: Python's handler runs then, and what it raises ends the conversion.
constexpr Py_ssize_t kSignalsEvery = 0x3FFF;

void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

/// The UTF-8 form of `n` code points stored as `Unit`s. Runs of ASCII, eight units at a time,
/// are narrowed without a look at each.
template <class Unit>
std::string utf8_of_units(const Unit* units, size_t n) {
    size_t size = n;
    size_t i = 0;
    if constexpr (sizeof(Unit) == 1) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, units + i, 8);
            // The high bits, one per byte, summed by a multiply into the top byte.
            size += static_cast<size_t>((((w >> 7) & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56);
        }
    }
    for (; i < n; ++i) size += (units[i] >= 0x80) + (units[i] >= 0x800) + (units[i] >= 0x10000);
    std::string out(size, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            Unit any = 0;
            for (size_t k = 0; k < 8; ++k) any |= units[i + k];
            if (any < 0x80) {
                unsigned char block[8];  // a local block: the compiler need not fear `dst` aliasing `units`
                for (size_t k = 0; k < 8; ++k) block[k] = static_cast<unsigned char>(units[i + k]);
                std::memcpy(dst, block, 8);
                dst += 8;
                i += 8;
                continue;
            }
        }
        dst += support::text::write_utf8(reinterpret_cast<char*>(dst), units[i++]);
    }
    return out;
}

/// The UTF-8 form of a str, written from its code points (the str is left as it was: Python
/// would keep a UTF-8 copy inside it); lone surrogates take their 3-byte forms, as Python's
/// surrogatepass writes them.
std::string utf8_of(PyObject* str) {
    if (PyUnicode_READY(str) != 0) throw py::error_already_set();
    const void* data = PyUnicode_DATA(str);
    const auto n = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
    if (PyUnicode_IS_ASCII(str)) return std::string(static_cast<const char*>(data), n);
    switch (PyUnicode_KIND(str)) {
        case PyUnicode_1BYTE_KIND: return utf8_of_units(static_cast<const Py_UCS1*>(data), n);
        case PyUnicode_2BYTE_KIND: return utf8_of_units(static_cast<const Py_UCS2*>(data), n);
        default: return utf8_of_units(static_cast<const Py_UCS4*>(data), n);
    }
}

/// Whether the str `key` reads `name` (an ASCII name); a key with no UTF-8 form raises.
bool key_is(PyObject* key, std::string_view name) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (data == nullptr) throw py::error_already_set();
    return std::string_view(data, static_cast<size_t>(size)) == name;
}

/// Walks a Python value into a JSON value (or only checks that it would convert). Containers
/// being walked are kept on a stack: meeting one again is a cycle, reported as Python's JSON
/// writer does; a stack deeper than the bound is a RecursionError.
template <bool Build>
class ValueWalker {
public:
    explicit ValueWalker(ValueFallback fallback = nullptr, int max_depth = 0)
        : fallback_(fallback), max_depth_(max_depth > 0 ? max_depth : std::min(kMaxValueDepth, Py_GetRecursionLimit())) {}

    /// Build mode: the value, or a raised error. Check mode: false when `obj` does not convert.
    Value walk(PyObject* p, bool& ok) {
        if (p == Py_None) return Value();
        if (PyBool_Check(p)) return Value(p == Py_True);
        if (PyLong_Check(p)) {
            if constexpr (!Build) return Value();
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
            if (overflow == 0) return Value(static_cast<std::int64_t>(v));
            if (overflow > 0) {
                unsigned long long u = PyLong_AsUnsignedLongLong(p);
                if (!PyErr_Occurred()) return Value(static_cast<std::uint64_t>(u));
                PyErr_Clear();
            }
            // Past 64 bits: kept whole, as its digits (which Python refuses to make past its
            // limit on digits, as `json.dumps` does).
            const auto digits = py::reinterpret_steal<py::object>(PyNumber_ToBase(p, 10));
            if (!digits) throw py::error_already_set();
            return support::big_integer(digits.cast<std::string>());
        }
        if (PyFloat_Check(p)) return Value(PyFloat_AS_DOUBLE(p));
        if (PyUnicode_Check(p)) {
            if constexpr (!Build) return Value();
            return Value(utf8_of(p));
        }
        const bool list = PyList_Check(p), tuple = !list && PyTuple_Check(p), dict = !list && !tuple && PyDict_Check(p);
        if (!list && !tuple && !dict) {
            if (fallback_ != nullptr) {
                Value out;
                if (fallback_(py::handle(p), out)) return out;
            }
            if constexpr (Build) {
                throw py::type_error("Object of type " + type_name(p) + " is not JSON serializable");
            }
            ok = false;
            return Value();
        }
        if (!enter(p, ok)) return Value();
        const Leave leave_guard{this};
        Value out;
        if (dict) {
            out = Value::object();
            auto& members = out.get_ref<Value::object_t&>();
            if constexpr (Build) members.reserve(static_cast<size_t>(PyDict_GET_SIZE(p)));
            // The keys of a dict of str keys are distinct: each is appended without a search.
            bool distinct = true;
            PyObject *key, *val;
            Py_ssize_t pos = 0;
            while (ok && PyDict_Next(p, &pos, &key, &val)) {
                if (!PyUnicode_Check(key)) {
                    if constexpr (!Build) {
                        ok = false;
                        break;
                    }
                    // Python's own JSON writer turns int/float/bool/None keys into text.
                    distinct = false;
                    out[py::str(key).cast<std::string>()] = walk(val, ok);
                    continue;
                }
                if constexpr (Build) {
                    Py_ssize_t size = 0;
                    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
                    if (data == nullptr) throw py::error_already_set();
                    std::string name(data, static_cast<size_t>(size));
                    if (distinct)
                        members.emplace_back(std::move(name), walk(val, ok));
                    else
                        out[std::move(name)] = walk(val, ok);
                } else {
                    walk(val, ok);
                }
            }
        } else {
            out = Value::array();
            auto& vec = out.get_ref<Value::array_t&>();
            if constexpr (Build) vec.reserve(static_cast<size_t>(Py_SIZE(p)));
            // A fallback may run Python code that changes the list: re-read its size, hold the item.
            for (Py_ssize_t i = 0; ok && i < Py_SIZE(p); ++i) {
                py::object item = py::reinterpret_borrow<py::object>(list ? PyList_GET_ITEM(p, i) : PyTuple_GET_ITEM(p, i));
                if constexpr (Build) {
                    vec.push_back(walk(item.ptr(), ok));
                    if ((i & kSignalsEvery) == kSignalsEvery) check_signals();
                } else {
                    walk(item.ptr(), ok);
                }
            }
        }
        return out;
    }

    /// Reads a list of element maps of the plain form (each a dict of "text" and "metadata" and
    /// perhaps "structure", all str but the metadata, a dict of str keys whose three declared
    /// fields are str) straight into records. False, with `out` unspecified, at the first map
    /// not of that form. The walk is the one `walk` makes over the same list, in the same order
    /// up to that map, so a value that does not convert raises here as it would there.
    bool read_elements(PyObject* list, qavo_vodoziv::model::ElementList& out) requires Build {
        using qavo_vodoziv::model::Element;
        if (!PyList_Check(list)) return false;
        bool ok = true;
        enter(list, ok);
        const Leave leave_list{this};
        const Py_ssize_t n = PyList_GET_SIZE(list);
        out.clear();
        out.reserve(static_cast<size_t>(n));
        // Only a Ctrl-C handler may run Python code meanwhile: the size is read again after it.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            Element element;
            if (!read_element(PyList_GET_ITEM(list, i), element)) return false;
            out.push_back(std::move(element));
            if ((i & kSignalsEvery) == kSignalsEvery) check_signals();
        }
        return true;
    }

    /// Reads one element map of the plain form (see `read_elements`) into `element`; false at
    /// a map of another form.
    bool read_element(PyObject* map, qavo_vodoziv::model::Element& element) requires Build {
        bool ok = true;
        if (!PyDict_Check(map)) return false;
        enter(map, ok);
        const Leave leave_map{this};
        bool has_text = false, has_metadata = false;
        PyObject *key, *val;
        Py_ssize_t pos = 0;
        while (PyDict_Next(map, &pos, &key, &val)) {
            if (!PyUnicode_Check(key)) return false;
            if (key_is(key, "text")) {
                if (!PyUnicode_Check(val)) return false;
                element.text = utf8_of(val);
                has_text = true;
            } else if (key_is(key, "structure")) {
                if (!PyUnicode_Check(val)) return false;
                element.structure = utf8_of(val);
            } else if (key_is(key, "metadata")) {
                if (!PyDict_Check(val)) return false;
                element.metadata = read_metadata(val);
                if (!element.metadata) return false;
                has_metadata = true;
            } else {
                return false;
            }
        }
        return has_text && has_metadata;
    }

private:
    /// The record of a metadata dict of the plain form, or null (see `read_elements`).
    qavo_vodoziv::model::ElementMetadataPtr read_metadata(PyObject* map) requires Build {
        using qavo_vodoziv::model::ElementMetadata;
        bool ok = true;
        enter(map, ok);
        const Leave leave_guard{this};
        auto meta = std::make_shared<ElementMetadata>(std::string(), std::string(), std::string());
        auto& extra = meta->extra().get_ref<Value::object_t&>();
        extra.reserve(static_cast<size_t>(PyDict_GET_SIZE(map)));
        int declared = 0;
        PyObject *key, *val;
        Py_ssize_t pos = 0;
        while (PyDict_Next(map, &pos, &key, &val)) {
            if (!PyUnicode_Check(key)) return nullptr;
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(key, &size);
            if (data == nullptr) throw py::error_already_set();
            const std::string_view name(data, static_cast<size_t>(size));
            std::string* field = name == "source"            ? &meta->source
                                 : name == "source_type"     ? &meta->source_type
                                 : name == "loaded_datetime" ? &meta->loaded_datetime
                                                             : nullptr;
            if (field != nullptr) {
                if (!PyUnicode_Check(val)) return nullptr;
                *field = utf8_of(val);
                ++declared;
            } else {
                extra.emplace_back(std::string(name), walk(val, ok));
            }
        }
        return declared == 3 ? meta : nullptr;
    }

    bool enter(PyObject* p, bool& ok) {
        for (PyObject* open : open_) {
            if (open != p) continue;
            if constexpr (Build) throw py::value_error("Circular reference detected");
            ok = false;
            return false;
        }
        if (open_.size() >= static_cast<size_t>(max_depth_)) {
            if constexpr (Build) {
                PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting a Python value");
                throw py::error_already_set();
            }
            ok = false;
            return false;
        }
        open_.push_back(p);
        return true;
    }
    void leave() { open_.pop_back(); }
    /// Leaves the container entered last when it goes out of scope.
    struct Leave {
        ValueWalker* walker;
        ~Leave() { walker->leave(); }
    };

    ValueFallback fallback_;
    int max_depth_;
    std::vector<PyObject*> open_;
};

}  // namespace

bool is_json_like(py::handle obj, ValueFallback fallback) {
    bool ok = true;
    ValueWalker<false>(fallback).walk(obj.ptr(), ok);
    return ok;
}

Value to_value(py::handle obj) {
    bool ok = true;
    return ValueWalker<true>().walk(obj.ptr(), ok);
}

Value to_value(py::handle obj, ValueFallback fallback) {
    bool ok = true;
    return ValueWalker<true>(fallback).walk(obj.ptr(), ok);
}

Value to_value_nested(py::handle obj, int max_depth) {
    bool ok = true;
    return ValueWalker<true>(nullptr, max_depth).walk(obj.ptr(), ok);
}

std::optional<qavo_vodoziv::model::Element> read_element_map(py::handle map) {
    qavo_vodoziv::model::Element element;
    if (!ValueWalker<true>().read_element(map.ptr(), element)) return std::nullopt;
    return element;
}

std::optional<qavo_vodoziv::model::ElementList> read_element_maps(py::handle obj) {
    qavo_vodoziv::model::ElementList out;
    if (!ValueWalker<true>().read_elements(obj.ptr(), out)) return std::nullopt;
    return out;
}

Value dumped_value(py::handle obj, bool by_alias) {
    if (is_json_like(obj)) return to_value(obj);
    if (py::isinstance<py::dict>(obj)) {
        Value out = Value::object();
        for (auto kv : py::reinterpret_borrow<py::dict>(obj))
            out[py::str(kv.first).cast<std::string>()] = dumped_value(kv.second, by_alias);
        return out;
    }
    if (py::isinstance<py::list>(obj) || py::isinstance<py::tuple>(obj)) {
        Value out = Value::array();
        for (auto item : obj) out.push_back(dumped_value(item, by_alias));
        return out;
    }
    if (py::hasattr(obj, "model_dump")) {
        py::object dumped = by_alias ? obj.attr("model_dump")(py::arg("by_alias") = true) : obj.attr("model_dump")();
        return dumped_value(dumped, by_alias);
    }
    return Value(py::str(obj).cast<std::string>());
}

}  // namespace qavo::binding
