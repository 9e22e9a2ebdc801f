// The named regulation patterns against CPython's re: sample texts and random texts built
// from the regulation vocabulary must give the same matches, groups and spans.
#include <gtest/gtest.h>

#include <random>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace voc = qavo_vodoziv::utils::id_regulation;
namespace re = qavo::support::pyre;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

namespace {

// Debian's Python 3.11.2 lets a possessive repeat of a group keep the characters of an
// iteration that failed part-way ('a(?:\s+(?:b|c)\b)*+' takes 'a ' of 'a d'; later 3.11
// releases take 'a'). The oracle therefore runs each possessive repeat as the atomic group it
// stands for, which that release reads right.
constexpr const char* kPython = R"py(
import json, re, sys
d = json.load(sys.stdin)
def atomic(p):
    out, opens, i, in_class = [], [], 0, False
    while i < len(p):
        c = p[i]
        if c == "\\":
            out.append(p[i:i + 2]); i += 2; continue
        if in_class:
            in_class = c != "]"; out.append(c); i += 1; continue
        if c == "[":
            in_class = True; out.append(c)
            if p[i + 1:i + 2] == "]": out.append("]"); i += 1
            i += 1; continue
        if c == "(":
            opens.append(len(out))
        if c == ")":
            start = opens.pop()
            if p[i + 1:i + 3] in ("*+", "?+", "++"):
                out.insert(start, "(?>"); out.append(")" + p[i + 1] + ")"); i += 3; continue
        out.append(c); i += 1
    return "".join(out)
def desc(m):
    return [x for g in range(m.re.groups + 1) for x in m.span(g)]
out = []
for name, pattern, flags in d["patterns"]:
    p = re.compile(atomic(pattern), flags)
    out.append([[desc(m) if (m := p.match(t)) else None, [desc(x) for x in p.finditer(t)]] for t in d["texts"]])
json.dump(out, sys.stdout)
)py";

Value describe(const re::Match& m) {
    Value out = Value::array();
    for (size_t g = 0; g <= m.re().groups(); ++g) {
        out.push_back(m.start(g));
        out.push_back(m.end(g));
    }
    return out;
}

