// PDF parser: font-style structures, running heads and feet, footnotes, service tables.
#include <gtest/gtest.h>

#include <random>

#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace {

using qavo::support::Kwargs;
using qavo::support::Value;
using qavo_vodoziv::parser::document::PDFParser;
using qavo_vodoziv::parser::document::PositionFrequency;

/// One loaded text element; negative numbers leave a key out.
struct Spec {
    std::string text = "body text";
    // An empty family leaves font_family out of the metadata.
    std::string family = "Times";
    // A negative size leaves font_size out.
    double size = 10;
    int page = 1;
    // These go into coordinates as {50, 500, bottom, top}. Small values lie near the top of the
    // page, which is why headers in these tests have a bottom below 100. A negative bottom leaves
    // coordinates out.
    int bottom = 400, top = 390;
    // A negative height leaves layout_height out, which is the case where no footer or footnote
    // zone can be computed.
    int height = 842;
    std::string structure = "uncategorized";
};

// layout_width is always 595. Only the keys that Spec asks for are written, so each test can
// remove exactly one piece of metadata.
Value element(const Spec& s) {
    Value meta = {{"source", "doc.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    if (!s.family.empty()) meta["font_family"] = s.family;
    if (s.size >= 0) meta["font_size"] = s.size;
    if (s.bottom >= 0) meta["coordinates"] = {50, 500, s.bottom, s.top};
    meta["layout_width"] = 595;
    if (s.height >= 0) meta["layout_height"] = s.height;
    if (s.page >= 0) meta["page_number"] = s.page;
    return {{"text", s.text}, {"structure", s.structure}, {"metadata", meta}};
}

std::vector<std::string> structures(const Value& parsed) {
    std::vector<std::string> out;
    for (const auto& e : parsed) out.push_back(e["structure"].get<std::string>());
    return out;
}

// The tolerance kwarg is set only when it is nonzero, so a plain call uses the parser's default
// with no kwarg present.
Value parse(const Value& elements, double tolerance = 0) {
    Kwargs kwargs;
    if (tolerance != 0) kwargs.set("header_footer_tolerance", tolerance);
    return PDFParser().parse(elements, kwargs);
}

// The body style is the one with the most characters, so these lengths decide which style counts
// as the paragraph size.
std::string long_text(size_t n) { return std::string(n, 'x'); }

TEST(PDFParser, EmptyListGivesEmptyList) { EXPECT_EQ(parse(Value::array()), Value::array()); }

// The single page keeps the low position from repeating, so none of these turns into a running
// foot. The outcomes are: no key gives paragraph, pageNumber gives footer, sectionHeading gives
// heading 1, a case-mismatched or null role gives paragraph, header_image gives header, table
// stays table, an unknown class gives paragraph, and paragraph_title gives heading 1.
TEST(PDFParser, ServiceOutputBecomesParagraphsThenRolesAndClassesApply) {
    auto service = [](const char* key, Value value, const char* structure = "uncategorized") {
        Value meta = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "x"},
                      {"coordinates", {0, 10, 830, 820}}, {"page_number", 1}, {"layout_height", 842}};
        if (key != nullptr) meta[key] = std::move(value);
        return Value{{"text", "t"}, {"structure", structure}, {"metadata", meta}};
    };
    Value input = Value::array({
        service(nullptr, nullptr),
        service("role", "pageNumber"),
        service("role", "sectionHeading"),
        service("role", "Title"),  // case matters
        service("role", nullptr),
        service("class_name", "header_image", "image"),
        service("class_name", "table", "table"),
        service("class_name", "unknown_class"),
        service("class_name", "paragraph_title"),
    });
    // When both keys are present, the result follows the footnote class.
    Value both = service("role", "title");
    both["metadata"]["class_name"] = "footnote";
    input.push_back(both);
    EXPECT_EQ(structures(parse(input)),
              (std::vector<std::string>{"paragraph", "footer", "heading 1", "paragraph", "paragraph", "header", "table",
                                        "paragraph", "heading 1", "footnote"}));
}

