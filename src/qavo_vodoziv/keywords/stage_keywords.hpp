// The table of the keyword arguments each stage operation reads: the names a call is checked
// against, and the types and defaults that its signature, its help and the type stubs show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/keywords.hpp"

namespace qavo_vodoziv::keywords {

using qavo::support::KeywordParam;
using qavo::support::KeywordSpec;

/// One entry: operation `operation` of the class named `class_name` reads `keywords`.
struct KeywordEntry {
    std::string class_name;
    std::string operation;
    KeywordSpec keywords;
};

/// Every entry, in the order declared.
const std::vector<KeywordEntry>& keyword_table();

/// The keywords operation `operation` of the stage class `class_name` reads, as the table
/// declares them; an open set (every name) for a class or operation the table does not hold,
/// such as a caller's own stage class.
KeywordSpec declared_keywords(std::string_view class_name, std::string_view operation);

/// Raises TypeError, naming the keyword and the nearest one the stage reads, for a keyword of
/// `kwargs` that operation `operation` of `stage` does not read: what a caller that passes on
/// keywords given by its own user runs before the call ("PDFParser.parse() got an unexpected
/// keyword argument ...").
template <class Stage>
void check_call_keywords(const Stage& stage, std::string_view operation, const qavo::support::Kwargs& kwargs) {
    if (kwargs.empty()) return;
    qavo::support::check_keywords(kwargs, stage.keywords(operation), stage.class_name() + "." + std::string(operation));
}

}  // namespace qavo_vodoziv::keywords
