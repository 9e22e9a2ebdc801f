// Regulation metadata extraction: the driver on whole texts and its steps on small fixtures.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/amended_regulations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/citations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/legislation_type.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_dates.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_ids.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_number.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/revoked_regulations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/title_and_subject.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
namespace d = qavo_vodoziv::parser::id_regulation::detail;
namespace voc = qavo_vodoziv::utils::id_regulation;
using reg::Date;
using LT = reg::LegislationType;
using Ids = std::vector<std::string>;

namespace {

// The fixture holds the cases the driver must sort out: the "Mengingat" list cites UU 13/2003
// twice (items 2 and 5), Pasal 81 names an explicit start date while Pasal 83 starts the
// regulation on promulgation, Pasal 82 revokes a whole regulation, and the promulgation date is
// wrapped over two lines with a double space before the year.
const char* kGovernmentRegulation = R"(PERATURAN PEMERINTAH REPUBLIK INDONESIA
NOMOR 36 TAHUN 2021
TENTANG
PENGUPAHAN
DENGAN  RAHMAT TUHAN YANG MAHA ESA
PRESIDEN REPUBLIK INDONESIA,
Menimbang : bahwa untuk melaksanakan ketentuan Pasal 81 Undang-Undang Nomor 11 Tahun 2020;
Mengingat : 1. Pasal 5 ayat (2) Undang-Undang Dasar Negara Republik Indonesia Tahun 1945;
2. Undang-Undang Nomor 13 Tahun 2003 tentang Ketenagakerjaan (Lembaran Negara Republik Indonesia Tahun 2003 Nomor 39);
3. Undang-Undang Nomor 11 Tahun 2020 tentang Cipta Kerja;
4. Peraturan Otoritas Jasa Keuangan Nomor 10/POJK.05/2022 tentang Layanan;
5. Undang-Undang Nomor 13 Tahun 2003 tentang Ketenagakerjaan;
MEMUTUSKAN:
Menetapkan : PERATURAN PEMERINTAH TENTANG PENGUPAHAN.
BAB I
KETENTUAN UMUM
Pasal 1
Dalam Peraturan Pemerintah ini yang dimaksud dengan upah.
Pasal 81
Upah minimum mulai berlaku pada tanggal 1 Januari 2022.
Pasal 82
Pada saat Peraturan Pemerintah ini mulai berlaku, Peraturan Pemerintah Nomor 78 Tahun 2015 tentang Pengupahan dicabut dan dinyatakan tidak berlaku.
Pasal 83
Peraturan Pemerintah ini mulai berlaku pada tanggal diundangkan.
Agar setiap orang mengetahuinya, memerintahkan pengundangan Peraturan Pemerintah ini.
Ditetapkan di Jakarta
pada tanggal 2 Februari 2021
PRESIDEN REPUBLIK INDONESIA,
ttd.
JOKO WIDODO
Diundangkan di Jakarta
pada tanggal 2
Februari  2021
)";

}  // namespace

TEST(RegulationMetadataExtraction, ReadsAGovernmentRegulation) {
    auto r = reg::extract_regulation_metadata(kGovernmentRegulation, "/data/pp_36_2021.pdf");
    // The heading lines are joined with single spaces up to the subject, and the "DENGAN RAHMAT"
    // line that follows is not part of the title.
    EXPECT_EQ(r.title, "PERATURAN PEMERINTAH REPUBLIK INDONESIA NOMOR 36 TAHUN 2021 TENTANG PENGUPAHAN");
    EXPECT_EQ(r.regulation_number, "36/2021");
    EXPECT_EQ(r.year, 2021);
    EXPECT_FALSE(r.is_amendment);
    EXPECT_EQ(r.legislation_type, "PP");
    // A government regulation has no issuer, so no sub type is read.
    EXPECT_EQ(r.legislation_sub_type, std::nullopt);
    EXPECT_EQ(r.about, "PENGUPAHAN");
    // The signing date comes from "Ditetapkan ... pada tanggal 2 Februari 2021".
    EXPECT_EQ(r.date, (Date{2021, 2, 2}));
    EXPECT_EQ(r.enacted_on, (Date{2021, 2, 2}));   // a wrapped date is read where it stands
    EXPECT_EQ(r.effective_date, (Date{2021, 2, 2}));  // the last strong clause: from promulgation
    // Only Pasal 82's whole-regulation revocation is read; the cited UU 11/2020 in "Menimbang" is
    // no revocation.
    EXPECT_EQ(r.revokes_regulations, Ids{"PP 78/2015"});
    // Five items give four bases: the repeated UU 13/2003 of item 5 is dropped, order of first
    // appearance is kept, and the OJK number keeps its slashed form.
    EXPECT_EQ(r.legal_bases, (Ids{"UUD 1945", "UU 13/2003", "UU 11/2020", "POJK 10/POJK.05/2022"}));
    EXPECT_TRUE(r.amends_regulations.empty());
    EXPECT_EQ(r.regulation_id, "PP 36/2021");
    // The version tag is the signing date in year-month-day form.
    EXPECT_EQ(r.version_tag, "2021-02-02");
}

TEST(RegulationMetadataExtraction, UnrecognisedTextGetsNeutralValues) {
    auto r = reg::extract_regulation_metadata("catatan rapat tanpa judul", "/tmp/notes.final.pdf");
    // With no heading the title is the file name with only its last extension removed, so
    // "notes.final.pdf" gives "notes.final".
    EXPECT_EQ(r.title, "notes.final");
    EXPECT_EQ(r.regulation_number, "UNKNOWN");
    EXPECT_EQ(r.year, 0);
    EXPECT_EQ(r.legislation_type, "UNKNOWN");
    EXPECT_EQ(r.regulation_id, std::nullopt);
    EXPECT_EQ(r.version_tag, std::nullopt);
    // Empty text with the source "UNKNOWN" gives "UNKNOWN" as the title, since that name has no
    // extension to strip.
    EXPECT_EQ(reg::extract_regulation_metadata("", "UNKNOWN").title, "UNKNOWN");
    // Bytes that are not UTF-8 read as replacement characters.
    auto bad = reg::extract_regulation_metadata("UNDANG-UNDANG\xff\nNOMOR 1 TAHUN 2020\nTENTANG\nX\xc3", "u.pdf");
    // The invalid byte after "UNDANG-UNDANG" does not stop the type, number and year from being
    // read.
    EXPECT_EQ(bad.regulation_id, "UU 1/2020");
    // The trailing lone byte after "X" becomes one U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(bad.about, "X\xEF\xBF\xBD");
}

