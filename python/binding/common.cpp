// Shared pieces of the Python binding.
#include "common.hpp"

#include "arguments.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <type_traits>
#include <string_view>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "support/errors.hpp"
#include "support/interrupt.hpp"
#include "support/memory.hpp"
#include "support/stack.hpp"

namespace qavo::binding {
namespace {

struct PyHandleTag {};

}  // namespace

PyRef::PyRef(py::object obj) : ptr_(obj.release().ptr()) {}
PyRef::~PyRef() {
    if (ptr_ == nullptr || !Py_IsInitialized()) return;
    qavo::binding::GilAcquire gil;
    Py_DECREF(ptr_);
}
py::object PyRef::get() const { return py::reinterpret_borrow<py::object>(ptr_); }

namespace {

/// Nesting bound of a converted value: Python's recursion limit, as its JSON writer has, and
/// never more than this, so that C++ code walking a value recursively cannot run out of stack
/// whatever limit the host has set.
constexpr int kMaxValueDepth = 3000;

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
        const char32_t c = units[i++];
        if (c < 0x80) {
            *dst++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *dst++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *dst++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *dst++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *dst++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *dst++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *dst++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *dst++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *dst++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *dst++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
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
            return Value(PyLong_AsDouble(p));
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
                throw py::type_error("Object of type " + std::string(Py_TYPE(p)->tp_name) + " is not JSON serializable");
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
                if constexpr (Build) vec.push_back(walk(item.ptr(), ok));
                else walk(item.ptr(), ok);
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
        using qavo_vodoziv::model::ElementMetadata;
        if (!PyList_Check(list)) return false;
        bool ok = true;
        enter(list, ok);
        const Leave leave_list{this};
        const Py_ssize_t n = PyList_GET_SIZE(list);
        out.clear();
        out.reserve(static_cast<size_t>(n));
        // No Python code runs during the walk, so the list and its maps hold still.
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* map = PyList_GET_ITEM(list, i);
            if (!PyDict_Check(map)) return false;
            enter(map, ok);
            const Leave leave_map{this};
            Element element;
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
            if (!has_text || !has_metadata) return false;
            out.push_back(std::move(element));
        }
        return true;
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

std::optional<qavo_vodoziv::model::ElementList> read_element_maps(py::handle obj) {
    qavo_vodoziv::model::ElementList out;
    if (!ValueWalker<true>().read_elements(obj.ptr(), out)) return std::nullopt;
    return out;
}

/// Builds Python values from JSON values. Object keys, and the short texts that every element
/// of a list repeats (source, source type, load time, structure), become one shared str object
/// each: a load of millions of elements then holds each of them once, not once per element.
class PyBuilder {
    friend class PyWriter;

public:
    PyBuilder() = default;
    PyBuilder(const PyBuilder&) = delete;
    PyBuilder& operator=(const PyBuilder&) = delete;
    ~PyBuilder() {
        Py_XDECREF(template_dict_);
        for (const Slot& slot : slots_) Py_XDECREF(slot.obj);
        for (PyObject* name : names_) Py_XDECREF(name);
    }

