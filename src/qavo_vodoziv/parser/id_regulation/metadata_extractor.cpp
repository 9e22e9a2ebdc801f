// Regulation metadata extraction: the driver that runs the steps (in detail/, one file per
// concern) in the order in which each needs what an earlier one found.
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
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;
using namespace detail;

namespace {

struct NumberAndYear {
    std::string number;
    long long year = 0;
};

// The title: the heading block, or the file name when there is none or it cleans to nothing.
std::string read_title(std::string_view title_window, std::string_view pdf_path) {
    std::string title;
    if (auto m = title_heading_re().search(title_window)) title = clean_heading(m->group_view(0));
    if (title.empty()) title = path_stem(pdf_path);
    return title;
}

// The last TAIL_SCAN_WINDOW characters, where the closing formulas stand.
std::string_view closing_tail(std::string_view full_text) {
    long long length = static_cast<long long>(text::length(full_text));
    return full_text.substr(text::byte_offset(full_text, static_cast<size_t>(std::max(0LL, length - TAIL_SCAN_WINDOW))));
}

// The first year in the opening of the text, or 0.
long long opening_year(std::string_view full_text) {
    if (auto y = voc::YEAR_RE->search(head(full_text, YEAR_SCAN_WINDOW))) return voc::parse_decimal(y->group_view(1));
    return 0;
}

// The number and its year. The number line of the document's own heading decides when it has one:
// a number found elsewhere belongs to a regulation the document cites. The signing year stands
// in for a number that holds no year.
NumberAndYear read_number_and_year(std::string_view full_text, const std::string& title, const OwnNumber& own,
                                   const std::optional<Date>& signing, const std::optional<Date>& enacted,
                                   const std::vector<std::string>& number_candidates) {
    NumberAndYear out;
    if (own.number) {
        out.number = *own.number;
        if (own.year) {
            out.year = *own.year;
        } else if (signing) {
            out.year = signing->year;
        } else {
            out.year = opening_year(full_text);
        }
        // A number is given in the year it is signed: a heading year that both the signing and
        // the promulgation dates contradict is a misreading of the scan.
        if (own.number_year_form && signing && enacted && signing->year == enacted->year && signing->year != out.year) {
            out.number = out.number.substr(0, out.number.rfind('/') + 1) + std::to_string(signing->year);
            out.year = signing->year;
        }
    } else if (own.keyword) {
        out.number = std::string(UNKNOWN_REGULATION_NUMBER);
        out.year = opening_year(full_text);
    } else {
        std::optional<std::string> title_number;
        if (auto m = voc::REGULATION_NUMBER_RE->search(title)) {
            std::string number = remove_whitespace(m->group_view(1));
            if (number.find('/') != std::string::npos) title_number = number;
        }
        std::optional<std::string> header_number = synthesize_number_year(head(full_text, HEADER_NUMBER_WINDOW));
        std::tie(out.number, out.year) = resolve_regulation_number(title_number, header_number, number_candidates, full_text);
    }
    return out;
}

// The subject: what follows "TENTANG" in the heading.
std::string read_subject(std::string_view title_window) {
    std::string about;
    if (auto m = voc::TENTANG_RE->search(title_window)) {
        about = clean_heading(m->group_view(1));
        // A subject in capitals that a scan's text layer spotted with a few lower-case letters
        // ("PERUBAHAN ATAS PERATURAN PEMEzuNTAH NOMOR 57 ...") is still the subject.
        if (about.empty()) about = clean_scanned_subject(m->group_view(1));
    }
    return about;
}

// Whether the subject names an amendment; the old spelling "PENGUBAHAN" names one as well.
bool names_amendment(std::string_view about) {
    static const re::PatternPtr kOldAmendmentSubject = re::compile(R"(^\s*PENGUBAHAN\b)", re::IGNORECASE);
    return voc::AMENDMENT_SUBJECT_RE->match(about).has_value() || kOldAmendmentSubject->match(about);
}

// The number of the regulation an amending document's subject names, where the heading has a
// number line of its own: the second number of the opening is its number only when the first
// is the document's own.
std::optional<std::string> subject_amended_number(std::string_view about, std::string_view about_numbers,
                                                  const std::vector<std::string>& number_candidates,
                                                  const std::string& regulation_number) {
    std::optional<std::string> number;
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
    return number;
}

// The regulations amended: those the amendment declarations name, else the one the subject or
// the opening's numbers name, never the document itself (its own id is given).
std::vector<std::string> read_amended_regulations(std::string_view full_text, bool is_amendment, const std::string& about,
                                                  const OwnNumber& own, const std::vector<std::string>& number_candidates,
                                                  const std::string& regulation_number, LegislationType type,
                                                  const std::optional<std::string>& sub_type,
                                                  const std::optional<std::string>& regulation_id) {
    // An old subject writes "NO." for the number keyword ("(UNDANG-UNDANG NO. 11 TAHUN 1953)").
    static const re::PatternPtr kNumberAbbreviation = re::compile(R"(\bNO\.\s*(?=\d))", re::IGNORECASE);
    const std::string about_numbers = kNumberAbbreviation->sub("NOMOR ", about);
    std::vector<std::string> amends = extract_amended_regulations(full_text, is_amendment);
    if (regulation_id) std::erase(amends, *regulation_id);
    if (!amends.empty()) return amends;
    std::optional<std::string> number;
    if (!own.keyword) {
        number = derive_amends_regulation(is_amendment, number_candidates, about_numbers, regulation_number);
    } else if (is_amendment) {
        number = subject_amended_number(about, about_numbers, number_candidates, regulation_number);
    }
    // The subject names the kind of the amended regulation ("PERUBAHAN ATAS UNDANG-UNDANG NOMOR 7
    // TAHUN 2017" in a government regulation in lieu of law); the document's own kind stands in
    // where it names none.
    LegislationType amended_type = type;
    std::optional<std::string> amended_sub_type = sub_type;
    static const re::PatternPtr kAmendedKind =
        re::compile(R"((?i)(?:\bATAS\s+|\(|^)((?:(?!\bATAS\b|\().)*?)\s*\bNOMOR\b)");
    if (auto kind = kAmendedKind->search(about_numbers)) {
        LegislationType named = resolve_citation_legislation_type(kind->group_view(1));
        if (named != LegislationType::UNKNOWN && named != type) {
            amended_type = named;
            amended_sub_type = extract_legislation_sub_type(named, kind->group_view(1));
        }
    }
    auto derived = qualify_amends_regulation(number, amended_type, amended_sub_type);
    if (derived && derived != regulation_id) amends.push_back(*derived);
    return amends;
}

}  // namespace

