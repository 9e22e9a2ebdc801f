// The flat HTML loader.
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"

#include <algorithm>

#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_base_handler.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_merger.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "platform/qavo_core/schema.hpp"
#include "support/errors.hpp"
#include "support/interrupt.hpp"

namespace qavo_vodoziv::loader::html::flat {

namespace {

/// The next child the walk visits: element and text nodes, not comments or instructions.
const HtmlNode* selectable(const HtmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE && node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE)
        node = node->next;
    return node;
}

std::string tag_or_unknown(const HtmlNode* node) {
    std::string_view name = node_name(node);
    return name.empty() ? "unknown" : std::string(name);
}

/// LimitError when the elements are more, or would write more bytes, than the page may answer.
void check_output(const FlatItems& items, const PageHead& head) {
    const HtmlLimits& limits = head.limits;
    if (items.size() > static_cast<size_t>(limits.max_elements))
        throw_limit(head.page, "the page yields " + std::to_string(items.size()) + " elements", "max_elements",
                    limits.max_elements);
    const size_t head_bytes = qavo::support::limits::approximate_bytes(head.dump);
    size_t total = 0;
    for (const auto& item : items) {
        total += item.text.size() + head_bytes + 64;
        for (const auto& tag : item.tags_rev) total += tag.size() + 4;
        total += item.approximate_extra_bytes();
        if (total > static_cast<size_t>(limits.max_output_bytes))
            throw_limit(head.page, "the page yields more than " + std::to_string(limits.max_output_bytes) +
                                       " bytes of element text and metadata",
                        "max_output_bytes", limits.max_output_bytes);
    }
}

}  // namespace

void PageHead::charge(size_t tag_entries, size_t text_bytes) const {
    // A tag entry costs a string of its own in the chain.
    work_bytes_ += text_bytes + 32 * tag_entries;
    if (work_bytes_ / 4 > static_cast<size_t>(limits.max_output_bytes))
        throw_limit(page, "the page expands to more than four times " + std::to_string(limits.max_output_bytes) +
                              " bytes of text and tag chains while it is walked",
                    "max_output_bytes", limits.max_output_bytes);
}

const MediaRecord* PageHead::keep_media(std::string content, const std::string& content_type) const {
    // The medium's place in the page (its number in document order) and its content make its id.
    Value medium = qavo::platform::qavo_core::Media::create_at(qavo::platform::qavo_core::MediaType::IMAGE,
                                                                std::move(content), content_type,
                                                                "html medium " + std::to_string(media_.size() + 1))
                       .dump();
    MediaRecord& record = media_.emplace_back();
    record.value = std::move(medium);
    record.id = record.value.at("media_id").get_ref<const std::string&>();
    record.bytes = qavo::support::limits::approximate_bytes(record.value);
    return &record;
}

size_t FlatItem::approximate_extra_bytes() const {
    size_t total = extra.empty() ? 0 : qavo::support::limits::approximate_bytes(extra);
    if (!media_list.empty()) {
        // "media" holds its place with a null, counted as 8 bytes: its list is counted instead.
        total = total - 8 + 2;
        for (const MediaRecord* record : media_list) total += record->bytes;
    }
    if (tags_at < 0) return total;
    // "html_tags" holds its place with a null value: its key and value, and the braces of a
    // map that holds only it.
    constexpr size_t kTagsEntry = 9 + 4 + 8;
    return kTagsEntry + (extra.empty() ? 2 : total);
}

Value FlatItem::media_value() const {
    Value list = Value::array();
    auto& items = list.get_ref<Value::array_t&>();
    items.reserve(media_list.size());
    for (const MediaRecord* record : media_list) items.push_back(record->value);
    return list;
}

Value FlatItem::to_map(const PageHead& head) const {
    Value metadata = head.dump;
    each_key([&](const std::string& key, const Value* value) {
        if (!value) {
            Value tags = Value::array();
            for (auto it = tags_rev.rbegin(); it != tags_rev.rend(); ++it) tags.push_back(*it);
            metadata[key] = std::move(tags);
        } else if (key == "row_item") {
            Value cells = Value::array();
            for (const auto& cell : row_item) cells.push_back(cell.to_map(head));
            metadata[key] = std::move(cells);
        } else if (key == kMedia) {
            metadata[key] = media_value();
        } else {
            metadata[key] = *value;
        }
    });
    Value out = Value::object();
    out["text"] = text;
    out["structure"] = table ? "table" : "uncategorized";
    out["metadata"] = std::move(metadata);
    return out;
}

Value FlatItem::take_map(const PageHead& head) {
    Value metadata = Value::object();
    auto& entries = metadata.get_ref<Value::object_t&>();
    const auto& head_entries = head.dump.get_ref<const Value::object_t&>();
    entries.reserve(head_entries.size() + extra.size() + (tags_at >= 0 ? 1 : 0));
    for (const auto& entry : head_entries) entries.emplace_back(entry.first, entry.second);
    each_key([&](const std::string& key, Value* value) {
        Value v;
        if (!value) {
            v = Value::array();
            auto& tags = v.get_ref<Value::array_t&>();
            tags.reserve(tags_rev.size());
            for (auto it = tags_rev.rbegin(); it != tags_rev.rend(); ++it) tags.emplace_back(*it);
        } else if (key == "row_item") {
            v = Value::array();
            auto& cells = v.get_ref<Value::array_t&>();
            cells.reserve(row_item.size());
            for (auto& cell : row_item) cells.push_back(cell.take_map(head));
        } else if (key == kMedia) {
            v = media_value();
        } else {
            v = std::move(*value);
        }
        // The loader's keys are never head keys; should one be, it keeps the head's place.
        auto same = std::find_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(head_entries.size()),
                                 [&key](const auto& entry) { return entry.first == key; });
        if (same != entries.begin() + static_cast<std::ptrdiff_t>(head_entries.size())) same->second = std::move(v);
        else entries.emplace_back(key, std::move(v));
    });
    Value out = Value::object();
    auto& fields = out.get_ref<Value::object_t&>();
    fields.reserve(3);
    fields.emplace_back("text", std::move(text));
    fields.emplace_back("structure", table ? "table" : "uncategorized");
    fields.emplace_back("metadata", std::move(metadata));
    *this = FlatItem();
    return out;
}