TEST(RegulationMetadataExtraction, TitleFallsBackToTheFileWhenTheHeadingCleansToNothing) {
    // A title-case heading is cut at its first line; the file name stands in.
    auto r = reg::extract_regulation_metadata("Peraturan Menteri Kesehatan\nNomor 5 Tahun 2020\nisi", "/x/permenkes.pdf");
    EXPECT_EQ(r.title, "permenkes");
    // Heading lines are joined with single spaces, the lower-case "setiap orang" line is dropped
    // along with the comma before it, and the ": -" inside the heading is kept as it stands.
    EXPECT_EQ(d::clean_heading("UNDANG-UNDANG\nNOMOR 1 TAHUN 2020 : -\nTENTANG  X,\nsetiap orang"),
              "UNDANG-UNDANG NOMOR 1 TAHUN 2020 : - TENTANG X");
    // Only the last extension goes ("b.tar.gz" gives "b.tar"); a name starting with a dot, or with
    // no dot, is kept whole.
    EXPECT_EQ(d::path_stem("a/b.tar.gz"), "b.tar");
    EXPECT_EQ(d::path_stem(".bashrc"), ".bashrc");
    EXPECT_EQ(d::path_stem("UNKNOWN"), "UNKNOWN");
}

TEST(RegulationMetadataExtraction, AmendmentReadsItsDeclarationAndNeverItself) {
    const char* text = R"(PERATURAN PEMERINTAH REPUBLIK INDONESIA
NOMOR 12 TAHUN 2004
TENTANG
PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 45 TAHUN 1995
DENGAN RAHMAT TUHAN YANG MAHA ESA
MEMUTUSKAN:
Menetapkan : PERATURAN PEMERINTAH TENTANG PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 45 TAHUN 1995.
Pasal I
Beberapa ketentuan dalam Peraturan Pemerintah Nomor 45 Tahun 1995 tentang Penyelenggaraan diubah sebagai berikut:
1. Ketentuan Pasal 3 dicabut dan dinyatakan tidak berlaku sebagaimana Peraturan Pemerintah Nomor 9 Tahun 1990 tentang X.
2. Pasal 5 diubah.
Pasal II
Peraturan Pemerintah ini mulai berlaku pada tanggal diundangkan.
)";
    auto r = reg::extract_regulation_metadata(text, "pp.pdf");
    EXPECT_TRUE(r.is_amendment);
    EXPECT_EQ(r.regulation_id, "PP 12/2004");
    // The amended regulation comes from the "Beberapa ketentuan dalam ... diubah" declaration
    // under Pasal I.
    EXPECT_EQ(r.amends_regulations, Ids{"PP 45/1995"});
    EXPECT_TRUE(r.revokes_regulations.empty());  // the quoted revocation belongs to the amended text

    // Without a declaration the amended number comes from the subject; never the own number.
    EXPECT_EQ(d::derive_amends_regulation(true, {"5/POJK.03/2022", "12/POJK.03/2021"}, ""), "12/POJK.03/2021");
    // When the own number is given, every copy of it among the candidates is skipped, so the
    // duplicate "5/POJK.03/2022" cannot be returned.
    EXPECT_EQ(d::derive_amends_regulation(true, {"5/POJK.03/2022", "5/POJK.03/2022", "12/POJK.03/2021"}, "",
                                          "5/POJK.03/2022"),
              "12/POJK.03/2021");
    // A subject naming "NOMOR 36 TAHUN 2021" wins over the candidate list and gives the number in
    // "36/2021" form.
    EXPECT_EQ(d::derive_amends_regulation(true, {"5/POJK.03/2022"}, "PERUBAHAN ATAS PERATURAN PEMERINTAH NOMOR 36 TAHUN 2021"),
              "36/2021");
    // The subject's number equals the own number passed last, so nothing is returned rather than
    // the document amending itself.
    EXPECT_EQ(d::derive_amends_regulation(true, {}, "PERUBAHAN ATAS PERATURAN NOMOR 36 TAHUN 2021", "36/2021"),
              std::nullopt);
    // A document not marked as an amendment gets no amended number, whatever the candidates.
    EXPECT_EQ(d::derive_amends_regulation(false, {"1/PBI/2020", "2/PBI/2019"}, ""), std::nullopt);
    // The bare number is qualified with the type's display form and the issuer; an unknown type
    // gives nothing.
    EXPECT_EQ(d::qualify_amends_regulation("36/2021", LT::PERMEN, "KESEHATAN"), "Permen KESEHATAN 36/2021");
    EXPECT_EQ(d::qualify_amends_regulation("36/2021", LT::UNKNOWN), std::nullopt);
}

TEST(RegulationMetadataExtraction, LegislationTypeFromNumberCodeOrHeading) {
    // A type code in the number decides before the heading: "POJK" wins over a heading saying
    // PERATURAN PEMERINTAH, and "seojk" shows the code is matched without regard to case. A Perppu
    // heading wins over its PP and UU words even when broken over lines. The last two cases give
    // UNKNOWN when no NOMOR follows the type words.
    const std::vector<std::tuple<std::string, std::string, LT>> cases = {
        {"11/POJK.03/2022", "PERATURAN PEMERINTAH NOMOR 1", LT::POJK},
        {"2/seojk.04/2020", "", LT::SE},
        {"112/PMK.03/2022", "PERATURAN MENTERI KEUANGAN REPUBLIK INDONESIA NOMOR 112/PMK.03/2022", LT::PERMEN},
        {"2/2022", "PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 2 TAHUN 2022", LT::PERPPU},
        {"2/2022", "PERATURAN PEMERINTAH PENGGANTI\nUNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 2 TAHUN 2022", LT::PERPPU},
        {"35/2021", "PERATURAN\nPEMERINTAH REPUBLIK INDONESIA NOMOR 35 TAHUN 2021", LT::PP},
        {"1/2020", "PERATURAN MENTERI X NOMOR 1 TAHUN 2020 TENTANG PELAKSANAAN PERATURAN PEMERINTAH", LT::PERMEN},
        {"1/2020", "LEMBARAN NEGARA REPUBLIK INDONESIA TAHUN 2020 NOMOR 5\nPERATURAN PRESIDEN NOMOR 1 TAHUN 2020", LT::PERPRES},
        {"UNKNOWN", "UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA TAHUN 1945\nMENIMBANG NOMOR", LT::UUD},
        {"UNKNOWN", "PERATURAN PRESIDEN TAHUN 2020", LT::UNKNOWN},
        {"1/2020", "NOMOR 1 PERATURAN PRESIDEN", LT::UNKNOWN},
    };
    for (const auto& [number, heading, expected] : cases)
        EXPECT_EQ(d::extract_legislation_type(number, heading), expected) << heading;
}

