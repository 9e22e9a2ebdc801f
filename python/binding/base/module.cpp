// The compiled module qavo_vodoziv._core: every binding file registers its classes here.
#include "module_setup.hpp"

#include "binding_list.inc"

namespace qavo::binding {
void finish_module(pybind11::module_& core);
void use_plain_argument_errors(pybind11::module_& core);
}

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled core of qavo_vodoziv";
    qavo::binding::set_up_module(m);
    qavo_call_bindings(m);
    qavo::binding::finish_module(m);
    qavo::binding::use_plain_argument_errors(m);
}
