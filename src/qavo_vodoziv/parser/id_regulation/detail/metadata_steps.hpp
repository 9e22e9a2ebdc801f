// The steps of the regulation metadata extraction, one function each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "support/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

// Windows and limits, in characters.
inline constexpr long long TITLE_SCAN_WINDOW = 3000;
inline constexpr long long NUMBER_SCAN_WINDOW = 10000;
inline constexpr long long HEADER_NUMBER_WINDOW = 1000;
inline constexpr long long TAIL_SCAN_WINDOW = 5000;
inline constexpr long long HEADER_SCAN_WINDOW = 2000;
inline constexpr long long SUB_TYPE_MAX_LENGTH = 80;
inline constexpr long long YEAR_SCAN_WINDOW = 500;
inline constexpr size_t MIN_CANDIDATES_FOR_AMENDMENT = 2;
inline constexpr long long AMENDMENT_CITATION_WINDOW = 160;
inline constexpr size_t UNSTRUCTURED_WINDOW_MAX_LINES = 6;

/// A type rule: every keyword must occur; rules are tried in table order.
struct KeywordRule {
    std::vector<std::string> keywords;
    LegislationType type;
};
extern const std::vector<KeywordRule> LEGISLATION_TYPE_KEYWORD_RULES;

using Span = std::pair<long long, long long>;  // half-open, in code points
using Dates = std::tuple<std::optional<Date>, std::optional<Date>, std::optional<Date>>;

// Title and subject.
std::string truncate_at_first_lowercase_line(std::string_view text);
/// Heading truncation, whitespace folded to single blanks, trailing " :,-" removed, trimmed.
std::string clean_heading(std::string_view text);
/// The subject of an amendment set in capitals that a scan's text layer spotted with a few
/// lower-case letters, cleaned as `clean_heading` does; "" for any other subject.
std::string clean_scanned_subject(std::string_view text);
/// Python's `Path(path).stem`.
std::string path_stem(std::string_view path);

// The document's own heading (metadata_heading.cpp).

/// The number line of the document's own heading: whether a number keyword stands in it, and
/// the number and year it reads (a "NOMOR X TAHUN Y" line gives "X/Y").
struct OwnNumber {
    bool keyword = false;
    std::optional<std::string> number;
    std::optional<long long> year;
    bool number_year_form = false;
};
/// Reads the number keyword ("NOMOR", "Nomor", "No.", or a misread "}.IOMOR") between the
/// heading's first type word and its subject or preamble, and the number after it, with the
/// digit confusions of a scan's text layer ("2O2L", "l", "4TAHUN2022") in a "NOMOR X TAHUN Y"
/// line. A number keyword whose number cannot be read gives no number: a later number of the
/// text belongs to a regulation the document cites.
OwnNumber read_own_number(std::string_view full_text);
/// The same "NOMOR X TAHUN Y" reading for the number of an amended regulation in a subject.
std::optional<std::pair<std::string, long long>> read_subject_number_year(std::string_view about);
/// "X TAHUN Y" at the start of a text, with those digit confusions.
std::optional<std::pair<std::string, long long>> read_number_year(std::string_view after_keyword);
/// A four-character year token read with a scan's digit confusions (O for 0; I, l, L, T for 1),
/// when it then reads as 1900 to 2099 and holds at least two real digits.
std::optional<long long> repaired_year(std::string_view token);
/// The year a number holds: a four-digit year, or a roman month and two-digit year ("V-99").
std::optional<long long> year_in_number(std::string_view number);
/// An upper-cased heading with letter-spaced words closed up ("S U R A T" gives "SURAT"),
/// "UNDANG UNDANG" and "UNDANG.UNDANG" written "UNDANG-UNDANG", misread type words
/// ("PEMEZUNTAH", "INDONESI.A") replaced by the word they stand for, and white space folded.
std::string normalise_heading_words(std::string_view upper_heading);
/// Letter-spaced words closed up, the rest of the text unchanged.
std::string collapse_letter_spacing(std::string_view text);

// Type and sub-type.
std::optional<size_t> find_earliest_keyword_position(const std::vector<std::string>& keywords, std::string_view header);
LegislationType extract_legislation_type(std::string_view regulation_number, std::string_view full_text);
std::optional<std::string> extract_legislation_sub_type(LegislationType legislation_type, std::string_view text);

// Number and year.
std::vector<std::string> extract_regulation_number_candidates(std::string_view text);
std::optional<std::string> synthesize_number_year(std::string_view text);
std::pair<std::string, long long> resolve_regulation_number(const std::optional<std::string>& title_number,
                                                            const std::optional<std::string>& header_number,
                                                            const std::vector<std::string>& number_candidates,
                                                            std::string_view full_text);

// Dates.
std::optional<Date> parse_id_date(std::string_view day, std::string_view month_name, std::string_view year);
Dates extract_dates(std::string_view full_text, std::string_view tail);

// Identifiers and version tag.
std::string regulation_id_prefix(LegislationType legislation_type, const std::optional<std::string>& sub_type = {});
std::optional<std::string> build_regulation_id(LegislationType legislation_type, std::string_view regulation_number,
                                               long long year, const std::optional<std::string>& sub_type = {});
std::optional<std::string> build_version_tag(const std::optional<Date>& effective_date,
                                             const std::optional<Date>& enacted_on,
                                             const std::optional<Date>& signing_date, long long year);
/// The bare number of the regulation an amending document changes; candidates and a subject
/// number equal to the document's own number are passed over.
std::optional<std::string> derive_amends_regulation(bool is_amendment, const std::vector<std::string>& number_candidates,
                                                    std::string_view about, std::string_view own_number = {});
std::optional<std::string> qualify_amends_regulation(const std::optional<std::string>& amends_number,
                                                     LegislationType legislation_type,
                                                     const std::optional<std::string>& sub_type = {});

// Legal bases and citations.
LegislationType resolve_citation_legislation_type(std::string_view item);
std::vector<std::string> extract_legal_bases(std::string_view full_text);
long long get_citation_year(std::string_view number, std::string_view year_group);
std::optional<std::string> resolve_regulation_id_from_citation(const qavo::support::pyre::Match& citation);

// Amended regulations.
std::vector<Span> find_amendment_item_body_spans(std::string_view full_text, bool is_amendment);
std::vector<Span> find_amendment_quoted_payload_spans(std::string_view full_text, bool is_amendment);
std::string strip_amendment_item_body(std::string_view full_text, bool is_amendment);
bool is_within(long long offset, const std::vector<Span>& spans);
std::optional<std::string> resolve_amended_id(std::string_view window);
std::vector<std::string> extract_amended_regulations(std::string_view text, bool is_amendment);

// Revoked regulations.
std::vector<std::string> extract_revoked_regulations(std::string_view text);
std::string build_unstructured_revocation_window(std::string_view preceding);
std::vector<std::string> revoked_ids_in_window(std::string_view window);
bool is_provision_scoped(std::string_view pre_citation);
bool is_provision_scoped_after(std::string_view post_citation);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
