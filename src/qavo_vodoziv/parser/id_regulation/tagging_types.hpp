// The names the regulation tagger's headers share: element values, the metadata keys and
// structure tags an element carries, and a run of content texts.
#pragma once

#include <span>
#include <string>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::parser::id_regulation {

using qavo::support::Value;
using utils::id_regulation::RegulationParserMetadataKey;
using utils::id_regulation::RegulationStructure;
/// The stripped texts of content elements, in order (a look-ahead reads the ones after an index).
using Texts = std::span<const std::string>;

}  // namespace qavo_vodoziv::parser::id_regulation