// Metadata comes back equal to the input, including an extra custom key. Size 20 is larger than
// the size-10 body, so it becomes the title.
TEST(PDFParser, OutputKeepsTextMetadataAndOrder) {
    Value input = Value::array({element({.text = "Title", .size = 20}), element({.text = long_text(50)})});
    input[0]["metadata"]["custom"] = {{"k", 1}};
    Value out = parse(input);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "Title");
    EXPECT_EQ(out[0]["metadata"], input[0]["metadata"]);
    EXPECT_EQ(out[0]["structure"], "title");
    EXPECT_EQ(out[1]["structure"], "paragraph");
}

TEST(PDFParser, AnswersMapsInElementShape) {
    // Keys out of order, no structure, an extra top-level key: the answer is the record's map.
    Value odd = Value::parse(R"({"metadata": {"loaded_datetime": "d", "font_size": 10, "source": "s",
        "font_family": "Times", "source_type": "pdf"}, "extra": 1, "text": "body"})");
    Value out = parse(Value::array({odd, element({.text = long_text(40)})}));
    Value expected = Value::parse(R"({"text": "body", "structure": "paragraph", "metadata": {"source": "s",
        "source_type": "pdf", "loaded_datetime": "d", "font_size": 10, "font_family": "Times"}})");
    // Comparing dumps checks key order as well: text, structure and metadata, with metadata keys
    // in the record's field order. The extra top-level key disappears.
    EXPECT_EQ(out[0].dump(), expected.dump());
    EXPECT_EQ(out[1]["structure"], "paragraph");
    // A map that is not an element fails as the record conversion fails.
    Value no_source = Value::array({element({})});
    no_source[0]["metadata"].erase("source");
    // A missing source fails the record conversion with ValidationError.
    EXPECT_THROW(parse(no_source), qavo::support::ValidationError);
}

// The body is Times at size 10. A larger plain style is a title. A smaller style counts only when
// it is bold, shown by "-Bold" with exact case, and only at size 8, not 7.
TEST(PDFParser, TitleAndHeadingCandidatesRelativeToParagraphSize) {
    struct Case {
        const char* family;
        double size;
        const char* expected;
    } cases[] = {
        {"Times", 11, "title"},          {"Times-Bold", 8, "title"}, {"Times-Bold", 7, "paragraph"},
        {"Times-bold", 8, "paragraph"},  {"Times", 10, "paragraph"}, {"Times", 9, "paragraph"},
    };
    for (const auto& c : cases) {
        // The small style sits high on the page, so it cannot be a footnote.
        Value input = Value::array({element({.text = long_text(200)}),
                                    element({.text = "x", .family = c.family, .size = c.size, .bottom = 200, .top = 190})});
        // Index 1 is the one-character candidate element.
        EXPECT_EQ(structures(parse(input))[1], c.expected) << c.family << " " << c.size;
    }
}

// Levels follow the order of first appearance, not size. Size 14 comes first and is the title even
// though size 20 is larger. The next six new styles become headings 1 to 6, the seventh and eighth
// new styles stay paragraph, and size 14 seen again is still title.
TEST(PDFParser, LevelsFollowOrderOfFirstAppearanceAndStopAfterSix) {
    Value input = Value::array({element({.text = long_text(500)})});
    const double sizes[] = {14, 20, 15, 16, 17, 18, 19, 21, 22};
    for (double size : sizes) input.push_back(element({.text = "h", .size = size}));
    input.push_back(element({.text = "again", .size = 14}));
    EXPECT_EQ(structures(parse(input)),
              (std::vector<std::string>{"paragraph", "title", "heading 1", "heading 2", "heading 3", "heading 4",
                                        "heading 5", "heading 6", "paragraph", "paragraph", "title"}));
}

// Both styles have 10 characters, so the tie goes to the first-seen size 12.
TEST(PDFParser, ParagraphStyleTieGoesToFirstSeenStyle) {
    Value input = Value::array({element({.text = long_text(10), .size = 12}), element({.text = long_text(10), .size = 10})});
    // Size 12 is the body style (seen first); size 10 is smaller and stays a paragraph.
    EXPECT_EQ(structures(parse(input)), (std::vector<std::string>{"paragraph", "paragraph"}));
    input[1]["text"] = long_text(11);
    // With 11 characters, size 10 becomes the body, and size 12, now larger than the body, becomes
    // the title.
    EXPECT_EQ(structures(parse(input)), (std::vector<std::string>{"title", "paragraph"}));
}

