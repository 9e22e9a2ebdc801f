// Calls that no overload of a bound function takes answer in Python's own one line ("X.f() got an
// unexpected keyword argument 'k'. Did you mean 'key'?", "X.f() argument 'file_id' must be str,
// not PosixPath") instead of pybind11's listing of every signature and argument.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "declared.hpp"
#include "py_types.hpp"
#include "support/kwargs/keywords.hpp"

namespace py = pybind11;

namespace qavo::binding {

std::vector<py::object> all_classes(py::module_& core);

namespace {

/// pybind11's dispatcher of every bound function, reached through a class of our own.
struct Dispatch : py::cpp_function {
    using py::cpp_function::dispatcher;
};

/// One parameter of an overload: its name, its type as the signature writes it, and whether it
/// has a default.
struct Param {
    std::string name;
    std::string type;
    bool has_default = false;
};

/// The parameters of an overload, read from its signature text "(self: X, a: int = 1, *args,
/// **kwargs) -> R"; `*args` and `**kwargs` are left out (the record says whether it has them).
std::vector<Param> params_of(const py::detail::function_record& rec) {
    std::vector<Param> out;
    const std::string sig = rec.signature ? rec.signature : "";
    const size_t open = sig.find('('), close = sig.rfind(") ->");
    if (open == std::string::npos || close == std::string::npos || close <= open) return out;
    std::vector<std::string> texts;
    std::string current;
    int depth = 0;
    for (size_t i = open + 1; i < close; ++i) {
        const char c = sig[i];
        depth += (c == '[' || c == '(') ? 1 : (c == ']' || c == ')') ? -1 : 0;
        if (c == ',' && depth == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) texts.push_back(current);
    for (std::string text : texts) {
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        if (text.empty() || text[0] == '*') continue;
        Param p;
        const size_t colon = text.find(':'), equals = text.find(" = ");
        p.name = text.substr(0, colon == std::string::npos ? equals : colon);
        if (colon != std::string::npos)
            p.type = text.substr(colon + 2, equals == std::string::npos ? std::string::npos : equals - colon - 2);
        p.has_default = equals != std::string::npos;
        out.push_back(std::move(p));
    }
    return out;
}

/// False when `value` is plainly not of the scalar type `type` names (str, int, float, bool, or
/// Optional of one); true for any other type, which this reading does not judge.
bool may_be(const std::string& type, py::handle value) {
    std::string t = type;
    if (t.rfind("Optional[", 0) == 0 && t.back() == ']') {
        if (value.is_none()) return true;
        t = t.substr(9, t.size() - 10);
    }
    PyObject* v = value.ptr();
    if (t == "str") return PyUnicode_Check(v);
    if (t == "int") return PyLong_Check(v) || PyIndex_Check(v);
    if (t == "float") return PyFloat_Check(v) || PyLong_Check(v);
    if (t == "bool") return PyBool_Check(v);
    return true;
}

/// The names of `names` joined as Python lists missing arguments: "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += i + 1 == names.size() ? " and " : ", ";
        out += "'" + names[i] + "'";
    }
    return out;
}

/// What Python would say of calling the overload `rec` with `args` and `kwargs` (`callable` as
/// "X.f"), or an empty text when this reading finds nothing wrong. `by_type` is set when the
/// complaint is about an argument's type (the names and count fitted).
std::string complaint(const py::detail::function_record& rec, const std::string& callable, py::tuple args,
                      py::dict kwargs, bool& by_type) {
    by_type = false;
    const std::vector<Param> params = params_of(rec);
    if (params.empty() && !rec.args.empty()) return {};
    const size_t skip = rec.is_constructor ? 1 : 0;  // the object being built, never shown
    const size_t positional = std::min<size_t>(rec.nargs_pos, params.size());
    std::vector<std::string> names;
    for (size_t i = skip; i < params.size(); ++i) names.push_back(params[i].name);
    if (!rec.has_kwargs) {
        // The declared settings carry the names callers write for them, and their hints.
        const qavo::support::Settings* settings = declared_settings_of(&rec);
        qavo::support::KeywordSpec spec = settings ? settings->spec() : qavo::support::KeywordSpec();
        for (size_t i = skip + (rec.is_method && !rec.is_constructor ? 1 : 0); i < params.size(); ++i)
            spec.add({params[i].name});
        for (auto item : kwargs) {
            const std::string name = py::str(item.first);
            bool known = false;
            for (const auto& p : params) known = known || p.name == name;
            if (!known) return qavo::support::unexpected_keyword_message(callable, name, spec);
        }
    }
    const size_t given = args.size();
    if (!rec.has_args && given > positional) {
        const size_t shown = positional - skip, got = given - skip;
        return callable + "() takes " + std::to_string(shown) + " positional argument" + (shown == 1 ? "" : "s") +
               " but " + std::to_string(got) + (got == 1 ? " was" : " were") + " given";
    }
    std::vector<std::string> missing[2];  // positional, keyword-only
    for (size_t i = skip; i < params.size(); ++i) {
        const bool by_position = i < given;
        const bool by_name = kwargs.contains(params[i].name);
        if (by_position && by_name) return callable + "() got multiple values for argument '" + params[i].name + "'";
        if (!by_position && !by_name && !params[i].has_default) missing[i < positional ? 0 : 1].push_back(params[i].name);
    }
    for (int kind = 0; kind < 2; ++kind)
        if (!missing[kind].empty())
            return callable + "() missing " + std::to_string(missing[kind].size()) + " required " +
                   (kind == 0 ? "positional" : "keyword-only") + " argument" + (missing[kind].size() == 1 ? "" : "s") +
                   ": " + quoted_list(missing[kind]);
    by_type = true;
    for (size_t i = skip; i < params.size(); ++i) {
        py::handle value = i < given ? args[i] : kwargs.contains(params[i].name) ? kwargs[params[i].name.c_str()] : py::handle();
        if (value && !may_be(params[i].type, value))
            return callable + "() argument '" + params[i].name + "' must be " + params[i].type + ", not " +
                   argument_type_name(value);
    }
    return {};
}

/// The one-line message for a call no overload of `rec` took, or an empty text.
std::string plain_message(const py::detail::function_record* first, py::tuple args, py::dict kwargs) {
    std::string owner;
    if (first->is_method && args.size() > 0) owner = type_name(args[0]) + ".";
    else if (first->scope && PyType_Check(first->scope.ptr())) owner = py::str(first->scope.attr("__name__")).cast<std::string>() + ".";
    const std::string callable = owner + first->name;
    std::string chosen;
    bool chosen_by_type = false;
    for (const py::detail::function_record* rec = first; rec != nullptr; rec = rec->next) {
        bool by_type = false;
        std::string text = complaint(*rec, callable, args, kwargs, by_type);
        if (text.empty()) continue;
        // An overload whose names fitted tells more than one whose names did not.
        if (chosen.empty() || (by_type && !chosen_by_type)) {
            chosen = text;
            chosen_by_type = by_type;
        }
    }
    if (!chosen.empty()) return chosen;
    // Nothing this reading can name: pybind11's signatures, on one line.
    std::string takes;
    for (const py::detail::function_record* rec = first; rec != nullptr; rec = rec->next) {
        std::string sig = rec->signature ? rec->signature : "()";
        takes += (takes.empty() ? "" : " or ") + sig.substr(0, sig.rfind(" ->"));
    }
    return callable + "() cannot take these arguments; it takes " + takes;
}

PyObject* dispatch_with_plain_errors(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* out = Dispatch::dispatcher(self, args, kwargs);
    if (out != nullptr || !PyErr_ExceptionMatches(PyExc_TypeError)) return out;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    try {
        const auto* rec = static_cast<const py::detail::function_record*>(
            PyCapsule_GetPointer(self, py::detail::get_function_record_capsule_name()));
        // Only pybind11's own refusal of this very call, not an error of the same kind raised
        // by something the function called.
        const std::string text = value ? py::str(value).cast<std::string>() : std::string();
        const std::string head = std::string(rec ? rec->name : "") + "(): incompatible ";
        if (rec == nullptr ||
            (text.rfind(head + "function arguments", 0) != 0 && text.rfind(head + "constructor arguments", 0) != 0)) {
            PyErr_Restore(type, value, traceback);
            return nullptr;
        }
        py::tuple positional = py::reinterpret_borrow<py::tuple>(args);
        py::dict named = kwargs ? py::reinterpret_borrow<py::dict>(kwargs) : py::dict();
        const std::string message = plain_message(rec, positional, named);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        PyErr_SetString(PyExc_TypeError, message.c_str());
    } catch (...) {
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    return nullptr;
}

/// Puts the dispatcher above in front of pybind11's for the function `attr` (a bound function,
/// method, static or class method of this module).
void plain_errors_for(py::handle attr) {
    PyObject* f = attr.ptr();
    if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
    else if (Py_IS_TYPE(f, &PyStaticMethod_Type) || Py_IS_TYPE(f, &PyClassMethod_Type))
        f = py::getattr(attr, "__func__").ptr();
    if (!PyCFunction_Check(f)) return;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
    if (def->ml_meth == reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Dispatch::dispatcher)))
        def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&dispatch_with_plain_errors));
}

}  // namespace

/// Gives every function and method of the module, its submodules and its classes the one-line
/// messages above.
void use_plain_argument_errors(py::module_& core) {
    std::vector<py::object> pending{core};
    std::set<PyObject*> seen{core.ptr()};
    const std::string root = py::str(core.attr("__name__"));
    while (!pending.empty()) {
        py::object mod = pending.back();
        pending.pop_back();
        for (auto item : py::reinterpret_borrow<py::dict>(PyModule_GetDict(mod.ptr()))) {
            py::handle value = item.second;
            if (PyModule_Check(value.ptr()) &&
                py::str(value.attr("__name__")).cast<std::string>().rfind(root + ".", 0) == 0 &&
                seen.insert(value.ptr()).second)
                pending.push_back(py::reinterpret_borrow<py::object>(value));
            else
                plain_errors_for(value);
        }
    }
    for (const auto& cls : all_classes(core))
        for (auto item : py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict))
            plain_errors_for(item.second);
}

}  // namespace qavo::binding
