// Everything a per-area binding source builds on, in one include: the conversions of values and
// keyword arguments, the error translator, the calls between the library and its host (with the
// GIL guards), and the module's set-up. Nothing under base/ includes this file.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error_translator.hpp"
#include "from_value.hpp"
#include "gil.hpp"
#include "host_calls.hpp"
#include "module_setup.hpp"
#include "py_kwargs.hpp"
#include "py_types.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "to_value.hpp"
