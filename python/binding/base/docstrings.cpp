// Docstrings of the public classes and of their operations, and the typed signature lines of
// their operations, kept in two tables of the package (qavo_vodoziv/_docstrings.py,
// qavo_vodoziv/_signatures.py) and applied once every class of the module exists.
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace py = pybind11;

namespace qavo::binding {

void bind_keyword_table(py::module_& core);
void use_plain_argument_errors(py::module_& core);
std::vector<py::object> all_classes(py::module_& core);
void give_stages_their_operations(py::module_& core,
                                  const std::function<void(py::handle, const std::string&)>& write_doc);

namespace {

/// The C function behind a bound method or function (nullptr for anything else).
PyCFunctionObject* builtin_function(py::handle attr) {
    PyObject* f = attr.ptr();
    if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
    else if (Py_IS_TYPE(f, &PyStaticMethod_Type) || Py_IS_TYPE(f, &PyClassMethod_Type))
        f = py::getattr(attr, "__func__").ptr();
    return PyCFunction_Check(f) ? reinterpret_cast<PyCFunctionObject*>(f) : nullptr;
}

/// Makes `doc` the C function's docstring, in memory allocated as pybind11 allocates it.
void store_doc(PyCFunctionObject* fn, const std::string& doc) {
    char* copy = static_cast<char*>(std::malloc(doc.size() + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, doc.c_str(), doc.size() + 1);
    const char* old = fn->m_ml->ml_doc;
    fn->m_ml->ml_doc = copy;
    std::free(const_cast<char*>(old));  // pybind11 allocated it the same way
}

/// Sets the text of a built-in function's docstring after the signature lines pybind11 wrote
/// (which editors read). A function that already has text of its own keeps it.
void set_function_doc(py::handle attr, const std::string& text) {
    PyCFunctionObject* fn = builtin_function(attr);
    if (fn == nullptr) return;
    const char* old = fn->m_ml->ml_doc;
    std::string doc = old ? old : "";
    while (!doc.empty() && doc.back() == '\n') doc.pop_back();
    if (doc.find("\n\n") != std::string::npos && doc.find("Overloaded function.") == std::string::npos) return;
    doc += (doc.empty() ? "" : "\n\n") + text + "\n";
    store_doc(fn, doc);
}

/// The object a dotted name inside the module stands for ("loader.pdf.pymupdf_loader.PyMuPDFLoader.load").
py::object resolve(py::module_& m, const std::string& dotted) {
    py::object at = m;
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        std::string part = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // A class attribute is taken from the class's own dictionary, so that a method is found
        // as it is stored (and an inherited one is not taken for this class's own).
        if (PyType_Check(at.ptr())) {
            py::dict own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(at.ptr())->tp_dict);
            if (!own.contains(part.c_str())) return py::none();
            at = own[part.c_str()];
        } else {
            if (!py::hasattr(at, part.c_str())) return py::none();
            at = at.attr(part.c_str());
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return at;
}

void apply_table(py::module_& m, py::dict table);

/// Replaces a built-in function's whole docstring (the signature lines pybind11 wrote included).
void replace_function_doc(py::handle attr, const std::string& doc) {
    if (PyCFunctionObject* fn = builtin_function(attr)) store_doc(fn, doc);
}

/// Writes the types of the table (qavo_vodoziv._signatures) into the signature lines pybind11
/// made. A table that cannot be imported, or that names what the module does not have, fails
/// the import of the module with its error.
void apply_signatures(py::module_& m) {
    py::module_ signatures = py::module_::import("qavo_vodoziv._signatures");
    py::cpp_function write([](py::handle function, const std::string& doc) { replace_function_doc(function, doc); });
    signatures.attr("type_settings_constructors")(m, write);
    signatures.attr("apply")(m, write);
}

/// Calls `fn` with every class of the module and its submodules.
template <class Fn>
void for_each_class(py::module_& m, Fn&& fn) {
    for (const py::object& cls : all_classes(m)) fn(cls);
}

}  // namespace

/// Applies the table: classes get `__doc__`, functions and methods their text after the
/// signature. A table that cannot be imported, or an entry whose class, module or function the
/// module does not have (a renamed one), fails the import of the module, naming the entry.
void apply_docstrings(py::module_& m) {
    bind_keyword_table(m);
    apply_signatures(m);
    py::dict table = py::module_::import("qavo_vodoziv._docstrings").attr("DOCSTRINGS");
    // "*.load": the text of an operation every stage class that defines it shares.
    std::vector<std::pair<std::string, std::string>> shared;
    for (auto item : table) {
        std::string name = py::str(item.first);
        if (name.rfind("*.", 0) == 0) shared.emplace_back(name.substr(2), py::str(item.second));
    }
    std::set<std::string> placed;
    if (!shared.empty()) for_each_class(m, [&](py::handle cls) {
        py::dict own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
        for (const auto& [op, text] : shared)
            if (own.contains(op.c_str())) {
                set_function_doc(own[op.c_str()], text);
                placed.insert(op);
            }
    });
    for (const auto& [op, text] : shared)
        if (!placed.count(op))
            throw py::import_error("qavo_vodoziv._docstrings has help for *." + op + ", which no class of the compiled "
                                   "module has");
    apply_table(m, table);
    // A class whose text does not list its settings gets them from its constructor's signature.
    py::object settings_of = py::module_::import("qavo_vodoziv._docstrings").attr("settings_of");
    for_each_class(m, [&](py::handle cls) {
        auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
        if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return;
        py::dict own = py::reinterpret_borrow<py::dict>(type->tp_dict);
        if (!own.contains("__init__")) return;
        py::object doc = py::getattr(cls, "__doc__", py::none());
        const std::string text = doc.is_none() ? "" : py::str(doc).cast<std::string>();
        if (text.find("Settings") != std::string::npos) return;
        py::object init_doc = py::getattr(own["__init__"], "__doc__", py::none());
        py::object line = settings_of(init_doc);
        if (line.is_none()) return;
        cls.attr("__doc__") = text.empty() ? py::str(line) : py::str(text + "\n\n" + py::str(line).cast<std::string>());
    });
    // The keywords each stage reads, from the keyword table, after the settings.
    py::module_::import("qavo_vodoziv._docstrings").attr("add_keyword_paragraphs")(m);
    // Last, once every docstring holds its typed line: the stages' own operations with the
    // keywords they read, then the text signatures that inspect.signature and help() read.
    give_stages_their_operations(m, [](py::handle function, const std::string& doc) { replace_function_doc(function, doc); });
    py::module_ signatures = py::module_::import("qavo_vodoziv._signatures");
    py::cpp_function write([](py::handle function, const std::string& doc) { replace_function_doc(function, doc); });
    signatures.attr("add_keywords")(m, write);
    signatures.attr("add_text_signatures")(m, write);
    use_plain_argument_errors(m);
}

namespace {
void apply_table(py::module_& m, py::dict table) {
    std::string orphans;
    for (auto item : table) {
        std::string name = py::str(item.first);
        std::string text = py::str(item.second);
        if (name.rfind("*.", 0) == 0) continue;
        const std::string prefix = "qavo_vodoziv.";
        py::object target = name.rfind(prefix, 0) == 0 ? resolve(m, name.substr(prefix.size())) : py::none();
        if (target.is_none()) {
            orphans += "\n  " + name;
            continue;
        }
        if (PyType_Check(target.ptr())) {
            if (reinterpret_cast<PyTypeObject*>(target.ptr())->tp_flags & Py_TPFLAGS_HEAPTYPE)
                target.attr("__doc__") = text;
        } else if (PyModule_Check(target.ptr())) {
            target.attr("__doc__") = text;
        } else {
            set_function_doc(target, text);
        }
    }
    if (!orphans.empty())
        throw py::import_error("qavo_vodoziv._docstrings has help for what the compiled module does not have:" + orphans);
}

}  // namespace

}  // namespace qavo::binding
