// The pre-split of blocks that carry the line starts of their text layer: a heading is taken at a
// line start and nowhere else, a citation wrapped onto a line start stays whole, and a heading the
// text layer damaged is read where the sequence makes it certain.
#include <gtest/gtest.h>

#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/text/text.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
namespace voc = qavo_vodoziv::utils::id_regulation;
using qavo::support::Value;
using Lines = std::vector<std::string>;

namespace {

/// A block as the road's loader gives it: the lines joined with blanks, and where each starts.
Value block(const Lines& lines) {
    std::string text;
    Value starts = Value::array();
    for (const auto& line : lines) {
        if (!text.empty()) {
            text += " ";
            starts.push_back(qavo::support::text::length(text));
        }
        text += line;
    }
    return {{"text", text}, {"metadata", {{"source", "x.pdf"}, {voc::LINE_STARTS_KEY, starts}}}};
}

std::vector<std::string> texts_of(const Value& elements) {
    std::vector<std::string> out;
    for (const Value& e : elements) out.push_back(e["text"]);
    return out;
}

TEST(LineAwarePresplit, HeadingsAreTakenAtLineStartsOnly) {
    const std::vector<std::pair<Lines, Lines>> cases = {
        // A Title Case section title the text layer ran into the article heading.
        {{"Rencana Induk Jaringan Jalan", "Pasal 14", "(1) Untuk mewujudkan lalu lintas."},
         {"Rencana Induk Jaringan Jalan", "Pasal 14 (1) Untuk mewujudkan lalu lintas."}},
        {{"Kecepatan", "Pasal 115", "Pengemudi Kendaraan Bermotor di Jalan dilarang:"},
         {"Kecepatan", "Pasal 115 Pengemudi Kendaraan Bermotor di Jalan dilarang:"}},
        {{"huruf b.", "Bagian Kedua", "Penggunaan dan Perlengkapan Jalan", "Pasal 21", "(1) Setiap Jalan memiliki batas."},
         {"huruf b.", "Bagian Kedua Penggunaan dan Perlengkapan Jalan", "Pasal 21 (1) Setiap Jalan memiliki batas."}},
        // A citation wrapped so that "Pasal 14" opens a line stays whole.
        {{"(2) Ketentuan sebagaimana dimaksud dalam", "Pasal 14 berlaku juga bagi kendaraan."}, {}},
        {{"(2) Tata cara sebagaimana dimaksud pada", "Pasal 14 diatur dengan Peraturan Pemerintah."}, {}},
        {{"(3) Pengecualian terhadap Pasal 12, Pasal 13 dan", "Pasal 14 ditetapkan oleh Menteri."}, {}},
        {{"(4) Ketentuan", "Pasal 14 ayat (3) berlaku."}, {}},
        {{"(5) Tata cara sebagaimana diatur", "Pasal 14 Peraturan Menteri ini berlaku pula."}, {}},
        // A heading inside a line is none, whatever precedes it.
        {{"Cukup jelas. Pasal 15 Cukup jelas."}, {}},
        // The closing formula and a bare annex heading open their lines; the annex heading stands alone.
        {{"Peraturan ini mulai berlaku pada tanggal diundangkan.", "Ditetapkan di Jakarta"},
         {"Peraturan ini mulai berlaku pada tanggal diundangkan.", "Ditetapkan di Jakarta"}},
        {{"Salinan sesuai dengan aslinya", "LAMPIRAN I", "PERATURAN MENTERI KEUANGAN"},
         {"Salinan sesuai dengan aslinya", "LAMPIRAN I", "PERATURAN MENTERI KEUANGAN"}},
    };
    for (const auto& [lines, parts] : cases) {
        Value out = reg::presplit_at_article_boundaries(Value::array({block(lines)}));
        std::vector<std::string> expected = parts;
        if (expected.empty()) expected = {qavo::support::text::join(lines, " ")};
        EXPECT_EQ(texts_of(out), expected) << lines.front();
        for (const Value& e : out) EXPECT_FALSE(e["metadata"].contains(voc::LINE_STARTS_KEY)) << lines.front();
    }
}

TEST(LineAwarePresplit, MalformedLineStartsAreLeftOut) {
    for (Value starts : {Value("x"), Value::array({-3, "a", 999, 5}), Value::array({9, 4})}) {
        Value e = {{"text", "Kecepatan Pasal 115 Pengemudi"}, {"metadata", {{voc::LINE_STARTS_KEY, starts}}}};
        Value out = reg::presplit_at_article_boundaries(Value::array({e}));
        for (const Value& part : out) EXPECT_FALSE(part["metadata"].contains(voc::LINE_STARTS_KEY));
    }
}

const char* const kLaw = "UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 1 TAHUN 2020 TENTANG JALAN";

// The article numbers a parse tags from blocks whose headings the text layer damaged: article
// headers, and the articles an amending regulation restates. The blocks carry their line starts,
// or, `blank_joined`, only their lines joined with blanks.
std::vector<std::string> tagged_articles(const std::vector<Lines>& blocks, const std::string& title = kLaw,
                                         bool blank_joined = false) {
    Value elements = Value::array({Value{{"text", title}, {"metadata", {{"source", "x.pdf"}}}}});
    for (const auto& lines : blocks) {
        elements.push_back(block(lines));
        if (blank_joined) elements.back()["metadata"].erase(voc::LINE_STARTS_KEY);
    }
    std::vector<std::string> out;
    for (const Value& e : reg::RAZovivadidaVadadu().parse(elements, {})) {
        const Value& m = e["metadata"];
        if (m["regulation_structure"] == "article_header") out.push_back(m["regulation_article_number"]);
        if (m["regulation_structure"] == "amendment_target_article_header") out.push_back(m["regulation_amendment_target"]);
    }
    return out;
}

TEST(LineAwarePresplit, DamagedHeadingsAreReadWhereTheSequenceIsCertain) {
    const std::vector<std::pair<std::vector<Lines>, std::vector<std::string>>> cases = {
        {{{"Pasal 61", "Cukup jelas.", "Pasa] 62", "Cukup jelas.", "Pasa-l 63", "Cukup jelas.", "PasaI 64", "Cukup jelas."}},
         {"61", "62", "63", "64"}},
        {{{"Pasal 1", "Ayat satu.", "Pasal2", "Ayat dua."}}, {"1", "2"}},
        {{{"Pasal 69", "Cukup jelas.", "Pasal 7O", "Cukup jelas.", "Pasal 71", "Cukup jelas."}}, {"69", "70", "71"}},
        {{{"Pasal 26", "Cukup jelas.", "Pasal 2T", "Cukup jelas.", "Pasal 28", "Cukup jelas."}}, {"26", "27", "28"}},
        {{{"Pasal I", "Dalam Undang-Undang ini yang dimaksud dengan:"}, {"Pasal 2", "Cukup jelas."}}, {"1", "2"}},
        // The sequence runs on across a section heading.
        {{{"Pasal 29", "Cukup jelas."}, {"Bagian Keduabelas", "Unit Pelaksana Teknis"}, {"Pasal 3O", "Cukup jelas."}},
         {"29", "30"}},
        // A number the sequence does not confirm is never guessed; an inserted article stays.
        {{{"Pasal 61", "Cukup jelas.", "Pasa] 90", "Cukup jelas."}}, {"61"}},
        {{{"Pasal 5", "Cukup jelas.", "Pasal 5A", "Cukup jelas."}}, {"5", "5A"}},
    };
    for (const auto& [blocks, numbers] : cases) EXPECT_EQ(tagged_articles(blocks), numbers) << blocks.front().front();
}

// "Pasal 1 18" for Pasal 118: read joined where the sequence or the directive naming the article
// confirms it, on both roads; left as written otherwise.
TEST(LineAwarePresplit, SplitArticleNumbersAreReadJoinedWhereConfirmed) {
    const std::vector<std::pair<std::vector<Lines>, std::vector<std::string>>> body = {
        {{{"Pasal 117", "Cukup jelas."}, {"Pasal 1 18", "Setiap jalan dirawat."}, {"Pasal 119", "Cukup jelas."}},
         {"117", "118", "119"}},
        {{{"Pasal 10", "Cukup jelas."}, {"Pasal 1 1", "Cukup jelas."}, {"Pasal 12", "Cukup jelas."}}, {"10", "11", "12"}},
        // A joined number the sequence does not give, and one the number as read already gives.
        {{{"Pasal 5", "Cukup jelas."}, {"Pasal 1 18", "Cukup jelas."}}, {"5", "1"}},
        {{{"Pasal 1", "Cukup jelas."}, {"Pasal 2 3", "Cukup jelas."}}, {"1", "2"}},
    };
    for (bool blank_joined : {false, true})
        for (const auto& [blocks, numbers] : body)
            EXPECT_EQ(tagged_articles(blocks, kLaw, blank_joined), numbers) << blocks[1].front() << " " << blank_joined;

    const std::string amending =
        "UNDANG-UNDANG REPUBLIK INDONESIA NOMOR 2 TAHUN 2021 TENTANG PERUBAHAN ATAS UNDANG-UNDANG NOMOR 1 TAHUN 2020 "
        "TENTANG JALAN";
    const std::vector<Lines> changes = {
        {"Pasal I"},
        {"Beberapa ketentuan dalam Undang-Undang Nomor 1 Tahun 2020 tentang Jalan diubah sebagai berikut:"},
        {"1. Ketentuan Pasal 118 diubah sehingga berbunyi sebagai berikut:"},
        {"Pasal 1 18", "Setiap jalan wajib dirawat."},
        {"Pasal 1 19", "Setiap jembatan wajib dirawat."},
        {"2. Ketentuan Pasal 130 diubah sehingga berbunyi sebagai berikut:"},
        {"Pasal 1 18", "Setiap terowongan wajib dirawat."},
        {"Pasal II"},
        {"Undang-Undang ini mulai berlaku pada tanggal diundangkan."},
    };
    for (bool blank_joined : {false, true})
        EXPECT_EQ(tagged_articles(changes, amending, blank_joined), (std::vector<std::string>{"I", "118", "119", "1", "II"}))
            << blank_joined;
}

}  // namespace