TEST(RegulationMetadataExtraction, SubTypeIsTheIssuerAfterTheKeyword) {
    // The issuer between the keyword and the number line is read across line breaks and
    // upper-cased, and "Republik Indonesia" is left out of it.
    EXPECT_EQ(d::extract_legislation_sub_type(LT::PERMEN, "Peraturan Menteri\nKesehatan\nRepublik Indonesia\nNomor 5"),
              "KESEHATAN");
    EXPECT_EQ(d::extract_legislation_sub_type(LT::PERMEN, "PERATURAN MENTERI KEUANGAN NOMOR 112/PMK.03/2022"), "KEUANGAN");
    // PP, UNKNOWN and UU give no sub type whatever the heading says, as does "KEPUTUSAN MENTERI
    // 2".
    EXPECT_EQ(d::extract_legislation_sub_type(LT::PP, "PERATURAN PEMERINTAH REPUBLIK INDONESIA NOMOR 35"), std::nullopt);
    EXPECT_EQ(d::extract_legislation_sub_type(LT::KEP, "KEPUTUSAN MENTERI 2 NOMOR 5"), std::nullopt);
    EXPECT_EQ(d::extract_legislation_sub_type(LT::UNKNOWN, "PERATURAN MENTERI X"), std::nullopt);
    EXPECT_EQ(d::extract_legislation_sub_type(LT::UU, "PERATURAN MENTERI X"), std::nullopt);
    // The issuer is limited in length: 80 characters are kept, 81 give no sub type.
    std::string eighty(80, 'A'), long_one(81, 'A');
    EXPECT_EQ(d::extract_legislation_sub_type(LT::KEP, "KEPUTUSAN " + eighty + " NOMOR 1"), eighty);
    EXPECT_EQ(d::extract_legislation_sub_type(LT::KEP, "KEPUTUSAN " + long_one + " NOMOR 1"), std::nullopt);
}

TEST(RegulationMetadataExtraction, NumberCandidatesSkipGazetteAndCourtContext) {
    // Spaces around the slashes are removed ("112 /PMK.03/ 2022"), a colon after "Nomor" is
    // allowed, the "NOMOR 5 TAHUN 2021" form is no candidate, and a repeated number appears twice.
    EXPECT_EQ(d::extract_regulation_number_candidates(
                  "NOMOR 112 /PMK.03/ 2022 dan Nomor: KEP-1/MK/2020 dan NOMOR 5 TAHUN 2021 dan NOMOR 112/PMK.03/2022"),
              (Ids{"112/PMK.03/2022", "KEP-1/MK/2020", "112/PMK.03/2022"}));
    // A number after gazette wording ("Lembaran Negara") or a court decision is skipped, but a
    // line break inside "Lembaran\nNegara" hides that context and the number is taken.
    EXPECT_TRUE(d::extract_regulation_number_candidates("Tambahan Lembaran Negara Nomor 2/OJK").empty());
    EXPECT_TRUE(d::extract_regulation_number_candidates("Putusan Mahkamah Konstitusi Nomor 91/PUU-XVIII/2020").empty());
    EXPECT_EQ(d::extract_regulation_number_candidates("Lembaran\nNegara Nomor 2/OJK"), Ids{"2/OJK"});
    // A number-and-year phrase becomes "number/year": an upper-case prefix such as "PM" and a
    // roman "I" are kept, the first phrase wins, "Prp." is dropped, and a lower-case prefix gives
    // nothing.
    EXPECT_EQ(d::synthesize_number_year("NOMOR PM 6 TAHUN 2025"), "PM 6/2025");
    EXPECT_EQ(d::synthesize_number_year("NOMOR I TAHUN 2025 dan NOMOR 3 TAHUN 2020"), "I/2025");
    EXPECT_EQ(d::synthesize_number_year("NOMOR 5 Prp. TAHUN 1960"), "5/1960");
    EXPECT_EQ(d::synthesize_number_year("NOMOR pm 6 TAHUN 2025"), std::nullopt);
    using R = std::pair<std::string, long long>;
    // A full number in the first argument wins, and its year is read from its last segment, 2019.
    EXPECT_EQ(d::resolve_regulation_number("21/9/PBI/2019", "36/2021", {"1/2/X"}, ""), R("21/9/PBI/2019", 2019));
    // With no number given, "NOMOR 2 TAHUN 2150" gives the number "2/2150" while the year comes
    // from the earlier "tahun 1998".
    EXPECT_EQ(d::resolve_regulation_number(std::nullopt, std::nullopt, {}, "tahun 1998 NOMOR 2 TAHUN 2150"),
              R("2/2150", 1998));
    // Text without any number gives the pair ("UNKNOWN", 0).
    EXPECT_EQ(d::resolve_regulation_number(std::nullopt, std::nullopt, {}, "tanpa nomor"), R("UNKNOWN", 0));
}

