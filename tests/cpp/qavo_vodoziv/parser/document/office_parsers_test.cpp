// DOCX, PPTX and TXT parsers: style names, placeholders, blank elements, log texts.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/document/docx_parser.hpp"
#include "qavo_vodoziv/parser/document/pptx_parser.hpp"
#include "qavo_vodoziv/parser/document/txt_parser.hpp"
#include "support/core/errors.hpp"

namespace {

using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Value;
using namespace qavo_vodoziv::parser::document;

// Builds one loader-shaped element with fixed source metadata. When `key` is given, it is written
// into metadata even if `value` is null, so a null case tests a present-but-null key, which is
// different from a missing one.
Value element(const std::string& text, const std::string& structure, const char* key = nullptr, Value value = nullptr) {
    Value meta = {{"source", "f"}, {"source_type", "docx"}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    if (key != nullptr) meta[key] = std::move(value);
    return {{"text", text}, {"structure", structure}, {"metadata", meta}};
}

// Collects the structure labels in output order, so one comparison checks both the labels and
// which elements survived the filtering.
std::vector<std::string> structures(const Value& parsed) {
    std::vector<std::string> out;
    for (const auto& e : parsed) out.push_back(e["structure"].get<std::string>());
    return out;
}

// Only the exact-case names Title, Header and Footer match. Heading levels 1 to 6 match with or
// without a space, with leading zeros, with surrounding tabs or spaces, and with non-ASCII decimal
// digits. Level 0, level 7, negative levels, overflowing numbers, trailing letters and lowercase
// names all fall back to paragraph.
TEST(DOCXParser, StyleNamesGiveStructures) {
    struct Case {
        Value style;
        const char* expected;
    } cases[] = {
        {"Title", "title"},
        {"Header", "header"},
        {"Footer", "footer"},
        {"Heading 1", "heading 1"},
        {"Heading 6", "heading 6"},
        {"Heading 7", "paragraph"},
        {"Heading 0", "paragraph"},
        {"Heading2", "heading 2"},
        {"Heading 01", "heading 1"},
        {"Heading \t3 ", "heading 3"},
        {"Heading \xd9\xa3", "heading 3"},  // ARABIC-INDIC DIGIT THREE
        {"Heading", "paragraph"},
        {"Heading Body", "paragraph"},
        {"Heading 1a", "paragraph"},
        {"Heading -1", "paragraph"},
        {"Heading 99999999999999999999999", "paragraph"},
        {"heading 1", "paragraph"},
        {"title", "paragraph"},
        {"Title 1", "paragraph"},
        {"Normal", "paragraph"},
        {"", "paragraph"},
        {nullptr, "paragraph"},
    };
    // Every case starts as uncategorized, so only the style name can change its structure.
    Value input = Value::array();
    for (const auto& c : cases) input.push_back(element("text", "uncategorized", "style_name", c.style));
    // This element has no style_name key at all, which is a separate case from the explicit null
    // above.
    input.push_back(element("no style key", "uncategorized"));
    Value out = DOCXParser().parse(input);
    // No case is dropped, because every text is the non-blank word "text".
    ASSERT_EQ(out.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i]["structure"], cases[i].expected) << cases[i].style;
    EXPECT_EQ(out.back()["structure"], "paragraph");
    // Parsing changes the structure but leaves the style_name metadata as it was.
    EXPECT_EQ(out[0]["metadata"]["style_name"], "Title");
}

// An incoming structure other than uncategorized wins over the style name. Whitespace-only, empty
// and no-break-space-only texts are dropped, while duplicates and padding are kept.
TEST(DOCXParser, KeepsGivenStructuresAndDropsBlankText) {
    Value input = Value::array({
        element("Header text", "header", "style_name", "Heading 1"),
        element("cell", "table", "style_name", "Title"),
        element("  \t\n", "uncategorized", "style_name", "Normal"),
        element("", "footer"),
        element("\xc2\xa0", "paragraph"),  // no-break space only
        element("  padded  ", "uncategorized"),
        element("  padded  ", "uncategorized"),
    });
    Value out = DOCXParser().parse(input);
    // Seven inputs give four outputs: the three blank elements go, and both identical padded
    // copies stay because nothing is deduplicated.
    EXPECT_EQ(structures(out), (std::vector<std::string>{"header", "table", "paragraph", "paragraph"}));
    // Text is returned untrimmed.
    EXPECT_EQ(out[2]["text"], "  padded  ");
    EXPECT_EQ(DOCXParser().parse(Value::array()), Value::array());
    // A style_name that is not a string raises an error instead of falling back to paragraph.
    EXPECT_THROW(DOCXParser().parse(Value::array({element("x", "uncategorized", "style_name", 3)})),
                 qavo::support::AttributeError);
}

// Unlike DOCX, lowercase "title" still maps to title. DATE and SLIDE_NUMBER count as footer, and
// every other placeholder, including SUBTITLE, becomes paragraph.
TEST(PPTXParser, PlaceholdersGiveStructures) {
    struct Case {
        Value placeholder;
        const char* expected;
    } cases[] = {
        {"TITLE", "title"},       {"title", "title"},          {"CENTER_TITLE", "title"},   {"VERTICAL_TITLE", "title"},
        {"SUBTITLE", "paragraph"}, {"BODY", "paragraph"},       {"VERTICAL_BODY", "paragraph"}, {"FOOTER", "footer"},
        {"DATE", "footer"},       {"SLIDE_NUMBER", "footer"},  {"OBJECT", "paragraph"},     {"BITMAP", "paragraph"},
        {"MIXED", "paragraph"},   {"", "paragraph"},           {nullptr, "paragraph"},
    };
    Value input = Value::array();
    for (const auto& c : cases) input.push_back(element("text", "uncategorized", "placeholder", c.placeholder));
    input.push_back(element("no key", "uncategorized"));
    // An image with a TITLE placeholder keeps "image", which shows that only uncategorized
    // elements are relabelled.
    input.push_back(element("picture", "image", "placeholder", "TITLE"));
    Value out = PPTXParser().parse(input);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i]["structure"], cases[i].expected) << cases[i].placeholder;
    EXPECT_EQ(out[std::size(cases)]["structure"], "paragraph");
    EXPECT_EQ(out[std::size(cases) + 1]["structure"], "image");
}

