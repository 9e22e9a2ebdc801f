// Small helpers every office and plain-text loader shares.
#pragma once

#include <string>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "support/kwargs.hpp"

namespace qavo_vodoziv::loader::office {

/// The name the metadata records: `original_source` when given and truthy, else `source`.
std::string reported_source(const std::string& source, const qavo::support::Kwargs& kwargs);

/// The office table text: the grid as a pipe table with row and column numbers.
std::string table_text(const TableGrid& grid);

}  // namespace qavo_vodoziv::loader::office