TEST(RegulationMetadataExtraction, DatesFollowTheirFormulasAndClauses) {
    qavo::platform::qavo_core::CapturingSink logs;
    // The result unpacks as the signing date, the promulgation date and the effective date, in
    // that order.
    auto dates = [](const std::string& full, const std::string& tail) { return d::extract_dates(full, tail); };
    // A "Ditetapkan" formula anywhere wins over a "Disahkan" formula in the tail.
    auto [s1, e1, f1] = dates("Ditetapkan di Jakarta pada tanggal 1 Maret 2020 ... Disahkan di Jakarta pada tanggal 3 Maret 2020",
                              "Disahkan di Jakarta pada tanggal 3 Maret 2020");
    EXPECT_EQ(s1, (Date{2020, 3, 1}));
    // An impossible date is absent and logged; the next formula kind is not tried.
    auto [s2, e2, f2] = dates("Ditetapkan di Jakarta pada tanggal 31 Juni 2020\nDisahkan di Jakarta pada tanggal 3 Maret 2020", "");
    EXPECT_EQ(s2, std::nullopt);
    // The date that failed is logged once, with its day, month name and year and the calendar
    // reason.
    EXPECT_EQ(logs.messages("qavo_vodoziv.parser.id_regulation.metadata_extractor"),
              std::vector<std::string>{"Failed to parse date_id (day=31, month_name=Juni, year=2020): day is out of range for month"});
    // An unknown month name is absent without a log line (an old spelling is a month); digits of
    // any script count.
    EXPECT_EQ(d::parse_id_date("2", "Pebruari", "2021"), (Date{2021, 2, 2}));
    EXPECT_EQ(d::parse_id_date("2", "Brumaire", "2021"), std::nullopt);
    // Arabic-Indic digits are read as the matching decimal digits, and the upper-case month name
    // still matches.
    EXPECT_EQ(d::parse_id_date("\u0662", "FEBRUARI", "\u0662\u0660\u0662\u0661"), (Date{2021, 2, 2}));
    // The lookups with the old spelling and the unknown month added no log line, so only the
    // impossible date's message is there.
    EXPECT_EQ(logs.messages().size(), 1u);
    // The only tail clause refers to the signing; an explicit body clause wins.
    std::string body = "mulai berlaku pada tanggal 1 Januari 2022. Ditetapkan di Jakarta pada tanggal 2 Maret 2021 ";
    auto [s3, e3, f3] = dates(body + "Peraturan ini mulai berlaku pada tanggal ditetapkan.", "ini mulai berlaku pada tanggal ditetapkan.");
    // The tail's "pada tanggal ditetapkan" would give the signing date (2 Maret 2021), but the
    // explicit date in the body, 1 Januari 2022, is taken.
    EXPECT_EQ(f3, (Date{2022, 1, 1}));
    // Only signing clauses: the signing date; "diundangkan" without a promulgation formula: absent.
    auto [s4, e4, f4] = dates("Ditetapkan di X pada tanggal 2 Maret 2021 ini berlaku pada tanggal ditetapkan", "");
    EXPECT_EQ(f4, (Date{2021, 3, 2}));
    auto [s5, e5, f5] = dates("Ditetapkan di X pada tanggal 2 Maret 2021 ini berlaku pada tanggal diundangkan", "");
    EXPECT_EQ(f5, std::nullopt);
    // Two promulgation formulas in the tail: the first.
    std::string two = "Diundangkan di A pada tanggal 4 Mei 2021\nDiundangkan di B pada tanggal 9 Mei 2021";
    EXPECT_EQ(std::get<1>(dates(two, two)), (Date{2021, 5, 4}));
}

TEST(RegulationMetadataExtraction, IdentifiersAndVersionTags) {
    // A number without a year segment gets the year appended ("21" and 2011 give "UU 21/2011"),
    // while a number that already ends in its year is used whole.
    EXPECT_EQ(d::build_regulation_id(LT::PP, "36/2021", 2021), "PP 36/2021");
    EXPECT_EQ(d::build_regulation_id(LT::UU, "21", 2011), "UU 21/2011");
    EXPECT_EQ(d::build_regulation_id(LT::PBI, "21/9/PBI/2019", 2019), "PBI 21/9/PBI/2019");
    // The constitution is named by its year alone, and with year 0 gets no id even with a number.
    EXPECT_EQ(d::build_regulation_id(LT::UUD, "UNKNOWN", 1945), "UUD 1945");
    EXPECT_EQ(d::build_regulation_id(LT::UUD, "3", 0), std::nullopt);
    // Only the ministerial type shows its issuer; an empty issuer is left out, and the Perdirjen
    // id drops "PAJAK".
    EXPECT_EQ(d::build_regulation_id(LT::PERMEN, "5", 2021, "KESEHATAN"), "Permen KESEHATAN 5/2021");
    EXPECT_EQ(d::build_regulation_id(LT::PERMEN, "5", 2021, ""), "Permen 5/2021");
    EXPECT_EQ(d::build_regulation_id(LT::PERDIRJEN, "5", 2021, "PAJAK"), "Perdirjen 5/2021");
    // An UNKNOWN number, an UNKNOWN type, or a number with no year inside and year 0 each give no
    // id.
    EXPECT_EQ(d::build_regulation_id(LT::PP, "UNKNOWN", 2021), std::nullopt);
    EXPECT_EQ(d::build_regulation_id(LT::UNKNOWN, "5", 2021), std::nullopt);
    EXPECT_EQ(d::build_regulation_id(LT::PP, "5/X", 0), std::nullopt);
    Date a{2021, 1, 2}, b{2021, 3, 4};
    // The first date argument wins when present; with the first two absent the third is used, then
    // the year alone, and year 0 gives nothing.
    EXPECT_EQ(d::build_version_tag(a, b, b, 2021), "2021-01-02");
    EXPECT_EQ(d::build_version_tag(std::nullopt, std::nullopt, b, 2021), "2021-03-04");
    EXPECT_EQ(d::build_version_tag(std::nullopt, std::nullopt, std::nullopt, 2021), "2021");
    EXPECT_EQ(d::build_version_tag(std::nullopt, std::nullopt, std::nullopt, 0), std::nullopt);
}

