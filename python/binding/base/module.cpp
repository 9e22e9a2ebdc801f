// The compiled module qavo_vodoziv._core: every binding file registers its classes here.
#include "module_setup.hpp"

#include "binding_list.inc"

namespace qavo::binding {
void apply_docstrings(pybind11::module_& m);
}

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled core of qavo_vodoziv";
    qavo::binding::set_up_module(m);
    qavo_call_bindings(m);
    qavo::binding::apply_docstrings(m);
}
