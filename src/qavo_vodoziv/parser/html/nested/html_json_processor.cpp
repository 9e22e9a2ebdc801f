// The walk of the nested HTML tree of one page.
#include "qavo_vodoziv/parser/html/nested/html_json_processor.hpp"

#include <algorithm>

#include "qavo_vodoziv/loader/html/nested/table_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::parser::html::nested {

namespace hc = qavo_vodoziv::utils::html_constants;
namespace Keys = hc::ItemDataKeys;
namespace Node = hc::ContentDataKeys;
namespace TableConstants = hc::TableConstants;
using qavo_vodoziv::loader::html::nested::TableUtils;

namespace {

// The walk's strict lookup: a node that is not a map raises TypeError, and a missing key raises
// KeyError. process_item catches both and logs them.
const Value& at(const Value& map, const std::string& key) {
    if (!map.is_object()) throw qavo::support::TypeError("a tree node must be a map, not " + qavo::support::pyfmt::type_name(map));
    auto it = map.find(key);
    if (it == map.end()) throw qavo::support::KeyError(key);
    return *it;
}

// A tag that is not a string gives the empty string, so such a node matches no tag rule.
std::string tag_of(const Value& node) {
    const Value& tag = at(node, Node::TAG);
    return tag.is_string() ? tag.get<std::string>() : std::string();
}

// A null value counts as absent, so every flag check treats a null flag like a missing one.
bool holds(const Value& metadata, const std::string& key) {
    auto it = metadata.find(key);
    return it != metadata.end() && !it->is_null();
}

// Replaces a missing or non-list value with a one-item list and appends otherwise. Nesting
// therefore builds stacks, e.g. LIST_TYPE ["ul","ol"] for an ordered list inside a bulleted one.
void append_to(Value& metadata, const std::string& key, Value value) {
    auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_array()) {
        metadata[key] = Value::array({std::move(value)});
    } else {
        it->push_back(std::move(value));
    }
}

bool is_formatting(const std::string& tag) {
    return std::any_of(hc::FORMATTING_TAGS.begin(), hc::FORMATTING_TAGS.end(),
                       [&](const auto& entry) { return entry.first == tag; });
}

bool is_media(const std::string& tag) {
    return std::find(hc::HTMLTags::MEDIA_TAGS.begin(), hc::HTMLTags::MEDIA_TAGS.end(), tag) != hc::HTMLTags::MEDIA_TAGS.end();
}

/// The page metadata map validated as element metadata (declared fields first).
Value page_metadata(const Value& item) {
    // The first top-level node must be a map with non-null page metadata. That metadata is
    // validated through ElementMetadata and turned back into a map; an empty item fails at
    // `at(0)`.
    const Value& first = item.at(0);
    auto it = first.is_object() ? first.find(hc::MetaDataKeys::METADATA) : first.end();
    if (!first.is_object() || it == first.end() || it->is_null())
        throw qavo::support::ValidationError("the first tree node carries no page metadata");
    return model::ElementMetadata::from_value(*it).dump();
}

/// The page source for messages; never fails.
std::string safe_source(const Value& item) {
    // Checks every step because it runs on error paths; a non-string source is written out as
    // JSON.
    if (!item.is_array() || item.empty() || !item[0].is_object()) return hc::ErrorMessage::ERROR_UNKNOWN_SOURCE;
    auto md = item[0].find(hc::MetaDataKeys::METADATA);
    if (md == item[0].end() || !md->is_object()) return hc::ErrorMessage::ERROR_UNKNOWN_SOURCE;
    auto source = md->find("source");
    if (source == md->end()) return hc::ErrorMessage::ERROR_UNKNOWN_SOURCE;
    return source->is_string() ? source->get<std::string>() : source->dump();
}

}  // namespace

HTMLJsonProcessor::HTMLJsonProcessor(const loader::html::HtmlLimits& limits)
    : logger(qavo::platform::qavo_core::LoggerManager().get_logger("HTMLJsonProcessor")), limits_(limits) {}

