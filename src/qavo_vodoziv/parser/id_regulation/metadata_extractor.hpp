// Regulation metadata extraction: the document-level record of a regulation (type, number, year,
// title, subject, dates, amended, revoked and underlying regulations, id, version tag) read from
// its joined content text by targeted pattern searches.
#pragma once

#include <string_view>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// The metadata of one regulation from its content text (the non-boilerplate element texts
/// joined with "\n"); `pdf_path`'s stem is the title of last resort. Never fails for any text:
/// what cannot be found takes its neutral value.
RAZovivadidaVadaduMetadata extract_regulation_metadata(std::string_view full_text, std::string_view pdf_path);

}  // namespace qavo_vodoziv::parser::id_regulation