    /// A new reference to the Python value of `v` (nullptr with a Python error set on failure).
    /// With `Consume`, each item of a list and each value of a map is released as soon as it
    /// is converted, so that the C++ value and its Python copy are never both whole.
    /// `metadata`: the value is an element's metadata map, whose leading entries (the head
    /// of its page) most elements of a list repeat.
    template <bool Consume>
    PyObject* build(std::conditional_t<Consume, Value&, const Value&> v, bool metadata = false) {
        if ((v.is_array() || v.is_object()) && !qavo::support::stack_has_room()) {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while building a Python value");
            return nullptr;
        }
        switch (v.type()) {
            case Value::value_t::null: Py_RETURN_NONE;
            case Value::value_t::boolean:
                if (v.template get<bool>()) Py_RETURN_TRUE;
                Py_RETURN_FALSE;
            case Value::value_t::number_integer: return PyLong_FromLongLong(v.template get<std::int64_t>());
            case Value::value_t::number_unsigned: return PyLong_FromUnsignedLongLong(v.template get<std::uint64_t>());
            case Value::value_t::number_float: return PyFloat_FromDouble(v.template get<double>());
            case Value::value_t::string: return text(v.template get_ref<const std::string&>());
            case Value::value_t::array: {
                PyObject* out = PyList_New(static_cast<Py_ssize_t>(v.size()));
                if (out == nullptr) return nullptr;
                Py_ssize_t i = 0;
                for (auto& item : v) {
                    PyObject* o = build<Consume>(item);
                    if (o == nullptr) {
                        Py_DECREF(out);
                        return nullptr;
                    }
                    PyList_SET_ITEM(out, i++, o);
                    if constexpr (Consume) {
                        qavo::support::release_value(item);
                        // Freed C++ blocks do not serve Python's allocator: give them back.
                        if ((i & kReleaseEvery) == 0) qavo::support::release_free_memory();
                    }
                }
                return out;
            }
            case Value::value_t::object: {
                auto& entries = v.template get_ref<std::conditional_t<Consume, Value::object_t&, const Value::object_t&>>();
                size_t shared = 0;
                PyObject* out = metadata ? from_template(entries, shared) : new_dict(v.size());
                if (out == nullptr) return nullptr;
                size_t index = 0;
                for (auto& [k, item] : entries) {
                    if (index++ < shared) {
                        // Already in the dict, copied from the template.
                        if constexpr (Consume) qavo::support::release_value(item);
                        continue;
                    }
                    PyObject* key = text(k);
                    PyObject* o = key ? build<Consume>(item, k == "metadata") : nullptr;
                    int rc = (key && o) ? PyDict_SetItem(out, key, o) : -1;
                    Py_XDECREF(key);
                    Py_XDECREF(o);
                    if (rc != 0) {
                        Py_DECREF(out);
                        return nullptr;
                    }
                    if constexpr (Consume) qavo::support::release_value(item);
                }
                return out;
            }
            case Value::value_t::binary: {
                const auto& b = v.get_binary();
                return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
            }
            default: Py_RETURN_NONE;
        }
    }

    /// A new reference to the list of element maps of `elements` (nullptr with a Python error
    /// set on failure), as `build` makes it of their `to_list_dict`. Each record is released
    /// once its map is made.
    PyObject* elements(qavo_vodoziv::model::ElementList& elements) {
        if (!names_ready()) return nullptr;
        PyObject* out = PyList_New(static_cast<Py_ssize_t>(elements.size()));
        if (out == nullptr) return nullptr;
        Py_ssize_t i = 0;
        for (auto& element : elements) {
            PyObject* map = element_map(element);
            if (map == nullptr) {
                Py_DECREF(out);
                return nullptr;
            }
            PyList_SET_ITEM(out, i++, map);
            if (element.metadata.use_count() == 1) qavo::support::release_value(element.metadata->extra());
            element = qavo_vodoziv::model::Element();
            if ((i & kReleaseEvery) == 0) qavo::support::release_free_memory();
        }
        return out;
    }

    PyObject* map_with_room(const Value& map, size_t room) {
        const auto& entries = map.get_ref<const Value::object_t&>();
        PyObject* out = new_dict(entries.size() + room);
        if (out == nullptr) return nullptr;
        for (const auto& [k, item] : entries) {
            PyObject* key = text(k);
            if (key == nullptr || !put(out, key, build<false>(item))) {
                Py_XDECREF(key);
                Py_DECREF(out);
                return nullptr;
            }
            Py_DECREF(key);
        }
        return out;
    }

private:
    /// A new dict holding the leading text entries of the metadata map `entries` (their count
    /// in `shared`) when they are those of the map before it, copied from one dict made once;
    /// otherwise those entries become the template, and an empty dict with room for them all
    /// is answered (`shared` 0) when they are too few to pay.
    template <class Entries>
    PyObject* from_template(Entries& entries, size_t& shared) {
        shared = 0;
        auto same_as_template = [&] {
            if (template_dict_ == nullptr || template_.size() > entries.size()) return false;
            auto it = entries.begin();
            for (const auto& [key, value] : template_) {
                if (!it->second.is_string() || it->first != key ||
                    it->second.template get_ref<const std::string&>() != value)
                    return false;
                ++it;
            }
            return true;
        };
        if (!same_as_template()) {
            Py_CLEAR(template_dict_);
            template_.clear();
            size_t lead = 0;
            for (auto it = entries.begin(); it != entries.end() && it->second.is_string(); ++it) ++lead;
            if (lead < kMinTemplate) return new_dict(entries.size());
            PyObject* dict = new_dict(lead + kTemplateRoom);
            if (dict == nullptr) return nullptr;
            auto it = entries.begin();
            for (size_t i = 0; i < lead; ++i, ++it) {
                const std::string& value = it->second.template get_ref<const std::string&>();
                PyObject* key = text(it->first);
                if (key == nullptr || !put(dict, key, text(value))) {
                    Py_XDECREF(key);
                    Py_DECREF(dict);
                    return nullptr;
                }
                Py_DECREF(key);
                template_.emplace_back(it->first, value);
            }
            template_dict_ = dict;
        }
        PyObject* out = PyDict_Copy(template_dict_);
        if (out != nullptr) shared = template_.size();
        return out;
    }
    /// Fewer leading text entries than this are built one by one; a template dict has room for
    /// this many more keys.
    static constexpr size_t kMinTemplate = 4;
    static constexpr size_t kTemplateRoom = 8;

