// The Google Docs JSON loader.
#include "qavo_vodoziv/loader/google/google_docs_json_loader.hpp"

#include <algorithm>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/net/http.hpp"
#include "support/system/interrupt.hpp"
#include "support/ids/ids.hpp"
#include "support/kwargs/limits.hpp"
#include "support/json/markdown_table.hpp"
#include "support/json/pyjson.hpp"
#include "support/text/text.hpp"
#include "support/net/url.hpp"

namespace qavo_vodoziv::loader::google {

namespace qc = qavo::platform::qavo_core;
using model::Element;
using model::ElementMetadata;

namespace {

// Created on first use and kept for the process. Every warning of this file goes through it.
const qc::LoggerPtr& logger() {
    static const auto log = qc::LoggerManager().get_logger("qavo_vodoziv.loader.google.google_docs_json_loader");
    return log;
}

// These static empty values let the lookup helpers below return references that stay valid after
// the helpers return.
const Value& null_value() {
    static const Value v;
    return v;
}
const Value& empty_object() {
    static const Value v = Value::object();
    return v;
}
const Value& empty_array() {
    static const Value v = Value::array();
    return v;
}

/// The value under `key`, or null when `map` is no map or lacks it.
const Value& field(const Value& map, const std::string& key) {
    // The result points into `map` or at the static null, so it lives only as long as `map`.
    if (!map.is_object()) return null_value();
    auto it = map.find(key);
    return it == map.end() ? null_value() : *it;
}
/// The map under `key`; an empty map when absent or null.
const Value& obj(const Value& map, const std::string& key) {
    const Value& v = field(map, key);
    if (v.is_null()) return empty_object();
    // Any other type raises a TypeError naming the key, which ends the whole load rather than
    // skipping the item.
    if (!v.is_object()) throw qavo::support::TypeError("'" + key + "' is not an object");
    return v;
}
/// The list under `key`; an empty list when absent or null.
const Value& list(const Value& map, const std::string& key) {
    const Value& v = field(map, key);
    if (v.is_null()) return empty_array();
    if (!v.is_array()) throw qavo::support::TypeError("'" + key + "' is not a list");
    return v;
}
/// The string under `key`; "" when absent or null; other scalars in their JSON form.
std::string str(const Value& map, const std::string& key) {
    const Value& v = field(map, key);
    if (v.is_null()) return "";
    // A number or boolean comes back as its JSON text: 5 gives "5", true gives "true".
    return v.is_string() ? v.get<std::string>() : v.dump();
}

using qavo::support::truthy;
using qavo::support::limits::throw_limit;

std::string rstrip(const std::string& s) { return qavo::support::text::rstrip(s); }

/// Base metadata, then the shared extra keys, then the element's own keys; a repeated key is an error.
ElementMetadata build_metadata(const ElementMetadata& base, const Value& shared_extra, const Value& own) {
    // Keys of the base metadata clash too. A shared or own key that the base already defines ends
    // the load with the TypeError Python raises for a repeated keyword.
    Value md = base.dump();
    for (const Value* part : {&shared_extra, &own})
        for (const auto& [k, v] : part->items()) {
            if (md.contains(k)) throw qavo::support::TypeError("got multiple values for keyword argument '" + k + "'");
            md[k] = v;
        }
    return ElementMetadata::from_value(md);
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    // Each search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. An empty `from` would match at every position, hence the early return.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) s.replace(pos, from.size(), to);
    return s;
}

}  // namespace

GoogleDocsJSONLoader::GoogleDocsJSONLoader(ImageFetcher fetcher, bool allow_private_addresses)
    : fetcher_(std::move(fetcher)), allow_private_addresses_(allow_private_addresses) {
    // The default fetcher passes this loader's private-address flag into each _fetch_image call.
    if (!fetcher_)
        fetcher_ = [allow_private_addresses](const std::string& url, const std::string& object_id) {
            return _fetch_image(url, object_id, allow_private_addresses);
        };
}

GoogleDocsLimits GoogleDocsLimits::from_kwargs(const Kwargs& kwargs) {
    using qavo::support::limits::read_limit;
    // Starts from the default limits and hands each of the three keyword names to read_limit,
    // together with the field it may set.
    GoogleDocsLimits out;
    read_limit(kwargs, "max_depth", out.max_depth);
    read_limit(kwargs, "max_table_cells", out.max_table_cells);
    read_limit(kwargs, "max_output_bytes", out.max_output_bytes);
    return out;
}

void LoadBudget::charge(size_t more) {
    // Bytes accumulate across the whole load, and the running total is checked after each
    // addition.
    bytes += more;
    check_text(bytes);
}

void LoadBudget::check_text(size_t size) const {
    // Only a total strictly above max_output_bytes stops the load; reaching it exactly is allowed.
    if (size > static_cast<size_t>(limits.max_output_bytes))
        throw_limit(document, "the document yields more than " + std::to_string(limits.max_output_bytes) +
                                  " bytes of text and image data",
                    "max_output_bytes", limits.max_output_bytes);
}

Value GoogleDocsJSONLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, {"json"}, "Google Docs JSON Loader");
    // There is one budget per load. Its byte count and table depth cover every tab, header, footer
    // and body of the file.
    LoadBudget budget{GoogleDocsLimits::from_kwargs(kwargs), source};
    // Read as Python reads a UTF-8 JSON file: bytes that are not UTF-8 fail with
    // UnicodeDecodeError, a leading byte-order mark is no JSON, and a document nested deeper
    // than the reader follows fails with RecursionError, before any walk.
    const Value document = qavo::support::pyjson::load_file(source);
    std::string metadata_source = source;
    // A non-empty original_source replaces the path in the metadata only; the file read is still
    // `source`.
    if (auto original = kwargs.get_str("original_source"); original && !original->empty()) metadata_source = *original;
    const ElementMetadata base = create_base_element_metadata(metadata_source, model::GOOGLE_DOCS);
    // Earlier elements are kept and the new ones appended when they form a list. Any other value
    // is dropped.
    Value out = loaded_elements.is_array() ? std::move(loaded_elements) : Value::array();
    for (const auto& element : _extract_document(document, base, &budget)) out.push_back(element.to_dict());
    return out;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_document(const Value& document, const ElementMetadata& base,
                                                             LoadBudget* given) const {
    if (!document.is_object()) throw qavo::support::TypeError("a Google Docs document must be a JSON object");
    // Without a caller's budget, a local one with default limits stands in, so the limits apply on
    // every path.
    LoadBudget defaults{GoogleDocsLimits(), base.source};
    LoadBudget& budget = given ? *given : defaults;
    Value doc_extra = Value::object();
    if (const std::string title = str(document, "title"); !title.empty()) doc_extra["document_title"] = title;
    if (const std::string id = str(document, "documentId"); !id.empty()) doc_extra["document_id"] = id;
    const Value& tabs = list(document, "tabs");
    // A document without tabs is read as a single tab whose body, headers and footers sit at its
    // top level.
    if (tabs.empty()) return _extract_document_tab_elements(document, base, doc_extra, budget);
    std::vector<Element> out;
    for (const auto& tab : tabs)
        for (auto& e : _extract_tab_elements(tab, base, doc_extra, budget)) out.push_back(std::move(e));
    return out;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_tab_elements(const Value& root, const ElementMetadata& base,
                                                                 const Value& doc_extra, LoadBudget& budget) const {
    // Depth first, with an explicit stack: a tab, then each child with all its descendants.
    std::vector<Element> out;
    // For tab A with children B and C, and D under B, the order is A, B, D, C. tab_title comes
    // only from each tab's own properties, so a child without a title has none rather than its
    // parent's.
    std::vector<const Value*> stack{&root};
    while (!stack.empty()) {
        const Value& tab = *stack.back();
        stack.pop_back();
        if (!tab.is_object()) throw qavo::support::TypeError("a tab must be an object");
        Value tab_extra = doc_extra;
        if (const std::string title = str(obj(tab, "tabProperties"), "title"); !title.empty()) tab_extra["tab_title"] = title;
        // A tab whose documentTab is absent or null contributes only its children.
        if (tab.contains("documentTab") && !tab["documentTab"].is_null())
            for (auto& e : _extract_document_tab_elements(obj(tab, "documentTab"), base, tab_extra, budget))
                out.push_back(std::move(e));
        const Value& children = list(tab, "childTabs");
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_document_tab_elements(const Value& doc, const ElementMetadata& base,
                                                                          const Value& shared_extra, LoadBudget& budget) const {
    const Value& style = obj(doc, "documentStyle");
    // One set of list counters serves the whole tab. Headers and footers are all walked before the
    // body, so a list used in a header continues its count in the body.
    ListCounters counters;
    const WalkContext ctx{&obj(doc, "inlineObjects"), &obj(doc, "positionedObjects"), &obj(doc, "footnotes"),
                          &obj(doc, "lists"), &counters, &base, &budget};
    const Value& headers = obj(doc, "headers");
    const Value& footers = obj(doc, "footers");
    std::vector<Element> header_elements, footer_elements;
    // Counts as they stood before the first pass over each header or footer: a section that
    // several variants name counts its list items once.
    std::map<std::string, ListCounters> first_pass;
    auto walk = [&](const Value& sections, const std::string& kind, const std::string& id, const std::string& variant,
                    const std::string& structure, std::vector<Element>& target) {
        const Value& content = list(obj(sections, id), "content");
        Value extra = shared_extra;
        extra["section_variant"] = variant;
        // The kind is part of the key, so a header and a footer that share an id are walked
        // separately.
        const std::string key = kind + "\n" + id;
        auto seen = first_pass.find(key);
        if (seen == first_pass.end()) {
            first_pass.emplace(key, counters);
            for (auto& e : _extract_section_elements(content, ctx, structure, extra)) target.push_back(std::move(e));
        } else {
            // A repeat walk numbers from a copy of the snapshot. It gives the same numbers as the
            // first pass and leaves the shared counters as the first pass left them. Example: if
            // the default and first-page variants both name header h1, both copies show the same
            // numbers.
            ListCounters replay = seen->second;
            WalkContext again = ctx;
            again.list_counters = &replay;
            for (auto& e : _extract_section_elements(content, again, structure, extra)) target.push_back(std::move(e));
        }
    };
    const bool first = truthy(field(style, "useFirstPageHeaderFooter"));
    const bool even = truthy(field(style, "useEvenPageHeaderFooter"));
    struct Variant {
        bool on;
        const char* header_key;
        const char* footer_key;
        const std::string& name;
    };
    // The default variant is always read; first-page and even-page are read only when the document
    // style turns them on. Each variant's header elements end up before the body and its footer
    // elements after it, in the order default, first page, even page.
    const Variant variants[] = {{true, "defaultHeaderId", "defaultFooterId", SECTION_VARIANT_DEFAULT},
                                {first, "firstPageHeaderId", "firstPageFooterId", SECTION_VARIANT_FIRST_PAGE},
                                {even, "evenPageHeaderId", "evenPageFooterId", SECTION_VARIANT_EVEN_PAGE}};
    for (const auto& v : variants) {
        if (!v.on) continue;
        if (const std::string id = str(style, v.header_key); !id.empty())
            walk(headers, "header", id, v.name, model::HEADER, header_elements);
        if (const std::string id = str(style, v.footer_key); !id.empty())
            walk(footers, "footer", id, v.name, model::FOOTER, footer_elements);
    }
    std::vector<Element> out = std::move(header_elements);
    // The body is walked with the tab's shared extras only, without section_variant.
    for (auto& e : _extract_section_elements(list(obj(doc, "body"), "content"), ctx, model::UNCATEGORIZED_TEXT, shared_extra))
        out.push_back(std::move(e));
    for (auto& e : footer_elements) out.push_back(std::move(e));
    return out;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_section_elements(const Value& section_content, const WalkContext& ctx,
                                                                     const std::string& section_structure,
                                                                     const Value& shared_extra) const {
    std::vector<Element> out;
    // Tables of contents hold sections of their own: walked with an explicit stack.
    struct Frame {
        const Value* content;
        size_t next;
    };
    // Each frame holds a content list and the next index in it. A table of contents is pushed as a
    // new frame, so its items come out where it stands, before the items that follow it.
    std::vector<Frame> stack{{&section_content, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.content->size()) {
            stack.pop_back();
            continue;
        }
        const Value& item = (*frame.content)[frame.next++];
        if (!item.is_object()) throw qavo::support::TypeError("a structural element must be an object");
        // Section breaks give nothing, and an item with none of the keys below is skipped too. The
        // checks run in this order, so an item holding both a paragraph and a table is read as a
        // paragraph.
        if (item.contains("sectionBreak")) continue;
        if (item.contains("paragraph")) {
            for (auto& e : _extract_paragraph_elements(obj(item, "paragraph"), ctx, section_structure, shared_extra))
                out.push_back(std::move(e));
        } else if (item.contains("table")) {
            if (auto e = _extract_table_element(obj(item, "table"), ctx, shared_extra)) out.push_back(std::move(*e));
        } else if (item.contains("tableOfContents")) {
            stack.push_back({&list(obj(item, "tableOfContents"), "content"), 0});
        }
    }
    return out;
}

std::vector<Element> GoogleDocsJSONLoader::_extract_paragraph_elements(const Value& paragraph, const WalkContext& ctx,
                                                                       const std::string& section_structure,
                                                                       const Value& shared_extra) const {
    const Value& style = obj(paragraph, "paragraphStyle");
    // A style without namedStyleType gets DEFAULT_NAMED_STYLE, while a present but null one gives
    // "".
    const std::string named_style = style.contains("namedStyleType") ? str(style, "namedStyleType") : DEFAULT_NAMED_STYLE;
    const std::string heading_id = str(style, "headingId");
    auto [text, media, links] =
        _build_paragraph_text(list(paragraph, "elements"), *ctx.inline_objects, *ctx.footnotes, ctx.budget);
    // Positioned objects are appended after the inline text, in the order of positionedObjectIds.
    // An id that is not a string is looked up by its JSON text.
    for (const auto& id : list(paragraph, "positionedObjectIds")) {
        const std::string object_id = id.is_string() ? id.get<std::string>() : id.dump();
        const Value& embedded = obj(obj(obj(*ctx.positioned_objects, object_id), "positionedObjectProperties"), "embeddedObject");
        auto [reference, media_map] = _resolve_embedded_object(embedded, object_id);
        if (!reference) continue;
        text += *reference;
        if (media_map) media.push_back(std::move(*media_map));
    }
    text = rstrip(text);
    // A paragraph that is blank after trimming yields nothing, not even elements for its pictures.
    if (text.empty()) return {};
    if (ctx.budget) {
        // The paragraph's text, and each medium twice: in its "media" and in its image element.
        size_t more = text.size();
        for (const auto& m : media) more += 2 * qavo::support::limits::approximate_bytes(m);
        ctx.budget->charge(more);
    }
    const Value& bullet = field(paragraph, "bullet");
    const bool has_bullet = bullet.is_object() && !bullet.empty();
    // The prefix advances the shared counters, so it runs once per paragraph, in document order.
    if (has_bullet) text = _apply_bullet_prefix(text, bullet, *ctx.lists, *ctx.list_counters);
    Value extra = Value::object();
    extra["named_style_type"] = named_style;
    if (!heading_id.empty()) extra["heading_id"] = heading_id;
    if (has_bullet) {
        extra["list_id"] = str(bullet, "listId");
        const Value& level = field(bullet, "nestingLevel");
        // The level is stored as given, so a negative level stays negative; only the prefix clamps
        // it. A non-integer level is stored as 0.
        extra["list_nesting_level"] = level.is_number_integer() ? level.get<long long>() : 0;
    }
    if (!media.empty()) extra["media"] = media;
    if (!links.empty()) extra["links"] = links;
    std::vector<Element> images;
    std::string real_text = text;
    // Each medium gets its own IMAGE element holding just that medium. Its "[media_id]" marker is
    // removed from a scratch copy of the text to see whether anything else is left.
    for (const auto& m : media) {
        images.emplace_back(_build_image_element_text(m), model::IMAGE,
                            build_metadata(*ctx.element_metadata, shared_extra, Value::object({{"media", Value::array({m})}})));
        real_text = replace_all(real_text, "[" + str(m, "media_id") + "]", "");
    }
    // A paragraph made only of picture markers gives just the image elements. Otherwise the text
    // element, markers still in it, comes first.
    if (qavo::support::text::strip(real_text).empty()) return images;
    std::vector<Element> out;
    out.emplace_back(text, section_structure, build_metadata(*ctx.element_metadata, shared_extra, extra));
    for (auto& e : images) out.push_back(std::move(e));
    return out;
}

std::tuple<std::string, std::vector<Value>, std::vector<std::string>> GoogleDocsJSONLoader::_build_paragraph_text(
    const Value& elements, const Value& inline_objects, const Value& footnotes, const LoadBudget* budget) const {
    std::string text;
    std::vector<Value> media;
    std::vector<std::string> links;
    size_t media_bytes = 0;
    for (const auto& element : elements) {
        // A footnote or an image may be referred to any number of times: the text stops growing
        // once it is longer than the whole load may answer.
        if (budget) budget->check_text(budget->bytes + text.size() + media_bytes);
        if (!element.is_object()) throw qavo::support::TypeError("a paragraph element must be an object");
        if (element.contains("textRun")) {
            // A text run gives its content, as a Markdown link when it carries one. Only a
            // non-empty URL is added to links.
            auto [fragment, address] = _format_text_run(obj(element, "textRun"));
            text += fragment;
            if (address && !address->empty()) links.push_back(*address);
        } else if (element.contains("inlineObjectElement")) {
            const std::string object_id = str(obj(element, "inlineObjectElement"), "inlineObjectId");
            const Value& embedded = obj(obj(obj(inline_objects, object_id), "inlineObjectProperties"), "embeddedObject");
            auto [reference, media_map] = _resolve_embedded_object(embedded, object_id);
            // An object that resolves to nothing, or to an empty reference, adds neither text nor
            // a medium.
            if (reference && !reference->empty()) {
                text += *reference;
                if (media_map) {
                    media_bytes += 2 * qavo::support::limits::approximate_bytes(*media_map);
                    media.push_back(std::move(*media_map));
                }
            }
        } else if (element.contains("footnoteReference")) {
            const Value& ref = obj(element, "footnoteReference");
            text += _resolve_footnote_text(str(ref, "footnoteId"), str(ref, "footnoteNumber"), footnotes);
        } else if (element.contains("person")) {
            text += _format_person_element(obj(element, "person"));
        } else if (element.contains("richLink")) {
            // A link without a title shows its address as the label, e.g. [uri](uri). Only a
            // non-empty uri is added to links.
            const Value& props = element.at("richLink").at("richLinkProperties");
            const std::string uri = props.at("uri").get<std::string>();
            const std::string title = str(props, "title");
            text += "[" + (title.empty() ? uri : title) + "](" + uri + ")";
            if (!uri.empty()) links.push_back(uri);
        } else if (element.contains("equation")) {
            text += PLACEHOLDER_EQUATION;
        } else if (element.contains("horizontalRule")) {
            // Elements of any other kind add nothing to the text.
            text += "---";
        }
    }
    return {text, media, links};
}

std::pair<std::string, std::optional<std::string>> GoogleDocsJSONLoader::_format_text_run(const Value& text_run) {
    const std::string content = str(text_run, "content");
    const Value& link = obj(obj(text_run, "textStyle"), "link");
    // Without a link, or for whitespace-only content, the run stays as written, newlines included.
    if (link.empty() || qavo::support::text::strip(content).empty()) return {content, std::nullopt};
    // Trailing newlines are cut from the shown text, so content "Docs\n" with url u becomes
    // "[Docs](u)" and the newline is not kept.
    std::string display = content;
    while (!display.empty() && display.back() == '\n') display.pop_back();
    if (const std::string url = str(link, "url"); !url.empty()) return {"[" + display + "](" + url + ")", url};
    if (const std::string tab = str(link, "tabId"); !tab.empty()) return {"[" + display + "](#" + tab + ")", std::nullopt};
    // A heading or bookmark target may come as a map with an id or as a bare id field, and a
    // non-empty map takes precedence. Targets are tried as URL, tab, heading, then bookmark; a
    // link with none of them leaves the plain content.
    auto id_of = [&](const char* map_key, const char* id_key) {
        const Value& m = field(link, map_key);
        if (m.is_object() && !m.empty()) return str(m, "id");
        return str(link, id_key);
    };
    if (const std::string h = id_of("heading", "headingId"); !h.empty()) return {"[" + display + "](#" + h + ")", std::nullopt};
    if (const std::string b = id_of("bookmark", "bookmarkId"); !b.empty()) return {"[" + display + "](#" + b + ")", std::nullopt};
    return {content, std::nullopt};
}

std::string GoogleDocsJSONLoader::_format_person_element(const Value& person) {
    const Value& props = obj(person, "personProperties");
    const std::string name = str(props, "name"), email = str(props, "email");
    // Name and email together give "Name <email>". Either one alone is returned as it is, and
    // neither gives "".
    if (!name.empty() && !email.empty()) return name + " <" + email + ">";
    return name.empty() ? email : name;
}

std::string GoogleDocsJSONLoader::_resolve_footnote_text(const std::string& footnote_id, const std::string& footnote_number,
                                                         const Value& footnotes) {
    const Value& footnote = obj(footnotes, footnote_id);
    std::string body;
    // Only the text runs of the footnote's top-level paragraphs are read, concatenated as they
    // are. A missing footnote reads as empty.
    for (const auto& item : list(footnote, "content")) {
        if (!item.is_object() || !item.contains("paragraph")) continue;
        for (const auto& element : list(obj(item, "paragraph"), "elements"))
            if (element.is_object() && element.contains("textRun")) body += str(obj(element, "textRun"), "content");
    }
    body = rstrip(body);
    if (body.empty()) return "";
    // An empty note adds nothing. With number 3 and body "See x" the text is "[^3: See x]";
    // without a number it is "[See x]".
    return footnote_number.empty() ? "[" + body + "]" : "[^" + footnote_number + ": " + body + "]";
}

std::string GoogleDocsJSONLoader::_apply_bullet_prefix(const std::string& text, const Value& bullet, const Value& lists,
                                                       ListCounters& counters) {
    const std::string list_id = str(bullet, "listId");
    const Value& level_value = field(bullet, "nestingLevel");
    // A negative or non-integer level counts as 0. The indent is two spaces per level, capped at
    // 64 levels.
    const long long level = level_value.is_number_integer() ? std::max<long long>(level_value.get<long long>(), 0) : 0;
    const std::string indent(static_cast<size_t>(std::min<long long>(level, 64)) * 2, ' ');
    // An item closes the deeper levels of its list: their numbering starts again under it.
    for (auto it = counters.lower_bound({list_id, level + 1}); it != counters.end() && it->first.first == list_id;)
        it = counters.erase(it);
    const Value& levels = list(obj(obj(lists, list_id), "listProperties"), "nestingLevels");
    // A level the list does not define becomes a plain "- " bullet; it has still closed the deeper
    // levels.
    if (level >= static_cast<long long>(levels.size())) return indent + "- " + text;
    const Value& definition = levels[static_cast<size_t>(level)];
    const std::string glyph_type = str(definition, "glyphType");
    // Unordered glyph types show their glyphSymbol, or "-" when there is none, and advance no
    // counter.
    if (std::find(UNORDERED_GLYPH_TYPES.begin(), UNORDERED_GLYPH_TYPES.end(), glyph_type) != UNORDERED_GLYPH_TYPES.end()) {
        const std::string symbol = str(definition, "glyphSymbol");
        return indent + (symbol.empty() ? "-" : symbol) + " " + text;
    }
    // Every ordered level numbers in decimal, whatever its glyph type: items at levels 0, 1, 1, 0,
    // 1 read 1, 1, 2, 2, 1.
    const long long count = ++counters[{list_id, level}];
    return indent + std::to_string(count) + ". " + text;
}

std::pair<std::optional<std::string>, std::optional<Value>> GoogleDocsJSONLoader::_resolve_embedded_object(
    const Value& embedded, const std::string& object_id) const {
    // A linked Sheets chart becomes a Markdown link to its spreadsheet and is never fetched.
    // Without a title it reads "Linked Chart".
    const Value& chart = obj(obj(embedded, "linkedContentReference"), "sheetsChartReference");
    if (!chart.empty()) {
        const std::string address = replace_all(SHEETS_CHART_BASE_URL, "{spreadsheet_id}", str(chart, "spreadsheetId"));
        std::string title = str(embedded, "title");
        if (title.empty()) title = "Linked Chart";
        return {"[" + title + "](" + address + ")", std::nullopt};
    }
    const std::string url = str(obj(embedded, "imageProperties"), "contentUri");
    // No content URI, a failed fetch or an empty body all give no reference, so the caller adds
    // nothing.
    if (url.empty()) return {};
    auto body = fetcher_(url, object_id);
    if (!body || body->empty()) return {};
    // The image is stored in a Media record as Base64, and its media_id names the "[media_id]"
    // marker placed in the text.
    Value media = qc::Media::create_at(qc::MediaType::IMAGE, qavo::support::ids::base64_encode(*body),
                                       qc::MediaContentType::BASE64, "google docs object " + object_id)
                      .dump();
    media["image_title"] = str(embedded, "title");
    media["image_description"] = str(embedded, "description");
    return {"[" + str(media, "media_id") + "]", std::move(media)};
}

std::string GoogleDocsJSONLoader::_build_image_element_text(const Value& media) {
    // For media id m1 with title T and description D this gives "[m1] Title: T Description: D".
    // Empty parts are left out.
    std::string text = "[" + str(media, "media_id") + "]";
    if (const std::string title = str(media, "image_title"); !title.empty()) text += " Title: " + title;
    if (const std::string description = str(media, "image_description"); !description.empty())
        text += " Description: " + description;
    return text;
}

bool GoogleDocsJSONLoader::_looks_like_image(std::string_view b) {
    // starts(p, at) tests for `p` at offset `at`, and is false when the data is too short to hold
    // it.
    auto starts = [&](std::string_view p, size_t at = 0) { return b.size() >= at + p.size() && b.substr(at, p.size()) == p; };
    // An image is recognised by a fixed signature at the start, by a RIFF container with WEBP at
    // offset 8, or by an ftyp box at offset 4 naming one of three brands at offset 8.
    if (starts("\x89PNG\r\n\x1a\n") || starts("\xff\xd8\xff") || starts("GIF87a") || starts("GIF89a") || starts("BM") ||
        starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) || starts(std::string_view("\0\0\1\0", 4)))
        return true;
    if (starts("RIFF") && starts("WEBP", 8)) return true;
    if (starts("ftyp", 4) && (starts("avif", 8) || starts("heic", 8) || starts("mif1", 8))) return true;
    // SVG: markup whose first element is an svg element.
    const std::string head = qavo::support::text::lstrip(b.substr(0, 1024));
    return (head.rfind("<svg", 0) == 0 || head.rfind("<?xml", 0) == 0) && head.find("<svg") != std::string::npos;
}

std::optional<std::string> GoogleDocsJSONLoader::_fetch_image(const std::string& url, const std::string& object_id,
                                                               bool allow_private_addresses) {
    auto skip = [&](const std::string& reason) -> std::optional<std::string> {
        logger()->warning("Skipping image " + object_id + ": request failed — " + reason);
        return std::nullopt;
    };
    // Only http and https addresses are requested. Anything else is logged and skipped before any
    // request.
    if (!qavo::support::url::is_http_url(qavo::support::text::strip(url)))
        return skip("only http and https addresses are fetched: " + url);
    try {
        // One session is created on the first fetch and shared by every later fetch in the
        // process.
        static qavo::support::http::Session session;
        qavo::support::http::Request request;
        request.url = url;
        request.timeout = 0;
        request.connect_timeout = REQUEST_TIMEOUT_SECONDS;
        request.read_timeout = REQUEST_TIMEOUT_SECONDS;
        request.follow_redirects = true;
        request.max_body_bytes = MAX_IMAGE_BYTES;
        // Unless the loader allows private addresses, requests go to public ones only. The body is
        // capped at MAX_IMAGE_BYTES.
        request.public_addresses_only = !allow_private_addresses;
        const auto response = session.send(request);
        // A status of 400 or more is skipped with a warning. An empty body is returned as it is,
        // and the caller treats it as no image.
        if (response.status >= 400) return skip(std::to_string(response.status) + " Error for url: " + url);
        if (!response.body.empty() && !_looks_like_image(response.body)) return skip("the answer is not an image: " + url);
        return response.body;
    } catch (const qavo::support::Interrupted&) {
        throw;
    } catch (const qavo::support::Error& e) {
        return skip(e.what());
    }
}

long long GoogleDocsJSONLoader::_find_header_row_index(const Value& table) {
    const Value& rows = list(table, "tableRows");
    for (size_t i = 0; i < rows.size(); ++i)
        if (truthy(field(obj(rows[i], "tableRowStyle"), "tableHeader"))) return static_cast<long long>(i);
    return 0;
}

std::vector<std::vector<std::string>> GoogleDocsJSONLoader::_build_table_grid(const Value& table, const WalkContext& ctx) const {
    LoadBudget defaults{GoogleDocsLimits(), ctx.element_metadata ? ctx.element_metadata->source : "result"};
    LoadBudget& budget = ctx.budget ? *ctx.budget : defaults;
    const GoogleDocsLimits& limits = budget.limits;
    // Depth is checked before it is raised: with max_depth 3, the fourth table in a chain of
    // tables nested in cells is refused. The Nesting guard lowers the depth again on every exit,
    // exceptions included.
    if (budget.depth >= limits.max_depth)
        throw_limit(budget.document, "tables nest in table cells deeper than " + std::to_string(limits.max_depth) + " levels",
                    "max_depth", limits.max_depth);
    struct Nesting {
        int& depth;
        explicit Nesting(int& d) : depth(d) { ++depth; }
        ~Nesting() { --depth; }
    } nesting(budget.depth);
    WalkContext inner = ctx;
    // Tables nested in cells reach this same budget through `inner`, including when it is the
    // local default one.
    inner.budget = &budget;

    const Value& rows = list(table, "tableRows");
    const Value& declared = field(table, "rows");
    // The grid holds every row present, also when the declared count is short.
    size_t n_rows = rows.size();
    if (declared.is_number_integer() && declared.get<long long>() > 0)
        n_rows = std::max<size_t>(n_rows, std::min<long long>(declared.get<long long>(), static_cast<long long>(rows.size())));
    size_t n_cols = 0;
    // The column count is the longest row's cell count. Shorter rows leave their trailing
    // positions empty.
    for (const auto& row : rows) n_cols = std::max(n_cols, list(row, "tableCells").size());
    // The limit is tested by division so that rows times columns cannot overflow: with
    // max_table_cells 1000 and 10 columns, 101 rows are refused.
    if (n_cols && n_rows > static_cast<size_t>(limits.max_table_cells) / n_cols)
        throw_limit(budget.document, "a table of " + std::to_string(n_rows) + " rows and " + std::to_string(n_cols) + " columns",
                    "max_table_cells", limits.max_table_cells);
    std::vector<std::vector<std::string>> grid(n_rows, std::vector<std::string>(n_cols));
    // The positions a row span carries down, each holding the index of its anchor's text.
    std::vector<std::string> anchors;
    // carry[r * n_cols + c] is -1 for a free position. Otherwise it is the index into anchors of
    // the row span above that fills the position.
    std::vector<int> carry(n_rows * n_cols, -1);
    size_t text_bytes = 0;
    auto put = [&](size_t r, size_t c, const std::string& text) {
        grid[r][c] = text;
        text_bytes += text.size();
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        // covered marks the positions in this row that a column span to their left has already
        // filled.
        std::vector<bool> covered(n_cols, false);
        const Value& cells = list(rows[r], "tableCells");
        for (size_t j = 0; j < cells.size(); ++j) {
            // A position filled from above takes its anchor's text, and the cell listed at that
            // index is passed over unread.
            if (carry[r * n_cols + j] >= 0) {
                put(r, j, anchors[static_cast<size_t>(carry[r * n_cols + j])]);
                carry[r * n_cols + j] = -1;
                continue;
            }
            if (covered[j]) continue;
            std::string text = _extract_cell_text(list(cells[j], "content"), inner);
            const Value& style = obj(cells[j], "tableCellStyle");
            auto span = [&](const char* key) {
                const Value& v = field(style, key);
                const long long n = v.is_number_integer() ? v.get<long long>() : 1;
                // A missing or non-integer span counts as 1; any other span is clamped to the
                // range 1 through 1,048,576.
                return static_cast<size_t>(std::clamp<long long>(n, 1, 1 << 20));
            };
            // A column span stops at the grid's right edge: at column 3 of 4, a span of 3 fills
            // only column 3.
            const size_t col_span = std::min(span("columnSpan"), n_cols - j);
            const size_t row_span = span("rowSpan");
            // A long text stays in its anchor: repeated it would multiply the table.
            const bool repeat = text.size() <= qavo::support::markdown::kMaxRepeatedCellText;
            for (size_t k = 0; k < col_span; ++k) {
                // Without repeat, only the anchor gets the text, and the spanned positions keep
                // their empty string.
                if (k == 0 || repeat) put(r, j + k, text);
                if (k) covered[j + k] = true;
            }
            // A row span is recorded only when rows remain below, and it reaches no further than
            // the last row. It carries an empty text when the anchor's text is too long to repeat.
            if (row_span > 1 && r + 1 < n_rows) {
                anchors.push_back(repeat ? std::move(text) : std::string());
                const int index = static_cast<int>(anchors.size() - 1);
                for (size_t dr = 1; dr < row_span && r + dr < n_rows; ++dr)
                    for (size_t k = 0; k < col_span; ++k) carry[(r + dr) * n_cols + j + k] = index;
            }
            // This measures only this grid's own text and throws once it passes max_output_bytes.
            if (text_bytes > static_cast<size_t>(limits.max_output_bytes)) budget.check_text(text_bytes);
        }
    }
    return grid;
}

std::string GoogleDocsJSONLoader::_extract_cell_text(const Value& cell_content, const WalkContext& ctx) const {
    std::vector<std::string> parts;
    for (const auto& item : cell_content) {
        // Items that are not maps are skipped here, whereas the section walk refuses them.
        if (!item.is_object()) continue;
        if (item.contains("paragraph")) {
            // Pictures and links found in cell paragraphs are not kept; only the paragraph text,
            // markers included, is.
            auto [text, media, links] = _build_paragraph_text(list(obj(item, "paragraph"), "elements"), *ctx.inline_objects,
                                                              *ctx.footnotes, ctx.budget);
            text = rstrip(text);
            if (!text.empty()) parts.push_back(std::move(text));
        } else if (item.contains("table")) {
            // A nested table goes through _build_table_grid again, which raises the depth. Its
            // rows are joined with "\n" and its cells with " | ".
            const auto trimmed = trim_table_empty_cells(_build_table_grid(obj(item, "table"), ctx));
            if (trimmed.empty()) continue;
            std::string part;
            for (size_t r = 0; r < trimmed.size(); ++r) {
                if (r) part += "\n";
                for (size_t c = 0; c < trimmed[r].size(); ++c) part += (c ? " | " : "") + trimmed[r][c];
            }
            parts.push_back(std::move(part));
        }
    }
    std::string out;
    // The cell's paragraphs and nested tables are joined with "\n", and empty ones are left out.
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
    return out;
}

std::optional<Element> GoogleDocsJSONLoader::_extract_table_element(const Value& table, const WalkContext& ctx,
                                                                    const Value& shared_extra) const {
    const auto grid = _build_table_grid(table, ctx);
    const auto trimmed = trim_table_empty_cells(grid);
    if (trimmed.empty()) return std::nullopt;
    // The flagged row counted among the rows that remain: rows dropped as blank above it
    // move it up; a flagged row that was itself dropped leaves the first row as header.
    const long long flagged = _find_header_row_index(table);
    size_t header_idx = 0, kept = 0;
    // Counting the non-blank rows shows where the flagged row lands among the rows that remain.
    // Example: with row 1 blank and row 2 flagged, the header is row 1 of the trimmed grid.
    for (size_t r = 0; r < grid.size(); ++r) {
        const bool blank = std::all_of(grid[r].begin(), grid[r].end(),
                                       [](const std::string& c) { return qavo::support::text::strip(c).empty(); });
        if (blank) continue;
        if (static_cast<long long>(r) == flagged) header_idx = kept;
        ++kept;
    }
    std::vector<std::vector<std::string>> data_rows;
    // Every remaining row except the header becomes a data row; the header row supplies the column
    // headings.
    for (size_t r = 0; r < trimmed.size(); ++r)
        if (r != header_idx) data_rows.push_back(trimmed[r]);
    qavo::support::markdown::TableOptions options;
    options.headers = trimmed[header_idx];
    const std::string text = qavo::support::markdown::to_markdown(data_rows, qavo::support::markdown::bounded(std::move(options)));
    Value own = Value::object({{"raw_table", trimmed}});
    // The budget is charged for the rendered text plus an estimate for raw_table, since both end
    // up in the element.
    if (ctx.budget) ctx.budget->charge(text.size() + qavo::support::limits::approximate_bytes(own));
    return Element(text, model::TABLE, build_metadata(*ctx.element_metadata, shared_extra, own));
}

}  // namespace qavo_vodoziv::loader::google
