// The default chunk enricher: carries media, PDF positions and transcript segments of a
// chunk's source elements over to the chunk.
#pragma once

#include <functional>
#include <span>

#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::chunker::structured_element {

/// A chunk enricher: takes a chunk and the source elements it was built from (in document
/// order) and answers the chunk to keep.
using ChunkEnricher = std::function<model::Element(model::Element chunk, std::span<const model::Element> elements)>;

/// A caller's enricher passed under "enrich_chunk", with the check its host language runs on it
/// (parameter count and declared types); the chunk operation runs the check when it validates
/// the enricher, that is only when some element survives the exclusions.
struct ChunkEnricherArgument {
    ChunkEnricher enricher;
    std::function<void()> validate;
};

/// Sets `media` to the distinct media records of the sources (first occurrence first), then
/// hands PDF chunks to `enrich_pdf_chunk` and audio and video chunks to `enrich_audio_chunk`.
model::Element enrich_chunk(model::Element chunk, std::span<const model::Element> elements);

/// Sets `position` to one {"coordinates", "page_number"} map per source that has both.
model::Element enrich_pdf_chunk(model::Element chunk, std::span<const model::Element> elements);

/// Folds each "\n\n" of the chunk text into "\n" and sets `transcripts` to one
/// {"text", "start_time", "end_time", "lang_id"} map per source. AttributeError when a
/// source lacks `start_time` or `end_time`.
model::Element enrich_audio_chunk(model::Element chunk, std::span<const model::Element> elements);

}  // namespace qavo_vodoziv::chunker::structured_element
