// The flat HTML parser: structures from the tag chains, and the corpus pages end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/parser/html/flat/html_flat_parser.hpp"
#include "support/core/errors.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo_vodoziv::parser::html::flat::HTMLFlatParser;

// Each case maps a tag chain to the structure the parser must give. Media tags anywhere after body
// win, and video beats a later p. A table chain beats an h3 inside it. Iframe, embed, an empty
// chain and uppercase "IMG" all fall back to paragraph, so the tag match is case-sensitive.
TEST(HTMLFlatParser, StructuresFromTags) {
    struct Case {
        std::vector<std::string> tags;
        std::string structure;
    };
    const std::vector<Case> cases = {
        {{"body", "div", "img"}, "image"},   {{"body", "p", "svg"}, "image"},       {{"body", "video"}, "video"},
        {{"body", "audio"}, "audio"},        {{"body", "header", "h1"}, "header"},  {{"body", "table", "tr", "td", "h3"}, "table"},
        {{"body", "h2", "a"}, "heading 2"},  {{"body", "footer", "p"}, "footer"},   {{"title"}, "title"},
        {{"body", "video", "p"}, "video"},   {{"body", "div", "iframe"}, "paragraph"}, {{"body", "embed"}, "paragraph"},
        {{"body", "div", "p"}, "paragraph"}, {{}, "paragraph"},                     {{"body", "IMG"}, "paragraph"},
    };
    Value elements = Value::array();
    // Every input starts as "table", so a passing case proves the parser overwrote the structure.
    for (const auto& c : cases)
        elements.push_back(Value::object({{"text", "x"}, {"structure", "table"}, {"metadata", {{"html_tags", c.tags}}}}));
    // Metadata without html_tags is treated as an empty chain and gives paragraph.
    elements.push_back(Value::object({{"text", "x"}, {"structure", "table"}, {"metadata", Value::object()}}));
    Value out = HTMLFlatParser().parse(elements);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i]["structure"], cases[i].structure) << i;
    EXPECT_EQ(out.back()["structure"], "paragraph");
    // An element with no metadata key at all raises KeyError instead of defaulting.
    EXPECT_THROW(HTMLFlatParser().parse(Value::array({Value::object({{"text", "x"}})})), qavo::support::KeyError);
}

TEST(HTMLFlatParser, CorpusPagesEndToEnd) {
    QAVO_REQUIRE_CORPUS();
    const std::string dir = qavo::testing::corpus_file("html");
    ASSERT_FALSE(dir.empty());
    qavo_vodoziv::loader::html::flat::HTMLFlatLoader loader;
    size_t pages = 0;
    // Runs the real loader and parser over every .html file in the corpus directory. Each page
    // must give at least one element, each with a string structure.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".html") continue;
        Value out = HTMLFlatParser().parse(loader.load(entry.path().string()));
        ASSERT_FALSE(out.empty()) << entry.path();
        for (const auto& e : out) EXPECT_TRUE(e["structure"].is_string());
        ++pages;
    }
    // Requires at least one page, so an empty directory cannot pass.
    EXPECT_GT(pages, 0u);
}
