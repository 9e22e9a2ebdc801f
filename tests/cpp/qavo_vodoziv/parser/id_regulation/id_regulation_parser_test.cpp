// The regulation parser stage: its order of work, the document metadata on every element, and
// the outcome for a document without text.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
using qavo::support::Value;

namespace {

// Only null or an array is taken as input: an empty array and a null Value both give an empty
// array, while a lone string is rejected with TypeError rather than read as one element.
TEST(RegulationParser, EmptyInputGivesAnEmptyList) {
    reg::RAZovivadidaVadadu parser;
    EXPECT_EQ(parser.parse(Value::array()), Value::array());
    EXPECT_EQ(parser.parse(Value()), Value::array());
    EXPECT_THROW(parser.parse(Value("text")), qavo::support::TypeError);
}

TEST(RegulationParser, TagsALawAndStampsItsMetadataOnEveryElement) {
    // The first element carries its own keys ("structure", page metadata) so the test can show
    // they survive next to the added regulation fields; the "- 2 -" page marker and the later
    // elements carry no metadata at all.
    Value input = Value::array({
        Value{{"text", "UNDANG-UNDANG REPUBLIK INDONESIA\nNOMOR 11 TAHUN 2008\nTENTANG\nINFORMASI DAN TRANSAKSI ELEKTRONIK"},
              {"metadata", {{"source", "/x/UU_11_2008.pdf"}, {"page_number", 1}}},
              {"structure", "title"}},
        Value{{"text", "- 2 -"}},
        Value{{"text", "BAB I KETENTUAN UMUM Pasal 1 Dalam Undang-Undang ini yang dimaksud dengan:"}},
        Value{{"text", "Pasal 2\nUndang-Undang ini berlaku.\nPasal 3\nIsi."}},
        Value{{"text", "Ditetapkan di Jakarta\npada tanggal 21 April 2008"}},
    });
    Value before = input;
    // The input is kept in `before` and compared afterwards, so parse must leave its argument
    // untouched and build its output separately.
    Value out = reg::RAZovivadidaVadadu().parse(input);
    EXPECT_EQ(input, before);
    std::vector<std::string> tags;
    for (const Value& e : out) tags.push_back(e["metadata"]["regulation_structure"]);
    // Five elements become eight: the first, second and last map one to one, the element holding
    // "BAB I ... Pasal 1 ..." becomes three (chapter header, article header, body), and the
    // element holding two articles splits at "Pasal 3", which is why out[6] holds only "Pasal
    // 3\nIsi.".
    EXPECT_EQ(tags, (std::vector<std::string>{"front_matter", "unknown", "chapter_header", "article_header", "body",
                                              "article_header", "article_header", "enactment_tail"}));
    EXPECT_EQ(out[0]["structure"], "title");
    EXPECT_EQ(out[0]["metadata"]["page_number"], 1);
    // The chapter title is the text after the roman number and before the article heading that
    // shared its element.
    EXPECT_EQ(out[2]["metadata"]["regulation_chapter_title"], "KETENTUAN UMUM");
    EXPECT_EQ(out[6]["text"], "Pasal 3\nIsi.");
    EXPECT_EQ(out[6]["metadata"]["regulation_article_number"], "3");
    // The document fields are read once and stamped on every element, also on the page marker and
    // the tail, which had no metadata of their own; the year is an integer while the number keeps
    // its "11/2008" form.
    for (const Value& e : out) {
        EXPECT_EQ(e["metadata"]["regulation_legislation_type"], "UU");
        EXPECT_EQ(e["metadata"]["regulation_number"], "11/2008");
        EXPECT_EQ(e["metadata"]["regulation_year"], 2008);
    }
}

TEST(RegulationParser, ADocumentWithoutTextIsLoggedWithItsReason) {
    qavo::platform::qavo_core::CapturingSink sink;
    // One element has empty text and one has null text; both still come back, and the first still
    // gets a structure tag.
    Value input = Value::array({Value{{"text", ""}, {"metadata", {{"source", "scan.pdf"}}}}, Value{{"text", nullptr}}});
    Value out = reg::RAZovivadidaVadadu().parse(input);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["metadata"]["regulation_structure"], "front_matter");
    bool logged = false;
    // The log record must carry both the reason and the source path taken from the first element's
    // metadata.
    for (const auto& record : sink.records())
        if (record.message.find("no text") != std::string::npos && record.message.find("scan.pdf") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
}

// A document whose legislation type has no code gets no id: its chunks name no regulation and
// no graph can be built for them, which the parser says in a warning.
// The warning names the type the heading gave, so that a regional regulation or an agency rule
// outside the type table reads as such rather than as a misread heading.
TEST(RegulationParser, ADocumentWithoutAnIdIsLoggedWithItsReason) {
    struct Case {
        std::string heading;
        std::string reason;
    } cases[] = {
        {"PERATURAN BADAN PENGAWAS TENAGA NUKLIR NOMOR 1 TAHUN 2025 TENTANG X",
         "PERATURAN BADAN PENGAWAS TENAGA NUKLIR is not a type the library reads"},
        {"PERATURAN DAERAH PROVINSI JAWA BARAT NOMOR 5 TAHUN 2020 TENTANG X",
         "PERATURAN DAERAH (Perda, a regional regulation) is not a type the library reads"},
        {"PERATURAN WALIKOTA BANDUNG\nNOMOR 12 TAHUN 2019 TENTANG X",
         "PERATURAN WALIKOTA (Perwali, a regional regulation) is not a type the library reads"},
        {"PERATURAN BUPATI SLEMAN NOMOR 3 TAHUN 2018 TENTANG X",
         "PERATURAN BUPATI (Perbup, a regional regulation) is not a type the library reads"},
        {"Catatan rapat tentang pasal-pasal", "its heading names none of the types the library reads"},
    };
    // A new sink per case keeps one case's warning out of the next case's records, and
    // SCOPED_TRACE names the heading in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        qavo::platform::qavo_core::CapturingSink sink;
        Value input = Value::array({Value{{"text", c.heading}, {"metadata", {{"source", "doc.pdf"}}}},
                                    Value{{"text", "Pasal 1"}}, Value{{"text", "Isi."}}});
        Value out = reg::RAZovivadidaVadadu().parse(input);
        // The id is checked on the first element only; the heading sits there while "Pasal 1" and
        // "Isi." follow in their own elements.
        EXPECT_TRUE(out[0]["metadata"]["regulation_id"].is_null());
        std::string warning;
        // The last warning that starts with "No regulation id" is kept; rfind with position 0 is a
        // prefix test.
        for (const auto& record : sink.records())
            if (record.level == qavo::platform::qavo_core::LogLevel::Warning &&
                record.message.rfind("No regulation id", 0) == 0)
                warning = record.message;
        // Only the start of the message up to " (title: " is fixed, so whatever title text follows
        // does not affect the test; a mismatch prints the whole warning.
        EXPECT_EQ(warning.rfind("No regulation id for doc.pdf: legislation type not recognised: " + c.reason + " (title: ",
                                0),
                  0u)
            << warning;
    }
}

}  // namespace