// Twenty é letters count as 20, less than 30, so size 10 is the body. Counted as 40 bytes, size 14
// would have been the body instead.
TEST(PDFParser, CharacterCountsAreCodePoints) {
    // 20 two-byte letters beat 30 ASCII letters only if counted in bytes.
    std::string accented;
    for (int i = 0; i < 20; ++i) accented += "\xc3\xa9";
    Value input = Value::array({element({.text = accented, .size = 14}), element({.text = long_text(30)})});
    EXPECT_EQ(structures(parse(input)), (std::vector<std::string>{"title", "paragraph"}));
}

// The 400-character bold style is the body, so it stays paragraph. Only the larger bold size 16
// becomes the title.
TEST(PDFParser, BoldBodyTextIsNeverTheTitle) {
    Value input = Value::array({element({.text = long_text(300), .family = "Arial-Bold"}),
                                element({.text = "Heading", .family = "Arial-Bold", .size = 16}),
                                element({.text = long_text(100), .family = "Arial-Bold"})});
    EXPECT_EQ(structures(parse(input)), (std::vector<std::string>{"paragraph", "title", "paragraph"}));
}

// An element with no font data stays paragraph. A size with no family still forms a style and
// becomes the title. A table keeps its label even at size 30.
TEST(PDFParser, NullStyleAndPartialStyleElements) {
    Value no_font = element({.text = "no font", .family = "", .size = -1});
    Value size_only = element({.text = "size only", .family = "", .size = 18, .bottom = 300, .top = 290});
    Value table = element({.text = "| a |", .size = 30, .structure = "table"});
    Value input = Value::array({element({.text = long_text(100)}), no_font, size_only, table});
    EXPECT_EQ(structures(parse(input)), (std::vector<std::string>{"paragraph", "paragraph", "title", "table"}));
}

/// A document of `pages` pages with one body block per page and the given extra line per page.
Value pages_with_line(int pages, int bottom, int top, int height = 842) {
    Value input = Value::array();
    for (int p = 1; p <= pages; ++p) {
        input.push_back(element({.text = long_text(400), .page = p, .bottom = 500, .top = 150, .height = height}));
        input.push_back(element({.text = "running line", .page = p, .bottom = bottom, .top = top, .height = height}));
    }
    return input;
}

// Header needs bottom below 100: 99 passes and 100 fails. Footer needs top above 842 - 75 = 767:
// 768 passes and 767 fails.
TEST(PDFParser, HeaderAndFooterBoundaries) {
    struct Case {
        int bottom, top;
        const char* expected;
    } cases[] = {
        {99, 80, "header"},  {100, 80, "paragraph"},  // header: bottom above 100
        {780, 768, "footer"}, {780, 767, "paragraph"},  // footer: top below 842 - 75
    };
    for (const auto& c : cases) {
        Value out = parse(pages_with_line(3, c.bottom, c.top));
        // The running lines sit at the odd indices.
        for (size_t i = 1; i < out.size(); i += 2)
            EXPECT_EQ(out[i]["structure"], c.expected) << c.bottom << "/" << c.top;
    }
}

