// Legislation-type codes and the document-level regulation metadata record, with the reader
// that rebuilds the record from one element's metadata (porting retired codes and ids).
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// Kinds of Indonesian legislation; a member's value is the code stamped into metadata and ids.
enum class LegislationType { UNKNOWN, SE, POJK, PBI, PADG, PERMEN, PERBPJS, PERDIRJEN, PERPPU, PP, PERPRES, KEP, INPRES, UUD, UU };

}  // namespace qavo_vodoziv::parser::id_regulation

namespace qavo_vodoziv::utils::id_regulation {
QAVO_STR_ENUM_TRAITS(parser::id_regulation::LegislationType, 15, {"UNKNOWN", "UNKNOWN"}, {"SE", "SE"},
                     {"POJK", "POJK"}, {"PBI", "PBI"}, {"PADG", "PADG"}, {"PERMEN", "Permen"},
                     {"PERBPJS", "PerBPJS"}, {"PERDIRJEN", "Perdirjen"}, {"PERPPU", "Perppu"}, {"PP", "PP"},
                     {"PERPRES", "Perpres"}, {"KEP", "Kep"}, {"INPRES", "Inpres"}, {"UUD", "UUD"}, {"UU", "UU"});
}  // namespace qavo_vodoziv::utils::id_regulation

namespace qavo_vodoziv::parser::id_regulation {

using utils::id_regulation::enum_value;

/// The regulation number of a document whose number was not found.
inline constexpr std::string_view UNKNOWN_REGULATION_NUMBER = "UNKNOWN";

/// A calendar date without time.
struct Date {
    int year = 1;
    int month = 1;
    int day = 1;

    /// The date, or nothing when the three values are no calendar date (years 1 to 9999).
    static std::optional<Date> make(long long year, long long month, long long day);
    /// "YYYY-MM-DD".
    std::string iso() const;
    auto operator<=>(const Date&) const = default;
};

/// The document-level metadata of one regulation: what its full text alone tells about the
/// regulation as a whole, as opposed to where an element stands in it. The metadata extraction
/// builds it once per document; the regulation parser stamps it on every element under the
/// "regulation_*" keys and "version_tag" (`build_document_metadata`); the chunker, the data
/// generators and the indexers read it back from an element with `from_element_metadata`. The
/// name is the one the Python package exports.
struct RAZovivadidaVadaduMetadata {
    /// The heading block, from its type words to the preamble, white space folded; or the file
    /// name's stem when the text has none.
    std::string title;
    /// The number as the heading gives it ("52/2000", "7/33/PBI/2005"), or UNKNOWN_REGULATION_NUMBER.
    std::string regulation_number = std::string(UNKNOWN_REGULATION_NUMBER);
    /// The year of the number, else of the signing or the opening lines; 0 when none was found.
    long long year = 0;
    /// Whether the subject names an amendment ("PERUBAHAN ATAS ...").
    bool is_amendment = false;
    /// A LegislationType value, or any other code text read back from stored metadata.
    std::string legislation_type = std::string(enum_value(LegislationType::UNKNOWN));
    /// The issuer of a ministry's or an agency's regulation ("KOMUNIKASI DAN INFORMATIKA").
    std::optional<std::string> legislation_sub_type;
    /// The subject after "TENTANG".
    std::string about;
    std::optional<Date> date;            ///< signing (issue) date
    std::optional<Date> enacted_on;      ///< promulgation date
    std::optional<Date> effective_date;  ///< date of entry into force
    /// Ids ("UU 11/2008") of the regulations this one amends, revokes, and rests on (its legal
    /// bases, under "Mengingat"), each in order of first mention and without repeats.
    std::vector<std::string> amends_regulations;
    std::vector<std::string> revokes_regulations;
    std::vector<std::string> legal_bases;
    /// This regulation's own id ("PP 52/2000"), or nothing when its type, number or year is unknown.
    std::optional<std::string> regulation_id;
    /// The effective, promulgation or signing date (the first known, ISO), else the year.
    std::optional<std::string> version_tag;

    bool operator==(const RAZovivadidaVadaduMetadata&) const = default;

    /// The record stamped on an element: absent keys take their defaults, retired ministry codes
    /// and id prefixes are ported, dates are read from ISO text, and the superseded amended key
    /// is read with a deprecation report. TypeError for a value of a kind the parser never writes.
    static RAZovivadidaVadaduMetadata from_element_metadata(const qavo::support::Value& meta);
};

/// (type, sub-type) with a retired ministry code ("PMK", "Permenaker") turned into Permen and its
/// ministry; anything else unchanged.
std::pair<std::string, std::optional<std::string>> port_legacy_legislation_type(
    std::string_view legislation_type, std::optional<std::string> legislation_sub_type);

/// The id with a retired prefix ("PMK ", "Permenaker ") replaced by the current one.
std::optional<std::string> port_legacy_regulation_id(std::optional<std::string> regulation_id);

namespace detail {
/// Retired codes and their ministries, in order.
extern const std::vector<std::pair<std::string, std::string>> LEGACY_PERMEN_MINISTRIES;
/// (retired prefix, current prefix) pairs built from LEGACY_PERMEN_MINISTRIES.
extern const std::vector<std::pair<std::string, std::string>> LEGACY_PERMEN_ID_PREFIXES;
/// A new list of the ported ids of a stored list (null or empty: an empty list).
std::vector<std::string> port_legacy_regulation_ids(const qavo::support::Value& regulation_ids);
/// ISO 8601 calendar or week date of 7, 8 or 10 characters, as Python's date.fromisoformat
/// reads it; integers and floats by their text. Nothing when it does not parse.
std::optional<Date> parse_iso_date(const qavo::support::Value& value);
std::optional<Date> parse_iso_date_text(std::string_view text);
}  // namespace detail

}  // namespace qavo_vodoziv::parser::id_regulation
