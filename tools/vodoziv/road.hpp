// Which stages the host runs for a file: one table from the routers' answers to loaders,
// parsers and the chunker, as a host of the library keeps it.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"
#include "support/value.hpp"

namespace vodoziv {

using qavo::support::Value;

/// The stages for one file, fresh for each file so that workers share nothing.
struct Road {
    std::string loader_type;                                   // the loader router's answer
    std::vector<qavo_vodoziv::loader::BaseLoaderPtr> loaders;  // run in order, each given the last one's elements
    std::string unsupported;                                   // why the host cannot load it (empty when it can)
};

/// Routes `path` with LoaderRouter and builds its loaders. A type the host has no loader for
/// comes back with `unsupported` saying why.
Road road_for(const std::string& path);

/// The parsers for loaded elements, chosen by ParserRouter from their source type (none for a
/// type without a parser; a table caption pass always runs last).
std::vector<qavo_vodoziv::parser::BaseParserPtr> parsers_for(const Value& loaded);

/// Every regular file under `inputs` (folders walked recursively, in name order; files kept as
/// given). A missing input is kept too, so that it is reported.
std::vector<std::string> expand_inputs(const std::vector<std::string>& inputs);

}  // namespace vodoziv