RAZovivadidaVadaduMetadata extract_regulation_metadata(std::string_view full_text_in, std::string_view pdf_path) {
    // Bytes that are not UTF-8 read as U+FFFD, once, so every step sees the same characters.
    std::string sanitized;
    if (!text::is_valid_utf8(full_text_in)) sanitized = text::encode(text::decode(full_text_in));
    std::string_view full_text = sanitized.empty() ? full_text_in : std::string_view(sanitized);
    // Letter-spaced heading words ("S U R A T  E D A R A N") read closed up.
    const std::string title_window = collapse_letter_spacing(head(full_text, TITLE_SCAN_WINDOW));

    std::string title = read_title(title_window, pdf_path);
    // The dates come before the number, as the signing year stands in for a number without one.
    auto [signing, enacted, effective] = extract_dates(full_text, closing_tail(full_text));
    std::vector<std::string> number_candidates = extract_regulation_number_candidates(head(full_text, NUMBER_SCAN_WINDOW));
    OwnNumber own = read_own_number(full_text);
    NumberAndYear number = read_number_and_year(full_text, title, own, signing, enacted, number_candidates);
    std::string about = read_subject(title_window);
    bool is_amendment = names_amendment(about);
    // The regulations revoked, read outside the quoted text an amending article inserts.
    std::vector<std::string> revokes = extract_revoked_regulations(strip_amendment_item_body(full_text, is_amendment));
    LegislationType type = extract_legislation_type(number.number, full_text);
    std::optional<std::string> sub_type = extract_legislation_sub_type(type, full_text);
    // The document's own id comes before the regulations it amends, so that it never lists itself
    // among them.
    std::optional<std::string> regulation_id = build_regulation_id(type, number.number, number.year, sub_type);
    std::vector<std::string> amends = read_amended_regulations(full_text, is_amendment, about, own, number_candidates,
                                                               number.number, type, sub_type, regulation_id);
    std::vector<std::string> legal_bases = extract_legal_bases(full_text);

    RAZovivadidaVadaduMetadata r;
    r.title = std::move(title);
    r.regulation_number = std::move(number.number);
    r.year = number.year;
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
    r.version_tag = build_version_tag(effective, enacted, signing, number.year);
    return r;
}

}  // namespace qavo_vodoziv::parser::id_regulation
