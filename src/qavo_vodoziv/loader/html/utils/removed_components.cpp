// Which page parts the HTML loaders drop.
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"

#include <algorithm>

#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html::utils {

// Checks tag name, then class words, then the whole class value; any match drops the node. With
// partial ["nav"], class "nav main" is dropped. A full entry "nav main" does not match class "main
// nav".
bool RemovedComponents::is_removed_component(const std::optional<std::string>& tag,
                                             const std::optional<std::string>& class_,
                                             const RemovedComponents* removed_components) {
    if (!removed_components) return false;
    const auto tags = removed_components->get_html_tags();
    if (tag && std::find(tags.begin(), tags.end(), *tag) != tags.end()) return true;
    if (!class_) return false;
    if (check_list_in_substring(*class_, removed_components->get_partial_class())) return true;
    const auto full = removed_components->get_full_class();
    return std::find(full.begin(), full.end(), *class_) != full.end();
}

// Words are compared whole, so entry "nav" does not match class word "navbar". An empty list
// returns before the message is split.
bool RemovedComponents::check_list_in_substring(const std::string& message, const std::vector<std::string>& check_list) {
    if (check_list.empty()) return false;
    const auto words = qavo::support::text::split_whitespace(message);
    for (const auto& entry : check_list)
        if (std::find(words.begin(), words.end(), entry) != words.end()) return true;
    return false;
}

}  // namespace qavo_vodoziv::loader::html::utils
