// Element maps as the regulation tagger reads them: lenient about absent, null and empty keys,
// strict about values of the wrong kind; a rebuilt element keeps every other key in its order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"
#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// The key text of a metadata key ("regulation_structure").
std::string key(RegulationParserMetadataKey k);
/// The element's "text": absent, null or empty read as ""; TypeError for a value that is no string.
std::string element_text(const Value& element);
/// A copy of the element's "metadata": absent, null or empty read as an empty map; TypeError for
/// a value that is no map.
Value element_metadata(const Value& element);
/// A shallow copy of the element with "metadata" replaced (appended last when it had none).
Value with_metadata(const Value& element, Value metadata);
/// The element's tag (the "regulation_structure" metadata value), or nothing.
std::optional<std::string> element_tag(const Value& element);
/// A named group of a match, or nothing when it did not take part.
std::optional<std::string> named_group(const qavo::support::pyre::Match& m, std::string_view name);
/// A new element from `element` with its own copy of the metadata and the given text. The
/// element's own text is not copied: a long run-on text may be cut into many parts.
Value split_part(const Value& element, const std::string& part);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
