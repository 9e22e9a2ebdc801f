// Paths and element lists as the stage operations take them from Python (see arguments.hpp).
#include "arguments.hpp"

#include "py_types.hpp"
#include "records.hpp"
#include "to_value.hpp"

namespace qavo::binding {

namespace {

/// The bytes of a str or bytes object as the file system takes them.
bool fs_bytes(PyObject* text_or_bytes, std::string& out) {
    py::object bytes;
    if (PyUnicode_Check(text_or_bytes)) {
        bytes = own(PyUnicode_EncodeFSDefault(text_or_bytes));
    } else if (PyBytes_Check(text_or_bytes)) {
        bytes = py::reinterpret_borrow<py::object>(text_or_bytes);
    } else {
        return false;
    }
    out.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    return true;
}

bool is_path_like(PyObject* obj) {
    return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__") != 0;
}

}  // namespace

bool read_fs_path(py::handle obj, std::string& out) {
    PyObject* p = obj.ptr();
    if (p == nullptr) return false;
    if (PyUnicode_Check(p) || PyBytes_Check(p)) return fs_bytes(p, out);
    if (!is_path_like(p)) return false;
    // os.fspath: the object's own __fspath__, which must answer str or bytes.
    py::object path = own(PyOS_FSPath(p));
    return fs_bytes(path.ptr(), out);
}

bool path_value(py::handle obj, support::Value& out) {
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || !is_path_like(obj.ptr())) return false;
    py::object path = own(PyOS_FSPath(obj.ptr()));
    if (!PyUnicode_Check(path.ptr())) return false;  // a bytes path has no text form to keep
    out = to_value(path);
    return true;
}

bool path_or_record_value(py::handle obj, support::Value& out) {
    return path_value(obj, out) || record_value(obj, out);
}

std::string element_list_refusal(py::handle obj, const char* op, const char* name, bool none_ok) {
    if ((obj.is_none() && none_ok) || PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) return {};
    return std::string(op) + "() argument '" + name + "' must be a list of element maps, not " + argument_type_name(obj);
}

support::Value element_list_arg(py::handle obj, const char* op, const char* name, bool none_ok) {
    if (std::string refusal = element_list_refusal(obj, op, name, none_ok); !refusal.empty()) throw py::type_error(refusal);
    if (obj.is_none()) return support::Value();
    return to_value(obj, &record_value);
}

bool holds_only_maps(py::handle obj) {
    if (!PyList_Check(obj.ptr())) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj.ptr()); ++i)
        if (!PyDict_Check(PyList_GET_ITEM(obj.ptr(), i))) return false;
    return true;
}

}  // namespace qavo::binding