    /// An empty dict with room for `n` keys, so that filling it never resizes it.
    static PyObject* new_dict(size_t n) {
#if PY_VERSION_HEX < 0x030D0000
        if (n > 5) return _PyDict_NewPresized(static_cast<Py_ssize_t>(n));
#endif
        (void)n;
        return PyDict_New();
    }

    /// The keys every element map has, made once per builder.
    enum Name { kText, kStructure, kMetadata, kSource, kSourceType, kLoadedDatetime, kNameCount };
    bool names_ready() {
        static constexpr const char* kNames[kNameCount] = {"text", "structure", "metadata",
                                                           "source", "source_type", "loaded_datetime"};
        for (int i = 0; i < kNameCount; ++i)
            if (names_[i] == nullptr && (names_[i] = text(kNames[i])) == nullptr) return false;
        return true;
    }

    /// Sets `map[key] = value`, taking the reference to `value`; false on failure.
    static bool put(PyObject* map, PyObject* key, PyObject* value) {
        if (value == nullptr) return false;
        const int rc = PyDict_SetItem(map, key, value);
        Py_DECREF(value);
        return rc == 0;
    }

    PyObject* element_map(qavo_vodoziv::model::Element& element) {
        PyObject* map = PyDict_New();
        if (map == nullptr) return nullptr;
        PyObject* meta = element.metadata ? metadata_map(*element.metadata, element.metadata.use_count() == 1) : PyDict_New();
        if (!put(map, names_[kText], text(element.text)) || !put(map, names_[kStructure], text(element.structure)) ||
            !put(map, names_[kMetadata], meta)) {
            Py_DECREF(map);
            return nullptr;
        }
        return map;
    }

    /// The metadata's dump as a dict; its extra values are released as they are converted
    /// when `owned` (no other record shares it).
    PyObject* metadata_map(qavo_vodoziv::model::ElementMetadata& metadata, bool owned) {
        PyObject* map = PyDict_New();
        if (map == nullptr) return nullptr;
        bool good = put(map, names_[kSource], text(metadata.source)) &&
                    put(map, names_[kSourceType], text(metadata.source_type)) &&
                    put(map, names_[kLoadedDatetime], text(metadata.loaded_datetime));
        if (good && metadata.extra().is_object()) {
            for (auto& [k, item] : metadata.extra().get_ref<Value::object_t&>()) {
                if (k == "source" || k == "source_type" || k == "loaded_datetime") continue;  // as the dump writes it
                PyObject* key = text(k);
                if (key == nullptr) {
                    good = false;
                    break;
                }
                PyObject* value = owned ? build<true>(item) : build<false>(item);
                good = put(map, key, value);
                Py_DECREF(key);
                if (!good) break;
            }
        }
        if (!good) {
            Py_DECREF(map);
            return nullptr;
        }
        return map;
    }

    /// Texts up to this many bytes are shared; at most this many distinct ones are kept.
    static constexpr size_t kMaxSharedBytes = 256;
    static constexpr size_t kMaxShared = 4096;
    /// A consumed list gives its freed memory back after each this many (+1) items.
    static constexpr Py_ssize_t kReleaseEvery = 0x3FFF;

