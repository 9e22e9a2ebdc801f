// The host's road for text and delimited-text files too large to hold as elements and chunks:
// a first pass reads and surveys the file while it is prepared, a second makes its chunks
// while the writer writes them. The chunks are those the whole-file road makes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "text_input.hpp"
#include "records.hpp"

namespace vodoziv {

/// Files at least this large take the streamed road when their kind has one (the
/// VODOZIV_STREAM_FROM_BYTES variable sets another size, 0 for every such file).
inline constexpr std::uint64_t kStreamFromBytes = std::uint64_t{1} << 20;
std::uint64_t stream_from_bytes();
/// Sets that size for the rest of the process.
void set_stream_from_bytes(std::uint64_t bytes);

/// A file on the streamed road between its two passes.
class StreamedFile;

/// The first pass over `input` (routed to `loader_type`): the file is checked and read once, as
/// the whole-file road reads it; `report` gets its element and page counts. Null when the file
/// takes the whole-file road: a kind without a streamed road, a file smaller than `min_bytes`,
/// parsers that need the whole document, a table that fits one chunk. Raises what the
/// whole-file road raises for the file.
/// The file is read as `reading` says (its encoding).
std::shared_ptr<StreamedFile> prepare_streamed(const InputFile& input, const std::string& loader_type,
                                               FileReport& report, std::uint64_t min_bytes,
                                               const TextReading& reading = {});

/// True when no element of the file survives to be chunked (it gives no chunk).
bool streamed_empty(const StreamedFile& file);

/// The second pass: the file's chunks, made while they are written into the store in place of
/// the file's earlier chunks (each chunk's "source_path" set to the file's display name).
/// Answers the indexer's result map and sets `report.chunks`.
Value index_streamed(StreamedFile& file, const std::string& file_id, const StoreOptions& store, FileReport& report);

}  // namespace vodoziv
