// Validated records seen from Python as pydantic models, through one mechanism: fields read and
// set by name, the lists and maps a field holds shared with the caller (read twice, the same
// object; changed in place, changed for the record), and the model operations (`model_validate`,
// `model_dump`, `model_dump_json`, `model_copy`, copying, deep copying and pickling).
//
// HOW TO BIND A RECORD: describe its fields once and hand them to `def_record`:
//
//     auto cls = bind_class<ValidatorResult>(m, path, "ValidatorResult");
//     cls.def(py::init(...));                       // its own validated constructor
//     def_record<ValidatorResult>(cls, "ValidatorResult", {
//         bool_field("is_valid", &ValidatorResult::is_valid),
//         text_field("source_validator", &ValidatorResult::source_validator),
//         value_field("params", &ValidatorResult::params),   // a dict: shared with Python
//     });
//
// A binding that hands a record from Python to C++ calls `record_from_py<T>` (or `sync_record`
// first), so that what Python changed in place is what C++ reads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "declared.hpp"
#include "from_value.hpp"
#include "py_types.hpp"
#include "to_value.hpp"

namespace qavo::binding {

/// The Python objects held for the shared fields of `record` (keyed by field name), or nullptr.
/// Entries of records that are gone are dropped as they are met.
py::dict* find_live(const void* record);
/// The same, made when missing.
py::dict& ensure_live(const std::shared_ptr<const void>& record);
/// Forgets the object held for one field of `record`.
void forget_live(const void* record, const char* field);

/// One field of a record as Python sees it.
template <class T>
struct RecordField {
    std::string name;
    /// The field's value as a new Python object.
    std::function<py::object(const T&)> get;
    /// Stores a Python value in the record (TypeError or ValidationError when it does not fit).
    std::function<void(T&, py::handle)> set;
    /// A list, a map or any other object the caller may change in place: the Python object read
    /// or assigned is kept and written back into the record before C++ reads it.
    bool shared = false;
    /// The type a caller reads, as the stubs name it.
    std::string type = "Any";
};

template <class T>
std::vector<RecordField<T>>& record_fields() {
    static std::vector<RecordField<T>> fields;
    return fields;
}

/// Writes the objects Python holds for `record`'s shared fields back into it.
template <class T>
void sync_record(const T& record) {
    py::dict* live = find_live(&record);
    if (live == nullptr) return;
    for (const auto& f : record_fields<T>()) {
        if (!f.shared) continue;
        if (PyObject* held = PyDict_GetItemString(live->ptr(), f.name.c_str()))
            f.set(const_cast<T&>(record), py::handle(held));
    }
}

/// The record behind a Python object, synchronised (TypeError when it is not a T).
template <class T>
const T& record_from_py(py::handle obj) {
    const T& record = obj.cast<const T&>();
    sync_record(record);
    return record;
}

/// A string field: only a `str` is accepted.
template <class T>
RecordField<T> text_field(const char* name, std::string T::*member) {
    return {name, [member](const T& r) -> py::object { return py::str(r.*member); },
            [member, name](T& r, py::handle v) {
                if (!PyUnicode_Check(v.ptr())) throw py::type_error(std::string(name) + " must be a string");
                r.*member = v.cast<std::string>();
            },
            false, "str"};
}

/// A boolean field: only a `bool` is accepted.
template <class T>
RecordField<T> bool_field(const char* name, bool T::*member) {
    return {name, [member](const T& r) -> py::object { return py::bool_(r.*member); },
            [member, name](T& r, py::handle v) {
                if (!PyBool_Check(v.ptr())) throw py::type_error(std::string(name) + " must be a boolean");
                r.*member = v.ptr() == Py_True;
            },
            false, "bool"};
}

/// A JSON-valued field; a list or map in it is shared with Python.
template <class T>
RecordField<T> value_field(const char* name, Value T::*member) {
    return {name, [member](const T& r) { return from_value(r.*member); },
            [member](T& r, py::handle v) { r.*member = to_value(v); }, true};
}

/// A list of strings, shared with Python.
template <class T>
RecordField<T> strings_field(const char* name, std::vector<std::string> T::*member) {
    return {name, [member](const T& r) -> py::object { return py::cast(r.*member); },
            [member, name](T& r, py::handle v) {
                if (!PyList_Check(v.ptr())) throw py::type_error(std::string(name) + " must be a list of strings");
                std::vector<std::string> out;
                for (py::handle item : v) {
                    if (!PyUnicode_Check(item.ptr())) throw py::type_error(std::string(name) + " must be a list of strings");
                    out.push_back(item.cast<std::string>());
                }
                r.*member = std::move(out);
            },
            true, "List[str]"};
}

/// A list of bound records, shared with Python: its items are the record objects themselves.
template <class T, class Item>
RecordField<T> records_field(const char* name, std::vector<Item> T::*member) {
    return {name,
            [member](const T& r) -> py::object {
                py::list out;
                for (const Item& item : r.*member) out.append(py::cast(std::make_shared<Item>(item)));
                return out;
            },
            [member, name](T& r, py::handle v) {
                if (!PyList_Check(v.ptr())) throw py::type_error(std::string(name) + " must be a list");
                std::vector<Item> out;
                for (py::handle item : v) {
                    if (!py::isinstance<Item>(item))
                        throw py::type_error(std::string(name) + " must hold " + py::str(py::type::of<Item>().attr("__name__")).cast<std::string>() + " records");
                    out.push_back(record_from_py<Item>(item));
                }
                r.*member = std::move(out);
            },
            true, "List[" + py::str(py::type::of<Item>().attr("__name__")).cast<std::string>() + "]"};
}

namespace detail {
/// A field's property: its getter shows `type` (for the stubs), its setter stores what it is given.
template <class Cls, class Get, class Set>
void def_field_property(Cls& cls, const char* name, const char* type, Get get, Set set) {
    py::cpp_function getter = make_function(std::move(get), py::name(name), py::is_method(cls), Typed{{"return", type}});
    py::cpp_function setter(std::move(set), py::is_method(cls));
    py::object property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
    cls.attr(name) = property(getter, setter, py::none(), py::str(""));
}
/// The model operations written over fields read by name (common to every record).
void def_model_operations(py::handle cls, const std::string& name);
/// The field values of a record, for pickling.
py::dict field_state(py::handle self, const std::vector<std::string>& names);
}  // namespace detail

/// Adds `model_validate` and `model_dump_json` and, where the class lacks them, `model_copy` and
/// copying, deep copying and pickling through its dump (for records bound with their own fields,
/// such as the element records and the platform's records).
void def_model_protocol(py::handle cls);

/// Binds T's fields as properties (shared ones kept as above), `model_fields` (the names in
/// order) and the model operations: `model_dump` (unless the class has its own), `model_dump_json`,
/// `model_validate`, `model_copy`, `__copy__`/`__deepcopy__` (a shallow copy shares the field
/// objects, a deep one copies them), pickling of the field values, and `__eq__` and a
/// pydantic-style `__repr__` unless the class has its own. T must be copyable and
/// default-constructible.
template <class T, class Cls>
void def_record(Cls& cls, const std::string& name, std::vector<RecordField<T>> fields) {
    record_fields<T>() = std::move(fields);
    std::vector<std::string> names;
    for (size_t i = 0; i < record_fields<T>().size(); ++i) {
        names.push_back(record_fields<T>()[i].name);
        detail::def_field_property(
            cls, record_fields<T>()[i].name.c_str(), record_fields<T>()[i].type.c_str(),
            [i](const std::shared_ptr<T>& self) -> py::object {
                const RecordField<T>& f = record_fields<T>()[i];
                if (!f.shared) return f.get(*self);
                py::dict& live = ensure_live(self);
                py::str key(f.name);
                if (PyObject* held = PyDict_GetItem(live.ptr(), key.ptr())) return py::reinterpret_borrow<py::object>(held);
                py::object out = f.get(*self);
                live[key] = out;
                return out;
            },
            [i](const std::shared_ptr<T>& self, py::handle value) {
                const RecordField<T>& f = record_fields<T>()[i];
                f.set(*self, value);
                if (f.shared) ensure_live(self)[py::str(f.name)] = value;
            });
    }
    // Copies: the C++ record copied, then the shared objects shared (shallow) or copied (deep).
    auto shallow = [](const std::shared_ptr<T>& self) {
        sync_record(*self);
        auto copy = std::make_shared<T>(*self);
        if (py::dict* live = find_live(self.get())) {
            py::dict held = *live;
            py::dict& mine = ensure_live(copy);
            for (auto kv : held) mine[kv.first] = kv.second;
        }
        return copy;
    };
    cls.def("__copy__", shallow);
    cls.def(
        "__deepcopy__",
        [names](const std::shared_ptr<T>& self, py::handle memo) {
            sync_record(*self);
            auto copy = std::make_shared<T>(*self);
            py::object deepcopy = py::module_::import("copy").attr("deepcopy");
            py::object me = py::cast(self);
            for (const auto& f : record_fields<T>())
                if (f.shared) f.set(*copy, deepcopy(me.attr(f.name.c_str()), memo));
            return copy;
        },
        py::arg("memo"));
    cls.def(
        "model_copy",
        [shallow](const std::shared_ptr<T>& self, py::object update, bool deep) -> py::object {
            py::object copy = deep ? py::module_::import("copy").attr("deepcopy")(py::cast(self)) : py::cast(shallow(self));
            if (!update.is_none())
                for (auto kv : py::dict(update)) py::setattr(copy, kv.first, kv.second);
            return copy;
        },
        py::kw_only(), py::arg("update") = py::none(), py::arg("deep") = false);
    // Pickling: the field values (shared objects as they are), set again on a new record.
    cls.def(py::pickle([names](py::object self) { return detail::field_state(self, names); },
                       [](py::dict state) {
                           auto record = std::make_shared<T>();
                           for (const auto& f : record_fields<T>()) {
                               if (!state.contains(f.name.c_str())) continue;
                               py::object value = state[f.name.c_str()];
                               f.set(*record, value);
                               if (f.shared) ensure_live(record)[py::str(f.name)] = value;
                           }
                           return record;
                       }));
    py::dict model_fields;
    for (const std::string& n : names) model_fields[py::str(n)] = py::none();
    cls.attr("model_fields") = model_fields;
    detail::def_model_operations(cls, name);
}

}  // namespace qavo::binding