    /// A new reference to the str of UTF-8 `s` (lone surrogates kept, other bad bytes replaced).
    PyObject* text(std::string_view s) {
        const bool share = s.size() <= kMaxSharedBytes;
        Slot* free_slot = nullptr;
        std::uint64_t h = 0;
        if (share) {
            h = hash(s);
            if (slots_.empty()) slots_.resize(kFirstSlots);
            const size_t mask = slots_.size() - 1;
            for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
                Slot& slot = slots_[i];
                if (slot.obj == nullptr) {
                    free_slot = &slot;
                    break;
                }
                if (slot.hash == h && slot.size == s.size() &&
                    std::memcmp(keys_.data() + slot.offset, s.data(), s.size()) == 0) {
                    Py_INCREF(slot.obj);
                    return slot.obj;
                }
            }
        }
        PyObject* u = decode(s);
        if (u != nullptr && free_slot != nullptr && shared_count_ < kMaxShared) {
            Py_INCREF(u);
            free_slot->hash = h;
            free_slot->offset = static_cast<std::uint32_t>(keys_.size());
            free_slot->size = static_cast<std::uint32_t>(s.size());
            free_slot->obj = u;
            keys_.append(s);
            // At most half the slots are taken, so that a probe ends soon.
            if (++shared_count_ * 2 > slots_.size()) grow();
        }
        return u;
    }

    /// A new str of UTF-8 `s`, shared with no other (lone surrogates kept, other bad bytes replaced).
    static PyObject* decode(std::string_view s) {
        PyObject* u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
        if (u == nullptr) {
            PyErr_Clear();
            u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
        }
        return u;
    }

    /// One shared text: its hash, its bytes in `keys_` and its str.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        PyObject* obj = nullptr;
    };
    static constexpr size_t kFirstSlots = 64;

    /// A hash of a short text, eight bytes at a time.
    static std::uint64_t hash(std::string_view s) {
        constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = s.size() * kMul;
        size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            h = (h ^ w) * kMul;
            h ^= h >> 29;
        }
        if (i < s.size()) {
            std::uint64_t w = 0;
            std::memcpy(&w, s.data() + i, s.size() - i);
            h = (h ^ w) * kMul;
        }
        h ^= h >> 32;
        h *= kMul;
        return h ^ (h >> 29);
    }

    /// Twice the slots, the shared texts placed again.
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.obj == nullptr) continue;
            size_t i = static_cast<size_t>(slot.hash) & mask;
            while (slots_[i].obj != nullptr) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<std::pair<std::string, std::string>> template_;  ///< leading metadata entries
    PyObject* template_dict_ = nullptr;                          ///< the dict of `template_`
    std::vector<Slot> slots_;  ///< open addressing, a power of two long
    std::string keys_;         ///< the bytes of the shared texts, one after another
    size_t shared_count_ = 0;
    PyObject* names_[kNameCount] = {};
};

PyWriter::PyWriter(size_t texts) : builder_(std::make_unique<PyBuilder>()) {
    // Room for `texts` shared texts (at most half the slots taken), so that the table is not
    // grown step by step.
    size_t slots = PyBuilder::kFirstSlots;
    while (slots < 2 * std::min(texts, PyBuilder::kMaxShared)) slots *= 2;
    builder_->slots_.resize(slots);
}
PyWriter::~PyWriter() = default;
PyObject* PyWriter::text(std::string_view s) { return builder_->text(s); }
PyObject* PyWriter::unshared_text(std::string_view s) { return PyBuilder::decode(s); }
PyObject* PyWriter::value(const Value& v) { return builder_->build<false>(v); }
PyObject* PyWriter::map_with_room(const Value& map, size_t room) { return builder_->map_with_room(map, room); }

namespace {

/// Whether a value holds enough lists and maps for a pause of the collector to pay.
bool many_containers(const Value& v) {
    if (!v.is_array() || v.size() < 64) return false;
    return v.front().is_structured();
}


}  // namespace

py::object from_value(const Value& v) {
    const CollectorPaused paused(many_containers(v));
    PyBuilder builder;
    return own(builder.build<false>(v));
}

py::object from_value(Value&& v) {
    const CollectorPaused paused(many_containers(v));
    PyBuilder builder;
    PyObject* o = builder.build<true>(v);
    v = Value();
    return own(o);
}

py::object element_maps_to_py(qavo_vodoziv::model::ElementList&& elements) {
    const CollectorPaused paused(elements.size() >= 64);
    PyBuilder builder;
    PyObject* o = builder.elements(elements);
    qavo_vodoziv::model::ElementList().swap(elements);
    return own(o);
}

