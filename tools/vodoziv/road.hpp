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
#include "support/core/value.hpp"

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

/// The road of a file that `loader_type`'s loaders read, whatever the router would answer.
Road road_for_loader(const std::string& loader_type);

/// The parsers for loaded elements, chosen by ParserRouter from their source type (none for a
/// type without a parser; a table caption pass always runs last).
std::vector<qavo_vodoziv::parser::BaseParserPtr> parsers_for(const Value& loaded);
/// Loaded elements through `parsers_for`'s parsers, as records (what the chunker reads).
qavo_vodoziv::model::ElementList parse_loaded(Value loaded);
/// The same for elements loaded as records.
qavo_vodoziv::model::ElementList parse_loaded(qavo_vodoziv::model::ElementList loaded);

/// What kind of file a loader type stands for when the host does not read it ("image",
/// "audio", "video", "archive", "other"), and why; empty kind for a kind it reads.
struct Unsupported {
    std::string kind;
    std::string reason;
};
Unsupported unsupported_kind(const std::string& loader_type, const std::string& path);

}  // namespace vodoziv
