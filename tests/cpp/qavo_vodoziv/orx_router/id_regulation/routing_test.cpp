// The route decision, the corruption checks, the route assessor's gates and the two regulation
// routers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_chunker_router.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_corruption_checker.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_route_assessor.hpp"
#include "test_support.hpp"

namespace rt = qavo_vodoziv::orx_router::id_regulation;
using qavo::support::Value;

namespace {

// Builds one element map with the three required metadata fields. Keys in meta are added or
// override those fields. structure is always 'paragraph', so regulation tags reach the checks only
// through metadata.
Value el(const std::string& text, Value meta = Value::object()) {
    Value m = {{"source", "x.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01T00:00:00"}};
    for (auto& [k, v] : meta.items()) m[k] = v;
    return {{"text", text}, {"structure", "paragraph"}, {"metadata", m}};
}

// to_dict writes each reason under its string name and an empty metrics map. Changing the returned
// value leaves the decision itself unchanged.
TEST(RouteDecision, ToDictIsPlainJsonAndCopies) {
    rt::RouteDecision d{"id_regulation_cloud_pdf_loader", {rt::RouteReason::ASSESSOR_ERROR}};
    Value a = d.to_dict();
    EXPECT_EQ(a.dump(), R"({"route":"id_regulation_cloud_pdf_loader","reasons":["assessor_error"],"metrics":{}})");
    a["metrics"]["x"] = 1;
    EXPECT_EQ(d.to_dict()["metrics"], Value::object());
}

TEST(CorruptionChecks, FindEachKindOfDamage) {
    // Even with no elements and no title parts, every check yields its key, in this fixed order.
    Value empty = rt::find_corruption(Value::array(), std::nullopt, std::nullopt);
    std::vector<std::string> keys;
    for (auto& [k, v] : empty.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"corrupted_chapters", "chapter_gaps", "glued_pasal_roman",
                                              "glued_pasal_numeral", "keyword_scan_error", "corrupt_title_chars"}));
    Value els = Value::array();
    // The seven plain elements fill indices 0 to 6, so the damaged heading that follows sits at
    // index 7, the element_index the finding must report.
    for (int i = 0; i < 7; ++i) els.push_back(el("isi"));
    // Here "BAB Ix" is a heading whose numeral carries a stray letter. The finding records the
    // full token Ix, the matched numeral I, the page 3 and the assigned chapter number 1.
    els.push_back(el("BAB Ix", {{"page_number", 3}, {"regulation_chapter_number", "1"}}));
    // These untagged headings, among them IX, the Arabic 1 and IVA, add no chapter finding, since
    // only one is reported.
    for (const char* t : {"BAB IX", "BAB 1", "BAB IVA", "BAB I"}) els.push_back(el(t));
    // Chapter headers tagged 2 and 5 leave 3 and 4 missing, which is the single chapter gap
    // expected.
    els.push_back(el("BAB I", {{"regulation_structure", "chapter_header"}, {"regulation_chapter_number", "2"}}));
    els.push_back(el("BAB V", {{"regulation_structure", "chapter_header"}, {"regulation_chapter_number", "5"}}));
    // Between them, these three article headings produce exactly one glued Roman finding and one
    // glued numeral finding.
    els.push_back(el("Pasall"));
    els.push_back(el("Pasal5a"));
    els.push_back(el("Pasal 5A"));
    // The same misspelling appears twice, but only one finding results. The copy tagged as the
    // explanation section does not add a second, and the correctly spelled MEMUTUSKAN adds none.
    els.push_back(el("PENJEI,ASAN"));
    els.push_back(el("PENJEI,ASAN", {{"regulation_structure", "explanation"}}));
    els.push_back(el("MEMUTUSKAN:"));
    // The title parts carry a letter O inside the year and a double quote inside a word. They are
    // reported in that order as two title findings.
    Value f = rt::find_corruption(els, std::string("PERATURAN TAHUN 2O21"), std::string("TENTANG PRA\"IURIT"));
    ASSERT_EQ(f["corrupted_chapters"].size(), 1u);
    EXPECT_EQ(f["corrupted_chapters"][0],
              Value::parse(R"({"element_index":7,"page":3,"text":"BAB Ix","full_token":"Ix","matched_token":"I",
                              "assigned_chapter_number":"1"})"));
    ASSERT_EQ(f["chapter_gaps"].size(), 1u);
    EXPECT_EQ(f["chapter_gaps"][0]["missing_chapter_numbers"], Value::parse("[3,4]"));
    EXPECT_EQ(f["glued_pasal_roman"].size(), 1u);
    EXPECT_EQ(f["glued_pasal_numeral"].size(), 1u);
    ASSERT_EQ(f["keyword_scan_error"].size(), 1u);
    EXPECT_EQ(f["keyword_scan_error"][0]["similarity"], 0.86);
    ASSERT_EQ(f["corrupt_title_chars"].size(), 2u);
    EXPECT_EQ(f["corrupt_title_chars"][0]["kind"], "letter_o_in_year");
    EXPECT_EQ(f["corrupt_title_chars"][1]["kind"], "impossible_char");
    // A truncated keyword still matches its full form, while the lower-case near miss "pengelasan"
    // matches nothing.
    EXPECT_EQ(rt::match_scan_error_keyword("PENJELAS"), "PENJELASAN");
    EXPECT_EQ(rt::match_scan_error_keyword("pengelasan"), std::nullopt);
}