// Resets all per-page state, so element ids restart at 1 and one processor can handle pages one
// after another.
Value HTMLJsonProcessor::process_item(const Value& item) {
    try {
        element_id = 1;
        processor_result = Value::array();
        output_bytes_ = 0;
        page_ = safe_source(item);
        // The title is added while page_metadata_ is still empty, so it keeps its own full
        // metadata map unmerged and adds no page-metadata bytes.
        add_title_element(item);
        page_metadata_ = page_metadata(item);
        page_metadata_bytes_ = qavo::support::limits::approximate_bytes(page_metadata_);
        // The walk's elements carry only the keys the walk sets; the page metadata joins them
        // when they are recorded, so the head's meta tags never steer the walk.
        for (const auto& node : item) extract_data(node, NestedElement{"", "", Value::object(), 0});
        page_metadata_ = Value::object();
        return processor_result;
    } catch (const loader::html::LimitError&) {
        page_metadata_ = Value::object();
        throw;
    } catch (const std::bad_alloc&) {
        page_metadata_ = Value::object();
        throw;
    } catch (const std::exception& e) {
        page_metadata_ = Value::object();
        logger->error(hc::ErrorMessage::ERROR_FAILED_TO_PROCESS_ITEM + " " + safe_source(item), e.what());
        return Value::array();
    }
}

// A missing or non-string title is only logged at info level and the page goes on without a title
// element; limit errors still propagate.
void HTMLJsonProcessor::add_title_element(const Value& item) {
    try {
        Value metadata = page_metadata(item);
        const Value& title = at(metadata, hc::MetaDataKeys::TITLE);
        if (!title.is_string()) throw qavo::support::TypeError("the page title is not a string");
        add_result(NestedElement{title.get<std::string>(), model::TITLE, std::move(metadata), 0});
    } catch (const loader::html::LimitError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        logger->info("Failed to add title element");
    }
}

// Falls back to paragraph when no enclosing tag gave a structure. The link is wrapped first and
// the list marker is added outside it, e.g. "- [text](url)".
void HTMLJsonProcessor::handle_string_content(const Value& current, NestedElement data) {
    if (data.structure.empty()) data.structure = model::PARAGRAPH;
    data.text = at(current, Node::CONTENT).get<std::string>();
    add_result(add_index(add_link(std::move(data))));
}

// A tag that has a structure sets it only when none is set yet, so the outermost structural tag
// wins. Returning early keeps such a tag from also applying the list, paragraph or link rules
// below.
std::optional<long long> HTMLJsonProcessor::handle_current_tag(const Value& current, NestedElement& data) {
    const std::string tag = tag_of(current);
    if (auto structure = hc::Structure::get_structure(tag); structure && data.structure.empty()) {
        data.structure = *structure;
        return std::nullopt;
    }
    if (tag == hc::HTMLTags::UL || tag == hc::HTMLTags::OL) {
        append_to(data.metadata, Keys::LIST_TYPE, tag);
        append_to(data.metadata, Keys::GROUP_ID, qavo::support::ids::uuid4());
        // Items of this list count from 1. The new group id marks the list as one group, nested
        // inside any outer group.
        return 1;
    }
    if (tag == hc::HTMLTags::P) {
        const Value& content = at(current, Node::CONTENT);
        // A paragraph with more than one child gets a group id, so its pieces can be rejoined.
        if (content.is_array() && content.size() > 1) append_to(data.metadata, Keys::GROUP_ID, qavo::support::ids::uuid4());
        return std::nullopt;
    }
    if (tag == hc::HTMLTags::A) {
        auto href = current.find(Node::HREF);
        // A link with no href is stored as null, which add_link ignores.
        data.metadata[Keys::LINK] = href == current.end() ? Value() : *href;
    }
    return std::nullopt;
}

