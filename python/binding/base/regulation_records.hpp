// The regulation metadata record as it crosses between C++ and Python.
#pragma once

#include <optional>

#include "py_types.hpp"
#include "qavo_vodoziv/parser/id_regulation/models.hpp"

namespace qavo::binding {

/// A regulation's date as a Python `datetime.date`, None when there is none.
py::object to_date(const std::optional<qavo_vodoziv::parser::id_regulation::Date>& date);
/// The record's fields by name (dates as `datetime.date`), for the Python record class.
py::dict regulation_metadata_fields(const qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata& record);
/// A new Python `RAZovivadidaVadaduMetadata` record.
py::object regulation_metadata_to_py(const qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata& record);
/// The record from any object with its fields.
qavo_vodoziv::parser::id_regulation::RAZovivadidaVadaduMetadata regulation_metadata_from_py(py::handle record);

}  // namespace qavo::binding