TEST(CorruptionChecks, PageFootCatchwordsAreNoDamage) {
    // Statutes announce the next page's heading at the foot of a page with a dot leader.
    Value els = Value::array();
    // Headings followed by an ellipsis character, spaced dots or three dots are page-foot
    // catchwords, so none of them counts as a damaged chapter or article heading.
    for (const char* t : {"Pasal 5\u2026", "Pasal 12 . . .", "Pasal 7A...", "BAB V\u2026", "BAB IX . . .", "Pasal IV\u2026"})
        els.push_back(el(t));
    Value clean = rt::find_corruption(els, std::nullopt, std::nullopt);
    for (const char* key : {"corrupted_chapters", "glued_pasal_roman", "glued_pasal_numeral"})
        EXPECT_TRUE(clean[key].empty()) << key << ": " << clean[key].dump();
    // A damaged heading stays a finding with or without a leader after it; a citation wrapped
    // onto its own line ("... dimaksud dalam" / "Pasal 40.") is none.
    Value damaged = Value::array({el("Pasal 5a\u2026"), el("BAB Vx . . ."), el("Pasal 40.")});
    Value f = rt::find_corruption(damaged, std::nullopt, std::nullopt);
    EXPECT_EQ(f["glued_pasal_numeral"].size(), 1u);
    // A heading followed by a period or comma is a wrapped citation, so the classifier returns
    // nothing for it.
    EXPECT_EQ(rt::classify_glued_pasal("Pasal 40."), std::nullopt);
    EXPECT_EQ(rt::classify_glued_pasal("Pasal 12,"), std::nullopt);
    EXPECT_EQ(f["corrupted_chapters"].size(), 1u);
    // The classifier alone still calls a heading with a leader "numeral", so the catchword
    // exemption is applied inside find_corruption rather than in classify_glued_pasal.
    EXPECT_EQ(rt::classify_glued_pasal("Pasal 5\u2026"), "numeral");
}

// A garbled chapter number of 999999999 after chapter 1 would leave almost a billion missing
// numbers, so the listed gap is cut off at 100 entries.
TEST(CorruptionChecks, AGarbledChapterNumberListsABoundedGap) {
    Value els = Value::array();
    els.push_back(el("BAB I", {{"regulation_structure", "chapter_header"}, {"regulation_chapter_number", "1"}}));
    els.push_back(el("BAB", {{"regulation_structure", "chapter_header"}, {"regulation_chapter_number", "999999999"}}));
    Value f = rt::find_corruption(els, std::nullopt, std::nullopt);
    ASSERT_EQ(f["chapter_gaps"].size(), 1u);
    EXPECT_EQ(f["chapter_gaps"][0]["missing_chapter_numbers"].size(), 100u);
}

// Tags every element as a PP article header that is not an amendment, so the legislation-type and
// amendment gates pass unless a test overrides one field.
Value articles(const std::vector<std::string>& numbers) {
    Value out = Value::array();
    for (const auto& n : numbers)
        out.push_back(el("Pasal " + n, {{"regulation_structure", "article_header"},
                                        {"regulation_article_number", n},
                                        {"regulation_legislation_type", "PP"},
                                        {"regulation_is_amendment", false}}));
    return out;
}

