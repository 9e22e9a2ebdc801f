// The host's report texts: progress and summary lines, and the error texts of failures.
#include "report.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <utility>

#include "names.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace vodoziv {

namespace {

/// "9 images", "1 archive", "3 other files".
std::string kind_count(const std::string& kind, size_t n) {
    // Maps each skip kind to its singular and plural wording. A kind missing from this table is
    // printed as itself for both counts, so an unknown "zip" with n = 2 reads "2 zip".
    static const std::map<std::string, std::pair<std::string, std::string>> names = {
        {"image", {"image", "images"}},          {"audio", {"audio file", "audio files"}},
        {"video", {"video", "videos"}},          {"archive", {"archive", "archives"}},
        {"other", {"other file", "other files"}}, {"not a PDF", {"file that is not a PDF", "files that are not PDFs"}},
        {"fifo", {"FIFO", "FIFOs"}},              {"device", {"device", "devices"}},
        {"socket", {"socket", "sockets"}},        {"broken link", {"broken link", "broken links"}},
        {"link loop", {"link loop", "link loops"}}, {"folder link", {"link to a folder", "links to folders"}},
        {"special file", {"special file", "special files"}},
        {"unreadable folder", {"folder it may not read", "folders it may not read"}},
        {"repeat", {"file given again", "files given again"}}, {"empty", {"empty file", "empty files"}},
        {"store", {"store file", "store files"}},
    };
    auto it = names.find(kind);
    const auto& [one, many] = it != names.end() ? it->second : std::pair<std::string, std::string>{kind, kind};
    // Only exactly one takes the singular; zero takes the plural, as in "0 images".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

/// "1 chunk", "12 chunks".
std::string counted(size_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

}  // namespace

// Returns the text as it is when it fits. Otherwise it keeps the part before the cut and appends a
// note counting the bytes after the cut. Because of that note, the result can run past
// `max_bytes`: 450 bytes with a limit of 400 cut at 400 gives the first 400 bytes plus "... (50
// more bytes)".
std::string cut_error_text(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    const size_t cut = qavo::support::text::floor_char_boundary(text, max_bytes);  // whole characters only
    return text.substr(0, cut) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}

std::string out_of_memory_error(const FileReport& report, const std::string& detail) {
    std::error_code ec;
    // The size is read through an error code, so a file that is gone or cannot be stat'ed throws
    // nothing here and the size is just left out.
    const auto bytes = std::filesystem::file_size(report.path, ec);
    // Decimal megabytes: 250,300,000 bytes gives "a file of 250.3 MB".
    std::string why = ec ? std::string() : qavo::support::pyfmt::format("a file of %.1f MB", {static_cast<double>(bytes) / 1e6});
    // The library's detail follows the size after "; ", or stands alone when there is no size.
    if (!detail.empty()) why += (why.empty() ? "" : "; ") + detail;
    const std::string& name = report.display.empty() ? report.path : report.display;
    // The parentheses appear only when there is a size or a detail to put in them.
    return "out of memory reading " + name + (why.empty() ? "" : " (" + why + ")");
}

// A std::bad_alloc is checked first, then the library's own Error of kind MemoryError, whose
// message rides along as the detail; any other exception gives its what() text.
std::string failure_text(const std::exception& error, const FileReport& report) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return out_of_memory_error(report);
    const auto* own = dynamic_cast<const qavo::support::Error*>(&error);
    if (own != nullptr && own->kind() == qavo::support::ErrorKind::MemoryError)
        return out_of_memory_error(report, own->message());
    std::string text = error.what();
    // What the user can do about a PDF locked by a password, which no loader of the host takes.
    if (text.find("the PDF is encrypted and needs a password") != std::string::npos)
        text += "; vodoziv takes no password: ingest a copy saved without it (for example: qpdf --decrypt "
                "--password=PASSWORD in.pdf out.pdf)";
    return text;
}

namespace {

/// `text` with the path a file was opened by (in a loader's error, say) given as the name it is
/// shown by, as on every other line.
std::string said_by_name(std::string text, const FileReport& r) {
    // Does nothing when either name is empty or both are the same, so the text is returned
    // untouched.
    if (r.path.empty() || r.display.empty() || r.path == r.display) return text;
    // The search resumes after the inserted display name, so a display name that itself contains
    // the path is not matched again and cannot loop forever.
    for (size_t at = text.find(r.path); at != std::string::npos; at = text.find(r.path, at + r.display.size()))
        text.replace(at, r.path.size(), r.display);
    return text;
}

}  // namespace

// The checks run in a fixed order: skipped returns at once without notes or warnings, then failed
// outranks emptied, and emptied outranks unchanged.
std::string progress_line(const FileReport& r, bool verbose) {
    // One line per file whatever a name or a message holds (a newline in a file name).
    std::string name = printable(r.display.empty() ? qavo::support::fs::base_name(r.path) : r.display);
    if (r.skipped()) return name + ": skipped: " + printable(r.skip_reason);
    std::string line;
    // A file without pages (a text, a table, a page of HTML) shows no page count.
    const std::string pages = r.pages > 0 ? std::to_string(r.pages) + (r.pages == 1 ? " page, " : " pages, ") : std::string();
    if (r.failed()) {
        line = name + ": error: " + printable(cut_error_text(said_by_name(r.error, r), kMaxErrorBytes));
    } else if (r.emptied) {
        line = name + ": empty now; its chunks were removed from the store";
    } else if (r.unchanged) {
        line = name + ": unchanged, " + pages + counted(r.chunks, "chunk") + " kept";
    } else {
        line = name + ": " + pages + counted(r.elements, "element") + ", " + counted(r.chunks, "chunk") + ", " +
               qavo::support::pyfmt::format("%.2f s", {r.seconds});
    }
    // The encoding a file was read as is named only with `verbose`.
    if (verbose && !r.encoding.empty()) line += "; read as " + r.encoding;
    for (const auto& note : r.notes) line += "; " + printable(note);
    if (!r.graph_note.empty()) line += "; " + printable(cut_error_text(said_by_name(r.graph_note, r), kMaxErrorBytes));
    // A failed file's error says what went wrong; its log records say it again.
    if (r.warnings.empty() || (r.failed() && !verbose)) return line;
    // In verbose mode every warning goes on its own indented line, each cut at the full
    // kMaxErrorBytes.
    if (verbose) {
        for (const auto& w : r.warnings) line += "\n    warning: " + printable(cut_error_text(said_by_name(w, r), kMaxErrorBytes));
        return line;
    }
    // Otherwise only the first warning is shown, cut shorter at 200 bytes, and the rest are
    // counted: 3 warnings add "(and 2 more; -v shows them)".
    line += "; warning: " + printable(cut_error_text(said_by_name(r.warnings[0], r), 200));
    if (r.warnings.size() > 1) line += " (and " + std::to_string(r.warnings.size() - 1) + " more; -v shows them)";
    return line;
}

std::string summary_line(const std::vector<FileReport>& reports, const StoreOptions& store, bool stopped,
                         size_t unwritten) {
    // `read` counts files that were indexed or failed; `indexed` counts only those that succeeded,
    // and unchanged files count among them.
    size_t read = 0, indexed = 0, chunks = 0, failed = 0, skipped = 0, unchanged = 0, emptied = 0;
    size_t graph_written = 0, graph_failed = 0, graph_none = 0;
    std::map<std::string, size_t> kinds;
    for (const auto& r : reports) {
        if (r.skipped()) {
            ++skipped;
            ++kinds[r.skip_kind];
            continue;
        }
        // An emptied file that did not fail counts as neither read nor indexed. An emptied file
        // that failed falls through and is counted as read and failed.
        if (r.emptied && !r.failed()) {
            ++emptied;
            continue;
        }
        ++read;
        if (r.failed()) {
            ++failed;
            continue;
        }
        ++indexed;
        unchanged += r.unchanged;
        chunks += r.chunks;
        graph_written += r.graph_written;
        graph_failed += r.graph_failed;
        // A file counts here when it has a graph note but nothing was written and nothing failed.
        // The graph part of the line reports these as files without a recognised legislation type.
        graph_none += !r.graph_written && !r.graph_failed && !r.graph_note.empty();
    }
    // "of" counts the files read; where none was (each one skipped), the line says so.
    std::string line = read == 0 ? std::string("no file to index")
                                 : "indexed " + std::to_string(indexed) + " of " + std::to_string(read) + " file(s)";
    // With no file read before the stop, the else branch below replaces the whole opening instead
    // of appending to it.
    if (stopped && read > 0) line += " read before the stop";
    // Files read and left unwritten by the stop are told apart from files never read.
    else if (stopped) line = unwritten == 0 ? "no file was read before the stop"
                                             : std::to_string(unwritten) + " file(s) read before the stop, not written";
    // With no file indexed, the line names no store as if something went into it.
    std::error_code ec;
    // The index is named only when it differs from "chunks".
    const std::string index = store.index_name != "chunks" ? " (index " + store.index_name + ")" : "";
    if (indexed > 0) line += ", " + counted(chunks, "chunk") + ", into " + store.path + index;
    if (emptied > 0)
        line += "; the chunks of " + counted(emptied, "emptied file") + " removed" +
                (indexed > 0 ? std::string() : " from " + store.path + index);
    if (indexed > 0 || emptied > 0) {
        // written
    } else if (std::filesystem::exists(store.path, ec)) {
        line += "; nothing was written to " + store.path + index;
    } else {
        line += "; nothing was written (no store was made at " + store.path + ")" + index;
    }
    // Only in the stopped case with files read do the unwritten ones get their own clause here; in
    // the other stopped case the opening already said so.
    if (stopped && read > 0 && unwritten > 0) line += "; " + std::to_string(unwritten) + " more file(s) read, not written";
    // `unchanged` is a count used as a truth value: the clause appears only when it is nonzero.
    if (unchanged) line += "; " + std::to_string(unchanged) + " unchanged, not read again";
    if (failed) line += "; " + std::to_string(failed) + " failed";
    if (skipped) {
        // Most frequent kind first.
        std::vector<std::pair<std::string, size_t>> sorted(kinds.begin(), kinds.end());
        // stable_sort keeps the map's alphabetical order among equal counts. For example {archive:
        // 3, image: 9} gives "skipped 12: 9 images, 3 archives".
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        line += "; skipped " + std::to_string(skipped) + ":";
        for (size_t i = 0; i < sorted.size(); ++i) line += (i ? ", " : " ") + kind_count(sorted[i].first, sorted[i].second);
    }
    if (store.graph) {
        // The graph count is out of the indexed files, not out of all files read.
        line += "; graph: " + std::to_string(graph_written) + " of " + std::to_string(indexed) + " file(s) written";
        if (graph_none) line += ", " + std::to_string(graph_none) + " without a recognised legislation type";
        if (graph_failed) line += ", " + std::to_string(graph_failed) + " failed";
    }
    return line;
}

// Two shapes of line, depending on whether any file was reported before the stop.
std::string stop_line(const std::string& signal, size_t reported, size_t inputs, size_t unwritten) {
    const std::string total = std::to_string(inputs) + " file(s)";
    const std::string read = std::to_string(unwritten) + " of them " + (unwritten == 1 ? "was" : "were") + " read";
    if (reported == 0)
        return "stopped by " + signal + " before the first of " + total + " was written" +
               (unwritten > 0 ? " (" + read + ")" : std::string()) + "; the store is as it was";
    // With nothing read and unwritten, the tail reads "the others were not read and their chunks
    // in the store are as they were".
    return "stopped by " + signal + " after " + std::to_string(reported) + " of " + total +
           "; the files listed above are stored whole, the others were not " +
           (unwritten > 0 ? "written (" + read + ")" : std::string("read")) + " and their chunks in the store are as they were";
}

std::string gone_lines(const GoneFolder& gone, GoneOutcome outcome, const std::string& error) {
    std::string out;
    for (const GoneFile& file : gone.files) out += printable(file.name) + ": gone from disk\n";
    // `one` picks the singular verb and pronoun; zero files take the plural, as in "0 files …
    // are".
    const bool one = gone.files.size() == 1;
    std::string folder = printable(escape_name(gone.folder));
    // A trailing slash is added so "docs" reads as "docs/"; a folder that already ends in '/' is
    // left as it is.
    if (folder.empty() || folder.back() != '/') folder += '/';
    out += counted(gone.files.size(), "file") + " under " + folder + (one ? " is" : " are") + " gone from disk; " +
           (one ? "its" : "their") + " chunks ";
    switch (outcome) {
        case GoneOutcome::kept: out += "are kept (--prune removes them)"; break;
        case GoneOutcome::removed: out += "were removed"; break;
        case GoneOutcome::stopped: out += "are kept: the run stopped before its last write"; break;
        // The error of a failed removal is cut like other error texts, at kMaxErrorBytes.
        case GoneOutcome::failed: out += "could not be removed: " + printable(cut_error_text(error, kMaxErrorBytes)); break;
    }
    return out;
}

}  // namespace vodoziv