// Frames point into `root`, which must outlive the call. Each frame's list counter lives in the
// frame and is raised through child_data, so numbering carries across siblings.
void HTMLJsonProcessor::extract_data(const Value& root, NestedElement root_data) {
    struct Frame {
        const Value* node;
        const Value* content;
        std::string tag;
        NestedElement data;
        std::optional<long long> list_number;
        size_t idx = 0;
    };
    std::vector<Frame> stack;
    // The dispatch of one node: leaves are recorded at once, element nodes open a frame.
    auto dispatch = [&](const Value& node, NestedElement data) {
        const std::string tag = tag_of(node);
        if (tag == hc::HTMLTags::TABLE) return handle_table_data(node, std::move(data));
        if (is_media(tag)) return handle_media_data(node, std::move(data));
        const Value& content = at(node, Node::CONTENT);
        if (content.is_string()) return handle_string_content(node, std::move(data));
        auto list_number = handle_current_tag(node, data);
        if (!content.is_array())
            throw qavo::support::TypeError("the content of a '" + tag + "' node is not a list");
        // The frame is pushed after handle_current_tag, so every child starts from the updated
        // data.
        stack.push_back(Frame{&node, &content, tag, std::move(data), list_number, 0});
    };
    dispatch(root, std::move(root_data));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.idx >= frame.content->size()) {
            stack.pop_back();
            continue;
        }
        // The index is advanced before dispatch, because dispatch may reallocate the stack and
        // invalidate `frame`.
        const size_t idx = frame.idx++;
        std::optional<NestedElement> copy = child_data(frame.tag, *frame.content, idx, frame.data, frame.list_number);
        if (copy) dispatch((*frame.content)[idx], std::move(*copy));  // may grow the stack: `frame` is not used after this
    }
}

// Each child gets its own copy, so flags set for one child never reach its siblings or the
// parent's data.
std::optional<NestedElement> HTMLJsonProcessor::child_data(const std::string& tag, const Value& content, size_t idx,
                                                           const NestedElement& data,
                                                           std::optional<long long>& list_number) {
    const Value& child = content[idx];
    const std::string child_tag = tag_of(child);
    NestedElement copy = data;
    Value& md = copy.metadata;
    // Inside a list, each "li" child takes the next number, e.g. 1, 2, 3. Any other child is
    // joined to the element before it and leaves the counter alone.
    if (list_number) {
        if (child_tag == hc::HTMLTags::LI) {
            append_to(md, Keys::INDEX, *list_number);
            ++*list_number;
        } else {
            md[Keys::COMBINE_PREV] = true;
        }
    }
    // A line break yields no element; it only affects the sibling after it, below.
    if (child_tag == hc::HTMLTags::BR) return std::nullopt;
    const bool in_item = tag == hc::HTMLTags::LI;
    // Example: in <li>a<b>b</b></li>, "a" is marked as the first item and gets the list marker,
    // while "b" is joined to "a". A first-item flag inherited from an outer "li" becomes a join
    // for later children.
    if (idx == 0 && in_item) md[Keys::IS_LIST_FIRST_ITEM] = true;
    if ((in_item || tag == hc::HTMLTags::P) && idx != 0) md[Keys::COMBINE_PREV] = true;
    if (idx != 0 && holds(md, Keys::IS_LIST_FIRST_ITEM)) {
        md.erase(Keys::IS_LIST_FIRST_ITEM);
        md[Keys::COMBINE_PREV] = true;
    }
    if (is_formatting(child_tag)) append_to(md, Keys::FORMATS, child_tag);
    // After a line break: inside a list the text starts on a new line; otherwise the newest group
    // id is dropped so a new group starts; failing that, the join to the previous element is
    // removed.
    if (idx > 0 && tag_of(content[idx - 1]) == hc::HTMLTags::BR) {
        auto groups = md.find(Keys::GROUP_ID);
        if (holds(md, Keys::LIST_TYPE)) {
            md[Keys::LINE_BREAK] = true;
        } else if (groups != md.end() && groups->is_array() && !groups->empty()) {
            groups->erase(groups->size() - 1);
        } else if (holds(md, Keys::COMBINE_PREV)) {
            md.erase(Keys::COMBINE_PREV);
        }
    }
    return copy;
}

