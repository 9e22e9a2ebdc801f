// The stateless helpers of the regulation tagger: page furniture, the content walk, document
// metadata, annex headings and their look-ahead, list markers and the numbered-list scan.
#include <gtest/gtest.h>

#include "qavo_vodoziv/parser/id_regulation/annex_headings.hpp"
#include "qavo_vodoziv/parser/id_regulation/document_tagger.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
using qavo::support::Value;

namespace {

Value elements_of(const std::vector<std::string>& texts) {
    Value out = Value::array();
    for (const auto& t : texts) out.push_back({{"text", t}});
    return out;
}

// The cases that count as page furniture are dashed page numbers (with em dashes, or with line
// breaks and padding inside), the masthead on its own or followed by a page number, and two
// scanner watermarks. The cases that do not are the masthead with a trailing comma or in mixed
// case, a page number followed by a heading, a "Halaman" prefix, empty text, and this longer
// scanner line.
TEST(PageBoilerplate, PageNumbersMastheadAndWatermarksOnly) {
    for (const char* t : {"- 12 -", "—3—", "  -\n 5 -  ", "PRESIDEN REPUBLIK INDONESIA - 2 -", "PRESIDEN\nREPUBLIK   INDONESIA",
                          "SCANNED BY some tool", "Dipindai dengan CamScanner"})
        EXPECT_TRUE(reg::is_page_boilerplate(t)) << t;
    for (const char* t : {"PRESIDEN REPUBLIK INDONESIA,", "Presiden Republik Indonesia", "- 3 -\nBAB I", "Halaman - 12 -", "",
                          "Scanned by averyveryverylongscannername1234"})
        EXPECT_FALSE(reg::is_page_boilerplate(t)) << t;
}

// The walk keeps each boilerplate element in its own place in the result, and the callback never
// sees it. Of the five elements here, the callback runs only for C1 and C2, with content indexes 0
// and 1, and appends them itself. The result still holds all five elements in their input order.
TEST(ContentWalk, BoilerplateKeepsItsPlaceAndTakesNoIndex) {
    Value elements = elements_of({"- 1 -", "C1", "- 2 -", "C2", "- 3 -"});
    Value result = Value::array();
    std::vector<int> indexes;
    reg::iter_content_elements(elements, result, Value::object(), [&](int index, const Value& element) {
        indexes.push_back(index);
        result.push_back({{"text", element["text"]}, {"mine", true}});
    });
    EXPECT_EQ(indexes, (std::vector<int>{0, 1}));
    ASSERT_EQ(result.size(), 5u);
    std::vector<std::string> texts;
    for (const Value& e : result) texts.push_back(e["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"- 1 -", "C1", "- 2 -", "C2", "- 3 -"}));
    // The callback never touched the first page number, so its "unknown" structure tag must come
    // from the walk.
    EXPECT_EQ(result[0]["metadata"]["regulation_structure"], "unknown");
    // The same boilerplate filter decides what collect_content_texts returns, so only the two
    // content texts come back.
    EXPECT_EQ(reg::collect_content_texts(elements), (std::vector<std::string>{"C1", "C2"}));
}

TEST(ContentWalk, ElementsWithoutTextAreContent) {
    // An element with no text key, with a null text, or with null metadata counts as content and
    // yields an empty string. A number in place of the text raises TypeError instead of being
    // converted.
    Value elements = Value::array({Value::object(), Value{{"text", nullptr}}, Value{{"metadata", nullptr}}});
    EXPECT_EQ(reg::collect_content_texts(elements), (std::vector<std::string>{"", "", ""}));
    EXPECT_THROW(reg::collect_content_texts(Value::array({Value{{"text", 5}}})), qavo::support::TypeError);
}

// Only the date and legal bases are set here. The unset fields fall back to "UNKNOWN" for the
// number and legislation type, 0 for the year and null for the enactment date. The result has
// exactly 15 keys, with regulation_title first, and no amends key for this record.
TEST(DocumentMetadata, FifteenEntriesInOrderWithIsoDates) {
    reg::RAZovivadidaVadaduMetadata r;
    r.date = reg::Date::make(2021, 2, 2);
    r.legal_bases = {"UU 1/2000"};
    Value m = reg::build_document_metadata(r);
    ASSERT_EQ(m.size(), 15u);
    EXPECT_EQ(m.begin().key(), "regulation_title");
    EXPECT_EQ(m["regulation_number"], "UNKNOWN");
    EXPECT_EQ(m["regulation_year"], 0);
    EXPECT_EQ(m["regulation_legislation_type"], "UNKNOWN");
    // The Date 2021-2-2 is written zero-padded in ISO form.
    EXPECT_EQ(m["regulation_date"], "2021-02-02");
    EXPECT_TRUE(m["regulation_enacted_on"].is_null());
    EXPECT_EQ(m["regulation_legal_bases"], Value::array({"UU 1/2000"}));
    EXPECT_FALSE(m.contains("regulation_amends_regulation"));
}

// A phrase counts only where it opens the text, so "Yang Ditetapkan di" is rejected, and so is the
// shortened "Lembaran Negara ...". num_to_str maps an empty optional to empty and an int to its
// decimal string.
TEST(EnactmentTail, OpeningPhrasesOnly) {
    EXPECT_TRUE(reg::is_enactment_tail_start("ditetapkan di Jakarta"));
    EXPECT_TRUE(reg::is_enactment_tail_start("LEMBARAN NEGARA REPUBLIK INDONESIA"));
    EXPECT_FALSE(reg::is_enactment_tail_start("Lembaran Negara ..."));
    EXPECT_FALSE(reg::is_enactment_tail_start("Yang Ditetapkan di"));
    EXPECT_EQ(reg::num_to_str(std::nullopt), std::nullopt);
    EXPECT_EQ(reg::num_to_str(12), "12");
}

// Only heading-level tags are counted: annex_header and article_header give 2. The annex body and
// the untagged element give nothing.
TEST(StructuralAnchors, AnnexHeadingCountsAnnexBodyDoesNot) {
    Value tagged = Value::array({Value{{"metadata", {{"regulation_structure", "annex_header"}}}},
                                 Value{{"metadata", {{"regulation_structure", "annex"}}}},
                                 Value{{"metadata", {{"regulation_structure", "article_header"}}}}, Value{{"text", "x"}}});
    EXPECT_EQ(reg::count_structural_anchors(tagged), 2);
    // An empty list has no anchors and no structure of any kind.
    EXPECT_EQ(reg::count_structural_anchors(Value::array()), 0);
    EXPECT_FALSE(reg::has_structure(Value::array(), reg::RegulationStructure::ARTICLE_HEADER));
}

TEST(AnnexHeading, FormsNumbersAndCandidates) {
    struct Case {
        const char* text;
        bool loose;
        std::optional<std::string> number;  // "-" for no heading
    };
    // Here nullopt means a heading was matched that carries no number, as with the bare "LAMPIRAN"
    // or the title line with NOMOR. The loose flag is what lets "LAMPIRAN IV PERATURAN MENTERI
    // tanpa angka" match, yielding "IV".
    const std::vector<Case> cases = {
        {"LAMPIRAN", false, std::nullopt},
        {"LAMPIRAN I", false, "I"},
        {"SALINAN LAMPIRAN II", false, "II"},
        {"LAMPIRAN I.A", false, "I.A"},
        {"Lampiran ii", false, "ii"},
        {"- 4 - LAMPIRAN III", false, "III"},
        {"LAMPIRAN PERATURAN MENTERI KEUANGAN\nNOMOR 5 TAHUN 2020", false, std::nullopt},
        {"LAMPIRAN IV PERATURAN MENTERI tanpa angka", false, "-"},
        {"LAMPIRAN IV PERATURAN MENTERI tanpa angka", true, "IV"},
        {"Lampiran ini merupakan bagian", true, "-"},
        {"LAMPIRAN yang dimaksud", true, "-"},
    };
    // Each matched case is applied to a fresh state with the third argument true. This must copy
    // the number and set both reached and is_header.
    for (const auto& c : cases) {
        auto m = reg::match_annex_heading(c.text, c.loose);
        if (c.number == "-") {
            EXPECT_FALSE(m) << c.text;
            continue;
        }
        ASSERT_TRUE(m) << c.text;
        reg::AnnexState annex;
        reg::apply_annex_heading(c.text, annex, true, c.loose);
        EXPECT_EQ(annex.number, c.number) << c.text;
        EXPECT_TRUE(annex.reached && annex.is_header);
    }
    // The state starts with both flags true and number "I". With the third argument false,
    // "LAMPIRAN II" clears is_header and keeps "I". A bare "LAMPIRAN" with true then resets the
    // number to empty.
    reg::AnnexState annex{true, true, "I"};
    reg::apply_annex_heading("LAMPIRAN II", annex, false);
    EXPECT_FALSE(annex.is_header);
    EXPECT_EQ(annex.number, "I");
    reg::apply_annex_heading("LAMPIRAN", annex, true);
    EXPECT_EQ(annex.number, std::nullopt);
}

// The look-ahead skips ordinary text such as "isi" and returns true at the first article header.
// An enactment phrase, "PENJELASAN" or an annex heading ends the scan with false before any later
// "Pasal". Lowercase "pasal 3" is no header, and an empty list gives false.
TEST(AnnexHeading, LaterBodyHeaderStopsAtTheFirstDecisiveText) {
    auto later = [](const std::vector<std::string>& texts) {
        return reg::has_later_body_header(texts, &reg::is_regulation_article_header);
    };
    EXPECT_TRUE(later({"isi", "Pasal 3"}));
    EXPECT_FALSE(later({"isi", "Ditetapkan di Jakarta", "Pasal 3"}));
    EXPECT_FALSE(later({"PENJELASAN", "Pasal 3"}));
    EXPECT_FALSE(later({"LAMPIRAN II tabel", "Pasal 3"}));
    EXPECT_FALSE(later({"pasal 3", "isi"}));
    EXPECT_FALSE(later({}));
    // Of the two outcomes shown, the loose form is allowed when the first flag is true, the second
    // false and an article header follows. It is refused when the first flag is false.
    EXPECT_TRUE(reg::should_allow_loose_annex_heading(true, false, std::vector<std::string>{"Pasal 1"},
                                                      &reg::is_regulation_article_header));
    EXPECT_FALSE(reg::should_allow_loose_annex_heading(false, false, std::vector<std::string>{"Pasal 1"},
                                                       &reg::is_regulation_article_header));
}

// The table holds one entry per text, and each entry equals the look-ahead over the texts after
// that index. For index 3 ("LAMPIRAN I"), the scan meets "Pasal 2" first, so the entry is true.
// The last index looks at an empty span and is false.
TEST(AnnexHeading, PrecomputedTableEqualsTheLookAhead) {
    std::vector<std::string> texts = {"Pasal 1", "isi", "", "LAMPIRAN I", "Pasal 2", "isi", "Ditetapkan di Jakarta", "Pasal 3",
                                      "PENJELASAN", "Pasal 4", "isi", "LAMPIRAN II tabel", "isi", "Pasal 5", "akhir"};
    std::vector<bool> table = reg::later_body_header_table(texts, &reg::is_regulation_article_header);
    ASSERT_EQ(table.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(table[i], reg::has_later_body_header(reg::Texts(texts).subspan(i + 1), &reg::is_regulation_article_header))
            << i;
}

// A point marker needs digits, a dot and then a space: "12.Bla", letter markers and "1)" give
// nothing. An ordinal word may follow a prefix such as "Menetapkan :" or "UNTUK", and compound
// words add up, so "KEDUA PULUH SATU" gives 21. An ordinal glued to a colon gives nothing, and so
// do digits.
TEST(ListMarkers, PointAndOrdinalReaders) {
    EXPECT_EQ(reg::read_point_marker("12. Bla"), 12);
    for (const char* t : {"12.Bla", "a. Bla", "1) Bla"}) EXPECT_EQ(reg::read_point_marker(t), std::nullopt) << t;
    EXPECT_EQ(reg::read_ordinal_marker("Menetapkan : KESATU : isi"), 1);
    EXPECT_EQ(reg::read_ordinal_marker("UNTUK KEDUA : isi"), 2);
    EXPECT_EQ(reg::read_ordinal_marker("KEDUA PULUH SATU"), 21);
    EXPECT_EQ(reg::read_ordinal_marker("Kesatu:Menetapkan"), std::nullopt);
    EXPECT_EQ(reg::read_ordinal_marker("1. isi"), std::nullopt);
}

// The scan returns the index where the chosen run starts. A run must begin at marker 1: 2,3,4,5
// gives nothing, and so does 1,2 alone. Repeated markers and plain text between markers do not
// break a run. A longer later run wins (index 4), and of two equal runs the first is kept. A run
// after "Tembusan:" or "Demikian" is not reported. After "Kepada Yth.:", the longer second run is
// chosen, at index 5.
TEST(MarkerRun, LongestAscendingRunFromOne) {
    struct Case {
        std::vector<std::string> texts;
        std::optional<int> start;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"1. a", "2. b"}, std::nullopt},
        {{"1. a", "2. b", "3. c"}, 0},
        {{"x", "1. a", "2. b", "4. d", "5. e"}, 1},
        {{"1. a", "2. b", "5. e"}, std::nullopt},
        {{"2. a", "3. b", "4. c", "5. d"}, std::nullopt},
        {{"1. a", "2. b", "2. b", "3. c"}, 0},
        {{"1. a", "1. a", "2. b", "3. c"}, 0},
        {{"1. a", "2. b", "3. c", "x", "1. a", "2. b", "3. c", "4. d"}, 4},
        {{"1. a", "2. b", "3. c", "1. a", "2. b", "3. c"}, 0},
        {{"1. a", "isi", "2. b", "isi", "3. c"}, 0},
        {{"x", "Tembusan:", "1. a", "2. b", "3. c"}, std::nullopt},
        {{"Demikian", "1. a", "2. b", "3. c"}, std::nullopt},
        {{"Kepada Yth.:", "1. a", "2. b", "3. c", "isi", "1. p", "2. q", "3. r", "4. s", "5. t"}, 5},
        {{"Kepada Yth.:", "isi", "1. p", "2. q", "3. r"}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(reg::find_longest_marker_run(c.texts, &reg::read_point_marker), c.start) << c.texts.size();
}

}  // namespace
