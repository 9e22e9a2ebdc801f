// The content elements of a regulation: page furniture, the content walk and document metadata.
#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/tagged_metadata.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using MetadataKey = RegulationParserMetadataKey;
using voc::enum_value;
using namespace detail;

bool is_page_boilerplate(std::string_view t) {
    // Page furniture is short: the longest form (a watermark) has well under 64 characters
    // that are not blanks, so longer texts skip the normalisation and the patterns.
    size_t visible = 0;
    // Counts non-blank characters and returns at the 65th, so the whitespace split and the three
    // full-match tests run only on short texts.
    for (char c : t)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && ++visible > 64) return false;
    // Runs of white space collapse to single spaces, so a pattern sees the same form whether the
    // text had line breaks, tabs or repeated blanks.
    std::string normalised = text::join(text::split_whitespace(t), " ");
    return voc::PAGE_NUMBER_BOILERPLATE_RE->fullmatch(normalised) ||
           voc::PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE->fullmatch(normalised) ||
           voc::SCANNER_WATERMARK_BOILERPLATE_RE->fullmatch(normalised);
}

bool is_page_boilerplate_element(const Value& element) { return is_page_boilerplate(element_text(element)); }

void iter_content_elements(const Value& elements, Value& result, const Value& document_metadata,
                           const std::function<void(int, const Value&)>& visit) {
    // Counts content elements only. Furniture takes no content index, so indexes line up with the
    // positions of collect_content_texts.
    int index = 0;
    // Counts every element, furniture included. The interrupt check fires on every 4096th element,
    // when the low 12 bits of the count are zero.
    size_t seen = 0;
    for (const Value& element : elements) {
        // A tagging reads several texts around each element: a long list looks, now and then,
        // at whether the host asks the work to stop.
        if ((++seen & 0xFFF) == 0) qavo::support::check_interrupt();
        // Furniture goes to result here and never reaches visit.
        if (is_page_boilerplate_element(element)) {
            result.push_back(build_page_boilerplate_element(element, document_metadata));
            continue;
        }
        visit(index++, element);
    }
}

std::vector<std::string> collect_content_texts(const Value& elements) {
    std::vector<std::string> out;
    out.reserve(elements.size());
    for (const Value& element : elements) {
        std::string t = element_text(element);
        // Skips the same elements iter_content_elements skips, testing the unstripped text, so
        // position i holds the text of content index i.
        if (is_page_boilerplate(t)) continue;
        out.push_back(text::strip(t));
    }
    return out;
}

Value build_page_boilerplate_element(const Value& element, const Value& document_metadata) {
    Value structural = Value::object();
    // Furniture is tagged with the unknown structure, and every key in STRUCTURAL_METADATA_KEYS is
    // set to null.
    structural[key(MetadataKey::STRUCTURE)] = std::string(enum_value(RegulationStructure::UNKNOWN));
    for (MetadataKey k : voc::STRUCTURAL_METADATA_KEYS) structural[key(k)] = nullptr;
    return with_metadata(element, tagged_metadata(element_metadata(element), std::move(structural), document_metadata,
                                                  TagOrder::DocumentFirst));
}

Value build_document_metadata(const RAZovivadidaVadaduMetadata& r) {
    // Absent optional strings and dates become null; dates are written through iso().
    auto opt = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); };
    auto date = [](const std::optional<Date>& d) { return d ? Value(d->iso()) : Value(nullptr); };
    Value out = Value::object();
    out[key(MetadataKey::TITLE)] = r.title;
    out[key(MetadataKey::NUMBER)] = r.regulation_number;
    out[key(MetadataKey::YEAR)] = r.year;
    out[key(MetadataKey::IS_AMENDMENT)] = r.is_amendment;
    out[key(MetadataKey::LEGISLATION_TYPE)] = r.legislation_type;
    out[key(MetadataKey::LEGISLATION_SUB_TYPE)] = opt(r.legislation_sub_type);
    out[key(MetadataKey::ABOUT)] = r.about;
    out[key(MetadataKey::DATE)] = date(r.date);
    out[key(MetadataKey::ENACTED_ON)] = date(r.enacted_on);
    out[key(MetadataKey::EFFECTIVE_DATE)] = date(r.effective_date);
    out[key(MetadataKey::AMENDS_REGULATIONS)] = r.amends_regulations;
    out[key(MetadataKey::REVOKES_REGULATIONS)] = r.revokes_regulations;
    out[key(MetadataKey::LEGAL_BASES)] = r.legal_bases;
    out[key(MetadataKey::ID)] = opt(r.regulation_id);
    out[key(MetadataKey::VERSION_TAG)] = opt(r.version_tag);
    return out;
}

bool is_enactment_tail_start(std::string_view t) {
    // The enactment opening or a gazette header start counts, each matched from the start of the
    // text.
    return voc::ENACTMENT_START_RE->match(t) || voc::GAZETTE_HEADER_START_RE->match(t);
}

std::optional<std::string> num_to_str(std::optional<long long> value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

int count_structural_anchors(const Value& elements) {
    int n = 0;
    for (const Value& e : elements) {
        auto tag = element_tag(e);
        if (!tag) continue;
        // A tag that names no known structure is skipped rather than raising an error.
        auto s = voc::enum_from_value<RegulationStructure>(*tag);
        if (s && voc::STRUCTURAL_ANCHOR_STRUCTURES.count(*s)) ++n;
    }
    return n;
}

bool has_structure(const Value& elements, RegulationStructure structure) {
    std::string_view wanted = enum_value(structure);
    // Compares the raw tag with the enum's value text, so the tag is never parsed.
    for (const Value& e : elements)
        if (auto tag = element_tag(e); tag && *tag == wanted) return true;
    return false;
}


}  // namespace qavo_vodoziv::parser::id_regulation
