// Tagged element metadata, whole or compact: a tagging may keep each element with only what it
// sets apart from the document, and make the whole map when the element is handed over.
#pragma once

#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"
#include "support/core/thread_scope.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// The order in which a tagging writes onto an element's own metadata: the structure and the
/// structural keys, then the document's keys; or the document's keys, the structural keys, and
/// the structure last (page furniture).
enum class TagOrder { StructureFirst, DocumentFirst };

/// While alive, the taggings of this thread keep their elements compact: a long document's
/// elements then hold neither the document's keys nor their empty structural keys, each of
/// which would cost a map entry and a key text per element.
class CompactTagging {
public:
    CompactTagging();

private:
    qavo::support::ThreadScope<bool> compact_;
};

/// `own` with `structural` (the structure, then every structural key in key order) and
/// `document` written onto it in `order`, each key keeping its place when `own` has it already:
/// whole, or compact while a `CompactTagging` is alive (the structure is read from it alike).
Value tagged_metadata(Value own, Value structural, const Value& document, TagOrder order);

/// Makes a compact tagged element whole (an element that is whole already stays as it is);
/// `document` is the map its tagging was given.
void expand_tagged_element(Value& element, const Value& document);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