TEST(RouteAssessor, GatesInOrder) {
    rt::IDRegulationRouteAssessor a;
    // An empty input stops at the structural check, and its metrics hold only a signal count of 0.
    EXPECT_EQ(a._evaluate(Value::array()).to_dict()["metrics"], Value::parse(R"({"structural_signal_count":0})"));
    Value unknown = articles({"1"});
    unknown[0]["metadata"]["regulation_legislation_type"] = "UNKNOWN";
    EXPECT_EQ(a._evaluate(unknown).reasons, std::vector<rt::RouteReason>{rt::RouteReason::LEGISLATION_TYPE_UNKNOWN});
    Value amend = articles({"1"});
    amend[0]["metadata"]["regulation_is_amendment"] = true;
    EXPECT_EQ(a._evaluate(amend).reasons, std::vector<rt::RouteReason>{rt::RouteReason::IS_AMENDMENT});
    // Consecutive articles 1 to 3 clear every gate, so the route is local and no reasons are
    // given.
    auto local = a._evaluate(articles({"1", "2", "3"}));
    EXPECT_EQ(local.route, "id_regulation_local_pdf_loader");
    EXPECT_TRUE(local.reasons.empty());
    // The missing 4 is both the only reason and the content of the article_number_gaps metric.
    auto gap = a._evaluate(articles({"1", "2", "3", "5", "6"}));
    EXPECT_EQ(gap.reasons, std::vector<rt::RouteReason>{rt::RouteReason::ARTICLE_NUMBER_GAPS});
    EXPECT_EQ(gap.metrics["article_number_gaps"], Value::parse("[4]"));
}

// Gates that misjudged intact files: a title that fell back to the file name, and a parse that
// kept continuous numbers but lost most of the articles the text names.
TEST(RouteAssessor, IntactFilesPassAndUnparsedArticlesDoNot) {
    rt::IDRegulationRouteAssessor a;
    // A title that equals the source file name without its extension is not taken as a corrupt
    // title, even with its underscores.
    Value named_by_file = articles({"1", "2", "3"});
    for (Value& e : named_by_file) {
        e["metadata"]["source"] = "SE_15_26_2013.pdf";
        e["metadata"]["regulation_title"] = "SE_15_26_2013";
    }
    EXPECT_EQ(a._evaluate(named_by_file).route, "id_regulation_local_pdf_loader");
    // Once the title no longer matches the file name, the same underscore counts as a corrupt
    // title character.
    named_by_file[0]["metadata"]["regulation_title"] = "SURAT EDARAN_NOMOR";
    EXPECT_EQ(a._evaluate(named_by_file).reasons,
              std::vector<rt::RouteReason>{rt::RouteReason::CORRUPTION_CORRUPT_TITLE_CHARS});

    // The body lines name articles 3 to 6 behind stray prefixes. The tags stay continuous at 1 and
    // 2, yet six named against two tagged is reported as an article number gap.
    Value garbled = articles({"1", "2"});
    for (const char* t : {"0BPasal 3    Dalam keputusan ini", "1BPasal 4", "2BPasal 5    (1) Program", "3BPasal 6"})
        garbled.push_back(el(t, {{"regulation_structure", "body"}}));
    auto unparsed = a._evaluate(garbled);
    EXPECT_EQ(unparsed.reasons, std::vector<rt::RouteReason>{rt::RouteReason::ARTICLE_NUMBER_GAPS});
    EXPECT_EQ(unparsed.metrics["named_article_count"], 6);
    EXPECT_EQ(unparsed.metrics["tagged_article_count"], 2);
}

TEST(RouteAssessor, ArticleNumberGapTable) {
    rt::IDRegulationRouteAssessor a;
    struct Case {
        std::vector<std::string> numbers;
        std::vector<long long> gaps;
    };
    std::vector<Case> cases = {
        {{"1", "2", "3", "10"}, {}},
        {{"1", "3"}, {}},
        {{"1", "2", "3", "10", "20", "30", "40"}, {}},
        {{"1", "2", "8", "9"}, {3, 4, 5, 6, 7}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "16"}, {}},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "15"}, {11, 12, 13, 14}},
        {{"5", "5A", "6", "7", "IV"}, {}},
        {{"1", "2", "3", "99999999999999999999999"}, {}},
    };
    // Outcomes by case: 10 after 1 to 3 gives no gap, and neither does 1 then 3. Two runs 1 to 2
    // and 8 to 9 list 3 to 7. After 1 to 10, a lone 15 lists 11 to 14 while a lone 16 lists
    // nothing. Numbers such as 5A and IV, and one too large to parse, add no gap.
    for (const auto& c : cases) EXPECT_EQ(a._get_article_number_gaps(articles(c.numbers)).first, c.gaps);
    // Two trusted runs far apart: the gaps are counted, and only the first hundred listed.
    auto [listed, count] = a._get_article_number_gaps(articles({"1", "2", "3", "999999998", "999999999"}));
    // The list is capped at MAX_LISTED_ARTICLE_GAPS entries, while the count still covers every
    // missing number.
    EXPECT_EQ(listed.size(), rt::MAX_LISTED_ARTICLE_GAPS);
    EXPECT_EQ(listed.front(), 4);
    EXPECT_EQ(count, 999999994);  // 4 to 999999997
}