HTMLFlatLoader::HTMLFlatLoader() : HTMLBaseLoader(&HTMLFlatLoader::_load_from_html_string) {}

FlatItems HTMLFlatLoader::extract_html_element(const HtmlTree& page, const HtmlNode* root, const PageHead& head,
                                               const utils::RemovedComponents* removed_components) {
    // The elements of all open levels lie in one list, each level's after its parent's: a level
    // that only records its tag in its children's chains does so in place, and only the levels
    // that combine their children take them out.
    struct Frame {
        const HtmlNode* node;
        const HtmlNode* next;
        size_t first;  ///< where this level's elements start in `items`
    };
    std::vector<Frame> stack;
    FlatItems items;
    auto fail = [&](const HtmlNode* failing) {
        // A request to stop, a limit and an exhausted memory are no failures of a tag: as they are.
        qavo::support::rethrow_interruption();
        try {
            throw;
        } catch (const LimitError&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
        }
        // One message naming every level from the walk's start down to the failing node.
        std::string message;
        for (const auto& frame : stack) message += "Failed to process HTML tag <" + tag_or_unknown(frame.node) + ">: ";
        if (failing) message += "Failed to process HTML tag <" + tag_or_unknown(failing) + ">: ";
        std::string cause;
        try {
            throw;
        } catch (const std::exception& e) {
            cause = e.what();
        } catch (...) {
            cause = "unknown error";
        }
        throw exception::HtmlLoadException(message + cause, std::current_exception());
    };
    try {
        if (!root) return merge_html_elements(nullptr, {}, head);
        if (is_base_element(root, removed_components)) return handle_base_element(page, root, head, removed_components);
    } catch (const exception::HtmlLoadException&) {
        throw;
    } catch (...) {
        fail(root);
    }
    stack.push_back({root, selectable(root->children), 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (const HtmlNode* child = frame.next) {
            frame.next = selectable(child->next);
            try {
                if (!is_element(child)) {
                    // Text (the walk selects no other nodes): one element at most, added in place.
                    std::string clean = utils::StringUtils::clean_text(
                        child->content ? std::string_view(child->content, child->length) : std::string_view());
                    if (!clean.empty()) items.push_back(_create_text_dict(std::move(clean)));
                } else if (is_base_element(child, removed_components)) {
                    FlatItems found = handle_base_element(page, child, head, removed_components);
                    for (auto& item : found) items.push_back(std::move(item));
                } else {
                    if (stack.size() >= static_cast<size_t>(head.limits.max_depth))
                        throw_limit(head.page, "the page nests elements deeper than " +
                                                   std::to_string(head.limits.max_depth) + " levels",
                                    "max_depth", head.limits.max_depth);
                    stack.push_back({child, selectable(child->children), items.size()});
                }
            } catch (...) {
                fail(child);
            }
            continue;
        }
        try {
            const std::string_view tag = node_name(frame.node);
            if (passes_children_through(tag)) {
                for (size_t i = frame.first; i < items.size(); ++i) items[i].push_front_tag(tag);
                head.charge(items.size() - frame.first, 0);
            } else {
                FlatItems contents(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(frame.first)),
                                   std::make_move_iterator(items.end()));
                items.resize(frame.first);
                FlatItems merged = merge_html_elements(frame.node, std::move(contents), head);
                for (auto& item : merged) items.push_back(std::move(item));
            }
        } catch (...) {
            fail(nullptr);
        }
        stack.pop_back();
    }
    return items;
}

std::unique_ptr<FlatPage> HTMLFlatLoader::read_page(const std::string& url, const std::string& html_content,
                                                   const utils::RemovedComponents* removed_components,
                                                   const Value* element_metadata, const HtmlLimits& limits) {
    check_attributes(html_content, url, limits);
    auto page = std::make_unique<FlatPage>(limits);
    page->tree = std::make_unique<HtmlTree>(url, html_content);
    const utils::RemovedComponents defaults;
    if (!removed_components) removed_components = &defaults;
    const PageHead& head = page->head.emplace(utils::extract_html_head(*page->tree, element_metadata), page->limits, url);
    for (const auto& title : utils::extract_html_title_tag(head.metadata)) page->titles.push_back(title.to_dict());
    page->items = extract_html_element(*page->tree, page->tree->body(), head, removed_components);
    check_output(page->items, head);
    return page;
}

Value HTMLFlatLoader::_load_from_html_string(const std::string& url, const std::string& html_content,
                                             const utils::RemovedComponents* removed_components,
                                             const Value* element_metadata, const HtmlLimits& limits) {
    const std::unique_ptr<FlatPage> page = read_page(url, html_content, removed_components, element_metadata, limits);
    Value out = std::move(page->titles);
    out.get_ref<Value::array_t&>().reserve(out.size() + page->items.size());
    for (auto& item : page->items) out.push_back(item.take_map(*page->head));
    return out;
}

}  // namespace qavo_vodoziv::loader::html::flat