TEST(RegulationMetadataExtraction, LegalBasesResolveEachItemThroughOneRegulation) {
    auto bases = [](const std::string& block) { return d::extract_legal_bases(block); };
    // Each numbered item gives one id; the block ends at "MEMUTUSKAN".
    EXPECT_EQ(bases("Mengingat : 1. Undang-Undang Dasar Negara Republik Indonesia Tahun 1945;\n"
                    "2. Undang-Undang Nomor 21 Tahun 2011 tentang Otoritas Jasa Keuangan;\nMEMUTUSKAN"),
              (Ids{"UUD 1945", "UU 21/2011"}));
    // A block with no colon after "Mengingat" and no closing semicolon gives no bases.
    EXPECT_TRUE(bases("Mengingat 1. Undang-Undang Nomor 21 Tahun 2011").empty());
    // Indented items, a type broken after its hyphen, a type wrapped over lines.
    EXPECT_EQ(bases("Mengingat :\n  1.\tUndang-\nUndang Nomor 1 Tahun 2020;\n\t2. Peraturan\nPemerintah Nomor 2 Tahun 2021;"),
              (Ids{"UU 1/2020", "PP 2/2021"}));
    // The type, number and year of an item come from the same citation.
    EXPECT_EQ(bases("Mengingat : 1. Peraturan Menteri Keuangan Nomor 112/PMK.03/2022 tentang Pelaksanaan "
                    "Undang-Undang Nomor 7 Tahun 2021;"),
              Ids{"Permen KEUANGAN 112/PMK.03/2022"});
    // A Ketetapan MPR is no type read here, and the year 2150 is not accepted, so both items are
    // dropped.
    EXPECT_EQ(bases("Mengingat : 1. Ketetapan MPR Nomor X/MPR/1998;\n2. Undang-Undang Nomor 5 Tahun 2150;"), Ids{});
    // An item is its basis, never an amender cited after "sebagaimana telah diubah", also when
    // the basis writes "Nomor:"; an item run on after the previous one's semicolon is its own.
    EXPECT_EQ(bases("Mengingat : 1. Undang-Undang Nomor 36 Tahun 1999 (Tambahan Nomor 3881);  2. Undang-Undang Nomor 15 "
                    "Tahun 2011;\n3. Keputusan Menteri Perhubungan Nomor: KM.21 Tahun 2001 tentang Jasa sebagaimana telah "
                    "beberapa kali diubah, terakhir dengan Peraturan Menteri Komunikasi dan Informatika Nomor "
                    "31/PER/M.KOMINFO/10/2008;\n4. Undang-undang Nonor 7 Tahun 1983 sebagaimana telah diubah dengan "
                    "Undang-undang Nomor 10 Tahun 1994;\nMEMUTUSKAN"),
              (Ids{"UU 36/1999", "UU 15/2011", "Kep KM.21/2001"}));
    // The block ends at MEMUTUSKAN set with its letters spaced apart, as PBI 7/33/PBI/2005 prints it;
    // the numbered items of the body after it are no bases.
    EXPECT_EQ(bases("Mengingat  : 1. Undang-Undang Nomor 7 Tahun 1992 tentang Perbankan;\nM E M U T U S K A N :\n"
                    "Menetapkan : PENCABUTAN\nPasal 1\n1. Undang-Undang Nomor 9 Tahun 2009"),
              Ids{"UU 7/1992"});
    // The longest type phrase wins: PERPPU rather than PP or UU, and "Undang-Undang" before a
    // "tentang" clause is UU.
    EXPECT_EQ(d::resolve_citation_legislation_type("PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG"), LT::PERPPU);
    EXPECT_EQ(d::resolve_citation_legislation_type("Undang-Undang tentang Badan Penyelenggara Jaminan Sosial"), LT::UU);
    // Without a year argument the year comes from the number's last segment; a given year of 2150
    // gives 0 even though the number ends in 2020; a bare "5" gives 0.
    EXPECT_EQ(d::get_citation_year("112/PMK.03/2022", ""), 2022);
    EXPECT_EQ(d::get_citation_year("5/2020", "2150"), 0);
    EXPECT_EQ(d::get_citation_year("5", ""), 0);
}

TEST(RegulationMetadataExtraction, AmendmentBodySpansAndDeclarations) {
    std::string text = "Pembuka\nPasal I\nBeberapa ketentuan dalam Peraturan Pemerintah Nomor 36 Tahun 2021 tentang X diubah:\n"
                       "1. Pasal 1 diubah.\n2. Pasal 2:\nMengubah Peraturan Pemerintah Nomor 8 Tahun 2008\n"
                       "beberapa ketentuan dalam Peraturan Presiden Nomor 3 Tahun 2003 diubah\nPasal II\nPenutup";
    // One span runs from the "Pasal I" line up to "Pasal II", so stripping it leaves only the
    // opening and the closing lines.
    auto spans = d::find_amendment_item_body_spans(text, true);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(d::strip_amendment_item_body(text, true), "Pembuka\nPasal II\nPenutup");
    // Stripping drops the "Mengubah" citation inside the item body, while both "ketentuan dalam
    // ... diubah" declarations are still read.
    EXPECT_EQ(d::extract_amended_regulations(text, true), (Ids{"PP 36/2021", "Perpres 3/2003"}));
    EXPECT_EQ(d::extract_amended_regulations(text, false), (Ids{"PP 36/2021", "PP 8/2008", "Perpres 3/2003"}));
    // With the flag off, the text comes back unchanged.
    EXPECT_EQ(d::strip_amendment_item_body(text, false), text);
    // A repeated "Pasal I" opens a second span, and stripping removes everything from the first
    // one to "Pasal II".
    EXPECT_EQ(d::find_amendment_item_body_spans("Pasal I\na\nPasal I\nb\nPasal II\nc", true).size(), 2u);
    EXPECT_EQ(d::strip_amendment_item_body("x\nPasal I\na\nPasal I\nb\nPasal II\nc", true), "x\nPasal II\nc");
    EXPECT_EQ(d::strip_amendment_item_body("x\nPasal I ayat\npasal I\nPasal i", true), "x\nPasal I ayat\npasal I\nPasal i");
}

