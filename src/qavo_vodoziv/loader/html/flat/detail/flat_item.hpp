// The element of the flat HTML walk before it becomes an element map: its text, its tag
// chain and the metadata keys it carries beyond the page's head metadata, which all
// elements of a page share until they are written out; with the page's head and the walk's budget.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/loader/html/flat/detail/tag_chain_allocator.hpp"
#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::loader::html::flat::detail {

using qavo::support::Value;

/// A medium of the page (an image's or a drawing's), made once by the element that shows it.
/// Every element that carries it refers to this one record; each is written out with a copy
/// of its own.
struct MediaRecord {
    Value value;          ///< {"media_id", "media_type", "media_content", "media_content_type"}
    std::string_view id;  ///< the text of "media_id" (in `value`)
    size_t bytes = 0;     ///< `approximate_bytes(value)`
};

/// The head metadata of one page, built once and shared read-only by the walk, with the
/// page's limits.
struct PageHead {
    PageHead(model::ElementMetadata md, const HtmlLimits& page_limits, std::string page_name)
        : metadata(std::move(md)),
          dump(metadata.dump()),
          source(metadata.source),
          resolve(source),
          limits(page_limits),
          page(std::move(page_name)) {}
    model::ElementMetadata metadata;
    Value dump;          ///< `model_dump()` of the head: the first keys of every element's metadata
    std::string source;  ///< the page address relative addresses resolve against
    utils::RelativeUrlResolver resolve;  ///< resolves an address against `source`
    const HtmlLimits& limits;
    std::string page;    ///< the page as error messages name it
};

/// What the walk of one page uses up as it goes, beside its read-only head: the bytes it copies
/// into texts and tag chains, and the media its elements refer to. The steps that add to
/// either take it by non-const reference.
class WalkBudget {
public:
    explicit WalkBudget(const PageHead& head) : head_(head) {}
    WalkBudget(const WalkBudget&) = delete;
    WalkBudget& operator=(const WalkBudget&) = delete;

    /// Counts what the walk copies: tag chains and list indentation grow with the nesting, so
    /// a hostile page could ask for far more than it holds. LimitError (naming
    /// "max_output_bytes") past four times the output bound.
    void charge(size_t tag_entries, size_t text_bytes);

    /// Makes an image medium of `content` (an address or base64 text, as `content_type` says)
    /// and keeps it for the page's elements to refer to.
    const MediaRecord* keep_media(std::string content, const std::string& content_type);
    /// Keeps a medium made elsewhere (a dumped media record, its "media_id" a string) as it is.
    const MediaRecord* keep_record(Value medium);

private:
    const PageHead& head_;
    size_t work_bytes_ = 0;
    std::deque<MediaRecord> media_;  ///< never moved: elements point into it
};

/// One element of the walk. Its metadata is the head's followed by its own keys, in the order
/// in which they were first set: those of `extra`, with "html_tags" among them at `tags_at`.
/// The chain itself is kept innermost tag first so that enclosing tags are added in constant
/// time, and holds views of tag names that outlive the walk's elements: the tag constants and
/// the names of the page's tree, which is kept until the elements are written out.
struct FlatItem {
    inline static const std::string kHtmlTags = "html_tags";

    std::string text;
    bool table = false;                  ///< structure "table", else "uncategorized"
    bool has_tags = false;
    /// Where "html_tags" stands among the element's keys (how many keys of `extra` come
    /// before it), or -1 while it has none.
    int tags_at = -1;
    std::vector<std::string_view, TagChainAllocator<std::string_view>> tags_rev;  ///< `html_tags` reversed
    Value::object_t extra;  ///< the keys other than "html_tags", in order
    std::vector<FlatItem> row_item;      ///< a row's cells
    /// The value of "media" (whose place in `extra` a null holds): the page's records, in order.
    std::vector<const MediaRecord*> media_list;

    /// The element's own (last) tag, or an empty string without tags.
    std::string_view last_tag() const { return has_tags && !tags_rev.empty() ? tags_rev.front() : std::string_view(); }
    /// Gives the element the key "html_tags" (after the keys it has) unless it has it.
    void mark_tags() {
        if (tags_at < 0) tags_at = static_cast<int>(extra.size());
    }
    /// `html_tags` = [tag].
    void set_tags(std::string_view tag) {
        mark_tags();
        has_tags = true;
        tags_rev.clear();
        reserve_tags();
        tags_rev.push_back(tag);
    }
    /// Puts `tag` at the front of `html_tags`, creating the list when absent.
    void push_front_tag(std::string_view tag) {
        if (!has_tags) {
            mark_tags();
            has_tags = true;
        }
        reserve_tags();
        tags_rev.push_back(tag);
    }
    /// Room for a chain as deep as most pages nest, so that a chain grows without copies.
    void reserve_tags() {
        if (tags_rev.capacity() == 0) tags_rev.reserve(kTagRoom);
    }
    static constexpr size_t kTagRoom = TagChainAllocator<std::string_view>::kBlock;
    void set(const std::string& key, Value value) {
        if (extra.capacity() == 0) extra.reserve(kKeyRoom);
        extra[key] = std::move(value);
    }
    const Value* get(const std::string& key) const {
        auto it = extra.find(key);
        return it == extra.end() ? nullptr : &it->second;
    }
    /// Holds the place of a key whose value lives outside `extra` ("row_item", "media").
    void mark(const std::string& key) {
        if (extra.capacity() == 0) extra.reserve(kKeyRoom);
        if (extra.find(key) == extra.end()) extra[key] = nullptr;
    }
    static constexpr size_t kKeyRoom = 2;
    /// "media" = `list` (its place kept when it has one).
    void set_media(std::vector<const MediaRecord*> list) {
        mark(kMedia);
        media_list = std::move(list);
    }
    /// Adds media to "media", giving the element the key after the keys it has when absent.
    template <class It>
    void add_media(It first, It last) {
        mark(kMedia);
        media_list.insert(media_list.end(), first, last);
    }
    /// Whether the element carries media (a non-empty "media").
    bool has_media() const { return !media_list.empty(); }
    /// The id of the element's first medium, or "".
    std::string_view first_media_id() const { return media_list.empty() ? std::string_view() : media_list.front()->id; }
    inline static const std::string kMedia = "media";

    /// `fn(key, value)` for each of the element's own keys in order; the value of "html_tags"
    /// is nullptr (its chain is `tags_rev`), those of "media" and "row_item" the nulls that
    /// hold their places (their lists are `media_list` and `row_item`).
    template <class Fn>
    void each_key(Fn&& fn) {
        int index = 0;
        for (auto& [key, value] : extra) {
            if (index++ == tags_at) fn(kHtmlTags, static_cast<Value*>(nullptr));
            fn(key, &value);
        }
        if (tags_at >= index) fn(kHtmlTags, static_cast<Value*>(nullptr));
    }
    template <class Fn>
    void each_key(Fn&& fn) const {
        const_cast<FlatItem*>(this)->each_key([&](const std::string& key, Value* value) {
            fn(key, static_cast<const Value*>(value));
        });
    }
    /// What the element's own keys add to the metadata's size as `approximate_bytes` counts
    /// it (each key's text and value, and the map's braces).
    size_t approximate_extra_bytes() const;
    /// The value of "media": a copy of each record's map.
    Value media_value() const;

    /// The element map: "text", "structure", "metadata" (the head's keys, then the extras).
    Value to_map(const PageHead& head) const;
    /// The same, taking the text and the metadata values out of the element.
    Value take_map(const PageHead& head);
};

using FlatItems = std::vector<FlatItem>;

}  // namespace qavo_vodoziv::loader::html::flat::detail
