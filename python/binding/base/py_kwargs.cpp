// Keyword arguments between Python and the library (see py_kwargs.hpp).
#include "py_kwargs.hpp"

#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "arguments.hpp"
#include "from_value.hpp"
#include "gil.hpp"
#include "py_types.hpp"
#include "to_value.hpp"

namespace qavo::binding {

// The reference is released from `obj` and owned by this object alone, so the single decrement in
// the destructor balances it.
PyRef::PyRef(py::object obj) : ptr_(obj.release().ptr()) {}
PyRef::~PyRef() {
    // Once the interpreter is finalized the reference is left alone rather than released;
    // otherwise the GIL is taken, since the last holder may drop it on any thread.
    if (ptr_ == nullptr || !Py_IsInitialized()) return;
    qavo::binding::GilAcquire gil;
    Py_DECREF(ptr_);
}
// The answer adds its own reference; the one held here stays until destruction.
py::object PyRef::get() const { return py::reinterpret_borrow<py::object>(ptr_); }

Kwargs to_kwargs(const py::dict& kwargs) {
    Kwargs out;
    for (auto kv : kwargs) {
        // Each key is taken as its str() text.
        std::string name = py::str(kv.first).cast<std::string>();
        // A path given as an os.PathLike (pathlib.Path), also inside a settings map, is its text.
        if (is_json_like(kv.second, &path_value)) {
            out.set(name, to_value(kv.second, &path_value));
        } else {
            // Any other object goes into a handle tagged with `PyRef`'s type, which
            // `handle_object` checks, along with its class name and repr.
            auto ref = std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(kv.second));
            support::Handle h{std::static_pointer_cast<void>(ref), typeid(PyRef),
                              qavo::binding::type_name(kv.second),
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
    // Names come in the map's order; a name with neither a value nor a handle is left out.
    for (const auto& name : kwargs.names()) {
        if (const Value* v = kwargs.find(name)) out[py::str(name)] = from_value(*v);
        else if (const auto* h = kwargs.find_handle(name)) out[py::str(name)] = handle_object(*h);
    }
    return out;
}

}  // namespace qavo::binding
