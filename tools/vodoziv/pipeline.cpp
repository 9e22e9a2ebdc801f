// The parallel pipeline: workers prepare files, one writer indexes them in input order and
// frees them on a thread of its own.
#include "pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "qavo_vodoziv/loader/image/magic_mime.hpp"
#include "environment.hpp"
#include "names.hpp"
#include "pause.hpp"
#include "prepare.hpp"
#include "regulation.hpp"
#include "report.hpp"
#include "store.hpp"
#include "stream_road.hpp"
#include "unchanged.hpp"
#include "warnings.hpp"
#include "support/system/interrupt.hpp"
#include "support/system/parallel.hpp"
#include "support/json/pyfmt.hpp"

namespace vodoziv {

namespace ds = qavo::platform::qavo_datastore;

namespace {

/// Runs `work`, telling `store.on_progress` every `store.progress_every` seconds that `what`
/// is still going on.
template <class Work>
auto with_progress(const StoreOptions& store, const std::string& what, Work&& work) {
    if (!store.on_progress) return work();
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    auto start = std::chrono::steady_clock::now();
    std::thread ticker([&] {
        std::unique_lock lock(mutex);
        const auto every = std::chrono::duration<double>(std::max(0.01, store.progress_every));
        while (!done_cv.wait_for(lock, every, [&] { return done; })) {
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            store.on_progress(what + qavo::support::pyfmt::format(" (%d s)", {static_cast<long long>(seconds)}));
        }
    });
    struct Stop {
        std::mutex& mutex;
        std::condition_variable& cv;
        bool& done;
        std::thread& ticker;
        ~Stop() {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            cv.notify_all();
            ticker.join();
        }
    } stop{mutex, done_cv, done, ticker};
    return work();
}

/// True when the chunks carry a regulation identity, which the graph is built on.
bool has_regulation_identity(const Value& chunks) {
    if (chunks.empty() || !chunks[0].is_object()) return false;
    auto m = chunks[0].find("metadata");
    if (m == chunks[0].end() || !m->is_object()) return false;
    auto id = m->find("regulation_id");
    return id != m->end() && id->is_string() && !id->get<std::string>().empty();
}

/// A file whose path needs escaping (bytes that are not UTF-8, control characters) is stored
/// under the escaped path or name: the loaders' "source" and every other piece of metadata
/// that holds the path, the name or other bytes JSON cannot carry.
void storable_names(Value& chunks, const std::string& path) {
    if (escape_name(path) == path) return;
    for (auto& chunk : chunks)
        if (chunk.is_object() && chunk.contains("metadata")) storable_metadata(chunk["metadata"], path);
}

/// Writes a file's chunks in the one form its road left them in (see PreparedFile): the
/// streamed road's file, whose chunks are made while they are written; the main road's
/// records; or the regulation road's chunk maps. Answers the indexer's result map.
Value write_chunks(PreparedFile& prepared, const StoreOptions& store) {
    FileReport& r = prepared.report;
    if (prepared.streamed) return index_streamed(*prepared.streamed, r.file_id, store, r);
    if (!prepared.records.empty()) return index_records(prepared.records, r.file_id, store);
    storable_names(prepared.chunks, r.path);
    return index_chunks(prepared.chunks, r.file_id, store);
}

/// A file that holds nothing now has no chunks: those the store holds of it go, in a
/// transaction of their own (its stamp with them), as a changed file's earlier chunks go. A
/// file the store holds nothing of stays skipped as empty.
void remove_emptied(FileReport& r, const StoreOptions& store) {
    try {
        if (stored_chunk_count(r.file_id, store) == 0) return;
        r.skip_kind.clear();
        r.skip_reason.clear();
        r.emptied = true;
        remove_file_chunks({r.file_id}, store);
    } catch (const std::exception& e) {
        r.skip_kind.clear();
        r.skip_reason.clear();
        r.error = std::string("empty now, and its chunks in the store could not be removed: ") + e.what();
        return;
    }
    // Its regulation graph goes too, as a changed file's is replaced.
    if (!r.emptied || !store.graph) return;
    if (std::string error = remove_regulation_graph(r.file_id, store); !error.empty()) {
        r.graph_failed = true;
        r.graph_note = "its graph could not be removed: " + error;
    }
}

}  // namespace

void index_prepared(PreparedFile& prepared, const StoreOptions& store) {
    FileReport& r = prepared.report;
    if (r.skipped()) {
        if (r.skip_kind == "empty") remove_emptied(r, store);
        return;
    }
    WarningScope warnings(r.path, r.warnings);
    if (prepared.empty) {
        // A file that gave chunks before and none now is most likely damaged: say so, and what
        // MuPDF found wrong with it where it did.
        try {
            if (stored_chunk_count(r.file_id, store) > 0) {
                const std::string damage = damage_found(r.warnings, r.path);
                r.error = "no chunks from this file (" + (damage.empty() ? std::string("damaged or unreadable?") : damage) +
                          "); its chunks already in the store are kept";
            }
        } catch (const std::exception&) {
        }
    }
    if (!r.ok() || r.unchanged) return;
    auto start = std::chrono::steady_clock::now();
    try {
        // The file's stamp is kept in the transaction of its chunks. Vectors are embedded before
        // the indexer's own transaction begins, which a transaction begun here would hold while
        // the endpoint answers: their stamp is kept once the chunks are stored (the triggers
        // took the earlier one out with them, so a stop in between costs a read, no more).
        ds::StoreTransactionPtr transaction;
        if (prepared.stamp && !store.embeddings) transaction = begin_store_transaction(store);
        Value answer = write_chunks(prepared, store);
        if (!answer.value("success", false)) {
            r.error = "indexing failed: " + answer.value("error_message", std::string());
        } else if (prepared.streamed && transaction && !still_as_stamped(r.path, *prepared.stamp)) {
            // The streamed road read the file again while it wrote: the file must still be the
            // one its first reads met (what was written goes with the transaction).
            r.error = changed_while_read(r.path).what();
        } else if (prepared.stamp) {
            keep_stamps(store, {{r.file_id, stamp_text(stored_stamp(prepared))}});
            if (transaction) transaction->commit();
        }
    } catch (const std::exception& e) {
        r.error = failure_text(e, r);
    }
    if (r.ok() && store.graph) {
        if (!has_regulation_identity(prepared.chunks)) {
            r.graph_note = "no graph: legislation type not recognised";
        } else {
            try {
                Value graph = with_progress(store, r.display + ": writing the regulation graph", [&] {
                    return index_regulation_graph(prepared.chunks, r.file_id, store);
                });
                if (graph.value("success", false)) {
                    r.graph_written = true;
                } else {
                    r.graph_failed = true;
                    r.graph_note = "graph not written: " + graph.value("error_message", std::string());
                }
            } catch (const std::exception& e) {
                r.graph_failed = true;
                r.graph_note = std::string("graph not written: ") + e.what();
            }
        }
    }
    r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// A group of files written in one transaction ends at this many files or once their records
// hold this many bytes: a few MB lets the full-text index flush about as seldom as a single
// large write, and larger groups only keep more records waiting in memory. Both can be set
// through the environment (tests write small groups).
const size_t kGroupFiles = number_from_environment("VODOZIV_GROUP_FILES", 256);
const size_t kGroupBytes = number_from_environment("VODOZIV_GROUP_BYTES", 4 << 20);

/// True when `prepared` is written with others: the main road's records, full text only (a
/// streamed file, the regulation road and vectors are written alone).
bool written_in_group(const PreparedFile& prepared, const StoreOptions& store) {
    return prepared.report.ok() && !prepared.streamed && !prepared.records.empty() && !store.embeddings && !store.graph;
}

/// The bytes a file gives the store: its records' texts and metadata.
size_t record_bytes(const PreparedFile& prepared) {
    size_t bytes = 0;
    for (const auto& record : prepared.records)
        bytes += record.content.size() + (record.metadata_text ? record.metadata_text->size() : 0);
    return bytes;
}

/// Writes `group` (files for which `written_in_group` holds, in input order) in one transaction;
/// when that fails, each file on its own, so that the one that fails is found and reported and
/// the others are written still. Each file's time takes its share of the group's by its bytes.
void index_group(const std::vector<PreparedFile*>& group, const StoreOptions& store) {
    if (group.size() > 1) {
        const auto start = std::chrono::steady_clock::now();
        try {
            index_records_together(group, store);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::vector<size_t> bytes;
            size_t total = 0;
            for (const PreparedFile* file : group) total += bytes.emplace_back(record_bytes(*file));
            for (size_t i = 0; i < group.size(); ++i)
                group[i]->report.seconds += seconds * static_cast<double>(bytes[i]) / static_cast<double>(std::max<size_t>(1, total));
            return;
        } catch (const std::exception&) {
            // undone whole: written again file by file below
        }
    }
    for (PreparedFile* file : group) index_prepared(*file, store);
}

}  // namespace

FileReport ingest_file(const std::string& path, const StoreOptions& store) {
    PreparedFile prepared = prepare_file(path);
    index_prepared(prepared, store);
    return prepared.report;
}

namespace {

/// Runs `fn` when the scope is left, also by an exception.
template <class Fn>
struct AtExit {
    Fn fn;
    ~AtExit() { fn(); }
};
template <class Fn>
AtExit(Fn) -> AtExit<Fn>;

/// Frees the files the writer is done with on a thread of its own: a file's chunks are many
/// small blocks made on other threads, and freeing them would hold up the next write. At most
/// `most` files wait; beyond that, or without a thread, the writer frees them itself.
class Releaser {
public:
    explicit Releaser(size_t most) : most_(most) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception&) {
        }
    }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    ~Releaser() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void release(PreparedFile&& file) {
        PreparedFile held = std::move(file);
        if (!thread_.joinable()) return;
        try {
            std::lock_guard lock(mutex_);
            if (waiting_.size() >= most_) return;
            waiting_.push_back(std::move(held));
        } catch (const std::exception&) {
            return;  // out of memory for the queue: freed here
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return done_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            {
                PreparedFile file = std::move(waiting_.front());
                waiting_.pop_front();
                lock.unlock();
            }  // freed here, unlocked
            lock.lock();
        }
    }

