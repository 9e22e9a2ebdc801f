// Finds the references a regulation chunk makes to articles and clauses of the same regulation.
#pragma once

#include <vector>

#include "qavo_vodoziv/chunker/id_regulation/models.hpp"

namespace qavo_vodoziv::chunker::id_regulation {

/// The citations of `text`: the preamble's first, then each clause's, each in text order.
std::vector<CitationData> extract_citations(std::string_view text, const std::vector<ClauseData>& clauses);

}  // namespace qavo_vodoziv::chunker::id_regulation
