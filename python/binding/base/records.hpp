// Element, metadata and chunk records crossing between C++ and Python: the lists and maps Python
// reads from a record's metadata are the stored ones, written back before C++ reads the record.
#pragma once

#include "py_types.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo::binding {

/// Writes back into the record the lists and maps that Python holds from it (read as attributes
/// or given at construction), so that in-place changes made in Python are what C++ reads. Every
/// binding that takes a record from Python calls it before reading the record. Chunk records
/// hold their metadata map the same way.
void sync_metadata(const qavo_vodoziv::model::ElementMetadata& metadata);
void sync_element(const qavo_vodoziv::model::Element& element);
void sync_chunk(const qavo::platform::qavo_core::Chunk& chunk);
/// A chunk record from Python, its metadata map as Python left it.
qavo::platform::qavo_core::Chunk chunk_from_py(py::handle obj);

/// `to_value` fallback: element, metadata, chunk and media records inside a Python value
/// become their dumps, as the records' own dumps write nested records.
bool record_value(py::handle obj, Value& out);

/// A record from a Python value, synchronised (TypeError when it is not an `Element`).
qavo_vodoziv::model::Element element_from_py(py::handle obj);
/// Records from a Python iterable of `Element`, synchronised.
qavo_vodoziv::model::ElementList elements_from_py(py::handle list);
/// A Python list of records: each a new `Element` sharing the C++ record's metadata, so that
/// metadata changed in Python is changed for C++ too.
py::list elements_to_py(const qavo_vodoziv::model::ElementList& elements);

/// A value of an element's metadata from Python: records nested anywhere become their dumps.
Value element_metadata_value(py::handle obj);
/// The record's value, synchronised first.
Value metadata_dump(const qavo_vodoziv::model::ElementMetadata& m);
Value element_dump(const qavo_vodoziv::model::Element& e);

}  // namespace qavo::binding