// Applies the same tag rules as the element branch of extract_data, then walks the children
// through handle_content.
void HTMLJsonProcessor::handle_other_cases(const Value& current, NestedElement data) {
    std::optional<long long> list_number = handle_current_tag(current, data);
    handle_content(current, data, list_number);
}

// Recursive counterpart of the loop in extract_data: each child that is not a line break is walked
// through extract_data with its own copy.
void HTMLJsonProcessor::handle_content(const Value& current, const NestedElement& data,
                                       std::optional<long long>& list_number) {
    const Value& content = at(current, Node::CONTENT);
    if (!content.is_array()) throw qavo::support::TypeError("the content of a '" + tag_of(current) + "' node is not a list");
    const std::string tag = tag_of(current);
    for (size_t idx = 0; idx < content.size(); ++idx)
        if (auto copy = child_data(tag, content, idx, data, list_number)) extract_data(content[idx], std::move(*copy));
}

void HTMLJsonProcessor::handle_table_data(const Value& current, NestedElement data) {
    for (auto& element : handle_table(current, std::move(data))) add_result(std::move(element));
}

void HTMLJsonProcessor::handle_media_data(const Value& current, NestedElement data) {
    add_result(add_index(add_link(handle_media(current, std::move(data)))));
}

std::vector<NestedElement> HTMLJsonProcessor::handle_table(const Value& current, NestedElement data) {
    data.structure = model::TABLE;
    // The table is the first entry of the node's content.
    Value table = at(current, Node::CONTENT).at(0);
    std::vector<std::string> texts;
    const Value& meta = at(table, TableConstants::TABLE_META_KEY);
    if (meta.is_object() && meta.empty()) {
        // A table the loader could not read: one empty table element, the page goes on.
        texts.push_back("");
    } else {
        texts = TableUtils::convert_to_texts(table);
    }
    std::vector<NestedElement> out;
    // Every header group but the last gets its own copy of data; the last takes data itself. The
    // elements are recorded in table order.
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        NestedElement group = data;
        group.text = std::move(texts[i]);
        out.push_back(std::move(group));
    }
    data.text = std::move(texts.back());
    out.push_back(std::move(data));
    return out;
}

// The text is "[alt X](address)", or "(address)" with no alt. A null alt reads "None". Example: an
// img with alt "logo" and src "a.png" gives "[alt logo](a.png)".
NestedElement HTMLJsonProcessor::handle_media(const Value& current, NestedElement data) {
    const std::string tag = tag_of(current);
    auto src_it = current.find(Node::SRC);
    std::optional<std::string> address;
    auto text_of = [](const Value& v) -> std::optional<std::string> {
        if (v.is_null()) return std::nullopt;
        return v.is_string() ? v.get<std::string>() : v.dump();
    };
    if (src_it != current.end()) address = text_of(*src_it);
    data.structure = hc::Structure::get_structure(tag).value_or(model::PARAGRAPH);
    std::string alt;
    if (auto alt_it = current.find(Node::ALT); alt_it != current.end())
        alt = "[alt " + text_of(*alt_it).value_or("None") + "]";
    // An svg's address is its content written out as JSON. Audio and video take the src of their
    // first content child, replacing the tag's own src, or no address when that child has none.
    if (tag == hc::HTMLTags::SVG) {
        address = text_of(at(current, Node::CONTENT));
    } else if (tag == hc::HTMLTags::AUDIO || tag == hc::HTMLTags::VIDEO) {
        auto content = current.find(Node::CONTENT);
        if (content != current.end() && !content->is_null()) {
            const Value& first = content->at(0);
            auto src = first.find(Node::SRC);
            address = src == first.end() ? std::nullopt : text_of(*src);
        }
    }
    // A missing or null address is shown as the unknown-source message.
    data.text = alt + "(" + address.value_or(hc::ErrorMessage::ERROR_UNKNOWN_SOURCE) + ")";
    return data;
}