Kwargs to_kwargs(const py::dict& kwargs) {
    Kwargs out;
    for (auto kv : kwargs) {
        std::string name = py::str(kv.first).cast<std::string>();
        // A path given as an os.PathLike (pathlib.Path), also inside a settings map, is its text.
        if (is_json_like(kv.second, &path_value)) {
            out.set(name, to_value(kv.second, &path_value));
        } else {
            auto ref = std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(kv.second));
            support::Handle h{std::static_pointer_cast<void>(ref), typeid(PyRef),
                              py::str(kv.second.get_type().attr("__name__")).cast<std::string>(),
                              py::repr(kv.second).cast<std::string>()};
            out.set_handle(name, std::move(h));
        }
    }
    return out;
}

Kwargs to_kwargs(const py::kwargs& kwargs) { return to_kwargs(py::reinterpret_borrow<py::dict>(kwargs)); }

py::object handle_object(const support::Handle& handle) {
    if (handle.type != std::type_index(typeid(PyRef))) return py::none();
    return std::static_pointer_cast<PyRef>(handle.object)->get();
}

py::dict from_kwargs(const Kwargs& kwargs) {
    py::dict out;
    for (const auto& name : kwargs.names()) {
        if (const Value* v = kwargs.find(name)) out[py::str(name)] = from_value(*v);
        else if (const auto* h = kwargs.find_handle(name)) out[py::str(name)] = handle_object(*h);
    }
    return out;
}

void set_module(py::handle cls, const char* module_path) { cls.attr("__module__") = module_path; }

void memory_error_reading(const std::string& source) {
    // The block set aside for the unwinding was likely spent on the way here.
    support::keep_out_of_memory_reserve();
    throw support::MemoryError("Cannot load '" + source + "': out of memory");
}

namespace {

/// A Python error kept beyond the `catch` that met it: its type, value and traceback, released
/// under the GIL.
struct HostErrorState {
    PyObject* type;
    PyObject* value;
    PyObject* trace;
};

const HostErrorState* host_state(const std::shared_ptr<const void>& payload);

std::shared_ptr<const void> keep_host_error(py::error_already_set& e) {
    auto* state = new HostErrorState{e.type().inc_ref().ptr(), e.value().inc_ref().ptr(),
                                     e.trace() ? e.trace().inc_ref().ptr() : nullptr};
    // The deleter is this function's own, which marks the payload as a kept Python error.
    return std::shared_ptr<const void>(state, [](const void* p) {
        auto* s = static_cast<HostErrorState*>(const_cast<void*>(p));
        if (Py_IsInitialized()) {
            qavo::binding::GilAcquire gil;
            Py_XDECREF(s->type);
            Py_XDECREF(s->value);
            Py_XDECREF(s->trace);
        }
        delete s;
    });
}

/// Makes the kept error the current Python error again.
void restore_host_error(const std::shared_ptr<const void>& payload) {
    const HostErrorState* s = host_state(payload);
    if (s == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "host error");
        return;
    }
    Py_XINCREF(s->type);
    Py_XINCREF(s->value);
    Py_XINCREF(s->trace);
    PyErr_Restore(s->type, s->value, s->trace);
}

// Raises the Python exception named by a library error, with its text and cause.
void raise_library_error(const support::Error& e) {
    std::string type = e.python_type();
    py::object cls;
    auto colon = type.find(':');
    if (colon == std::string::npos) {
        cls = py::module_::import("builtins").attr(type.c_str());
    } else {
        cls = py::module_::import(type.substr(0, colon).c_str()).attr(type.substr(colon + 1).c_str());
    }
    py::object exc;
    const auto* decode = dynamic_cast<const support::UnicodeDecodeError*>(&e);
    if (type == "KeyError") {
        exc = cls(e.message());
    } else if (decode != nullptr && decode->has_arguments()) {
        exc = cls(decode->encoding(), py::bytes(decode->object()), decode->start(), decode->end(), decode->reason());
        if (!decode->file().empty() && py::hasattr(exc, "add_note")) exc.attr("add_note")("while reading '" + decode->file() + "'");
    } else {
        // Library exception classes take their own constructor arguments: build the instance
        // without them, then give it the text and `message`.
        exc = cls.attr("__new__")(cls);
        py::module_::import("builtins").attr("Exception").attr("__init__")(exc, e.message());
        try {
            exc.attr("message") = e.message();
        } catch (py::error_already_set&) {
        }
        if (type == "json:JSONDecodeError") {
            exc.attr("msg") = e.message();
            exc.attr("doc") = "";
            exc.attr("pos") = 0;
            exc.attr("lineno") = 1;
            exc.attr("colno") = 1;
        }
    }
    if (e.cause()) {
        try {
            std::rethrow_exception(e.cause());
        } catch (const support::HostError& inner) {
            // A Python error raised by the host's code that a stage reported: chain the original.
            exc.attr("__cause__") = host_error_object(inner.payload());
        } catch (const support::Error& inner) {
            try {
                raise_library_error(inner);
            } catch (py::error_already_set& pe) {
                exc.attr("__cause__") = pe.value();
            }
        } catch (const support::HostInterruption& inner) {
            exc.attr("__cause__") = host_error_object(inner.payload());
        } catch (py::error_already_set& inner) {
            // A Python error raised by a Python override that C++ wrapped: chain the original.
            exc.attr("__cause__") = inner.value();
        } catch (const std::exception& inner) {
            exc.attr("__cause__") = py::module_::import("builtins").attr("RuntimeError")(inner.what());
        }
    }
    PyErr_SetObject(cls.ptr(), exc.ptr());
    throw py::error_already_set();
}

