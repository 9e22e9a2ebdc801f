// The walk of the nested HTML tree of one page: every text leaf, medium and table group
// becomes one element, recorded in document order with its id; lists, groups, links and
// inline formatting are kept as metadata, list markers and links written into the text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "qavo_vodoziv/parser/html/nested/nested_element.hpp"

namespace qavo_vodoziv::parser::html::nested {

class HTMLJsonProcessor {
public:
    /// A processor held to `limits` (`max_elements` and `max_output_bytes` of the elements a
    /// page answers: each carries the page metadata).
    explicit HTMLJsonProcessor(const loader::html::HtmlLimits& limits = {});

    /// The element maps of the page, the title first when the page has one. A walk that fails
    /// is logged ("Failed to process item <source>") and answers an empty list; going past a
    /// limit raises LimitError, and an exhausted memory std::bad_alloc.
    Value process_item(const Value& item);

    void add_title_element(const Value& item);
    /// Walks one node and everything under it (an explicit stack: any depth is safe).
    void extract_data(const Value& current, NestedElement data);
    void handle_string_content(const Value& current, NestedElement data);
    /// Applies the node's structure, list, paragraph-group or link rule to `data`; answers the
    /// list counter the node's children start from (1 for a list, none otherwise).
    std::optional<long long> handle_current_tag(const Value& current, NestedElement& data);
    /// An element node: its tag's rule, then its children.
    void handle_other_cases(const Value& current, NestedElement data);
    /// Walks the children of an element node, each with its own copy of `data` marked with how
    /// it stands to the child before it; `list_number` is the list's item counter (raised for
    /// each "li" child).
    void handle_content(const Value& current, const NestedElement& data, std::optional<long long>& list_number);

    void handle_table_data(const Value& current, NestedElement data);
    void handle_media_data(const Value& current, NestedElement data);
    /// One "table" element per header group, in table order.
    std::vector<NestedElement> handle_table(const Value& current, NestedElement data);
    NestedElement handle_media(const Value& current, NestedElement data);

    NestedElement add_link(NestedElement data);
    NestedElement add_index(NestedElement data);
    void add_result(NestedElement data);

    qavo::platform::qavo_core::LoggerPtr logger;
    long long element_id = 1;
    /// Element maps of the current page, in recording order.
    Value processor_result = Value::array();

private:
    /// The page metadata of the walk in progress (empty outside a walk).
    Value page_metadata_ = Value::object();
    /// The copy of `data` the child at `idx` of `content` is walked with (none for a line
    /// break), for an element node of tag `tag`.
    static std::optional<NestedElement> child_data(const std::string& tag, const Value& content, size_t idx,
                                                   const NestedElement& data, std::optional<long long>& list_number);

    loader::html::HtmlLimits limits_;
    size_t page_metadata_bytes_ = 0;
    size_t output_bytes_ = 0;
    std::string page_ = "result";
};

}  // namespace qavo_vodoziv::parser::html::nested
