// The help of the module once every class exists: the typed signature lines of the operations
// (qavo_vodoziv/_signatures.py), the help an operation family shares (`share_help`), and the
// paragraphs derived from what the classes declare (settings, keywords). Every other text is
// given by the binding that defines its class or function.
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_setup.hpp"

namespace py = pybind11;

namespace qavo::binding {

void bind_keyword_table(py::module_& core);
void use_plain_argument_errors(py::module_& core);
std::vector<py::object> all_classes(py::module_& core);
void give_stages_their_operations(py::module_& core,
                                  const std::function<void(py::handle, const std::string&)>& write_doc);

namespace {

/// The texts `share_help` registered, by operation.
std::map<std::string, std::string>& shared_help() {
    static auto* texts = new std::map<std::string, std::string>();  // lives as long as the interpreter
    return *texts;
}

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

void share_help(const char* operation, const char* text) {
    auto [at, added] = shared_help().emplace(operation, text);
    if (!added && at->second != text)
        throw std::logic_error(std::string("two texts are shared as the help of ") + operation);
}

/// Sets up the help of the module: the typed signature lines, the shared help of operation
/// families, then the paragraphs derived from settings and keywords. A shared text whose operation
/// no class defines (a renamed one) fails the import of the module, naming it.
void apply_docstrings(py::module_& m) {
    bind_keyword_table(m);
    apply_signatures(m);
    std::set<std::string> placed;
    for_each_class(m, [&](py::handle cls) {
        py::dict own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
        for (const auto& [op, text] : shared_help())
            if (own.contains(op.c_str())) {
                set_function_doc(own[op.c_str()], text);
                placed.insert(op);
            }
    });
    for (const auto& [op, text] : shared_help())
        if (!placed.count(op))
            throw py::import_error("help is shared for the operation " + op + ", which no class of the compiled module "
                                   "defines");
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

}  // namespace qavo::binding
