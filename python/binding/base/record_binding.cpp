// The shared-field table and the model operations common to every validated record.
#include "record_binding.hpp"

#include <unordered_map>

#include "declared.hpp"
#include "module_setup.hpp"
#include "support/core/errors.hpp"

namespace qavo::binding {

namespace {

// A list or map held in a record is one object for Python: reading it twice answers the same
// object, and changing it in place changes the record. The records themselves store values, so
// the Python objects handed out (or given) for their fields are kept beside them, in a table
// keyed by the record, and written back before anything reads the record's values.
struct LiveEntry {
    // Tells whether the record at the key address still lives, and tells an old record from a new
    // one later placed at the same address.
    std::weak_ptr<const void> owner;
    py::dict values;  // field -> the object Python holds
};

using LiveTable = std::unordered_map<const void*, LiveEntry>;

LiveTable& live_table() {
    static auto* table = new LiveTable();  // never destroyed: it holds Python objects
    return *table;
}

/// True when the class itself (not a base) has `name`.
bool defines(py::handle cls, const char* name) {
    // Looks only in the class's own `__dict__`, so a method inherited from a base does not count
    // and is bound again here.
    return PyMapping_HasKeyString(cls.attr("__dict__").ptr(), name) == 1;
}

std::string class_name(py::handle cls) { return py::str(cls.attr("__name__")).cast<std::string>(); }

/// A field value in its dumped form: records dumped, lists and maps copied all the way down.
py::object plain(py::handle value) {
    // Tuples become lists and dict keys are kept as they are; for example `[r, (1, 2)]`, with `r`
    // a record, dumps to `[r.model_dump(), [1, 2]]`.
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        py::list out;
        for (py::handle item : value) out.append(plain(item));
        return out;
    }
    if (py::isinstance<py::dict>(value)) {
        py::dict out;
        for (auto kv : py::reinterpret_borrow<py::dict>(value)) out[kv.first] = plain(kv.second);
        return out;
    }
    // A str is answered as itself without an attribute lookup; any other object with `model_dump`
    // counts as a record and is dumped.
    if (!PyUnicode_Check(value.ptr()) && py::hasattr(value, "model_dump")) return value.attr("model_dump")();
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

py::dict* find_live(const void* record) {
    auto& table = live_table();
    // With an empty table it answers without a lookup.
    if (table.empty()) return nullptr;
    auto it = table.find(record);
    if (it == table.end()) return nullptr;
    // An entry whose record has died is dropped here, when met; others wait for the sweep in
    // `ensure_live`.
    if (it->second.owner.expired()) {
        table.erase(it);
        return nullptr;
    }
    return &it->second.values;
}

py::dict& ensure_live(const std::shared_ptr<const void>& record) {
    auto& table = live_table();
    static size_t prune_at = 256;
    auto it = table.find(record.get());
    // The entry matches only when it has the same owner (neither weak pointer orders before the
    // other), not merely the same address.
    if (it != table.end() && !it->second.owner.owner_before(record) && !record.owner_before(it->second.owner))
        return it->second.values;
    if (it != table.end()) table.erase(it);  // an earlier record at the same address
    // When the table reaches the threshold, which every call shares, each entry of a dead record
    // is swept and the threshold becomes twice the survivors, at least 256: 300 survivors set it
    // to 600, 40 set it back to 256.
    if (table.size() >= prune_at) {
        for (auto i = table.begin(); i != table.end();) i = i->second.owner.expired() ? table.erase(i) : std::next(i);
        prune_at = std::max<size_t>(256, table.size() * 2);
    }
    return table.emplace(record.get(), LiveEntry{record, py::dict()}).first->second.values;
}

void forget_live(const void* record, const char* field) {
    // Nothing happens when the record has no entry or the field holds no object.
    if (py::dict* live = find_live(record))
        if (live->contains(field)) PyDict_DelItemString(live->ptr(), field);
}

/// The help the record operations share, registered before any class is bound.
[[maybe_unused]] const bool kRecordHelp = [] {
    share_help("model_validate",
               "Builds a record from a map (or a record of the same kind), checking its fields as the record "
               "declares them.");
    share_help("model_dump",
               "Answers the record as a new plain map, fields in their declared order (nested records as maps).");
    share_help("model_dump_json",
               "Answers the record as JSON text, fields in their declared order; `indent` as json.dumps takes "
               "it.");
    share_help("model_copy",
               "Answers a copy of the record, with the fields of `update` set over it; `deep` copies nested "
               "values too.");
    share_help("model_json_schema",
               "Answers the JSON schema of the record: its fields with their types, as a map.");
    return true;
}();

namespace detail {

py::dict field_state(py::handle self, const std::vector<std::string>& names) {
    py::dict state;
    // Each field is read through its property, so a shared field yields the object Python holds
    // for it.
    for (const std::string& n : names) state[py::str(n)] = self.attr(n.c_str());
    return state;
}

void def_model_operations(py::handle cls, const std::string& name) {
    if (!defines(cls, "model_dump")) {
        py::setattr(cls, "model_dump",
                    make_function(
                        [](py::object self, const std::string&, bool, bool exclude_none) {
                            py::dict out;
                            // Fields come in `model_fields` order, each in its dumped form; a None
                            // is left out when `exclude_none` is set.
                            for (py::handle n : self.get_type().attr("model_fields")) {
                                py::object v = self.attr(n);
                                if (exclude_none && v.is_none()) continue;
                                out[n] = plain(v);
                            }
                            return out;
                        },
                        py::name("model_dump"), py::is_method(cls), py::kw_only(), py::arg("mode") = "python",
                        py::arg("by_alias") = false, py::arg("exclude_none") = false));
    }
    if (!defines(cls, "__eq__")) {
        py::setattr(cls, "__eq__",
                    make_function(
                        [](py::object self, py::object other) -> py::object {
                            // Only an object of exactly the same class compares; a subclass or
                            // other type answers NotImplemented so Python tries the other side,
                            // and equal dumps mean equal records.
                            if (!other.get_type().is(self.get_type()))
                                return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                            return py::bool_(self.attr("model_dump")().equal(other.attr("model_dump")()));
                        },
                        py::name("__eq__"), py::is_method(cls), py::arg("other")));
        // The records become unhashable, as a Python class defining `__eq__` is.
        py::setattr(cls, "__hash__", py::none());
    }
    if (!defines(cls, "__repr__")) {
        py::setattr(cls, "__repr__", make_function(
                                         [name](py::object self) {
                                             // Gives pydantic's form, for example `Name(a=1,
                                             // b='x')`, fields in `model_fields` order with each
                                             // value's repr.
                                             std::string out = name + "(";
                                             bool first = true;
                                             for (py::handle n : self.get_type().attr("model_fields")) {
                                                 out += (first ? "" : ", ") + py::str(n).cast<std::string>() + "=" +
                                                        py::repr(self.attr(n)).cast<std::string>();
                                                 first = false;
                                             }
                                             return out + ")";
                                         },
                                         py::name("__repr__"), py::is_method(cls)));
    }
    // Every protocol rebuilds the record through `__new__` and `__setstate__` (the default
    // reduction of protocols 0 and 1 would build it without its C++ part).
    py::setattr(cls, "__reduce_ex__",
                make_function(
                    [](py::object self, int) {
                        // Set on every record, whatever the class defines: `copyreg.__newobj__`
                        // calls `cls.__new__(cls)`, and the third item is handed to
                        // `__setstate__`; the protocol number is ignored.
                        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                                              py::make_tuple(self.get_type()), self.attr("__getstate__")());
                    },
                    py::name("__reduce_ex__"), py::is_method(cls), py::arg("protocol")));
    // Because `__reduce_ex__` is now defined, the dump-based reduction there is not added for
    // these records.
    def_model_protocol(cls);
}

}  // namespace detail

// Each operation is added only where the class's own dict lacks it.
void def_model_protocol(py::handle cls) {
    const std::string name = class_name(cls);
    py::object classmethod = py::module_::import("builtins").attr("classmethod");
    if (!defines(cls, "model_validate")) {
        py::setattr(cls, "model_validate",
                    classmethod(make_function(
                        [name](py::object klass, py::object obj) -> py::object {
                            // An instance of the class or a subclass is answered itself, not a
                            // copy.
                            if (py::isinstance(obj, klass)) return obj;
                            // Anything but a dict fails with a pydantic-style message.
                            if (!py::isinstance<py::dict>(obj))
                                throw support::ValidationError("1 validation error for " + name +
                                                               "\n  Input should be a valid dictionary or instance of " + name);
                            // The dict's items become keyword arguments of the class's
                            // constructor, which does the checking.
                            return klass(**py::reinterpret_borrow<py::dict>(obj));
                        },
                        py::name("model_validate"), py::scope(cls), py::arg("cls"), py::arg("obj"))));
    }
    if (!defines(cls, "model_dump_json")) {
        py::setattr(
            cls, "model_dump_json",
            make_function(
                [](py::object self, py::object indent, bool by_alias, bool exclude_none) {
                    py::dict options;
                    // Options are passed only when set, so a class's own `model_dump` that lacks
                    // these keywords still works with the defaults.
                    if (by_alias) options["by_alias"] = true;
                    if (exclude_none) options["exclude_none"] = true;
                    py::object dumped = self.attr("model_dump")(**options);
                    py::object json = py::module_::import("json");
                    // With no indent the JSON is compact, with no spaces after separators;
                    // non-ASCII text stays as itself in every case.
                    if (indent.is_none())
                        return json.attr("dumps")(dumped, py::arg("ensure_ascii") = false,
                                                  py::arg("separators") = py::make_tuple(",", ":"));
                    return json.attr("dumps")(dumped, py::arg("ensure_ascii") = false, py::arg("indent") = indent);
                },
                py::name("model_dump_json"), py::is_method(cls), py::kw_only(), py::arg("indent") = py::none(),
                py::arg("by_alias") = false, py::arg("exclude_none") = false));
    }
    // Records with no state of their own to pickle are rebuilt from their dump.
    if (!defines(cls, "__getstate__") && !defines(cls, "__reduce_ex__")) {
        // The record is rebuilt by calling `model_validate` on its dump, so unpickling goes
        // through the constructor's checks.
        py::setattr(cls, "__reduce_ex__",
                    make_function(
                        [](py::object self, int) {
                            return py::make_tuple(self.get_type().attr("model_validate"),
                                                  py::make_tuple(self.attr("model_dump")()));
                        },
                        py::name("__reduce_ex__"), py::is_method(cls), py::arg("protocol")));
    }
    if (!defines(cls, "model_copy")) {
        py::setattr(cls, "model_copy",
                    make_function(
                        [](py::object self, py::object update, bool deep) {
                            // A shallow copy goes through `copy.copy`, a deep one through
                            // `copy.deepcopy`, so the class's own copy hooks decide what is
                            // shared.
                            py::object copy = py::module_::import("copy").attr(deep ? "deepcopy" : "copy")(self);
                            // Each update key is set as an attribute, so it passes the field's
                            // setter and its checks; `update` may be any mapping `dict()` accepts.
                            if (!update.is_none())
                                for (auto kv : py::dict(update)) py::setattr(copy, kv.first, kv.second);
                            return copy;
                        },
                        py::name("model_copy"), py::is_method(cls), py::kw_only(), py::arg("update") = py::none(),
                        py::arg("deep") = false));
    }
}

}  // namespace qavo::binding
