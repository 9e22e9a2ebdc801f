// The stateless helpers of the regulation tagger, the module the Python package exports as
// parser_utils. Nothing here touches tagging state except the annex update, which only writes
// the record it is given. One header per concern, each implemented beside it:
//   content_elements      page furniture, the content walk and the document metadata map
//   presplit              the pre-splits before tagging
//   annex_headings        annex headings and the look-ahead for a later body section
//   amendment_directives  readers of an amending regulation's change items
//   elucidation_markers   markers of the elucidation
//   list_shape            list markers and the shape of a numbered list
// The library's own sources include the header of the concern they use.
#pragma once

#include "qavo_vodoziv/parser/id_regulation/amendment_directives.hpp"
#include "qavo_vodoziv/parser/id_regulation/annex_headings.hpp"
#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/elucidation_markers.hpp"
#include "qavo_vodoziv/parser/id_regulation/list_shape.hpp"
#include "qavo_vodoziv/parser/id_regulation/presplit.hpp"