// The last test keeps five heads on ten pages. The bottom of 60 lies in the header zone, so only
// the repetition count decides the result.
TEST(PDFParser, RepetitionThresholdFollowsHighestPageNumber) {
    // One page: a position is seen once, below the minimum of 2.
    EXPECT_EQ(structures(parse(pages_with_line(1, 60, 50)))[1], "paragraph");
    // Pages 9 and 10 only: N = 10 asks for 5 pages.
    Value input = pages_with_line(2, 60, 50);
    // The first two elements are on page 9 and the other two on page 10. The line appears on two
    // pages, fewer than the five needed when the highest page is 10.
    for (size_t i = 0; i < input.size(); ++i) input[i]["metadata"]["page_number"] = i < 2 ? 9 : 10;
    EXPECT_EQ(structures(parse(input))[1], "paragraph");
    // Five of ten pages are enough.
    Value ten = Value::array();
    for (int p = 1; p <= 10; ++p) {
        ten.push_back(element({.text = long_text(400), .page = p, .bottom = 500, .top = 150}));
        if (p <= 5) ten.push_back(element({.text = "head", .page = p, .bottom = 60, .top = 50}));
    }
    EXPECT_EQ(structures(parse(ten))[1], "header");
    // Removing page 5's head leaves 4 of 10 pages, one short of the threshold.
    for (size_t i = 0; i < ten.size(); ++i)
        if (ten[i]["text"] == "head" && ten[i]["metadata"]["page_number"] == 5) ten.erase(i--);
    EXPECT_EQ(structures(parse(ten))[1], "paragraph");
}

// Each key sums the counts of keys within the tolerance on both axes, measured from itself only.
// (100,90) reaches (102,91), giving 2. (102,91) reaches both neighbours, giving 3. (104,92) is 4
// away from (100,90), giving 2.
TEST(PDFParser, ToleranceMergesNearbyPositionsWithoutChaining) {
    PDFParser parser;
    PositionFrequency table = {{{100, 90}, 1}, {{102, 91}, 1}, {{104, 92}, 1}};
    PositionFrequency merged = parser._get_frequency_with_tolerance(table, 2);
    EXPECT_EQ(merged[0].second, 2);
    EXPECT_EQ(merged[1].second, 3);
    EXPECT_EQ(merged[2].second, 2);
    // Zero or negative tolerance returns the table unchanged.
    EXPECT_EQ(parser._get_frequency_with_tolerance(table, 0), table);
    EXPECT_EQ(parser._get_frequency_with_tolerance(table, -5), table);

    // Two lines on one page one unit apart become headers with tolerance 2.
    Value input = Value::array({element({.text = long_text(100), .bottom = 500, .top = 150}),
                                element({.text = "a", .bottom = 60, .top = 50}), element({.text = "b", .bottom = 61, .top = 51})});
    EXPECT_EQ(structures(parse(input)), (std::vector<std::string>{"paragraph", "paragraph", "paragraph"}));
    // Each position appears once. With tolerance 2 each counts as 2, which meets the one-page
    // minimum of 2, so both become headers.
    EXPECT_EQ(structures(parse(input, 2)), (std::vector<std::string>{"paragraph", "header", "header"}));
}

// The seed is fixed so failures reproduce. The map removes duplicate positions, so every table key
// is unique, and each merged count must equal the brute-force sum using inclusive limits.
TEST(PDFParser, ToleranceMergeMatchesPairwiseDefinition) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 60), count(1, 4);
    PDFParser parser;
    for (double tol : {1.0, 2.0, 3.0, 7.0}) {
        std::map<std::pair<double, double>, long long> unique;
        for (int i = 0; i < 400; ++i) unique[{coord(rng), coord(rng)}] = count(rng);
        PositionFrequency table(unique.begin(), unique.end());
        PositionFrequency merged = parser._get_frequency_with_tolerance(table, tol);
        ASSERT_EQ(merged.size(), table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            long long expected = 0;
            for (const auto& [pos, c] : table)
                if (std::abs(pos.first - table[i].first.first) <= tol && std::abs(pos.second - table[i].first.second) <= tol)
                    expected += c;
            ASSERT_EQ(merged[i].second, expected) << "tolerance " << tol << " key " << i;
        }
    }
}

// Consecutive elements at the same position on one page count once, a return to page 1 after page
// 2 counts again, and the element without coordinates is skipped. Five elements give 3.
TEST(PDFParser, PositionCountsPageRunsNotElements) {
    PDFParser parser;
    qavo_vodoziv::model::ElementList elements;
    for (const auto& spec : {Spec{.page = 1, .bottom = 60, .top = 50}, Spec{.page = 1, .bottom = 60, .top = 50},
                             Spec{.page = 2, .bottom = 60, .top = 50}, Spec{.page = 1, .bottom = 60, .top = 50},
                             Spec{.page = 2, .bottom = -1}})
        elements.push_back(qavo_vodoziv::model::Element::from_dict(element(spec)));
    PositionFrequency table = parser._get_y_coordinate_page_frequency(elements);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].second, 3);  // runs: page 1, page 2, page 1 again
}

