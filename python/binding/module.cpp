// The compiled module qavo_vodoziv._core: every binding file registers its classes here.
#include "common.hpp"

#include "binding_list.inc"

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled core of qavo_vodoziv";
    qavo::binding::init_common(m);
    qavo_call_bindings(m);
}