// An assessor whose assess always throws, to drive the router's failure path.
struct RaisingAssessor : rt::IDRegulationRouteAssessor {
    rt::RouteAssessment assess(const std::string&) override { throw std::runtime_error("boom"); }
};

TEST(IDRegulationLoaderRouter, OnlyPdfsAreAssessedAndFailuresGoToTheCloud) {
    auto dir = std::filesystem::temp_directory_path() / "qavo_reg_router_test";
    std::filesystem::create_directories(dir);
    // The file only begins like a PDF. Its content never matters here, because the assessor throws
    // before reading it.
    std::ofstream(dir / "a.pdf") << "%PDF-1.4 not really";
    std::ofstream(dir / "a.txt") << "plain";
    rt::IDRegulationLoaderRouter router(std::make_shared<RaisingAssessor>());
    // The router catches the exception, routes to the cloud loader, records assessor_error and
    // leaves the metrics empty.
    Value pdf = router.route((dir / "a.pdf").string());
    EXPECT_EQ(pdf.dump(), R"({"loader_type":"id_regulation_cloud_pdf_loader","route_decision":{"route":)"
                          R"("id_regulation_cloud_pdf_loader","reasons":["assessor_error"],"metrics":{}}})");
    // A non-PDF file is not assessed: the result carries only the loader type and no
    // route_decision.
    EXPECT_EQ(router.route((dir / "a.txt").string()), Value::parse(R"({"loader_type":"txt_loader"})"));
    EXPECT_EQ(router.route((dir / "missing.pdf").string()), Value::parse(R"({"loader_type":"uncategorized"})"));
    std::filesystem::remove_all(dir);
}

TEST(IDRegulationChunkerRouter, DecidesByRegulationIdOrStructureTags) {
    rt::IDRegulationChunkerRouter router;
    auto type = [&](const Value& v) { return router.route(v)["chunker_type"].get<std::string>(); };
    // Any element with a regulation_id sends the list to the regulation chunker.
    Value tagged = Value::array({el("Pasal 1", {{"regulation_id", "UU 11/2008"}})});
    EXPECT_EQ(type(tagged), "id_regulation_chunker");
    // A null regulation_id still counts when a regulation_structure tag is present.
    Value unresolved = Value::array({el("Pasal 1", {{"regulation_id", nullptr}, {"regulation_structure", "body"}})});
    EXPECT_EQ(type(unresolved), "id_regulation_chunker");
    EXPECT_EQ(type(Value::array({el("text")})), "uncategorized");
    EXPECT_EQ(type(Value::array()), "uncategorized");
    // The second item lacks text, so the whole input is uncategorized even though the first item
    // is tagged.
    Value broken = Value::array({el("a", {{"regulation_id", "X"}}), Value{{"metadata", Value::object()}}});
    EXPECT_EQ(type(broken), "uncategorized");
    EXPECT_EQ(type("/nonexistent/elements.json"), "uncategorized");
    auto file = std::filesystem::temp_directory_path() / "qavo_reg_chunker_router.json";
    // A path to a JSON file is read and decided like the in-memory list.
    std::ofstream(file) << tagged.dump();
    EXPECT_EQ(type(file.string()), "id_regulation_chunker");
    // A file starting with a UTF-16 byte-order mark does not load as JSON and falls back to
    // uncategorized.
    std::ofstream(file, std::ios::trunc) << "\xff\xfe[]";
    EXPECT_EQ(type(file.string()), "uncategorized");
    std::filesystem::remove(file);
}

}  // namespace