NestedElement HTMLJsonProcessor::add_link(NestedElement data) {
    auto link = data.metadata.find(Keys::LINK);
    // Wraps the text as a Markdown link; a null link is skipped and a non-string link is written
    // as JSON.
    if (link != data.metadata.end() && !link->is_null())
        data.text = "[" + data.text + "](" + (link->is_string() ? link->get<std::string>() : link->dump()) + ")";
    return data;
}

NestedElement HTMLJsonProcessor::add_index(NestedElement data) {
    const Value& md = data.metadata;
    // A marker is added only to a list's first piece that carries an index, a list type and the
    // first-item flag.
    if (!holds(md, Keys::INDEX) || !holds(md, Keys::LIST_TYPE) || !holds(md, Keys::IS_LIST_FIRST_ITEM)) return data;
    const Value& index = md.at(Keys::INDEX);
    const Value& list_type = md.at(Keys::LIST_TYPE);
    if (!index.is_array() || index.empty() || !list_type.is_array() || list_type.empty()) return data;
    std::string prefix;
    // One SPACING per nesting level beyond the first. Example: index [2,3] with list type
    // ["ul","ol"] gives SPACING, then "3.", then the text.
    for (size_t i = 1; i < index.size(); ++i) prefix += hc::SPACING;
    if (list_type.back() == hc::HTMLTags::OL) {
        prefix += index.back().dump() + ".";
    } else {
        prefix += "-";
    }
    data.text = prefix + " " + data.text;
    return data;
}

void HTMLJsonProcessor::add_result(NestedElement data) {
    // Joining points parent_id at the element recorded just before this one.
    if (holds(data.metadata, Keys::COMBINE_PREV)) {
        data.metadata[Keys::PARENT_ID] = element_id - 1;
        data.metadata.erase(Keys::COMBINE_PREV);
    }
    if (holds(data.metadata, Keys::LINE_BREAK)) {
        data.metadata.erase(Keys::LINE_BREAK);
        data.text = "\n" + data.text;
    }
    // The id is taken before the limit checks, so an element that fails a check still uses up an
    // id.
    data.element_id = element_id++;
    // Every element carries the page metadata: a page answers at most its limits' worth.
    output_bytes_ += data.text.size() + page_metadata_bytes_ + qavo::support::limits::approximate_bytes(data.metadata) + 64;
    // Checks the count before appending, so exactly max_elements elements fit and the next one
    // raises.
    if (static_cast<long long>(processor_result.size()) >= limits_.max_elements)
        loader::html::throw_limit(page_, "the page yields more than " + std::to_string(limits_.max_elements) + " elements",
                                  "max_elements", limits_.max_elements);
    if (output_bytes_ > static_cast<size_t>(limits_.max_output_bytes))
        loader::html::throw_limit(page_, "the page yields more than " + std::to_string(limits_.max_output_bytes) +
                                             " bytes of element text and metadata",
                                  "max_output_bytes", limits_.max_output_bytes);
    // The element is finished: the page metadata first, then the element's own keys.
    Value metadata;
    if (page_metadata_.empty()) {
        metadata = std::move(data.metadata);
    } else {
        metadata = page_metadata_;
        // The element's own keys override page metadata keys of the same name; element_id is
        // written last and always wins.
        for (auto it = data.metadata.begin(); it != data.metadata.end(); ++it) metadata[it.key()] = std::move(it.value());
    }
    metadata["element_id"] = data.element_id;
    Value out = Value::object();
    out["text"] = std::move(data.text);
    out["structure"] = std::move(data.structure);
    out["metadata"] = std::move(metadata);
    processor_result.push_back(std::move(out));
}

}  // namespace qavo_vodoziv::parser::html::nested
