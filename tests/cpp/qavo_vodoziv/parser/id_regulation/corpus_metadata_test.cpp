// Metadata extraction on the corpus regulations, loaded with PyMuPDFLoader: the type, number
// and year their file names state, and the title and dates of the reference texts.
#include <gtest/gtest.h>

#include <map>

#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_dates.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
namespace voc = qavo_vodoziv::utils::id_regulation;
namespace text = qavo::support::text;
using qavo::support::Value;

namespace {

struct Expected {
    std::string file;
    std::string type;  // the code the library has for the kind the file name states
    std::string number;
    long long year;
    std::optional<std::string> id;
    std::string known_failure = {};  // why the text does not give what the file name states
};

// Page furniture the regulation parser leaves out of the text it reads metadata from.
bool is_page_furniture(const std::string& t) {
    std::string s = text::strip(t);
    for (const auto* p : {&voc::PAGE_NUMBER_BOILERPLATE_RE, &voc::PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE,
                          &voc::SCANNER_WATERMARK_BOILERPLATE_RE, &voc::PAGE_SK_STAMP_RE,
                          &voc::IMAGE_PLACEHOLDER_ELEMENT_RE})
        if ((*p)->fullmatch(s)) return true;
    return false;
}

// Each PDF is loaded once for all tests of this file.
std::string content_text(const std::string& path) {
    static std::map<std::string, std::string> loaded;
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    std::string out;
    bool first = true;
    for (const Value& e : loader.load(path)) {
        std::string t = e.value("text", "");
        if (is_page_furniture(t)) continue;
        if (!first) out += "\n";
        out += t;
        first = false;
    }
    return loaded[path] = out;
}

void check_file_names(const std::string& dir, const std::vector<Expected>& expected) {
    for (const auto& e : expected) {
        std::string path = dir + "/" + e.file;
        if (!qavo::support::fs::exists(path)) {
            ADD_FAILURE() << e.file << " is not in " << dir;
            continue;
        }
        auto r = reg::extract_regulation_metadata(content_text(path), path);
        if (!e.known_failure.empty()) {
            // Pinned as failing: once the text gives what the file name states, the row is wrong.
            EXPECT_FALSE(r.legislation_type == e.type && r.regulation_number == e.number && r.year == e.year &&
                         r.regulation_id == e.id)
                << e.file << " now reads as its file name states: remove its known failure (" << e.known_failure << ")";
            continue;
        }
        EXPECT_EQ(r.legislation_type, e.type) << e.file;
        EXPECT_EQ(r.regulation_number, e.number) << e.file;
        EXPECT_EQ(r.year, e.year) << e.file;
        EXPECT_EQ(r.regulation_id, e.id) << e.file;
    }
}

// Kinds without a code of their own (agency, governor and agency-head regulations) read as
// UNKNOWN and have no id. Each other file's id is its own, never one it cites or amends.
const std::vector<Expected> kRegulationPdf = {
        {"KMK_112_KMK.03_2001.pdf", "Kep", "112/KMK.03/2001", 2001, "Kep 112/KMK.03/2001"},
        {"Kepka_BAPETEN_7_1999_Jaminan_Kualitas_Instalasi_Nuklir.pdf", "Kep", "07/Ka-BAPETEN/V-99", 1999, "Kep 07/Ka-BAPETEN/V-99"},
        {"Keppres_106_2001_Pengesahan_Convention_on_Nuclear_Safety.pdf", "Kep", "106/2001", 2001, "Kep 106/2001"},
        {"PBI_7_33_PBI_2005_Pencabutan.pdf", "PBI", "7/33/PBI/2005", 2005, "PBI 7/33/PBI/2005"},
        {"POJK_11_2024_Perubahan_Kedua_SLIK.pdf", "POJK", "11/2024", 2024, "POJK 11/2024"},
        {"POJK_13_2024_Transparansi_Suku_Bunga_Dasar_Kredit.pdf", "POJK", "13/2024", 2024, "POJK 13/2024"},
        {"POJK_7_POJK.05_2014_Pemeriksaan_Lembaga_Penjaminan.pdf", "POJK", "7/POJK.05/2014", 2014, "POJK 7/POJK.05/2014"},
        {"PP_12_2004_Perubahan_PP_45_1995.pdf", "PP", "12/2004", 2004, "PP 12/2004"},
        {"PP_26_2002_Keselamatan_Pengangkutan_Zat_Radioaktif.pdf", "PP", "26/2002", 2002, "PP 26/2002"},
        {"PP_28_2025_LAMPIRAN_IV.pdf", "PP", "28/2025", 2025, "PP 28/2025"},
        {"PP_52_2000_Penyelenggaraan_Telekomunikasi.pdf", "PP", "52/2000", 2000, "PP 52/2000"},
        {"PP_54_2012_Keselamatan_Keamanan_Instalasi_Nuklir.pdf", "PP", "54/2012", 2012, "PP 54/2012"},
        {"Permenkominfo_14_2014.pdf", "Permen", "14/2014", 2014, "Permen KOMUNIKASI DAN INFORMATIKA 14/2014"},
        {"Permenkominfo_14_2021_Perubahan.pdf", "Permen", "14/2021", 2021, "Permen KOMUNIKASI DAN INFORMATIKA 14/2021"},
        {"Perpres_46_2009_Pengesahan_Amendment_CPPNM.pdf", "Perpres", "46/2009", 2009, "Perpres 46/2009"},
        {"Perpres_74_2012_Pertanggungjawaban_Kerugian_Nuklir.pdf", "Perpres", "74/2012", 2012, "Perpres 74/2012"},
        {"SEOJK_19_2023.pdf", "SE", "19/SEOJK.06/2023", 2023, "SE 19/SEOJK.06/2023"},
        {"UU_10_1997_Ketenaganukliran.pdf", "UU", "10/1997", 1997, "UU 10/1997"},
        {"UU_11_2008_ITE.pdf", "UU", "11/2008", 2008, "UU 11/2008"},
        {"UU_19_2016_Perubahan_UU_ITE.pdf", "UU", "19/2016", 2016, "UU 19/2016"},
        {"UU_1_2012_Pengesahan_CTBT.pdf", "UU", "1/2012", 2012, "UU 1/2012"},
        {"UU_36_1999_Telekomunikasi.pdf", "UU", "36/1999", 1999, "UU 36/1999"},
        {"Perba_BAPETEN_1_2025_Penilaian_Kesesuaian_Sinar_X.pdf", "UNKNOWN", "1/2025", 2025, std::nullopt},
        {"Perba_BAPETEN_2_2025_Keselamatan_Radiasi_Gauging.pdf", "UNKNOWN", "2/2025", 2025, std::nullopt},
        {"Pergub_Bali_2_2021_Perubahan_Pergub_58_2019.pdf", "UNKNOWN", "2/2021", 2021, std::nullopt},
        {"Pergub_Bali_Perubahan.pdf", "UNKNOWN", "1/2021", 2021, std::nullopt},
        {"Perka_BAPETEN_1_2013_Perubahan_Perka_3_2012.pdf", "UNKNOWN", "1/2013", 2013, std::nullopt},
        {"Perka_BAPETEN_4_2014_Batasan_Kondisi_Operasi_INNR.pdf", "UNKNOWN", "4/2014", 2014, std::nullopt},
        {"Perka_BAPETEN_4_2014_LAMPIRAN_I.pdf", "UNKNOWN", "4/2014", 2014, std::nullopt},
        {"Perka_BAPETEN_7_2013_LAMPIRAN_I.pdf", "UNKNOWN", "7/2013", 2013, std::nullopt},
        {"Perka_BAPETEN_7_2013_Nilai_Batas_Radioaktivitas_Lingkungan.pdf", "UNKNOWN", "7/2013", 2013, std::nullopt},
        {"SE_BAPETEN_0842_K_IV_2020.pdf", "SE", "0842/K/IV/2020", 2020, "SE 0842/K/IV/2020"},
        {"POJK_Penyidikan_Tindak_Pidana_Sektor_Jasa_Keuangan.pdf", "POJK", "22/POJK.01/2015", 2015, "POJK 22/POJK.01/2015"},
        {"PP_46_2009_SCANNED_no_text_layer.pdf", "PP", "46/2009", 2009, "PP 46/2009", "the PDF has no text layer"},
};

// Scanned files with an OCR text layer are read through its digit confusions ("2O2L", "l");
// the Permenkominfo 29/2010 scan reads its number line "29 IPERIM.KOMINFOI1212010", which no
// rule can read with certainty: no id rather than a cited regulation's.
const std::vector<Expected> kRegulationPdfMore = {
        {"Inpres_1_2022_Optimalisasi_Program_Jaminan_Kesehatan_Nasional.pdf", "Inpres", "1/2022", 2022, "Inpres 1/2022"},
        {"Inpres_4_2020_Refocussing_Kegiatan_Realokasi_Anggaran_COVID19.pdf", "Inpres", "4/2020", 2020, "Inpres 4/2020"},
        {"Kepka_BAPETEN_01_1999_Keselamatan_Kerja_Radiasi.pdf", "Kep", "01/Ka-BAPETEN/V-99", 1999, "Kep 01/Ka-BAPETEN/V-99"},
        {"Kepmenko_Marves_114_S_2020_Organisasi_PPID.pdf", "Kep", "114/S/2020", 2020, "Kep 114/S/2020"},
        {"Keppres_49_1986_Pengesahan_Convention_Physical_Protection.pdf", "Kep", "49/1986", 1986, "Kep 49/1986"},
        {"Keppres_7_2021_Cuti_Bersama_ASN_2021.pdf", "Kep", "7/2021", 2021, "Kep 7/2021"},
        {"PADG_24_1_PADG_2022_Perubahan_Kedua_PADG_QRIS.pdf", "PADG", "24/1/PADG/2022", 2022, "PADG 24/1/PADG/2022"},
        {"PADG_32_2025_Pengaturan_Industri_Sistem_Pembayaran.pdf", "PADG", "32/2025", 2025, "PADG 32/2025"},
        {"PBI_24_20_PBI_2022_Transaksi_Swap_Lindung_Nilai_Syariah.pdf", "PBI", "24/20/PBI/2022", 2022, "PBI 24/20/PBI/2022"},
        {"POJK_22_2023_Pelindungan_Konsumen_dan_Masyarakat.pdf", "POJK", "22/2023", 2023, "POJK 22/2023"},
        {"PP_2_2014_Perizinan_Instalasi_Nuklir_Bahan_Nuklir.pdf", "PP", "2/2014", 2014, "PP 2/2014"},
        {"PP_4_2022_Perubahan_PP_57_2021_Standar_Nasional_Pendidikan.pdf", "PP", "4/2022", 2022, "PP 4/2022"},
        {"Permenkominfo_17_2015_Persyaratan_Teknis_Contactless_Smart_Card_Reader.pdf", "Permen", "17/2015", 2015, "Permen KOMUNIKASI DAN INFORMATIKA 17/2015"},
        {"Permenkominfo_23_2013_Pengelolaan_Nama_Domain.pdf", "Permen", "23/2013", 2013, "Permen KOMUNIKASI DAN INFORMATIKA 23/2013"},
        {"Permenkominfo_29_2010_Perubahan_Kedua_Permenkominfo_26_2007.pdf", "Permen", "UNKNOWN", 0, std::nullopt},
        {"Permenkominfo_7_2021_Penggunaan_Spektrum_Frekuensi_Radio.pdf", "Permen", "7/2021", 2021, "Permen KOMUNIKASI DAN INFORMATIKA 7/2021"},
        {"Perppu_1_2022_Perubahan_UU_7_2017_Pemilihan_Umum.pdf", "Perppu", "1/2022", 2022, "Perppu 1/2022"},
        {"Perpres_109_2020_Perubahan_Ketiga_Perpres_3_2016_Proyek_Strategis_Nasional.pdf", "Perpres", "109/2020", 2020, "Perpres 109/2020"},
        {"Perpres_28_2021_Badan_Siber_dan_Sandi_Negara.pdf", "Perpres", "28/2021", 2021, "Perpres 28/2021"},
        {"SEOJK_29_SEOJK.03_2022_Ketahanan_Keamanan_Siber_Bank_Umum.pdf", "SE", "29/SEOJK.03/2022", 2022, "SE 29/SEOJK.03/2022"},
        {"SEOJK_36_SEOJK.03_2017_LAMPIRAN_Formulir.pdf", "SE", "36/SEOJK.03/2017", 2017, "SE 36/SEOJK.03/2017"},
        {"UU_16_2019_Perubahan_UU_1_1974_Perkawinan.pdf", "UU", "16/2019", 2019, "UU 16/2019"},
        {"UU_27_2022_Pelindungan_Data_Pribadi.pdf", "UU", "27/2022", 2022, "UU 27/2022"},
        {"UU_8_1978_Pengesahan_Perjanjian_Pencegahan_Penyebaran_Senjata_Nuklir.pdf", "UU", "8/1978", 1978, "UU 8/1978"},
        {"UU_9_1997_Pengesahan_Traktat_Kawasan_Bebas_Senjata_Nuklir.pdf", "UU", "9/1997", 1997, "UU 9/1997"},
};

/// Expects a value to equal the reference's, or, where a difference is pinned, to still differ:
/// a fixed difference fails until its pin is removed.
template <class T>
void expect_reference(const T& ours, const T& reference, bool pinned_difference, const std::string& what) {
    if (pinned_difference)
        EXPECT_NE(ours, reference) << what << " now agrees with the reference: remove its pinned difference";
    else
        EXPECT_EQ(ours, reference) << what;
}

void check_references(const std::string& pdfs, const std::string& refs) {
    // The reference drops "REPUBLIK INDONESIA" from the heading; its closing formulas are read
    // with the same date reader. The 2016 amendment's scan reads "NOMOR I1 TAHUN 2OO8" in its
    // title and "pada tan[gal" for its promulgation date: both differ from the reference.
    struct Document {
        std::string name;
        bool title_differs = false;
        bool promulgation_differs = false;
    };
    const std::vector<Document> documents = {
        {"PP_52_2000_Penyelenggaraan_Telekomunikasi"}, {"Permenkominfo_14_2014"}, {"Permenkominfo_14_2021_Perubahan"},
        {"UU_11_2008_ITE"}, {"UU_19_2016_Perubahan_UU_ITE", true, true}, {"UU_36_1999_Telekomunikasi"},
    };
    for (const auto& d : documents) {
        const std::string& name = d.name;
        std::string ref_path = refs + "/" + name + ".clean.md";
        if (!qavo::support::fs::exists(ref_path) || !qavo::support::fs::exists(pdfs + "/" + name + ".pdf")) {
            ADD_FAILURE() << name << ": the PDF or its reference text is missing";
            continue;
        }
        std::string ref = qavo::support::fs::read_file(ref_path);
        auto r = reg::extract_regulation_metadata(content_text(pdfs + "/" + name + ".pdf"), name + ".pdf");

        std::string heading = text::join(text::split_whitespace(ref.substr(0, ref.find("\n\n"))), " ");
        auto bare = [](const std::string& t) { return text::replace_all(t, " REPUBLIK INDONESIA NOMOR", " NOMOR"); };
        expect_reference(bare(r.title), bare(heading), d.title_differs, name + ": the title");

        auto [signing, enacted, effective] = reg::detail::extract_dates(ref, ref);
        EXPECT_EQ(r.date, signing) << name;
        expect_reference(r.enacted_on, enacted, d.promulgation_differs, name + ": the promulgation date");
    }
}

}  // namespace

// One test, so that each PDF is loaded once.
TEST(RegulationCorpus, MetadataAgreesWithFileNamesAndReferenceTexts) {
    QAVO_REQUIRE_CORPUS();
    std::string pdfs = qavo::testing::corpus_file("regulation_pdf");
    std::string refs = qavo::testing::corpus_file("regulation_ref");
    std::string more = qavo::testing::corpus_file("regulation_pdf_more");
    ASSERT_FALSE(pdfs.empty() || refs.empty() || more.empty());
    check_file_names(pdfs, kRegulationPdf);
    check_file_names(more, kRegulationPdfMore);
    check_references(pdfs, refs);
}
