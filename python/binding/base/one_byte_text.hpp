// A Python str in its one-byte form (one byte per code point) and back: how text crosses to the
// splitters that work on one byte per code point without a trip through UTF-8.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qavo::binding {

namespace py = pybind11;

/// Writes into `out` the text of the ready str `text` one byte per code point: ASCII as itself,
/// a white-space code point beyond ASCII as `space_byte`, any other as `other_byte`. It reads
/// only the str's own storage, so it may run without the GIL while the caller holds the str.
void narrow_to_one_byte(PyObject* text, char space_byte, char other_byte, std::string& out);

/// The pieces `spans` (code point offset and length) of the str `text`, as new str objects.
/// `one_byte` is the text one byte per code point (ASCII as itself): a piece with no byte
/// above ASCII there (every piece, when `ascii`) is copied from it, any other is sliced from
/// the str.
py::list str_pieces(py::handle text, std::string_view one_byte, bool ascii,
                    const std::vector<std::pair<size_t, size_t>>& spans);

}  // namespace qavo::binding
