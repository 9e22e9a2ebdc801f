// The table caption parser: upper and lower captions, joining, extractors, removal and
// which blank elements are dropped.
#include "qavo_vodoziv/parser/table/table_caption_parser.hpp"

#include <gtest/gtest.h>

namespace tp = qavo_vodoziv::parser::table;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Builds an element with pdf metadata. Keys in extra are copied into the metadata, overwriting any
// of the same name.
Value el(const std::string& text, const std::string& structure, Value extra = Value::object()) {
    Value metadata = {{"source", "d.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026"}};
    for (auto& [k, v] : extra.items()) metadata[k] = v;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

// Texts in output order, so whole results can be compared at once.
std::vector<std::string> texts(const Value& out) {
    std::vector<std::string> t;
    for (const auto& e : out) t.push_back(e["text"]);
    return t;
}

}  // namespace

TEST(TableCaptionParser, UpperCaptionFromTheTextAbove) {
    tp::TableCaptionParser parser;
    // The header between the paragraph and the table is passed over, so the caption comes from the
    // paragraph.
    Value input = Value::array({el("  Table 1: sales ", "paragraph"), el("page 3", "header"), el("|t|", "table"),
                                el("after", "paragraph")});
    Value out = parser.parse(input);
    // The caption is trimmed and put in front of the table text with a blank line between. The
    // paragraph it came from keeps its untrimmed text.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"  Table 1: sales ", "page 3", "Table 1: sales\n\n|t|", "after"}));
    EXPECT_EQ(out[2]["metadata"]["upper_table_caption"], "Table 1: sales");
    EXPECT_FALSE(out[2]["metadata"].contains("lower_table_caption"));
    EXPECT_EQ(input[2]["text"], "|t|");  // the caller's maps are untouched

    // First and last tables, and tables next to each other, take nothing.
    Value edges = parser.parse(Value::array({el("|a|", "table"), el("|b|", "table")}),
                               Kwargs(Value{{"lower_element_is_caption", true}}));
    EXPECT_EQ(texts(edges), (std::vector<std::string>{"|a|", "|b|"}));
}

TEST(TableCaptionParser, BothPassesAndRemoval) {
    tp::TableCaptionParser parser;
    Value input = Value::array({el("|a|", "table"), el("between", "paragraph"), el("|b|", "table")});
    // The paragraph between the tables is the lower caption of the first and the upper caption of
    // the second, and stays itself.
    Value out = parser.parse(input, Kwargs(Value{{"lower_element_is_caption", true}}));
    EXPECT_EQ(texts(out), (std::vector<std::string>{"|a|\n\nbetween", "between", "between\n\n|b|"}));

    // With removal the paragraph gives its text to the table below and disappears; the table
    // above gets no empty caption from it.
    Value removed = parser.parse(input, Kwargs(Value{{"lower_element_is_caption", true},
                                                     {"remove_caption_from_element", true}}));
    EXPECT_EQ(texts(removed), (std::vector<std::string>{"|a|", "between\n\n|b|"}));
    EXPECT_FALSE(removed[0]["metadata"].contains("lower_table_caption"));
}

TEST(TableCaptionParser, JoinsNeighboursWithinTheLimits) {
    tp::TableCaptionParser parser;
    struct Case {
        std::string farther;
        std::string caption;
    };
    // With a length limit of 10, "abcd" and the nearer "12345" join as "abcd\n12345" (10
    // characters). "abcde" tips it over, so only the nearer text is used.
    for (const Case& c : {Case{"abcd", "abcd\n12345"}, Case{"abcde", "12345"}}) {
        Value out = parser.parse(Value::array({el(c.farther, "title"), el("12345", "paragraph"), el("|t|", "table")}),
                                 Kwargs(Value{{"max_caption_length", 10}, {"max_caption_elements", 2}}));
        EXPECT_EQ(out[2]["metadata"]["upper_table_caption"], c.caption);
    }
    // At most three neighbours are joined, in document order with newlines, so "x" is left out.
    Value three = parser.parse(
        Value::array({el("x", "paragraph"), el("a", "heading 1"), el("b", "paragraph"), el("c", "uncategorized"),
                      el("|t|", "table")}),
        Kwargs(Value{{"max_caption_elements", 3}}));
    EXPECT_EQ(three[4]["metadata"]["upper_table_caption"], "a\nb\nc");
}

TEST(TableCaptionParser, LongCaptionsGoThroughTheExtractors) {
    tp::TableCaptionParser parser;
    // At over 400 characters the text goes through the upper extractor. The caption starts after
    // the last sentence mark before the end, so it is the w-run with " last part?", trimmed. With
    // removal, the text before it, trimmed, stays in the paragraph.
    std::string long_text = "First sentence. Second one! " + std::string(400, 'w') + " last part?  ";
    Value out = parser.parse(Value::array({el(long_text, "paragraph"), el("|t|", "table")}),
                             Kwargs(Value{{"remove_caption_from_element", true}}));
    EXPECT_EQ(out[1]["metadata"]["upper_table_caption"], std::string(400, 'w') + " last part?");
    EXPECT_EQ(out[0]["text"], "First sentence. Second one!");

    // Exactly 400 characters is attached whole.
    Value exact = parser.parse(Value::array({el(std::string(400, 'y'), "paragraph"), el("|t|", "table")}));
    EXPECT_EQ(exact[1]["metadata"]["upper_table_caption"], std::string(400, 'y'));

    auto lower = tp::curry_lower_caption_extractor(true);
    // The lower caption ends at the first mark, so the second "!" starts the remainder. Text with
    // no mark is all caption.
    EXPECT_EQ(lower("Wow!! More text."), (std::pair<std::string, std::string>{"Wow!", "! More text."}));
    EXPECT_EQ(lower("no mark"), (std::pair<std::string, std::string>{"no mark", ""}));
    auto upper = tp::curry_upper_caption_extractor(false);
    // The caption is returned untrimmed. With removal off, the remainder is the whole text.
    EXPECT_EQ(upper("One. Two"), (std::pair<std::string, std::string>{" Two", "One. Two"}));

    // A caller's extractor replaces the neighbour's text even without removal.
    Kwargs custom(Value{{"max_caption_length", 5}});
    custom.set_handle(tp::UPPER_CAPTION_EXTRACTOR, std::make_shared<tp::CaptionExtractor>([](const std::string& t) {
                          return std::pair<std::string, std::string>{"CAP", "REST:" + t};
                      }));
    Value replaced = parser.parse(Value::array({el("longer text", "paragraph"), el("|t|", "table")}), custom);
    EXPECT_EQ(texts(replaced), (std::vector<std::string>{"REST:longer text", "CAP\n\n|t|"}));
}

TEST(TableCaptionParser, DropsBlankElementsUnlessTheyCarryContent) {
    tp::TableCaptionParser parser;
    // The blank paragraph, the image without media and the empty table are dropped. The image with
    // media and the blank table carrying raw_table are kept.
    Value out = parser.parse(Value::array({el(" ", "paragraph"), el("", "image"),
                                           el("", "image", {{"media", Value::array({{{"type", "image"}}})}}),
                                           el("\n", "table", {{"raw_table", Value::parse(R"([["a"]])")}}),
                                           el("", "table")}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["structure"], "image");
    EXPECT_EQ(out[1]["structure"], "table");
    // Empty input gives an empty array.
    EXPECT_EQ(parser.parse(Value::array()), Value::array());
}
