// Files a store holds under a folder being ingested that are gone from disk (deleted, renamed or
// moved away since the store read them).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vodoziv {

/// A file the store holds that is gone from disk: its id and its path under the folder.
struct GoneFile {
    std::string file_id;
    std::string name;
};

/// The files gone from under one folder given to an ingest.
struct GoneFolder {
    std::string folder;           // as given
    std::vector<GoneFile> files;  // in name order
};

/// For each folder among `inputs` (in their order; a file is counted under the first folder it
/// lies in), the stored files under it that no longer exist. `stamps` are what the store keeps
/// of the files an ingest stored, by file id (see kept_stamps): a stored file is placed under
/// a folder only where its id is that of a path under it that ends as its stored name (a name
/// the file was given by on the command line, absolute or not, too), so that no file is taken
/// for gone from a folder it never was in; a file whose path cannot be told so (its name
/// escaped, a link in its path) is never taken for gone. A path that exists, or that
/// cannot be looked at (a folder this user may not read), is not gone.
std::vector<GoneFolder> gone_files(const std::vector<std::string>& inputs,
                                   const std::map<std::string, std::string>& stamps);

}  // namespace vodoziv
