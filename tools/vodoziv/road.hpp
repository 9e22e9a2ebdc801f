// Which stages the host runs for a file: one table from the routers' answers to loaders,
// parsers and the chunker, as a host of the library keeps it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"
#include "support/value.hpp"

namespace vodoziv {

using qavo::support::Value;

/// The stages for one file, fresh for each file so that workers share nothing.
struct Road {
    std::string loader_type;                                   // the loader router's answer
    std::vector<qavo_vodoziv::loader::BaseLoaderPtr> loaders;  // run in order, each given the last one's elements
    /// The elements `loaders` answer, read as records, where the road's loaders can give them
    /// so (null otherwise): no element map is made only to be read back.
    std::function<qavo_vodoziv::model::ElementList(const std::string& path)> load_records;
};

/// Routes `path` with LoaderRouter and builds its loaders (none for a type the host does not
/// read: see `unsupported_kind`).
Road road_for(const std::string& path);

/// The parsers for loaded elements, chosen by ParserRouter from their source type (none for a
/// type without a parser; a table caption pass always runs last).
std::vector<qavo_vodoziv::parser::BaseParserPtr> parsers_for(const Value& loaded);
/// Loaded elements through `parsers_for`'s parsers, as records (what the chunker reads).
qavo_vodoziv::model::ElementList parse_loaded(Value loaded);
/// The same for elements loaded as records.
qavo_vodoziv::model::ElementList parse_loaded(qavo_vodoziv::model::ElementList loaded);

/// A file to ingest: the path it is opened by, and the name it is shown and stored under (the
/// path relative to the folder it was found in, or the path as given).
struct InputFile {
    InputFile() = default;
    InputFile(std::string path_, std::string display_, bool walked_ = false)
        : path(std::move(path_)), display(std::move(display_)), walked(walked_) {}

    std::string path;
    std::string display;
    bool walked = false;  // found in a folder walk (not named by the caller)
    /// Set by the folder walk for an entry it does not read: the kind it is counted under
    /// ("fifo", "device", "broken link", ...) and why; or why it cannot be read at all.
    std::string skip_kind;
    std::string skip_reason;
    std::string error;
};

/// Every regular file under `inputs`: folders walked recursively in name order, leaving out
/// hidden files and folders (names starting with "."), each shown relative to its folder;
/// files kept and shown as given. A missing input is kept too, so that it is reported. What
/// else a walk meets is kept with its kind and reason (FIFOs, sockets, devices and links to
/// them, broken links, link loops, links to folders, which are not followed, and folders it
/// cannot open), or with an error (a path too long to open). Names are shown and stored as
/// `escape_name` gives them.
std::vector<InputFile> expand_inputs(const std::vector<std::string>& inputs);

/// What kind of file a loader type stands for when the host does not read it ("image",
/// "audio", "video", "archive", "other"), and why; empty kind for a kind it reads.
struct Unsupported {
    std::string kind;
    std::string reason;
};
Unsupported unsupported_kind(const std::string& loader_type, const std::string& path);

}  // namespace vodoziv
