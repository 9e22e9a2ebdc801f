// What the host says about the files it ingests: a line per file, a closing line, and the
// error texts of failures.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "gone.hpp"
#include "records.hpp"

namespace vodoziv {

/// Error texts are printed up to this many bytes: a remote answer may be long, or anything.
inline constexpr size_t kMaxErrorBytes = 400;
/// `text` cut after about `max_bytes` (whole characters), saying how much was left out.
std::string cut_error_text(const std::string& text, size_t max_bytes);
/// "out of memory reading big.csv (a file of 250.3 MB)": a file's error when memory ran out
/// while it was read or written; `detail` adds the library's own words.
std::string out_of_memory_error(const FileReport& report, const std::string& detail = {});
/// The error text of a file's failure: the exception's text, memory running out (std::bad_alloc
/// or the library's MemoryError) said as `out_of_memory_error` says it.
std::string failure_text(const std::exception& error, const FileReport& report);

/// "name: 3 pages, 41 elements, 12 chunks, 0.08 s" (no page count for a file without pages;
/// "name: unchanged, 3 pages, 12 chunks kept" for a file not read again), then the file's
/// notes, graph note and
/// warnings ("; warning: ..."; with `verbose` every warning on a line of its own below);
/// "name: skipped: why" or "name: error: why".
std::string progress_line(const FileReport& report, bool verbose = false);
/// The closing line: what was indexed where (or that nothing was written), what was skipped by kind ("skipped 12: 9 images,
/// 3 archives"), what failed, and what went into the graph store; `stopped` when a signal ended
/// the run before every file was read ("indexed 3 of 3 file(s) read before the stop"), and
/// `unwritten` files it had read whole were not written ("; 2 more file(s) read, not written").
std::string summary_line(const std::vector<FileReport>& reports, const StoreOptions& store, bool stopped = false,
                         size_t unwritten = 0);
/// What a stop by `signal` ("SIGINT") left, after `reported` of `inputs` files were reported
/// (each stored whole once it was) and `unwritten` others read whole were not written: "stopped
/// by SIGINT before the first of 3 file(s) was written (2 of them were read); the store is as it
/// was".
std::string stop_line(const std::string& signal, size_t reported, size_t inputs, size_t unwritten);

/// What became of the chunks of files gone from disk.
enum class GoneOutcome { kept, removed, stopped, failed };
/// A line for each file gone from under a folder ("b/notes.txt: gone from disk"), then the
/// folder's ("2 files under docs/ are gone from disk; their chunks are kept (--prune removes
/// them)"); `error` says why they could not be removed.
std::string gone_lines(const GoneFolder& gone, GoneOutcome outcome, const std::string& error = "");

}  // namespace vodoziv
