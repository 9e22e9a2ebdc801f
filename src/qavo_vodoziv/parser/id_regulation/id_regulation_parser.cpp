// The regulation parser stage.
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/tagged_metadata.hpp"
#include "qavo_vodoziv/parser/id_regulation/document_tagger.hpp"
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"
#include "qavo_vodoziv/parser/id_regulation/presplit.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/errors.hpp"
#include "support/system/memory.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using voc::enum_value;
using namespace detail;

namespace {

const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const qavo::platform::qavo_core::LoggerPtr instance =
        qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.parser.id_regulation.id_regulation_parser");
    return instance;
}

bool is_false(const Value& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>()) || ((v.is_array() || v.is_object() || v.is_string()) && v.empty());
}

/// The type a regulation's heading names when the library does not read that type: the regional
/// ones by their short name ("PERATURAN GUBERNUR (Pergub, a regional regulation)"), any other by
/// the heading's words before its number ("PERATURAN BADAN PENGAWAS TENAGA NUKLIR"); "" when the
/// title is no regulation heading (the file name stands in for it).
std::string unread_legislation_type(const std::string& title) {
    static const std::pair<std::string_view, std::string_view> kRegional[] = {
        {"PERATURAN DAERAH", "Perda"},       {"PERATURAN GUBERNUR", "Pergub"}, {"PERATURAN BUPATI", "Perbup"},
        {"PERATURAN WALI KOTA", "Perwali"}, {"PERATURAN WALIKOTA", "Perwali"}};
    static const std::string_view kHeadingWords[] = {"PERATURAN ", "UNDANG", "KEPUTUSAN ", "SURAT ", "INSTRUKSI "};
    constexpr size_t kMostWords = 8;
    const std::vector<std::string> words = text::split_whitespace(text::upper(title));
    std::string heading;
    for (const std::string& w : words) heading += (heading.empty() ? "" : " ") + w;
    for (const auto& [phrase, code] : kRegional)
        if (heading.starts_with(phrase)) return std::string(phrase) + " (" + std::string(code) + ", a regional regulation)";
    if (std::none_of(std::begin(kHeadingWords), std::end(kHeadingWords),
                     [&](std::string_view w) { return heading.starts_with(w); }))
        return "";
    std::string type;
    for (size_t i = 0; i < words.size() && i < kMostWords; ++i) {
        if (words[i] == "NOMOR" || words[i] == "NO." || words[i] == "TAHUN" || words[i] == "TENTANG") break;
        type += (type.empty() ? "" : " ") + words[i];
    }
    return type;
}

/// The tagged elements of a regulation, and (when asked) the document metadata they carry.
Value tag_regulation(Value loaded_elements, RAZovivadidaVadaduMetadata* document_out);

}  // namespace

Value RAZovivadidaVadadu::parse(Value loaded_elements, const Kwargs& /*kwargs*/) {
    return tag_regulation(std::move(loaded_elements), nullptr);
}

void RAZovivadidaVadadu::parse_each(Value loaded_elements, const Kwargs& /*kwargs*/,
                                    const std::function<void(Value&)>& sink) {
    RAZovivadidaVadaduMetadata regulation_metadata;
    Value tagged;
    {
        CompactTagging compact;
        tagged = tag_regulation(std::move(loaded_elements), &regulation_metadata);
    }
    if (tagged.empty()) return;
    const Value document_metadata = build_document_metadata(regulation_metadata);
    // What the tagging no longer needs goes back to the system before the sink's copies grow.
    qavo::support::release_free_memory();
    size_t handed = 0;
    for (Value& element : tagged) {
        expand_tagged_element(element, document_metadata);
        sink(element);
        qavo::support::release_value(element);
        // Freed C++ blocks serve no other allocator (a Python sink's): give them back.
        if ((++handed & 0x3FFF) == 0) qavo::support::release_free_memory();
    }
}

namespace {

Value tag_regulation(Value loaded_elements, RAZovivadidaVadaduMetadata* document_out) {
    if (is_false(loaded_elements)) {
        logger()->info("No elements to tag: the regulation parser was given an empty element list");
        return Value::array();
    }
    if (!loaded_elements.is_array()) throw qavo::support::TypeError("loaded_elements must be a list of element maps");
    // The source path comes from the first element as loaded, before any split.
    std::string source;
    Value first_meta = element_metadata(loaded_elements.front());
    if (auto it = first_meta.find("source"); it != first_meta.end() && it->is_string()) source = it->get<std::string>();
    std::string source_path = source.empty() ? "UNKNOWN" : source;
    const size_t loaded_count = loaded_elements.size();
    Value elements = presplit_at_annex_headings(presplit_at_article_boundaries(std::move(loaded_elements)));

    std::string full_text;
    bool first = true, any_text = false;
    for (const Value& element : elements) {
        std::string t = element_text(element);
        if (is_page_boilerplate(t)) continue;
        if (!first) full_text += "\n";
        first = false;
        if (!any_text) {
            std::string stripped = text::strip(t);
            any_text = !stripped.empty() && !voc::IMAGE_PLACEHOLDER_ELEMENT_RE->fullmatch(stripped);
        }
        full_text += t;
    }

    RAZovivadidaVadaduMetadata regulation_metadata = extract_regulation_metadata(full_text, source_path);
    if (document_out) *document_out = regulation_metadata;
    if (!regulation_metadata.regulation_id && any_text) {
        // Without an id the chunks name no regulation and no graph can be built for them.
        std::string reason;
        if (regulation_metadata.legislation_type == enum_value(LegislationType::UNKNOWN)) {
            // Regional regulations and agency rules outside the type table land here: say so.
            std::string type = unread_legislation_type(regulation_metadata.title);
            reason = "legislation type not recognised: " +
                     (type.empty() ? std::string("its heading names none of the types the library reads")
                                   : type + " is not a type the library reads");
        } else {
            reason = regulation_metadata.regulation_number == UNKNOWN_REGULATION_NUMBER
                         ? "regulation number not read"
                         : "regulation year not read";
        }
        logger()->warning("No regulation id for " + source_path + ": " + reason + " (title: " +
                          regulation_metadata.title + ")");
    }
    Value tagged = tag_by_legislation_type(elements, regulation_metadata);
    if (count_structural_anchors(tagged) > 0) return tagged;
    // The retry is taken when it opens a section; otherwise the tagging stands, never copied.
    std::optional<Value> retried = retag_from_marker_runs(elements, regulation_metadata);
    Value recovered = retried ? std::move(*retried) : std::move(tagged);
    if (!any_text) {
        // A scanned document without a text layer: nothing can be identified until it is read
        // by OCR. Its elements come back tagged, without structure, and the reason is logged.
        logger()->warning("No regulation structure identified in " + source_path + ": its " +
                          std::to_string(loaded_count) +
                          " elements carry no text, only page images or nothing (a scanned document without a text "
                          "layer needs OCR first)");
    } else if (count_structural_anchors(recovered) == 0) {
        logger()->info("No regulation structure identified in " + source_path +
                       ": no chapter, article, list item, elucidation or annex heading was recognised");
    }
    return recovered;
}

}  // namespace

}  // namespace qavo_vodoziv::parser::id_regulation