// The blank table element is dropped like the others, and each dropped element logs the same chart
// message. Only the closing count is logged at Info.
TEST(PPTXParser, DropsBlankElementsAndLogsExactTexts) {
    CapturingSink sink;
    Value input = Value::array({element(" \n ", "uncategorized"), element(" a ", "uncategorized"), element("", "table"),
                                element("b", "uncategorized", "placeholder", "TITLE")});
    Value out = PPTXParser().parse(input);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], " a ");
    EXPECT_EQ(out[1]["structure"], "title");
    EXPECT_EQ(sink.messages("PPTXParser"),
              (std::vector<std::string>{"Parsing 4 loaded elements", "Skipping empty or unsupported chart element",
                                        "Skipping empty or unsupported chart element",
                                        "Finished parsing. 2 elements retained after filtering."}));
    EXPECT_EQ(sink.messages("PPTXParser", LogLevel::Info),
              (std::vector<std::string>{"Finished parsing. 2 elements retained after filtering."}));

    // Clearing the sink means the next assertion sees only the empty parse's messages.
    sink.clear();
    EXPECT_EQ(PPTXParser().parse(Value::array()), Value::array());
    // Even empty input logs both the start line and the finish line, each with a count of 0.
    EXPECT_EQ(sink.messages("PPTXParser"), (std::vector<std::string>{"Parsing 0 loaded elements",
                                                                      "Finished parsing. 0 elements retained after filtering."}));
    // A numeric placeholder raises an error instead of becoming paragraph.
    EXPECT_THROW(PPTXParser().parse(Value::array({element("x", "uncategorized", "placeholder", 5)})),
                 qavo::support::AttributeError);
}

// Only the exact lowercase "uncategorized", or a missing structure, becomes paragraph. Other
// labels pass through unchanged, and whitespace-only text is kept, unlike in DOCX and PPTX.
TEST(TXTParser, OnlyUncategorizedBecomesParagraph) {
    Value no_structure = element("plain", "x");
    // Removing the key tests an element with no structure at all.
    no_structure.erase("structure");
    Value input = Value::array({element("a", "uncategorized"), element("  ", "uncategorized"), element("t", "title"),
                                element("u", "Uncategorized"), element("h", "heading 2"), no_structure});
    Value out = TXTParser().parse(input);
    EXPECT_EQ(structures(out),
              (std::vector<std::string>{"paragraph", "paragraph", "title", "Uncategorized", "heading 2", "paragraph"}));
    EXPECT_EQ(out[1]["text"], "  ");
    EXPECT_EQ(TXTParser().parse(Value::array()), Value::array());
}

}  // namespace