// The page-1 line at top 800 is outside 1200 - 75. On the 842-high page 2 it is inside the footer
// zone and repeats on 2 of 2 pages.
TEST(PDFParser, MissingPageHeightNeverMakesFooterOrFootnote) {
    // Repeated mid-page lines of pages without a known height stay body text.
    Value input = pages_with_line(3, 420, 410, -1);
    for (const auto& s : structures(parse(input))) EXPECT_EQ(s, "paragraph");
    // Small print low on a page without a height is not a footnote either.
    Value small = Value::array({element({.text = long_text(300), .bottom = 500, .top = 100, .height = -1}),
                                element({.text = "note", .size = 8, .bottom = 800, .top = 790, .height = -1})});
    EXPECT_EQ(structures(parse(small)), (std::vector<std::string>{"paragraph", "paragraph"}));
    // Each element's own page height is used: a tall page does not move a short page's footer zone.
    Value mixed = Value::array();
    for (int p = 1; p <= 2; ++p) {
        int height = p == 1 ? 1200 : 842;
        mixed.push_back(element({.text = long_text(300), .page = p, .bottom = 500, .top = 100, .height = height}));
        mixed.push_back(element({.text = "7", .page = p, .bottom = 810, .top = 800, .height = height}));
    }
    EXPECT_EQ(structures(parse(mixed)), (std::vector<std::string>{"paragraph", "paragraph", "paragraph", "footer"}));
}

// The body is size 10, and size-8 notes are footnote candidates. On an 842 page the zone edge lies
// between tops 631 and 632. Another element on the page blocks a note only if its bottom is below
// the note's top, and a footer does not block at all. A small bold style is a heading candidate
// instead.
TEST(PDFParser, FootnoteZoneAndBlocking) {
    struct Case {
        const char* name;
        Spec note;
        Spec other;
        const char* expected;
    } cases[] = {
        {"zone edge in", {.text = "1 note", .size = 8, .bottom = 640, .top = 632}, {.bottom = 600, .top = 100}, "footnote"},
        {"zone edge out", {.text = "1 note", .size = 8, .bottom = 640, .top = 631}, {.bottom = 600, .top = 100}, "paragraph"},
        {"paragraph size", {.text = "1 note", .size = 10, .bottom = 720, .top = 700}, {.bottom = 600, .top = 100}, "paragraph"},
        {"bold is a heading", {.text = "1 note", .family = "Times-Bold", .size = 8, .bottom = 720, .top = 700}, {.bottom = 600, .top = 100}, "title"},
        {"blocked by lower text", {.text = "1 note", .size = 8, .bottom = 720, .top = 700}, {.bottom = 710, .top = 100}, "paragraph"},
        {"text ending at its top", {.text = "1 note", .size = 8, .bottom = 720, .top = 700}, {.bottom = 700, .top = 100}, "footnote"},
        {"footer below", {.text = "1 note", .size = 8, .bottom = 720, .top = 700}, {.text = "x", .bottom = 820, .top = 810, .structure = "footer"}, "footnote"},
    };
    for (const auto& c : cases) {
        // The note is placed last, at index 2.
        Value input = Value::array({element({.text = long_text(300), .bottom = 600, .top = 100}), element(c.other), element(c.note)});
        EXPECT_EQ(structures(parse(input))[2], c.expected) << c.name;
    }
}

