// Telling a file that is unchanged since the store last read it, so that an ingest does not read
// it again: the store keeps per file what the system said of it then (size, modification and
// change times, inode), a SHA-256 of its bytes and what shaped its chunks, as version control
// keeps its index of the files it tracks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records.hpp"
#include "support/core/errors.hpp"

namespace vodoziv {

/// A change this close before a file was read (or after) may have come in the same tick of the
/// file system's clock as a later one, which would leave the times as they were: a stamp that
/// near is not believed without its bytes (the race version control knows as racily clean).
inline constexpr int64_t kRacyNanoseconds = 2'000'000'000;

/// The stamp as the store keeps it, and read back (nothing for a text that is no stamp).
std::string stamp_text(const IngestStamp& stamp);
std::optional<IngestStamp> read_stamp(const std::string& text);

/// The stamp of a prepared file (`file.stamp`, which it holds) as it is kept once its chunks
/// are written: with what it gave, from its report.
IngestStamp stored_stamp(const PreparedFile& file);

/// The system's time, in nanoseconds since 1970.
int64_t now_ns();

/// The SHA-256 of the bytes of the file at `path`; nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path);

/// True when the file at `path` is still the one `stamp` was taken of: in the same state and,
/// where the stamp was taken too near the file's last change for its times to tell a later
/// change, with the same bytes. What proves that every read of a file between the stamp and
/// this call met the same bytes.
bool still_as_stamped(const std::string& path, const IngestStamp& stamp);

/// The error of a file that changed while it was read: its reads met different bytes.
qavo::support::OSError changed_while_read(const std::string& path);

/// What shapes a file's chunks besides its bytes and its name: this program's version and
/// build (which fix the settings of its loaders, parsers and chunkers), the road (`regulation`,
/// with the cloud loader's endpoint) and the embedding endpoint and model. A file stored under
/// another pipeline is read again.
std::string pipeline_text(const StoreOptions& store, bool regulation, const std::string& cloud_endpoint);

/// What a stamp says of a file in the state `now`, stored under `name` by `pipeline`.
enum class Verdict {
    Unchanged,     // as it was when stored: not read
    CompareBytes,  // its times moved (or are too near its reading to tell): unchanged if its bytes are
    Read,          // changed, new, or stored otherwise: read again
};
Verdict judge(const IngestStamp* kept, const qavo::support::fs::FileState& now, const std::string& pipeline,
              const std::string& name);

/// The stamps a store keeps for the files, read once at the start of an ingest, and what each
/// file to ingest is found to be against them.
class KeptFiles {
public:
    KeptFiles() = default;
    KeptFiles(std::map<std::string, std::string> stamps, std::string pipeline)
        : stamps_(std::move(stamps)), pipeline_(std::move(pipeline)) {}

    /// What an ingest finds of a file before it prepares it.
    struct Look {
        /// Set for a file unchanged since its chunks were stored: its report, with what it gave
        /// then (it is not read again).
        std::optional<FileReport> unchanged;
        /// The stamp to keep with its chunks: of the state a file is read in (its figures filled
        /// once it has been prepared); for an unchanged file, the stamp kept anew when the one
        /// stored no longer tells it is unchanged without reading its bytes. None when the
        /// file's state cannot be told.
        std::optional<IngestStamp> stamp;
    };

    /// What `input` is found to be against its stamp. Reads the file's bytes only when its
    /// times moved since it was stored (or it was never stored).
    Look look(const InputFile& input) const;

    const std::string& pipeline() const { return pipeline_; }

private:
    std::map<std::string, std::string> stamps_;  // by file id
    std::string pipeline_;
};

}  // namespace vodoziv