int g_logging_sink = 0;

/// The JSON library's text of an error without its "[json.exception.type_error.302] " tag, and
/// with its type words in Python's ("type must be string, but is null" reads "... but is None").
std::string json_error_text(const nlohmann::json::exception& e) {
    std::string text = e.what();
    if (auto close = text.find("] "); text.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
        text = text.substr(close + 2);
    for (auto [theirs, ours] : {std::pair{"is null", "is None"}, {"is object", "is dict"}, {"is array", "is list"},
                                {"is string", "is str"}, {"is boolean", "is bool"}, {"is number", "is a number"}}) {
        if (auto at = text.find(theirs); at != std::string::npos) text.replace(at, std::strlen(theirs), ours);
    }
    return text;
}

const HostErrorState* host_state(const std::shared_ptr<const void>& payload) {
    return payload ? static_cast<const HostErrorState*>(payload.get()) : nullptr;
}

}  // namespace

void rethrow_host_error(py::error_already_set& e) {
    qavo::binding::GilAcquire gil;  // a call made under pybind11's own override macros has let it go
    if (!e.matches(PyExc_Exception)) throw support::HostInterruption(keep_host_error(e));
    std::string text;
    try {
        text = py::str(e.value()).cast<std::string>();
    } catch (py::error_already_set&) {
        text = py::str(e.type().attr("__name__")).cast<std::string>();
    }
    throw support::HostError(std::move(text), keep_host_error(e));
}

py::object python_error_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
        return e.value();
    } catch (...) {
        // The translators raise the error's Python form; it is taken back at once.
        if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) ||
            py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators)) {
            py::error_already_set raised;
            return raised.value();
        }
    }
    return py::none();
}

std::string host_traceback(py::error_already_set& e) {
    std::string traceback;
    try {
        py::list lines = py::module_::import("traceback").attr("format_exception")(e.type(), e.value(), e.trace());
        for (py::handle line : lines) traceback += line.cast<std::string>();
        while (!traceback.empty() && traceback.back() == '\n') traceback.pop_back();
    } catch (py::error_already_set&) {
        traceback = py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>();
    }
    return traceback;
}

py::object host_error_object(const std::shared_ptr<const void>& payload) {
    const HostErrorState* s = host_state(payload);
    if (s == nullptr || s->value == nullptr) return py::none();
    return py::reinterpret_borrow<py::object>(s->value);
}

