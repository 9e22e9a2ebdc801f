// Which page parts the HTML loaders drop: tag names, class words and whole class values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qavo_vodoziv::loader::html::utils {

/// The description of page parts to drop. The defaults drop "script" and "style"; a caller
/// describes other parts by deriving and overriding the three operations.
class RemovedComponents {
public:
    virtual ~RemovedComponents() = default;

    /// Class words of which one among a node's classes removes the node (none by default).
    virtual std::vector<std::string> get_partial_class() const { return {}; }
    /// Whole "class" attribute values that remove the node (none by default).
    virtual std::vector<std::string> get_full_class() const { return {}; }
    /// Tag names that remove the node ("script", "style" by default).
    virtual std::vector<std::string> get_html_tags() const { return {"script", "style"}; }

    /// Whether a node of `tag` and whole class value `class_` is dropped. Nothing is dropped
    /// without a description.
    static bool is_removed_component(const std::optional<std::string>& tag, const std::optional<std::string>& class_,
                                     const RemovedComponents* removed_components);
    /// True when an entry of `check_list` equals one of the white-space separated words of `message`.
    static bool check_list_in_substring(const std::string& message, const std::vector<std::string>& check_list);
};

}  // namespace qavo_vodoziv::loader::html::utils
