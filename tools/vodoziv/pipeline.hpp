// The parallel pipeline: files prepared on workers while one writer indexes them in input order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "records.hpp"
#include "regulation.hpp"

namespace vodoziv {

/// Writes a prepared file's chunks into the store, replacing the file's earlier chunks. A file
/// that gives no chunks fails and writes nothing, so chunks it gave before stay.
void index_prepared(PreparedFile& prepared, const StoreOptions& store);

/// The whole road for one file; errors are reported in the answer, never thrown.
FileReport ingest_file(const std::string& path, const StoreOptions& store);

using ReportCallback = std::function<void(const FileReport&, size_t done)>;

/// Files whose chunks a run removes besides its own (files gone from disk, --prune): in the
/// transaction of the run's last write, so that a run stopped or killed before its end leaves
/// them as they were. After the run, `removed` says whether they went, and `error` why not
/// ("" for a run stopped before its end); with a regulation graph, their subgraphs go once their
/// chunks went (`graph_error` says why one could not).
struct Pruning {
    std::vector<std::string> file_ids;
    bool removed = false;
    std::string error;
    std::string graph_error;
};

/// Ingests `inputs` with `jobs` workers preparing files while one writer indexes them in input
/// order; `on_report` sees each file's report in that order. Answers the reports. The
/// library's warnings while a file is read or written land in its report. Each file's chunks
/// replace its earlier ones in one transaction. When the host asks to stop (an interrupt
/// check, see support/system/interrupt), the file being written is finished and no other is:
/// the answer then holds fewer reports than `inputs`. The store's write-ahead log is folded into
/// it at the end, also after a failure. `pruning`, when given, is done with the last write.
/// `read_not_written`, when given, is told how many files a stop left unwritten that had been
/// read whole, their chunks made (those being read when it came are finished, or cut short by
/// it, first): a stopped run says what it read as well as what it wrote.
std::vector<FileReport> ingest_files(const std::vector<InputFile>& inputs, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report = {}, Pruning* pruning = nullptr,
                                     size_t* read_not_written = nullptr);
std::vector<FileReport> ingest_files(const std::vector<std::string>& paths, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report = {});
/// `ingest_files` on the regulation road (`prepare_regulation_file`).
std::vector<FileReport> ingest_regulation_files(const std::vector<InputFile>& inputs, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report = {},
                                                const CloudLoaderOptions& cloud = {}, Pruning* pruning = nullptr,
                                                size_t* read_not_written = nullptr);
std::vector<FileReport> ingest_regulation_files(const std::vector<std::string>& paths, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report = {},
                                                const CloudLoaderOptions& cloud = {});

}  // namespace vodoziv
