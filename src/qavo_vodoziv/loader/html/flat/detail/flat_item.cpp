// The flat walk's element, the page's head and the walk's budget.
#include "qavo_vodoziv/loader/html/flat/detail/flat_item.hpp"

#include <algorithm>

#include "platform/qavo_core/schema.hpp"
#include "support/core/errors.hpp"
#include "support/kwargs/limits.hpp"

namespace qavo_vodoziv::loader::html::flat::detail {

void WalkBudget::charge(size_t tag_entries, size_t text_bytes) {
    // A tag entry costs a string of its own in the chain.
    work_bytes_ += text_bytes + 32 * tag_entries;
    const HtmlLimits& limits = head_.limits;
    // Dividing the total instead of multiplying the limit keeps the comparison from overflowing.
    // With a limit of 1000, a total of 4003 still passes (4003 / 4 is 1000) and 4004 is the first
    // to throw. The total only grows over the page's walk, so the bound covers everything copied
    // so far.
    if (work_bytes_ / 4 > static_cast<size_t>(limits.max_output_bytes))
        throw_limit(head_.page, "the page expands to more than four times " + std::to_string(limits.max_output_bytes) +
                                    " bytes of text and tag chains while it is walked",
                    "max_output_bytes", limits.max_output_bytes);
}

// The number in the label is one more than the media kept so far by either keep_media or
// keep_record, so the third medium of a page is named "html medium 3".
const MediaRecord* WalkBudget::keep_media(std::string content, const std::string& content_type) {
    // The medium's place in the page (its number in document order) and its content make its id.
    Value medium = qavo::platform::qavo_core::Media::create_at(qavo::platform::qavo_core::MediaType::IMAGE,
                                                                std::move(content), content_type,
                                                                "html medium " + std::to_string(media_.size() + 1))
                       .dump();
    // std::deque adds at the end without moving earlier records, so pointers already handed out
    // and their id views stay valid.
    MediaRecord& record = media_.emplace_back();
    record.value = std::move(medium);
    // The view is taken only after the value has been moved into the record, so it points at the
    // string inside the deque rather than at the moved-from local.
    record.id = record.value.at("media_id").get_ref<const std::string&>();
    record.bytes = qavo::support::limits::approximate_bytes(record.value);
    return &record;
}

const MediaRecord* WalkBudget::keep_record(Value medium) {
    const auto id = medium.find("media_id");
    // The checks run before anything is stored, so a record without a string id throws and leaves
    // the page's media as they were.
    if (!medium.is_object() || id == medium.end() || !id->is_string()) throw qavo::support::TypeError("a media record must be a map whose \"media_id\" is a string");
    MediaRecord& record = media_.emplace_back();
    record.value = std::move(medium);
    record.id = record.value.at("media_id").get_ref<const std::string&>();
    record.bytes = qavo::support::limits::approximate_bytes(record.value);
    return &record;
}

size_t FlatItem::approximate_extra_bytes() const {
    size_t total = extra.empty() ? 0 : qavo::support::limits::approximate_bytes(extra);
    // The 2 is the list's brackets. For example, if extra counts 50 bytes with the placeholder and
    // two records count 100 and 120, the total is 50 - 8 + 2 + 220 = 264.
    if (!media_list.empty()) {
        // "media" holds its place with a null, counted as 8 bytes: its list is counted instead.
        total = total - 8 + 2;
        for (const MediaRecord* record : media_list) total += record->bytes;
    }
    if (tags_at < 0) return total;
    // "html_tags" holds its place with a null value: its key and value, and the braces of a
    // map that holds only it.
    constexpr size_t kTagsEntry = 9 + 4 + 8;
    // With tags and an empty extra this is 21 + 2 = 23, the 2 being the braces. Otherwise extra's
    // count already includes its braces, so 21 is added to it.
    return kTagsEntry + (extra.empty() ? 2 : total);
}

// Each record's map is copied, so the record stays in the page's deque for the other elements that
// share it.
Value FlatItem::media_value() const {
    Value list = Value::array();
    auto& items = list.get_ref<Value::array_t&>();
    items.reserve(media_list.size());
    for (const MediaRecord* record : media_list) items.push_back(record->value);
    return list;
}

// Works on a copy of the head's dump, so neither the element nor the head changes and the method
// can be called again; a key already in the head is overwritten in place.
Value FlatItem::to_map(const PageHead& head) const {
    Value metadata = head.dump;
    each_key([&](const std::string& key, const Value* value) {
        if (!value) {
            Value tags = Value::array();
            // tags_rev is innermost first, so it is read backwards to give the outermost tag
            // first.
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
    // The count is exact: extra already holds the places of "media" and "row_item", and
    // "html_tags" is the only key kept outside it.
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

}  // namespace qavo_vodoziv::loader::html::flat::detail