// The earlier page-1 block ends at 790, below the note's top of 750, and would block it. The later
// stretch holds only "short", which ends at 300.
TEST(PDFParser, FootnotesConsultTheLastStretchOfTheirPage) {
    // Page 1, then page 2, then page 1 again: only the later page-1 stretch blocks.
    Value input = Value::array({element({.text = long_text(300), .page = 1, .bottom = 790, .top = 100}),
                                element({.text = long_text(300), .page = 2, .bottom = 500, .top = 100}),
                                element({.text = "note", .size = 8, .page = 1, .bottom = 760, .top = 750}),
                                element({.text = "short", .page = 1, .bottom = 300, .top = 200})});
    EXPECT_EQ(structures(parse(input))[2], "footnote");
    // An incoming footnote without coordinates goes back to uncategorized and then paragraph.
    Value loose = Value::array({element({.text = long_text(300)}), element({.text = "n", .bottom = -1, .structure = "footnote"})});
    EXPECT_EQ(structures(parse(loose))[1], "paragraph");
}

// The four cases are a string font size, two-item coordinates, an element without metadata, and a
// string tolerance. Each raises a different error type.
TEST(PDFParser, RejectsBadInput) {
    Value bad_size = Value::array({element({})});
    bad_size[0]["metadata"]["font_size"] = "ten";
    EXPECT_THROW(parse(bad_size), qavo::support::TypeError);
    Value short_coords = Value::array({element({})});
    short_coords[0]["metadata"]["coordinates"] = {1, 2};
    EXPECT_THROW(parse(short_coords), qavo::support::IndexError);
    EXPECT_THROW(parse(Value::array({{{"text", "x"}}})), qavo::support::KeyError);
    Kwargs kwargs;
    kwargs.set("header_footer_tolerance", "2");
    EXPECT_THROW(PDFParser().parse(Value::array({element({})}), kwargs), qavo::support::TypeError);
}

// Each fixture element carries its expected label in metadata, which passes through parsing
// unchanged and is compared one element at a time.
TEST(PDFParser, RecognisesRunningHeadsPageNumbersAndFootnotesOfAFixture) {
    std::string path = qavo::testing::source_dir() + "/tests/fixtures/parser/pdf_three_pages.json";
    Value input = Value::parse(qavo::support::fs::read_file(path));
    Value out = parse(input);
    ASSERT_EQ(out.size(), input.size());
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i]["structure"], input[i]["metadata"]["expected_structure"]) << "element " << i << ": " << out[i]["text"];
}

}  // namespace

// A subclass's own passes take part in `parse`: the fast path over the maps is only for the
// class itself.
namespace subclass_passes {

using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::ElementList;
using qavo_vodoziv::parser::document::FontStyle;

// footnote_checks is mutable because it is incremented inside a const override.
class NoFootnotes : public PDFParser {
public:
    mutable int footnote_checks = 0;
    bool _is_element_footnote_candidate(const Element&, const FontStyle&) const override {
        ++footnote_checks;
        return false;
    }
    // The label is set before the base role pass runs, and the title in the result shows the base
    // pass leaves it in place.
    ElementList& _define_structure_based_on_metadata_role(ElementList& elements) const override {
        for (auto& e : elements)
            if (e.text == "mark me") e.structure = "title";
        return PDFParser::_define_structure_based_on_metadata_role(elements);
    }
};

TEST(PDFParser, SubclassPassesTakePartInParse) {
    Value input = Value::array();
    for (int i = 0; i < 5; ++i) input.push_back(element({.text = long_text(200), .bottom = 300 + i * 20, .top = 290 + i * 20}));
    input.push_back(element({.text = "note", .size = 6, .bottom = 800, .top = 790}));
    input.push_back(element({.text = "mark me", .bottom = 500, .top = 490}));
    // A plain parse gives the baseline, in which the size-6 low note is a footnote.
    Value plain = parse(input);
    ASSERT_EQ(plain[5]["structure"], "footnote");

    NoFootnotes parser;
    Value got = parser.parse(input, Kwargs());
    // A nonzero count shows that parse calls the overridden check.
    EXPECT_GT(parser.footnote_checks, 0);
    EXPECT_EQ(got[5]["structure"], "paragraph");
    EXPECT_EQ(got[6]["structure"], "title");
    // The first five body elements must come out the same as in the baseline.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], plain[i]);
}

}  // namespace subclass_passes