    size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PreparedFile> waiting_;
    bool done_ = false;
    std::thread thread_;
};

/// Drops what `prepared` gave: its file changed while it was read.
void refuse_changed(PreparedFile& prepared) {
    prepared.report.error = changed_while_read(prepared.report.path).what();
    prepared.chunks = Value();
    prepared.records.clear();
    prepared.streamed.reset();
    prepared.empty = false;
}

/// True when `prepared` holds a file read whole, ready to be written: what a stop before its
/// write leaves unwritten (not a file skipped, failed, cut short by the stop, or unchanged).
bool ready_to_write(const PreparedFile& prepared) {
    const FileReport& r = prepared.report;
    return r.ok() && !r.unchanged && (prepared.streamed || !prepared.records.empty() || !prepared.chunks.empty());
}

/// The report of an entry the folder walk already judged (a kind the host does not read, or a
/// path it cannot open), made without reading it.
PreparedFile judged_by_walk(const InputFile& input) {
    PreparedFile out;
    out.report.path = input.path;
    out.report.display = input.display;
    out.report.walked = input.walked;
    out.report.skip_kind = input.skip_kind;
    out.report.skip_reason = input.skip_reason;
    out.report.error = input.error;
    return out;
}

std::vector<FileReport> ingest_with(const std::vector<InputFile>& inputs, const StoreOptions& store, unsigned jobs,
                                    const ReportCallback& on_report, const std::string& pipeline,
                                    const std::function<PreparedFile(const InputFile&)>& prepare, Pruning* pruning,
                                    size_t* read_not_written) {
    jobs = std::max(1u, jobs);
    // A file the store holds as it is now, by the same pipeline, is not read again; a run that
    // writes the regulation graph too reads every file, for the graph's sake.
    const KeptFiles kept(store.graph ? std::map<std::string, std::string>() : kept_stamps(store), pipeline);
    std::vector<FileReport> reports;
    reports.reserve(inputs.size());
    WarningRouter router;
    AtExit checkpoint{[&] { checkpoint_store(store); }};
    // Ends before the last fold above.
    std::unique_ptr<ds::BackgroundCheckpoint> folding = checkpoint_while_writing(store);
    // Files are prepared in input order as tasks of the process's CPU pool (threads of their own
    // when more workers than CPUs are asked for); a large PDF's page helpers, jobs in the same
    // pool, take a pool thread as soon as it finishes a file. The writer takes each file in turn
    // and writes the files in groups (see below). At most 4 x jobs prepared files wait for the
    // writer (2 with one worker), and up to a group's worth more (kGroupFiles files while their
    // records stay under kGroupBytes), so that the next group is prepared while one is written,
    // and a large folder does not pile up chunks; a window this wide lets a large document start
    // early enough that its pages are read while the writer is still busy with the files before
    // it. When the host is asked to stop (see support/system/interrupt), the files gathered are
    // written, no further file is, and the files not begun are passed over.
    std::mutex mutex;
    std::condition_variable room;
    size_t taken = 0;        // files the writer has taken
    size_t ahead_bytes = 0;  // the records of the files prepared and not taken yet
    bool stopping = false;
    const size_t window = jobs == 1 ? 2 : 4 * static_cast<size_t>(jobs);
    std::vector<std::promise<PreparedFile>> promises(inputs.size());
    std::vector<std::future<PreparedFile>> futures;
    futures.reserve(inputs.size());
    for (auto& p : promises) futures.push_back(p.get_future());
    auto prepare_one = [&](size_t i) {
        {
            std::unique_lock lock(mutex);
            room.wait(lock, [&] {
                return i < taken + window || (i < taken + window + kGroupFiles && ahead_bytes < kGroupBytes) ||
                       stopping;
            });
        }
        const InputFile& input = inputs[i];
        try {
            if (stopping || qavo::support::interrupt_requested()) {
                promises[i].set_value(judged_by_walk(input));
            } else if (!input.skip_kind.empty() || !input.error.empty()) {
                promises[i].set_value(judged_by_walk(input));
            } else {
                pause_point("look");
                KeptFiles::Look look = kept.look(input);
                PreparedFile prepared;
                if (look.unchanged) {
                    prepared.report = std::move(*look.unchanged);
                } else {
                    pause_point("digested");
                    prepared = prepare(input);
                    // Each read of the file (its digest for the stamp, the choice of its
                    // encoding, its loaders' reads, a second reading) met the file its stamp
                    // describes, or what it gave is not stored.
                    if (!prepared.report.skipped() && look.stamp && !still_as_stamped(input.path, *look.stamp))
                        refuse_changed(prepared);
                }
                if (prepared.report.ok()) prepared.stamp = std::move(look.stamp);
                const size_t bytes = record_bytes(prepared);
                {
                    std::lock_guard lock(mutex);
                    ahead_bytes += bytes;
                }
                promises[i].set_value(std::move(prepared));
            }
        } catch (...) {
            promises[i].set_exception(std::current_exception());
        }
    };
    {
        // Under an address-space limit, the files' types are detected before any other thread
        // takes memory (see detect_before_reading).
        std::vector<std::string> paths;
        for (const InputFile& input : inputs)
            if (input.skip_kind.empty() && input.error.empty()) paths.push_back(input.path);
        qavo_vodoziv::loader::image::detect_before_reading(paths);
    }
    std::thread preparer([&] {
        if (jobs <= qavo::support::parallel::cpu_threads())
            qavo::support::parallel::for_each_index(inputs.size(), jobs, prepare_one);
        else
            qavo::support::parallel::for_each_index_blocking(inputs.size(), jobs, prepare_one);
    });
    auto finish_preparing = [&] {
        if (!preparer.joinable()) return;
        std::unique_lock lock(mutex);
        stopping = true;
        lock.unlock();
        room.notify_all();
        preparer.join();
    };
    AtExit join{finish_preparing};
    std::optional<Releaser> releaser;
    if (jobs > 1) releaser.emplace(window);
    // The writer gathers the files taken in input order until their records make a group
    // (kGroupFiles files or kGroupBytes of them, a file written alone, or the last file), writes
    // the group in one transaction, and only then reports its files: a file is reported as
    // stored once it is. The groups' bounds follow from the files alone, never from timing, so
    // the store does not depend on the number of workers. Files that write nothing (skipped,
    // failed) wait in line with the others, to be reported in order.
    std::vector<PreparedFile> held;
    size_t grouped = 0, grouped_bytes = 0;
    // The stamps kept anew for files found unchanged by their bytes (their times had moved),
    // written a group at a time: a stop before costs those files a look at their bytes again.
    std::vector<std::pair<std::string, std::string>> renewed;
    auto keep_renewed = [&] {
        try {
            keep_stamps(store, renewed);
        } catch (const std::exception&) {
            // Their files are compared by their bytes again next time; nothing else is lost.
        }
        renewed.clear();
    };
    // The files written are reported once their write has committed: here, or by the caller
    // when the write is part of a larger transaction (`report_now` false).
    auto write_held = [&](bool report_now) {
        if (!held.empty()) pause_point("write");
        std::vector<PreparedFile*> group;
        std::vector<bool> in_group;
        for (PreparedFile& file : held) {
            in_group.push_back(written_in_group(file, store));
            if (in_group.back()) group.push_back(&file);
            if (file.report.unchanged && file.stamp) renewed.emplace_back(file.report.file_id, stamp_text(*file.stamp));
        }
        if (!group.empty()) index_group(group, store);
        if (renewed.size() >= kGroupFiles || (!renewed.empty() && !group.empty())) keep_renewed();
        for (size_t f = 0; f < held.size(); ++f) {
            PreparedFile& file = held[f];
            if (!in_group[f]) index_prepared(file, store);
            reports.push_back(std::move(file.report));
            if (releaser) releaser->release(std::move(file));
            if (on_report && report_now) on_report(reports.back(), reports.size());
        }
        held.clear();
        grouped = grouped_bytes = 0;
    };
    // Asked to stop at once, the writer no longer waits for the next file.
    auto stopping_now = [&] { return store.stop_now && store.stop_now(); };
    // The files to prune go with the run's last write: the last file's write waits for it.
    const bool prune = pruning != nullptr && !pruning->file_ids.empty();
    auto write_last_with_pruning = [&] {
        const size_t first = reports.size();
        ds::StoreTransactionPtr transaction;
        try {
            transaction = begin_store_transaction(store);
            remove_file_chunks(pruning->file_ids, store);
            pause_point("prune");
        } catch (const std::exception& e) {
            transaction.reset();  // undone: the files are written without it
            pruning->error = e.what();
        }
        write_held(transaction == nullptr);
        if (transaction) {
            try {
                keep_renewed();
                transaction->commit();
                pruning->removed = true;
                if (store.graph)
                    for (const std::string& file_id : pruning->file_ids)
                        if (std::string error = remove_regulation_graph(file_id, store); !error.empty())
                            pruning->graph_error = error;
            } catch (const std::exception& e) {
                // Undone with it: the files written in it are not stored.
                pruning->error = e.what();
                for (size_t f = first; f < reports.size(); ++f)
                    if (reports[f].ok() && !reports[f].unchanged)
                        reports[f].error = "not stored: the write it shared with --prune failed: " + pruning->error;
            }
            if (on_report)
                for (size_t f = first; f < reports.size(); ++f) on_report(reports[f], f + 1);
        }
    };
    // The files read whole that a stop leaves unwritten: the one taken when the stop was seen,
    // those gathered for a write that a second stop forgoes, and those ready after them.
    size_t unwritten = 0;
    size_t not_taken = inputs.size();  // the first file the writer did not take
    for (size_t i = 0; i < inputs.size(); ++i) {
        while (futures[i].wait_for(std::chrono::milliseconds(50)) != std::future_status::ready && !stopping_now()) {
        }
        if (stopping_now()) {
            not_taken = i;
            break;
        }
        PreparedFile prepared = futures[i].get();
        // Asked to stop: the files gathered are written (they are ready, at most a group), no
        // further file is.
        if (qavo::support::interrupt_requested()) {
            unwritten += ready_to_write(prepared);
            not_taken = i + 1;
            break;
        }
        const size_t bytes = record_bytes(prepared);
        {
            std::lock_guard lock(mutex);
            ++taken;
            ahead_bytes -= bytes;
        }
        room.notify_all();
        const bool in_group = written_in_group(prepared, store);
        if (in_group) {
            ++grouped;
            grouped_bytes += bytes;
        }
        const bool alone = !in_group && prepared.report.ok() && !prepared.report.unchanged;
        held.push_back(std::move(prepared));
        // A file that writes nothing (unchanged, skipped, failed) with no group waiting before it
        // is reported at once.
        const bool last = i + 1 == inputs.size();
        if ((alone || grouped == 0 || grouped >= kGroupFiles || grouped_bytes >= kGroupBytes) && !(prune && last))
            write_held(true);
    }
    // A run asked to stop prunes nothing: the files it did not read may hold what the files
    // gone held (a file renamed).
    if (stopping_now()) {
        // nothing further is written
        unwritten += static_cast<size_t>(std::count_if(held.begin(), held.end(), ready_to_write));
        held.clear();
    } else if (prune && reports.size() + held.size() == inputs.size() && !qavo::support::interrupt_requested()) {
        write_last_with_pruning();
    } else {
        write_held(true);
    }
    keep_renewed();
    if (read_not_written != nullptr && not_taken < inputs.size()) {
        // The files being read when the stop came are finished first (or cut short by it).
        finish_preparing();
        for (size_t i = not_taken; i < inputs.size(); ++i) {
            try {
                if (futures[i].valid()) unwritten += ready_to_write(futures[i].get());
            } catch (...) {
                // failed: not read whole
            }
        }
    }
    if (read_not_written != nullptr) *read_not_written = unwritten;
    return reports;
}