// Texts of regulation words, numbers, punctuation and separators, some of them exotic
// (other scripts' digits, the Kelvin sign, dotless i, Python-only white space).
std::vector<std::string> random_texts(size_t count) {
    static const std::vector<std::string> tokens = {
        "Pasal", "PASAL", "pasal", "Pasal5", "ayat", "Ayat", "(1)", "(2a)", "(", ")", "5", "12", "5A", "5a", "26",
        "BAB", "Bab", "IV", "II", "IIA", "ii", "I", "MCMXCIV", "IIII", "Bagian", "Subbagian", "Kesatu", "Kedua",
        "KEDUA", "Puluh", "puluh", "Satu", "belas", "sembilanbelas", "Kesembilanbelas", "Pertama", "Keempat",
        "Paragraf", "Subparagraf", "2A", "Angka", "angka", "huruf", "a", "b", "aa", "A", "NOMOR", "Nomor", "nomor",
        "TAHUN", "Tahun", "2021", "1999", "2100", "20", "٢٠٢١", "12/POJK.03/2020", "112 /PMK.03/ 2022",
        "KEP-12/MK/2020", "KEP.", "PER", "Prp.", "Peraturan", "PERATURAN", "Pemerintah", "Pengganti",
        "Undang-Undang", "UNDANG-", "Menteri", "Surat", "Edaran", "SURAT EDARAN", "Keputusan", "Instruksi",
        "Ketetapan", "TENTANG", "tentang", "DENGAN RAHMAT", "MENIMBANG", "Mengingat", "MENGINGAT", ":", " : ",
        "MEMUTUSKAN", "Menetapkan", "KESATU", "UNTUK", "menginstruksikan", "MENGINSTRUKSIKAN", "LAMPIRAN",
        "Lampiran", "SALINAN", "INI", "YANG", "PENJELASAN", "DEMI", "dicabut", "dan", "dinyatakan", "tidak",
        "berlaku", "sepanjang", "sampai", "dengan", "atau", "serta", "dan/atau", ",", ";", ".", "...", "a.", "b)",
        "1)", "1.", "2.", "3.", "Ditetapkan", "Diundangkan", "Disahkan", "Dikeluarkan", "di", "Jakarta", "pada",
        "tanggal", "2", "02", "Februari", "Pebruari", "Juni", "mulai", "ini", "diundangkan", "ditetapkan",
        "dikeluarkan", "PERUBAHAN", "ATAS", "PENETAPAN", "MENJADI", "UNDANG", "Judul", "dalam", "diubah",
        "disisipkan", "ditambahkan", "dihapus", "DIHAPUS", "tetap", "Ketentuan", "Di antara", "Diantara",
        "Setelah", "LEMBARAN NEGARA", "LEMBARAN", "NEGARA", "TAMBAHAN", "REPUBLIK", "INDONESIA", "Putusan",
        "Mahkamah", "-", "–", "—", "−", "…", "PRESIDEN", "Scanned", "by", "Dipindai", "oleh", "SK No", "[image_1]",
        "[image_]", "Demikian", "Tembusan", "Kepada", "Yth.", "PPh", "Pajak", "Penghasilan", "Agar setiap orang",
        "mengetahuinya", "beberapa", "ketentuan", "mengubah", "jelas", "Cukup", "x", "é", "ſ", "\u212a", "İ", "ı",
        "Ⅳ", "\u00b2", "KEP",
    };
    static const std::vector<std::string> separators = {
        " ", " ", " ", " ", "  ", "\n", "\n", "\t", "", "\n\n", " \n", "\u00a0", "\x1c", "\u0085", "\u2028", "\u3000",
    };
    std::mt19937 rng(20240613);
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        std::string s;
        size_t n = 2 + rng() % 22;
        for (size_t k = 0; k < n; ++k) {
            if (k) s += separators[rng() % separators.size()];
            s += tokens[rng() % tokens.size()];
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

TEST(RegulationPatterns, MatchAsPythonReDoesOnSamplesAndRandomTexts) {
    Value texts = pyjson::loads(qavo::support::fs::read_file(qavo::testing::source_dir() +
                                                             "/tests/fixtures/id_regulation/pattern_samples.json"));
    for (std::string& t : random_texts(400)) texts.push_back(t);

    std::vector<std::pair<std::string, re::PatternPtr>> patterns;
    for (const auto& named : voc::named_patterns()) patterns.emplace_back(std::string(named.name), *named.pattern);
    for (size_t i = 0; i < voc::INSERT_SECTION_HEADER_RES.size(); ++i)
        patterns.emplace_back("INSERT_SECTION_HEADER_RES[" + std::to_string(i) + "]", voc::INSERT_SECTION_HEADER_RES[i]);
    ASSERT_EQ(voc::named_patterns().size(), 88u);

    Value input = {{"patterns", Value::array()}, {"texts", texts}};
    for (const auto& [name, p] : patterns)
        input["patterns"].push_back({name, p->pattern(), p->flags() & ~re::UNICODE});
    Value expected = pyjson::loads(qavo::testing::run_python(kPython, pyjson::dumps(input)));
    ASSERT_EQ(expected.size(), patterns.size());

    int reported = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        const auto& [name, p] = patterns[i];
        for (size_t k = 0; k < texts.size(); ++k) {
            const std::string& t = texts[k].get_ref<const std::string&>();
            auto m = p->match(t);
            Value all = Value::array();
            for (const auto& x : p->finditer(t)) all.push_back(describe(x));
            Value got = {m ? describe(*m) : Value(nullptr), all};
            if (got != expected[i][k] && reported++ < 25) {
                ADD_FAILURE() << name << " on " << pyjson::dumps(texts[k]) << "\n  ours:   " << pyjson::dumps(got)
                              << "\n  Python: " << pyjson::dumps(expected[i][k]);
            }
        }
    }
    EXPECT_EQ(reported, 0);
}

// Where a pattern differs from its plain form, it reads what real regulations print: each case
// below is a line of a corpus regulation (named) that the plain form misreads.
TEST(RegulationPatterns, MendedPatternsReadTheTextLayersOfRealRegulations) {
    using Groups = std::vector<std::optional<std::string>>;
    // What the first match answers; nothing when there is none.
    auto groups = [](const voc::LazyPattern& p, const std::string& text) {
        auto m = p->search(text);
        return m ? m->groups() : Groups{};
    };
    auto group = [](const voc::LazyPattern& p, const std::string& text, auto key) {
        auto m = p->search(text);
        return m ? std::optional<std::string>(m->group(key)) : std::nullopt;
    };
    // An article citation never reads the first digits of a longer number (Permenkominfo 29/2010
    // cites "Pasal 12 ayat (2)"; the plain form reads it as a citation of Pasal 1).
    EXPECT_TRUE(voc::CITATION_ARTICLE_RE->findall("Pasal 12 ayat (2)").empty());
    EXPECT_TRUE(voc::CITATION_ARTICLE_RE->findall("Pasal 5A ayat (1)").empty());
    EXPECT_EQ(voc::CITATION_ARTICLE_RE->findall("Pasal 5 dan Pasal 6 ayat (1)"), std::vector<std::string>{"5"});

    // The closing formulas take any white space between their words: with a single blank the
    // place runs on to the next formula, and the promulgation date is read as the enactment
    // (Permenkominfo 23/2013, Pergub Bali 1/2021, POJK on investigations 2015).
    const std::string closing = "Ditetapkan di Jakarta pada tanggal  7 Oktober 2013 MENTERI KOMUNIKASI DAN INFORMATIKA\n"
                                "Diundangkan di Jakarta pada tanggal 18 Oktober 2013 MENTERI HUKUM";
    EXPECT_EQ(groups(voc::DITETAPKAN_RE, closing), (Groups{"7", "Oktober", "2013"}));
    EXPECT_EQ(groups(voc::DIUNDANGKAN_RE, "Diundangkan di Bali pada tanggal  4 Januari  2021"),
              (Groups{"4", "Januari", "2021"}));
    for (const auto& [pattern, verb] : {std::pair{&voc::DISAHKAN_RE, "Disahkan"}, {&voc::ISSUANCE_RE, "Dikeluarkan"}})
        EXPECT_EQ(groups(*pattern, std::string(verb) + " di Jakarta\npada tanggal  16 Desember 2015"),
                  (Groups{"16", "Desember", "2015"}))
            << verb;
    EXPECT_EQ(group(voc::EFFECTIVE_DATE_RE, "Peraturan ini mulai berlaku pada tanggal\ndiundangkan.", 4), "diundangkan");
    EXPECT_EQ(group(voc::EFFECTIVE_DATE_RE, "mulai berlaku pada\ntanggal 1 Maret 2022", 2), "Maret");

    // The subject ends at the opening formula set with two blanks between its words (Perpres 74/2012).
    for (const char* text : {"TENTANG\nPERTANGGUNGJAWABAN KERUGIAN NUKLIR\nDENGAN  RAHMAT  TUHAN  YANG  MAHA  ESA\nX",
                             "TENTANG\nPERTANGGUNGJAWABAN KERUGIAN NUKLIR\nPRESIDEN  REPUBLIK  INDONESIA,\nX"})
        EXPECT_EQ(group(voc::TENTANG_RE, text, 1), "PERTANGGUNGJAWABAN KERUGIAN NUKLIR\n") << text;

    // The legal-basis block ends at MEMUTUSKAN, also set with its letters spaced apart (PBI 7/33/PBI/2005,
    // Permenkominfo 29/2010), and at nothing else: a scan's label out of reading order stays in it (PP 4/2022).
    for (const char* text : {"Mengingat : 1. UU 1\n2. PP 2\nMEMUTUSKAN:\nMenetapkan : X",
                             "Mengingat : 1. UU 1\n2. PP 2\nM E M U T U S K A N :\nMenetapkan : X\nPasal 1"})
        EXPECT_EQ(group(voc::LEGAL_BASIS_BLOCK_RE, text, 1), "1. UU 1\n2. PP 2\n") << text;
    EXPECT_EQ(group(voc::LEGAL_BASIS_BLOCK_RE, "Mengingat:\nMenetapkan\n1. UU 20\nMEMUTUSKAN", 1), "Menetapkan\n1. UU 20\n");

    // A cited type broken at its hyphen (Perppu 1/2022, POJK 13/2024), and a number with hyphens in
    // its segments (Kepka BAPETEN 01/1999), are read whole.
    for (const char* text : {"Pasal 2O Undang- Undang Nomor 16 Tahun 2022", "dalam Undang-\nUndang Nomor 16 Tahun 2022"})
        EXPECT_EQ(group(voc::REGULATION_CITATION_RE, text, "type"), std::string(text).substr(std::string(text).find("Undang"), 14))
            << text;
    EXPECT_EQ(group(voc::REGULATION_CITATION_RE, "KEPUTUSAN KEPALA BADAN PENGAWAS TENAGA NUKLIR\nNOMOR 01/Ka-BAPETEN/V-99", "number"),
              "01/Ka-BAPETEN/V-99");
}

TEST(RegulationVocabulary, TablesKeepTheirOrderAndMembers) {
    auto keys = voc::structural_keys();
    ASSERT_EQ(keys.size(), 23u);
    EXPECT_EQ(keys.front(), voc::RegulationParserMetadataKey::CHAPTER_NUMBER);
    EXPECT_EQ(keys.back(), voc::RegulationParserMetadataKey::INSTRUCTION_NUMBER);
    EXPECT_EQ(voc::STRUCTURAL_METADATA_KEYS, keys);
    EXPECT_EQ(voc::enum_from_value<voc::RegulationStructure>("annex"), voc::RegulationStructure::ANNEX);
    EXPECT_EQ(voc::enum_from_value<voc::RegulationStructure>("ANNEX"), std::nullopt);
    EXPECT_EQ(voc::enum_value(voc::RegulationParserMetadataKey::VERSION_TAG), "version_tag");
    EXPECT_EQ(voc::enum_from_value<voc::NodeLabel>("ArticleVersion"), voc::NodeLabel::ARTICLE_VERSION);
    EXPECT_TRUE(voc::DOCUMENT_TAIL_STRUCTURES.contains(voc::RegulationStructure::ANNEX_HEADER));
    EXPECT_TRUE(voc::STRUCTURAL_ANCHOR_STRUCTURES.contains(voc::RegulationStructure::ANNEX_HEADER));
    EXPECT_EQ(voc::GROUP_LEVEL_DEPTH.at(voc::AmendmentGroupLevel::SUBPARAGRAPH), 3);
    EXPECT_FALSE(voc::OWNED_RELATION_TYPES.contains(voc::RelationType::MENTIONS));
    EXPECT_EQ(voc::number_word_value("duabelas"), 12);
    EXPECT_EQ(voc::number_word_value("belas"), std::nullopt);
    EXPECT_EQ(voc::month_number("agustus"), 8);
    EXPECT_EQ(voc::month_number("August"), std::nullopt);
}
