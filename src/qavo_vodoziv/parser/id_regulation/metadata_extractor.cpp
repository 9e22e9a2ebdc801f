// Regulation metadata extraction: the driver, which runs the steps (in detail/, one file per
// concern).
// Offsets and windows count characters (code points), as the patterns report them.
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/detail/amended_regulations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/citations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/legislation_type.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_windows.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/own_heading.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_dates.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_ids.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_number.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/revoked_regulations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/title_and_subject.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

RAZovivadidaVadaduMetadata extract_regulation_metadata(std::string_view full_text_in, std::string_view pdf_path) {
    using namespace detail;
    // Bytes that are not UTF-8 read as U+FFFD, once, so every step sees the same characters.
    std::string sanitized;
    if (!text::is_valid_utf8(full_text_in)) sanitized = text::encode(text::decode(full_text_in));
    std::string_view full_text = sanitized.empty() ? full_text_in : std::string_view(sanitized);
    // Letter-spaced heading words ("S U R A T  E D A R A N") read closed up.
    std::string collapsed_title_window = collapse_letter_spacing(head(full_text, TITLE_SCAN_WINDOW));
    std::string_view title_window = collapsed_title_window;

    // 1. Title: the heading block, or the file name when there is none or it cleans to nothing.
    std::string title;
    if (auto m = title_heading_re().search(title_window)) title = clean_heading(m->group_view(0));
    if (title.empty()) title = path_stem(pdf_path);

    // 13 early: the signing year stands in for a number that holds no year.
    long long length = static_cast<long long>(text::length(full_text));
    std::string_view tail =
        full_text.substr(text::byte_offset(full_text, static_cast<size_t>(std::max(0LL, length - TAIL_SCAN_WINDOW))));
    auto [signing, enacted, effective] = extract_dates(full_text, tail);

    // 2-5. Number and year. The number line of the document's own heading decides when it has
    // one: a number found elsewhere belongs to a regulation the document cites.
    std::vector<std::string> number_candidates = extract_regulation_number_candidates(head(full_text, NUMBER_SCAN_WINDOW));
    std::string regulation_number;
    long long year = 0;
    OwnNumber own = read_own_number(full_text);
    if (own.number) {
        regulation_number = *own.number;
        if (own.year) {
            year = *own.year;
        } else if (signing) {
            year = signing->year;
        } else if (auto y = voc::YEAR_RE->search(head(full_text, YEAR_SCAN_WINDOW))) {
            year = voc::parse_decimal(y->group_view(1));
        }
        // A number is given in the year it is signed: a heading year that both the signing and
        // the promulgation dates contradict is a misreading of the scan.
        if (own.number_year_form && signing && enacted && signing->year == enacted->year && signing->year != year) {
            regulation_number = regulation_number.substr(0, regulation_number.rfind('/') + 1) + std::to_string(signing->year);
            year = signing->year;
        }
    } else if (own.keyword) {
        regulation_number = std::string(UNKNOWN_REGULATION_NUMBER);
        if (auto y = voc::YEAR_RE->search(head(full_text, YEAR_SCAN_WINDOW))) year = voc::parse_decimal(y->group_view(1));
    } else {
        std::optional<std::string> title_number;
        if (auto m = voc::REGULATION_NUMBER_RE->search(title)) {
            std::string number = remove_whitespace(m->group_view(1));
            if (number.find('/') != std::string::npos) title_number = number;
        }
        std::optional<std::string> header_number = synthesize_number_year(head(full_text, HEADER_NUMBER_WINDOW));
        std::tie(regulation_number, year) = resolve_regulation_number(title_number, header_number, number_candidates, full_text);
    }

    // 6-7. Subject and amendment flag.
    std::string about;
    if (auto m = voc::TENTANG_RE->search(title_window)) {
        about = clean_heading(m->group_view(1));
        // A subject in capitals that a scan's text layer spotted with a few lower-case letters
        // ("PERUBAHAN ATAS PERATURAN PEMEzuNTAH NOMOR 57 ...") is still the subject.
        if (about.empty()) about = clean_scanned_subject(m->group_view(1));
    }
    // The old spelling "PENGUBAHAN" names an amendment as well.
    static const re::PatternPtr kOldAmendmentSubject = re::compile(R"(^\s*PENGUBAHAN\b)", re::IGNORECASE);
    bool is_amendment = voc::AMENDMENT_SUBJECT_RE->match(about).has_value() || kOldAmendmentSubject->match(about);

    // 8-9. Revocations, read outside the quoted payload of an amending article.
    std::vector<std::string> revokes = extract_revoked_regulations(strip_amendment_item_body(full_text, is_amendment));

    // 10-11. Type and sub-type.
    LegislationType type = extract_legislation_type(regulation_number, full_text);
    std::optional<std::string> sub_type = extract_legislation_sub_type(type, full_text);

    // 15 first, so that the document never lists itself as amended.
    std::optional<std::string> regulation_id = build_regulation_id(type, regulation_number, year, sub_type);

    // 12. Amended regulations. An old subject writes "NO." for the number keyword ("(UNDANG-UNDANG
    // NO. 11 TAHUN 1953)").
    static const re::PatternPtr kNumberAbbreviation = re::compile(R"(\bNO\.\s*(?=\d))", re::IGNORECASE);
    const std::string about_numbers = kNumberAbbreviation->sub("NOMOR ", about);
    std::vector<std::string> amends = extract_amended_regulations(full_text, is_amendment);
    if (regulation_id) std::erase(amends, *regulation_id);
    if (amends.empty()) {
        std::optional<std::string> number;
        if (!own.keyword) {
            number = derive_amends_regulation(is_amendment, number_candidates, about_numbers, regulation_number);
        } else if (is_amendment) {
            // The subject names the amended regulation; the second number of the opening is
            // its number only when the first is the document's own.
            if (auto slash = voc::REGULATION_NUMBER_RE->search(about)) {
                std::string n = remove_whitespace(slash->group_view(1));
                if (n.find('/') != std::string::npos) number = n;
            }
            if (!number) number = synthesize_number_year(about_numbers);
            if (!number)
                if (auto read = read_subject_number_year(about_numbers)) number = read->first;
            if (!number && number_candidates.size() >= MIN_CANDIDATES_FOR_AMENDMENT &&
                number_candidates.front() == regulation_number)
                number = number_candidates[1];
            if (number == regulation_number) number.reset();
        }
        // The subject names the kind of the amended regulation ("PERUBAHAN ATAS UNDANG-UNDANG
        // NOMOR 7 TAHUN 2017" in a government regulation in lieu of law); the document's own kind
        // stands in where it names none.
        LegislationType amended_type = type;
        std::optional<std::string> amended_sub_type = sub_type;
        static const re::PatternPtr kAmendedKind = re::compile(R"((?i)(?:\bATAS\s+|\(|^)((?:(?!\bATAS\b|\().)*?)\s*\bNOMOR\b)");
        if (auto kind = kAmendedKind->search(about_numbers)) {
            LegislationType named = resolve_citation_legislation_type(kind->group_view(1));
            if (named != LegislationType::UNKNOWN && named != type) {
                amended_type = named;
                amended_sub_type = extract_legislation_sub_type(named, kind->group_view(1));
            }
        }
        auto derived = qualify_amends_regulation(number, amended_type, amended_sub_type);
        if (derived && derived != regulation_id) amends.push_back(*derived);
    }

    // 14. Legal bases.
    std::vector<std::string> legal_bases = extract_legal_bases(full_text);

    RAZovivadidaVadaduMetadata r;
    r.title = std::move(title);
    r.regulation_number = std::move(regulation_number);
    r.year = year;
    r.is_amendment = is_amendment;
    r.legislation_type = std::string(enum_value(type));
    r.legislation_sub_type = std::move(sub_type);
    r.about = std::move(about);
    r.date = signing;
    r.enacted_on = enacted;
    r.effective_date = effective;
    r.amends_regulations = std::move(amends);
    r.revokes_regulations = std::move(revokes);
    r.legal_bases = std::move(legal_bases);
    r.regulation_id = std::move(regulation_id);
    r.version_tag = build_version_tag(effective, enacted, signing, year);
    return r;
}

}  // namespace qavo_vodoziv::parser::id_regulation
