// The table of the keyword arguments each stage operation takes: the names a call is compared
// with, and the types, defaults and short texts that its signature, its help and the type stubs
// show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/kwargs/keywords.hpp"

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

/// The keywords operation `operation` of the stage class `class_name` takes, as the table
/// declares them; an open set (every name) for a class or operation the table does not hold,
/// such as a caller's own stage class.
KeywordSpec declared_keywords(std::string_view class_name, std::string_view operation);

}  // namespace qavo_vodoziv::keywords
