// The one JSON-like value type of the library: ordered maps, int/float/bool/null kept apart.
#pragma once

#include <nlohmann/json.hpp>

namespace qavo::support {

/// Element maps, metadata, keyword arguments and answers are all held as this type.
/// Object keys keep their insertion order, as Python dicts do.
using Value = nlohmann::ordered_json;

}  // namespace qavo::support
