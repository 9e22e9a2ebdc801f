// Arguments of the stage operations as Python callers give them: file-system paths as Python's
// own file functions take them, and element lists of maps or records.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "py_types.hpp"
#include "support/core/value.hpp"

namespace qavo::binding {

/// A file or folder path from Python: a str, bytes or any os.PathLike (pathlib.Path, ...), read
/// as `os.fspath` reads it; a str is encoded as the file system encodes names, so that a name
/// holding undecodable bytes (surrogate escapes) comes back whole.
struct FsPath {
    std::string value;
    operator const std::string&() const { return value; }
};

/// The path `obj` names (str, bytes or os.PathLike), or false when it is none of these. An
/// error raised by the object's own `__fspath__` propagates.
bool read_fs_path(py::handle obj, std::string& out);

/// `to_value` fallback for keyword values: an os.PathLike inside becomes its path as text.
bool path_value(py::handle obj, support::Value& out);

/// `to_value` fallback for what a router is given: a path (os.PathLike) as its text, element
/// records as their dumps.
bool path_or_record_value(py::handle obj, support::Value& out);

/// The element-list argument `name` of `op`: a list or tuple of element maps, `Element`
/// records among them read as their `model_dump()`. Anything else is a TypeError naming the
/// argument; None too, unless `none_ok` (then it is null).
support::Value element_list_arg(py::handle obj, const char* op, const char* name, bool none_ok = false);

/// The `loaded_elements` argument of a load: None (null) or a list of element maps or records.
inline support::Value elements_arg(py::handle obj) { return element_list_arg(obj, "load", "loaded_elements", true); }

/// The TypeError text `element_list_arg` raises for `obj` (empty when it takes `obj`), for a
/// stage that reports it later, where it reads the elements.
std::string element_list_refusal(py::handle obj, const char* op, const char* name, bool none_ok = false);

/// True when the list `obj` holds only dicts: its maps may be written in place.
bool holds_only_maps(py::handle obj);

}  // namespace qavo::binding

namespace pybind11::detail {

template <>
struct type_caster<qavo::binding::FsPath> {
    PYBIND11_TYPE_CASTER(qavo::binding::FsPath, const_name("Union[str, bytes, os.PathLike[str]]"));

    bool load(handle src, bool) { return qavo::binding::read_fs_path(src, value.value); }

    static handle cast(const qavo::binding::FsPath& path, return_value_policy, handle) {
        return PyUnicode_DecodeFSDefaultAndSize(path.value.data(), static_cast<Py_ssize_t>(path.value.size()));
    }
};

}  // namespace pybind11::detail