TEST(RegulationMetadataExtraction, RevocationsOfWholeRegulationsOnly) {
    auto revoked = [](const std::string& s) { return d::extract_revoked_regulations(s); };
    // Each "dicabut dan dinyatakan tidak berlaku" statement gives the regulation cited before it,
    // in text order.
    EXPECT_EQ(revoked("Pasal 76\nPada saat Peraturan Pemerintah ini mulai berlaku, Peraturan Pemerintah Nomor 20 Tahun 1994 "
                      "tentang X dicabut dan dinyatakan tidak berlaku.\nPasal 77\nPeraturan Presiden Nomor 5 Tahun 2005 "
                      "dicabut dan dinyatakan tidak berlaku."),
              (Ids{"PP 20/1994", "Perpres 5/2005"}));
    // List items before a single "dicabut" clause are each revoked, with the ministry as sub type.
    EXPECT_EQ(revoked("Pasal 9\nPada saat berlaku:\na. Peraturan Menteri Keuangan Nomor 1 Tahun 2020 tentang A; dan\n"
                      "b. Peraturan Menteri Keuangan Nomor 2 Tahun 2021 tentang B,\ndicabut dan dinyatakan tidak berlaku."),
              (Ids{"Permen KEUANGAN 1/2020", "Permen KEUANGAN 2/2021"}));
    // A citation scoped to a provision (Pasal and ayat before it, "sepanjang mengenai" after it,
    // or ", Pasal 5" after it) revokes only a part, so no id is given.
    for (const char* scoped : {"Pasal 285 ayat (2) Undang-Undang Nomor 1 Tahun 2000 dicabut dan dinyatakan tidak berlaku",
                               "Pasal 285 ayat (2), ayat (3), dan ayat (4) Undang-Undang Nomor 1 Tahun 2000 dicabut dan dinyatakan tidak berlaku",
                               "Undang-Undang Nomor 80 Tahun 2010 tentang A, sepanjang mengenai X, dicabut dan dinyatakan tidak berlaku",
                               "Undang-Undang Nomor 8 Tahun 2010, Pasal 5 dicabut dan dinyatakan tidak berlaku"})
        EXPECT_EQ(revoked(scoped), Ids{}) << scoped;
    // "ayat" without "Pasal" before the citation is no scope, so the whole law counts as revoked.
    EXPECT_EQ(revoked("ayat (2) Undang-Undang Nomor 1 Tahun 2000 dicabut dan dinyatakan tidak berlaku"), Ids{"UU 1/2000"});
    // A "Pasal 5" that begins the next line is not read as scoping the citation above it.
    EXPECT_EQ(revoked("Undang-Undang Nomor 8 Tahun 2010\nPasal 5 dan 6 dicabut dan dinyatakan tidak berlaku"), Ids{"UU 8/2010"});
    // A statement broken over lines: the window grows until it holds the joined citation.
    EXPECT_EQ(revoked("x\nDengan berlakunya Surat Edaran ini, Surat Edaran\nNomor 12 Tahun 2014 tentang X,\n"
                      "dicabut dan dinyatakan tidak berlaku."),
              Ids{"SE 12/2014"});
    // The citation stands eight lines above the clause, outside the window, so nothing is read.
    EXPECT_EQ(revoked("Undang-Undang Nomor 1 Tahun 2000\n1\n2\n3\n4\n5\n6\ndicabut dan dinyatakan tidak berlaku"), Ids{});
    // The clause alone, without a citation, gives nothing.
    EXPECT_EQ(revoked("dicabut dan dinyatakan tidak berlaku dicabut dan dinyatakan tidak berlaku"), Ids{});
    // The window keeps the last six lines: of the eight lines "a" to "h", lines "c" to "h".
    EXPECT_EQ(d::build_unstructured_revocation_window("a\nb\nc\nd\ne\nf\ng\nh"), "c\nd\ne\nf\ng\nh");
}

TEST(RegulationMetadataExtraction, ProvisionScopeIsReadAroundTheCitation) {
    // The text before a citation is scoped when it ends in a "Pasal" reference, with or without
    // "ayat"; "ayat" alone, a word after the Pasal number, and empty text are not.
    EXPECT_TRUE(d::is_provision_scoped("Pasal 5 ayat (2) "));
    EXPECT_TRUE(d::is_provision_scoped("ketentuan dalam Bab II dan Pasal 5 "));
    EXPECT_FALSE(d::is_provision_scoped("ayat (2) huruf a "));
    EXPECT_FALSE(d::is_provision_scoped("Pasal 5 dalam "));
    EXPECT_FALSE(d::is_provision_scoped("mulai berlaku, "));
    EXPECT_FALSE(d::is_provision_scoped(""));
    // The text after a citation is scoped by ", Pasal" or "sepanjang mengenai" on the same line;
    // "ayat" alone or a line break before Pasal is not.
    EXPECT_TRUE(d::is_provision_scoped_after(" , Pasal 5"));
    EXPECT_FALSE(d::is_provision_scoped_after(" ayat (2)"));
    EXPECT_FALSE(d::is_provision_scoped_after("\nPasal 5"));
    EXPECT_TRUE(d::is_provision_scoped_after(" tentang X, sepanjang mengenai Y"));
}

