// The keywords each stage operation reads, as Python sees them: the table itself, an operation of
// its own for every stage class that reads keywords of its own (so that its signature can name
// them), and the signatures `inspect` reads.
#include <pybind11/pybind11.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "stage_binding.hpp"

namespace py = pybind11;

namespace qavo::binding {

namespace {

/// The keyword table as Python values: [(class name, operation, open, [(name, type, default or
/// None when required, text, read)], refuses others)].
py::list keyword_table_value() {
    py::list out;
    for (const auto& entry : qavo_vodoziv::keywords::keyword_table()) {
        py::list params;
        for (const auto& p : entry.keywords.params())
            params.append(py::make_tuple(p.name, p.type,
                                         p.default_value.empty() ? py::object(py::none()) : py::object(py::str(p.default_value)),
                                         p.doc, p.read));
        out.append(py::make_tuple(entry.class_name, entry.operation, entry.keywords.open(), params,
                                  entry.keywords.refuses_others()));
    }
    return out;
}

}  // namespace

/// Every class of the module and its submodules.
std::vector<py::object> all_classes(py::module_& core) {
    std::vector<py::object> out, pending{core};
    std::set<PyObject*> seen{core.ptr()};
    const std::string root = py::str(core.attr("__name__"));
    while (!pending.empty()) {
        py::object mod = pending.back();
        pending.pop_back();
        for (auto item : py::reinterpret_borrow<py::dict>(mod.attr("__dict__"))) {
            py::handle v = item.second;
            if (PyModule_Check(v.ptr())) {
                if (py::str(v.attr("__name__")).cast<std::string>().rfind(root + ".", 0) == 0 && seen.insert(v.ptr()).second)
                    pending.push_back(py::reinterpret_borrow<py::object>(v));
            } else if (PyType_Check(v.ptr()) && seen.insert(v.ptr()).second) {
                out.push_back(py::reinterpret_borrow<py::object>(v));
            }
        }
    }
    return out;
}

/// Gives every stage class that the table names for an operation it only inherits a function of
/// its own for it, which calls the inherited one, with the inherited docstring (`write_doc`
/// writes it): the class's signature and help can then name its own keywords.
void give_stages_their_operations(py::module_& core, const std::function<void(py::handle, const std::string&)>& write_doc) {
    std::vector<py::object> classes = all_classes(core);
    for (const auto& entry : qavo_vodoziv::keywords::keyword_table()) {
        for (const auto& cls : classes) {
            if (py::str(cls.attr("__name__")).cast<std::string>() != entry.class_name) continue;
            const char* op = entry.operation.c_str();
            py::dict own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
            if (own.contains(op) || !py::hasattr(cls, op)) continue;
            // The function the class would inherit, looked up past the class itself.
            py::tuple mro = cls.attr("__mro__");
            py::object inherited;
            for (size_t i = 1; i < mro.size() && !inherited; ++i) {
                py::dict base_own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(mro[i].ptr())->tp_dict);
                if (base_own.contains(op)) inherited = base_own[op];
            }
            if (!inherited) continue;
            py::object doc = py::getattr(inherited, "__doc__", py::none());
            py::cpp_function forward(
                [inherited](py::object self, py::args args, py::kwargs kwargs) {
                    return inherited(self, *args, **kwargs);
                },
                py::name(op), py::is_method(cls));
            cls.attr(op) = forward;
            if (!doc.is_none()) write_doc(forward, py::str(doc).cast<std::string>());
        }
    }
}

/// The table as `_core._keyword_table()`.
void bind_keyword_table(py::module_& core) {
    core.def("_keyword_table", &keyword_table_value,
             "The keywords each stage operation takes: (class, operation, takes any, [(name, type, default, "
             "text, read)], refuses others).");
}

}  // namespace qavo::binding
