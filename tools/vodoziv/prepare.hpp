// Preparing a file on the main road: route it, load, parse, caption tables and chunk it, ready
// for the writer.
#pragma once

#include <functional>
#include <string>

#include "qavo_vodoziv/model/element.hpp"
#include "records.hpp"
#include "support/reading/text_reading.hpp"

namespace vodoziv {

/// How many distinct page numbers loaded elements carry.
long long page_count(const Value& loaded);
long long page_count(const qavo_vodoziv::model::ElementList& loaded);

/// StructuredElementChunker with the file id.
Value chunk_elements(Value parsed, const std::string& file_id);
/// The same on records.
qavo_vodoziv::model::ElementList chunk_element_records(qavo_vodoziv::model::ElementList parsed, const std::string& file_id);

/// Loads, parses and chunks one file (routed by its content); errors land in the report. A
/// kind the host does not read (images, audio, video, archives, other binary files) is
/// reported as skipped without loading it. Each chunk's metadata gets "source_path", the
/// file's display name.
PreparedFile prepare_file(const InputFile& input);
inline PreparedFile prepare_file(const std::string& path) { return prepare_file(InputFile{path, path}); }
/// The same for a text or delimited-text file read as `reading` says, in place of the reading
/// the library chooses for it (for a file of another kind, `reading` goes unused).
PreparedFile prepare_file(const InputFile& input, const qavo::support::text_reading::Reading& reading);

/// What every road does around reading a file: memory set aside for the unwinding after an
/// allocation fails, the report named after `input` with the library's warnings gathered into
/// it, a missing file or one that is not regular failed; then `read`, which fills `out`. What
/// `read` throws becomes the report's error and drops the chunks. The time taken is the
/// report's, unless `read` found a kind the host does not read.
PreparedFile prepare_framed(const InputFile& input, const std::function<void(PreparedFile& out)>& read);

}  // namespace vodoziv
