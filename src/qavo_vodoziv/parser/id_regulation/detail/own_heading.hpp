// Readers of a regulation's own heading: its type words as a scanned text layer may spell them,
// and the number and year of its own number line, never those of a regulation it cites.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qavo_vodoziv::parser::id_regulation::detail {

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

}  // namespace qavo_vodoziv::parser::id_regulation::detail