std::vector<InputFile> as_inputs(const std::vector<std::string>& paths) {
    std::vector<InputFile> out;
    for (const auto& p : paths) out.push_back({p, p, false});
    return out;
}

}  // namespace

std::vector<FileReport> ingest_files(const std::vector<InputFile>& inputs, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report, Pruning* pruning, size_t* read_not_written) {
    return ingest_with(inputs, store, jobs, on_report, pipeline_text(store, false, ""),
                       [](const InputFile& input) { return prepare_file(input); }, pruning, read_not_written);
}

std::vector<FileReport> ingest_files(const std::vector<std::string>& paths, const StoreOptions& store, unsigned jobs,
                                     const ReportCallback& on_report) {
    return ingest_files(as_inputs(paths), store, jobs, on_report);
}

std::vector<FileReport> ingest_regulation_files(const std::vector<InputFile>& inputs, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report,
                                                const CloudLoaderOptions& cloud, Pruning* pruning,
                                                size_t* read_not_written) {
    return ingest_with(inputs, store, jobs, on_report, pipeline_text(store, true, cloud.configured() ? cloud.azure_endpoint : ""),
                       [&cloud](const InputFile& input) { return prepare_regulation_file(input, cloud); }, pruning,
                       read_not_written);
}

std::vector<FileReport> ingest_regulation_files(const std::vector<std::string>& paths, const StoreOptions& store,
                                                unsigned jobs, const ReportCallback& on_report,
                                                const CloudLoaderOptions& cloud) {
    return ingest_regulation_files(as_inputs(paths), store, jobs, on_report, cloud);
}

}  // namespace vodoziv
