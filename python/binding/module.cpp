// The compiled module qavo_vodoziv._core: every binding file registers its classes here.
#include "common.hpp"

#include "binding_list.inc"

namespace qavo::binding {
void apply_docstrings(pybind11::module_& m);
}

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled core of qavo_vodoziv";
    qavo::binding::init_common(m);
    qavo_call_bindings(m);
    qavo::binding::apply_docstrings(m);
}