// A document's identity comes from the number line of its own heading, read through the damage
// of scans and retyped texts; a number the text cites or amends never stands in for it.
TEST(RegulationMetadataExtraction, IdentityIsTheOwnNumberNeverACitedOne) {
    struct Case {
        std::string about;
        std::string text;
        std::optional<std::string> id;
        long long year;
        Ids amends;
    };
    // Each case pairs a damaged or unusual heading with a citation or amended number that must not
    // become the id; the expected year is checked even where the id is absent.
    const std::vector<Case> cases = {
        {"mixed-case number line, a cited law with a clean number phrase",
         "KEPUTUSAN KEPALA BADAN PENGAWAS TENAGA NUKLIR\nNOMOR : 06-P/Ka-BAPETEN/XI-00\nTENTANG\nPEDOMAN\n"
         "Menimbang : bahwa berdasarkan Undang-Undang Nomor 10 Tahun 1997 perlu;",
         "Kep 06-P/Ka-BAPETEN/XI-00", 2000, {}},
        {"letter-spaced circular with 'No.' citing a regulation",
         "S U R A T  E D A R A N\nNo. 15/26/DPbS\nPerihal : Pelaksanaan\nSehubungan dengan Peraturan Bank Indonesia "
         "Nomor 15/14/PBI/2013 perlu diatur.",
         "SE 15/26/DPbS", 2013, {}},  // no signing date: the first year of the opening
        {"number and year glued to the keyword, a misread type word",
         "PERATURAN PEMEzuNTAH REPUBLIK INDONESIA\nNOMOR 4TAHUN2022\nTENTANG\n"
         "PERUBAHAN ATAS PERATURAN PEMEzuNTAH NOMOR 57 TAHUN 2021\nTENTANG STANDAR\nDENGAN RAHMAT TUHAN",
         "PP 4/2022", 2022, {"PP 57/2021"}},
        {"scan digits in the own year and in the amended one",
         "UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 16 TAHUN 2OT9\nTENTANG\nPERUBAHAN ATAS UNDANG-UNDANG NOMOR 1 TAHUN T974\n"
         "TENTANG PERKAWINAN\nDENGAN RAHMAT TUHAN YANG MAHA ESA\nMengingat : Undang-Undang Nomor 1 Tahun 1974;",
         "UU 16/2019", 2019, {"UU 1/1974"}},
        {"a law in lieu amends a law, not a law in lieu",
         "PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR l TAHUN 2022\nTENTANG\n"
         "PERUBAHAN ATAS UNDANG-UNDANG NOMOR 7 TAHUN 2017 TENTANG PEMILIHAN UMUM\nDENGAN RAHMAT TUHAN",
         "Perppu 1/2022", 2022, {"UU 7/2017"}},
        {"misread number keyword; the subject's number is the amended one",
         "PERATURAN PRESIDEN REPUBLIK INDONESIA\n}.IOMOR 109 TAHUN 2O2O\nTENTANG\nPERUBAHAN KETIGA ATAS PERATURAN PRESIDEN "
         "NOMOR 3 TAHUN 2016\nDENGAN RAHMAT TUHAN",
         "Perpres 109/2020", 2020, {"Perpres 3/2016"}},
        {"margin labels set above the heading",
         "SALINAN\nMenimbang\nMengingat\nPRESIDEN REPUELIK INDONESIA\nUNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 27 TAHUN 2022\n"
         "TENTANG\nPELINDUNGAN DATA PRIBADI\nDENGAN RAHMAT TUHAN",
         "UU 27/2022", 2022, {}},
        {"retyped law: 'Undang Undang' and a title-case heading",
         "Undang Undang Nomor 8 Tahun 1978 tentang PENGESAHAN PERJANJIAN\nDENGAN RAHMAT TUHAN YANG MAHA ESA",
         "UU 8/1978", 1978, {}},
        {"OCR heading words and an old amendment subject",
         "UNDANG.UNDANG REPUBLIK INDONESI.A\nNOMOR 5 TAHUN 1958\nTENTANG\nPENGUBAHAN UNDANG-UNDANG NOMOR 12 TAHUN 1952\n"
         "DENGAN RAHMAT TUHAN\nDiundangkan pada tanggal 5 Mei 1958.",
         "UU 5/1958", 1958, {"UU 12/1952"}},
        {"a slash number followed by its year",
         "KEPUTUSAN MENTERI KOORDINATOR BIDANG KEMARITIMAN\nNOMOR 114/S TAHUN 2020\nTENTANG\nORGANISASI\nDENGAN RAHMAT",
         "Kep 114/S/2020", 2020, {}},
        {"an unreadable number line gives no id rather than a cited one",
         "PERATURAN MENTERI KOMUNIKASI DAN INFORMATIKA\nNOMOR : 29 IPERIM.KOMINFOI1212010\nTENTANG\nPENGAMANAN\n"
         "Menimbang : bahwa Peraturan Menteri Komunikasi dan Informatika Nomor 17/PER/M.KOMINFO/10/2010 perlu;",
         std::nullopt, 2010, {}},
        {"a heading year that the signing and promulgation dates contradict",
         "PERATURAN PRESIDEN REPUBLIK INDONESIA\nNOMOR 28 TAHUN 2027\nTENTANG\nBADAN SIBER\nDENGAN RAHMAT\n"
         "Ditetapkan di Jakarta pada tanggal 13 April 2O2l\nDiundangkan di Jakarta pada tanggal 14 April 2O2I",
         "Perpres 28/2021", 2021, {}},
    };
    // Each case runs through the whole driver with the same source name.
    for (const auto& c : cases) {
        auto r = reg::extract_regulation_metadata(c.text, "x.pdf");
        EXPECT_EQ(r.regulation_id, c.id) << c.about;
        EXPECT_EQ(r.year, c.year) << c.about;
        EXPECT_EQ(r.amends_regulations, c.amends) << c.about;
    }
}

TEST(RegulationMetadataExtraction, OldAndScannedClosingFormulasGiveTheirDates) {
    auto r = reg::extract_regulation_metadata(
        "UNDANG-UNDANG NOMOR 5 TAHUN 1958\nTENTANG\nX\nDisahkan di Jakarta pada tanggal 3 Mei 1958.\n"
        "Diundangkan pada tanggal 5 Mei 1958.",
        "x.pdf");
    // "Disahkan" gives the signing date, and "Diundangkan" with no place before the date still
    // gives the promulgation date.
    EXPECT_EQ(r.date, Date::make(1958, 5, 3));
    EXPECT_EQ(r.enacted_on, Date::make(1958, 5, 5));
    auto glued = reg::extract_regulation_metadata(
        "PERATURAN PRESIDEN NOMOR 2 TAHUN 2024\nTENTANG\nX\nDitetapkan di Jakarta pada tanggal 9 Januari2024", "x.pdf");
    // A month name glued to its year is still read.
    EXPECT_EQ(glued.date, Date::make(2024, 1, 9));
}

