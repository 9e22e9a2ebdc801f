// JSON values and element records into new Python values (see from_value.hpp).
#include "from_value.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "py_types.hpp"
#include "support/system/memory.hpp"
#include "to_value.hpp"

namespace qavo::binding {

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
        if (v.is_structured()) {
            // Past a few levels, lists and maps are built by a loop, which needs no stack.
            if (depth_ >= kBuiltByCalls) return build_deep(v);
            ++depth_;
        }
        struct Up {
            size_t& depth;
            bool structured;
            ~Up() {
                if (structured) --depth;
            }
        } up{depth_, v.is_structured()};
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
                    if ((i & kReleaseEvery) == 0 && PyErr_CheckSignals() != 0) {  // Ctrl-C meanwhile
                        Py_DECREF(out);
                        return nullptr;
                    }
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
                if (qavo::support::is_big_integer(v)) return big_integer(qavo::support::big_integer_digits(v));
                const auto& b = v.get_binary();
                return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
            }
            default: Py_RETURN_NONE;
        }
    }

    /// A new reference to the int whose decimal digits are `digits` (nullptr with a Python error
    /// set on failure). Python reads at most 4,300 digits at once (its guard against slow
    /// conversions, which `json.loads` meets too): a longer integer is put together from parts
    /// of that size, so that an integer a store holds always comes back.
    static PyObject* big_integer(std::string_view digits) {
        constexpr size_t kPart = 4000;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.remove_prefix(1);
        const size_t first = digits.size() % kPart == 0 ? kPart : digits.size() % kPart;
        PyObject* out = PyLong_FromString(std::string(digits.substr(0, first)).c_str(), nullptr, 10);
        PyObject* scale = digits.size() > first ? PyLong_FromString(("1" + std::string(kPart, '0')).c_str(), nullptr, 10) : nullptr;
        for (size_t at = first; out != nullptr && at < digits.size(); at += kPart) {
            PyObject* part = scale ? PyLong_FromString(std::string(digits.substr(at, kPart)).c_str(), nullptr, 10) : nullptr;
            PyObject* shifted = part ? PyNumber_Multiply(out, scale) : nullptr;
            Py_SETREF(out, shifted ? PyNumber_Add(shifted, part) : nullptr);
            Py_XDECREF(shifted);
            Py_XDECREF(part);
        }
        Py_XDECREF(scale);
        if (out != nullptr && negative) Py_SETREF(out, PyNumber_Negative(out));
        return out;
    }

    /// A new reference to the Python list or dict of the list or map `v` (nullptr with a Python
    /// error set on failure), as `build` makes it, built by a loop that keeps the lists and maps
    /// still being filled on a stack of its own: a value may nest as deep as memory allows.
    PyObject* build_deep(const Value& v) {
        struct Open {
            const Value* value;
            PyObject* out;  // borrowed: the list or dict that holds it owns it (the root: `root`)
            size_t next = 0;
        };
        auto make = [](const Value& c) { return c.is_array() ? PyList_New(static_cast<Py_ssize_t>(c.size())) : new_dict(c.size()); };
        PyObject* root = make(v);
        if (root == nullptr) return nullptr;
        std::vector<Open> open{{&v, root}};
        while (!open.empty()) {
            Open& top = open.back();
            if (top.next == top.value->size()) {
                open.pop_back();
                continue;
            }
            const size_t i = top.next++;
            PyObject* out = top.out;
            const bool list = top.value->is_array();
            const Value* item;
            PyObject* key = nullptr;
            if (list) {
                item = &top.value->get_ref<const Value::array_t&>()[i];
            } else {
                const auto& entry = top.value->get_ref<const Value::object_t&>().begin()[i];
                key = text(entry.first);
                if (key == nullptr) break;
                item = &entry.second;
            }
            PyObject* o = item->is_structured() ? make(*item) : build<false>(*item);
            if (o == nullptr) {
                Py_XDECREF(key);
                break;
            }
            if (list) {
                PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), o);
            } else {
                const int rc = PyDict_SetItem(out, key, o);
                Py_DECREF(key);
                Py_DECREF(o);
                if (rc != 0) break;
            }
            if (item->is_structured()) open.push_back({item, o});
            if ((++built_ & kReleaseEvery) == 0 && PyErr_CheckSignals() != 0) break;  // Ctrl-C meanwhile
        }
        if (!open.empty()) {
            Py_DECREF(root);  // a list not filled holds empty slots, which it lets go of as none
            return nullptr;
        }
        return root;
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
            if ((i & kReleaseEvery) == 0) {
                qavo::support::release_free_memory();
                if (PyErr_CheckSignals() != 0) {  // Ctrl-C meanwhile
                    Py_DECREF(out);
                    return nullptr;
                }
            }
        }
        return out;
    }

    /// A new reference to the element map of `element`, as `elements` makes each.
    PyObject* element(qavo_vodoziv::model::Element& element) { return names_ready() ? element_map(element) : nullptr; }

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

    /// Lists and maps nested deeper than this are built by `build_deep`.
    static constexpr size_t kBuiltByCalls = 32;
    size_t depth_ = 0;     ///< lists and maps `build` is inside of
    size_t built_ = 0;     ///< items `build_deep` made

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

namespace {
/// The element-wise road looks at a Ctrl-C after each this many (+1) elements.
constexpr Py_ssize_t kSignalsEvery = 0x3FFF;
}  // namespace

std::optional<py::object> each_element_map(py::handle obj,
                                            const std::function<void(qavo_vodoziv::model::Element&)>& step) {
    if (!PyList_Check(obj.ptr())) return std::nullopt;
    const CollectorPaused paused(PyList_GET_SIZE(obj.ptr()) >= 64);
    PyBuilder builder;
    py::list out;
    // Only a Ctrl-C handler may run Python code meanwhile: the size is read again after it.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj.ptr()); ++i) {
        std::optional<qavo_vodoziv::model::Element> element = read_element_map(PyList_GET_ITEM(obj.ptr(), i));
        if (!element) return std::nullopt;
        step(*element);
        py::object map = own(builder.element(*element));
        if (PyList_Append(out.ptr(), map.ptr()) != 0) throw py::error_already_set();
        if ((i & kSignalsEvery) == kSignalsEvery && PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
    return py::object(std::move(out));
}

py::object element_maps_to_py(qavo_vodoziv::model::ElementList&& elements) {
    const CollectorPaused paused(elements.size() >= 64);
    PyBuilder builder;
    PyObject* o = builder.elements(elements);
    qavo_vodoziv::model::ElementList().swap(elements);
    return own(o);
}

}  // namespace qavo::binding
