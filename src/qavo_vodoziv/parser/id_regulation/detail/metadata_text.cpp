// Text operations the regulation metadata steps share.
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"

#include <set>

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;

namespace {

// One compiled pattern serves both folding and removing white space.
const re::Pattern& whitespace_run() {
    static const re::PatternPtr p = re::compile(R"(\s+)");
    return *p;
}

}  // namespace

std::string fold_whitespace(std::string_view s) { return whitespace_run().sub(" ", s); }

std::string remove_whitespace(std::string_view s) { return whitespace_run().sub("", s); }

// Keeps each id at its first occurrence, in input order. The input is taken by value so kept ids
// are moved out, not copied. Later duplicates are dropped.
std::vector<std::string> unique_ids(std::vector<std::string> ids) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto& id : ids)
        if (seen.insert(id).second) out.push_back(std::move(id));
    return out;
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