void init_common(py::module_& m) {
    g_main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::module_::import("atexit").attr("register")(py::cpp_function([] { on_program_exit(); }));
    py::register_exception_translator([](std::exception_ptr p) {
        if (!p) return;
        try {
            std::rethrow_exception(p);
        } catch (const support::HostInterruption& i) {
            // The host's own request to stop, as it raised it.
            restore_host_error(i.payload());
        } catch (const support::HostError& e) {
            // The host's own error, passed through unchanged.
            restore_host_error(e.payload());
        } catch (const support::Error& e) {
            try {
                raise_library_error(e);
            } catch (py::error_already_set& pe) {
                pe.restore();
            }
        } catch (const nlohmann::json::out_of_range& e) {
            // A missing key or index of a map or list read as Python reads it.
            std::string text = json_error_text(e);
            const std::string prefix = "key '";
            if (e.id == 403 && text.rfind(prefix, 0) == 0 && text.size() > prefix.size() + 11) {
                std::string key = text.substr(prefix.size(), text.size() - prefix.size() - 11);  // "' not found"
                PyErr_SetObject(PyExc_KeyError, py::str(key).ptr());
            } else if (e.id == 401) {
                PyErr_SetString(PyExc_IndexError, "list index out of range");
            } else {
                PyErr_SetString(PyExc_ValueError, text.c_str());
            }
        } catch (const nlohmann::json::exception& e) {
            PyErr_SetString(PyExc_TypeError, json_error_text(e).c_str());
        } catch (const std::bad_alloc& e) {
            // The reserve was likely spent on the way here: set it aside again for the next failure.
            support::keep_out_of_memory_reserve();
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });
    support::keep_out_of_memory_reserve();

    // Every record goes to Python's logging under the same logger name.
    if (g_logging_sink == 0) {
        g_logging_sink = platform::qavo_core::LoggerManager::add_sink(
            [](const platform::qavo_core::LogRecord& r) {
                // A record of a thread still working while the program ends is dropped.
                if (!Py_IsInitialized() || must_not_take_gil()) return;
                qavo::binding::GilAcquire gil;
                try {
                    py::object logger = py::module_::import("logging").attr("getLogger")(r.logger);
                    if (!logger.attr("isEnabledFor")(static_cast<int>(r.level)).cast<bool>()) return;
                    std::string msg = r.message;
                    if (!r.traceback.empty()) msg += "\n" + r.traceback;
                    logger.attr("log")(static_cast<int>(r.level), "%s", msg);
                } catch (py::error_already_set& e) {
                    // A Ctrl-C that Python's handler raised here belongs to the caller: it is
                    // noted again, to be raised when the interpreter next checks.
                    if (e.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterrupt();
                    else e.discard_as_unraisable("qavo_vodoziv logging");
                }
            },
            platform::qavo_core::LogLevel::Debug);
    }
    m.def("_log", [](const std::string& name, int level, const std::string& message) {
        platform::qavo_core::LoggerManager().get_logger(name)->log(
            static_cast<platform::qavo_core::LogLevel>(level), message);
    });
}

namespace {

bool same_kind(py::handle target, const Value& value) {
    return (PyDict_Check(target.ptr()) && value.is_object()) || (PyList_Check(target.ptr()) && value.is_array());
}

py::module_ concurrency() { return py::module_::import("qavo_vodoziv.platform.qavo_core.concurrency"); }

}  // namespace

py::object write_in_place(py::handle target, const Value& value) {
    if (!same_kind(target, value)) return from_value(value);
    if (PyDict_Check(target.ptr())) {
        py::dict d = py::reinterpret_borrow<py::dict>(target);
        py::dict old = d.attr("copy")();
        d.clear();
        for (const auto& [key, item] : value.items()) {
            py::str k(key);
            PyObject* held = PyDict_GetItem(old.ptr(), k.ptr());
            d[k] = held != nullptr && same_kind(held, item) ? write_in_place(held, item) : from_value(item);
        }
        return d;
    }
    py::list l = py::reinterpret_borrow<py::list>(target);
    const size_t n = value.size();
    for (size_t i = 0; i < n; ++i) {
        if (i < static_cast<size_t>(py::len(l))) {
            py::object held = l[i];
            if (same_kind(held, value[i])) write_in_place(held, value[i]);
            else l[i] = from_value(value[i]);
        } else {
            l.append(from_value(value[i]));
        }
    }
    if (static_cast<size_t>(py::len(l)) > n) PyList_SetSlice(l.ptr(), static_cast<Py_ssize_t>(n), PY_SSIZE_T_MAX, nullptr);
    return l;
}

py::object drive_awaitable(py::object value) { return concurrency().attr("run_awaitable")(std::move(value)); }

py::object call_off_loop(const std::function<py::object()>& fn) {
    return concurrency().attr("call_off_loop")(py::cpp_function([&fn]() { return fn(); }));
}

py::object call_off_loop_with(py::handle owner, const std::function<py::object()>& fn) {
    return concurrency().attr("call_off_loop_with")(owner, py::cpp_function([&fn]() { return fn(); }));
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