// Each form a signing line takes in old, scanned or typed regulations gives its date.
TEST(RegulationMetadataExtraction, SigningLinesInEveryFormGiveTheirDate) {
    // Old spellings (Nopember, Pebruari, Djanuari), a place glued to "di", misspelt months, "L"
    // for 1 and "o" for 0 in the number, a keyword split by a space with colons, and a numeric
    // day-month-year all give a date.
    const std::vector<std::pair<std::string, std::optional<Date>>> cases = {
        {"Ditetapkan di Jakarta\npada tanggal 2 Nopember 1998", Date::make(1998, 11, 2)},
        {"Disahkan di Jakarta\npada tanggal 3 Pebruari 1950", Date::make(1950, 2, 3)},
        {"Dikeluarkan di Jakarta\npada tanggal 4 Djanuari 1960", Date::make(1960, 1, 4)},
        {"Dikeluarkan diJakarta\npada tanggal 4 Juni 2020", Date::make(2020, 6, 4)},
        {"Ditetapkan di Jakarta\npada tanggal 5 Agutus 2001", Date::make(2001, 8, 5)},
        {"Ditetapkan di Jakarta\npada tanggal 26 Marct 2025", Date::make(2025, 3, 26)},
        {"Ditetapkan di Jakarta\npada tanggal 2 Jarruari 2024", Date::make(2024, 1, 2)},
        {"Ditetapkan di Jakarta\npada tanggal L9 Desember 2023", Date::make(2023, 12, 19)},
        {"Ditetapkan di Jakarta\npada tanggal 7 Mei 2o25", Date::make(2025, 5, 7)},
        {"Ditetapka n : di Jakarta\nPada tanggal : 22 November 2000", Date::make(2000, 11, 22)},
        {"Ditetapkan di Jakarta\npada tanggal 30-12-2025", Date::make(2025, 12, 30)},
        // A month no name is close to is no date.
        {"Ditetapkan di Jakarta\npada tanggal 3 Xqzvw 2020", std::nullopt},
    };
    // Each line follows the same fixed heading, so only the signing line changes between cases.
    for (const auto& [line, date] : cases) {
        auto r = reg::extract_regulation_metadata("PERATURAN PRESIDEN NOMOR 2 TAHUN 2024\nTENTANG\nX\n" + line, "x.pdf");
        EXPECT_EQ(r.date, date) << line;
    }
}

// Each way a closing provision revokes a whole regulation is read.
TEST(RegulationMetadataExtraction, RevocationsInEveryFormAreRead) {
    // Each closing text is fed straight to extract_revoked_regulations, without a heading, and the
    // ids come in text order.
    const std::vector<std::pair<std::string, Ids>> cases = {
        // Only "dicabut ..." revokes: a regulation withdrawn in other words is not read as revoked.
        {"Pasal 30\nPeraturan Pemerintah Nomor 5 Tahun 1990 ditarik kembali dan dinyatakan tidak berlaku.", {}},
        // A type word the text layer broke at its hyphen, its lines joined with a blank.
        {"Pasal 71 Pada saat Undang-Undang ini mulai berlaku, Undang- Undang Nomor 20 Tahun 1997 tentang X, dicabut dan "
         "dinyatakan tidak berlaku.",
         {"UU 20/1997"}},
        {"Pasal 71\nPada saat Undang-Undang ini mulai berlaku, Undang-Undang Nomor 20 Tahun 1997 tentang Penerimaan "
         "Negara Bukan Pajak (Lembaran Negara Republik Indonesia Tahun 1997 Nomor 43, Tambahan Lembaran Negara Republik "
         "Indonesia Nomor 3687), dicabut dan dinyatakan tidak berlaku.",
         {"UU 20/1997"}},
        {"Pasal 40\nPada saat Peraturan Menteri ini mulai berlaku, Peraturan Menteri Riset, Teknologi, dan Pendidikan "
         "Tinggi Nomor 32 Tahun 2016 tentang Akreditasi (Berita Negara Republik Indonesia Tahun 2016 Nomor 1), dicabut "
         "dan dinyatakan tidak berlaku.",
         {"Permen RISET, TEKNOLOGI, DAN PENDIDIKAN TINGGI 32/2016"}},
        {"Pasal 12\nPada saat Peraturan Menteri ini mulai berlaku:\na. Peraturan Menteri Perindustrian Nomor "
         "16/M-IND/PER/2/2011 tentang A;\nb. Peraturan Menteri Perindustrian Nomor 2 Tahun 2012 tentang B,\n"
         "dicabut dan dinyatakan tidak berlaku.",
         {"Permen PERINDUSTRIAN 16/M-IND/PER/2/2011", "Permen PERINDUSTRIAN 2/2012"}},
    };
    for (const auto& [text, ids] : cases) EXPECT_EQ(d::extract_revoked_regulations(text), ids) << text;
}

// The identity of documents whose heading departs from the common form.
TEST(RegulationMetadataExtraction, IdentityOfUncommonHeadings) {
    auto constitution = reg::extract_regulation_metadata(
        "UNDANG-UNDANG DASAR\nREPUBLIK INDONESIA\nPEMBUKAAN\nBahwa sesungguhnya kemerdekaan itu ialah hak segala bangsa",
        "uud.pdf");
    // A constitution is typed without a number line.
    EXPECT_EQ(constitution.legislation_type, "UUD");
    auto old_amendment = reg::extract_regulation_metadata(
        "UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 4 TAHUN 1954\nTENTANG\nPENGUBAHAN PASAL-PASAL 16 DAN 19 UNDANG-UNDANG "
        "TENTANG PEMILIHAN (UNDANG-UNDANG NO. 11 TAHUN 1953)\nPRESIDEN REPUBLIK INDONESIA,\nMenimbang : bahwa x",
        "x.pdf");
    // An old amendment citing its target in parentheses with "NO." still gives the amended law.
    EXPECT_EQ(old_amendment.amends_regulations, Ids{"UU 11/1953"});
    auto prefixed = reg::extract_regulation_metadata(
        "PERATURAN KETUA BADAN PENGAWAS PASAR MODAL\nNOMOR : PER- 06/BL/2012\nTENTANG\nX\nMenimbang : bahwa x", "x.pdf");
    // The space after the "PER-" prefix is removed from the number.
    EXPECT_EQ(prefixed.regulation_number, "PER-06/BL/2012");
    // A circular in letter layout reads its own number line, never the regulation it cites.
    auto letter = reg::extract_regulation_metadata(
        "No. 15/26/DPbS    Jakarta, 10 Juli 2013\nKepada\nSEMUA BANK UMUM SYARIAH\nDI INDONESIA\n"
        "S U R A T  E D A R A N\nPerihal : Pelaksanaan\nSehubungan dengan berlakunya Peraturan Bank Indonesia Nomor "
        "15/14/PBI/2013 tentang Giro Wajib Minimum, perlu diatur ketentuan pelaksanaannya.",
        "x.pdf");
    EXPECT_EQ(letter.regulation_number, "15/26/DPbS");
    EXPECT_EQ(letter.regulation_id, std::optional<std::string>("SE 15/26/DPbS"));
}
