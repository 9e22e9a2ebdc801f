// Runs the regulation taggers over the small element-map fixtures in
// tests/fixtures/id_regulation_tagging: each names the operation, the regulation record, the
// input elements and, per output element, the metadata values (and texts) it must carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "qavo_vodoziv/parser/id_regulation/document_tagger.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"
#include "test_support.hpp"

namespace reg = qavo_vodoziv::parser::id_regulation;
using qavo::support::Value;

namespace {

// Fixtures are read from the source tree, not from the build directory.
std::string fixture_dir() { return qavo::testing::source_dir() + "/tests/fixtures/id_regulation_tagging"; }

Value read_json(const std::string& path) {
    std::ifstream in(path);
    return Value::parse(in);
}

// Only legislation_type and is_amendment come from the fixture, defaulting to "UNKNOWN" and false.
// Every fixture gets number "1" and year 2020.
reg::RAZovivadidaVadaduMetadata record(const Value& spec) {
    reg::RAZovivadidaVadaduMetadata r;
    r.legislation_type = spec.value("legislation_type", std::string("UNKNOWN"));
    r.is_amendment = spec.value("is_amendment", false);
    r.regulation_number = "1";
    r.year = 2020;
    return r;
}

// The "presplit" operation chains the article-boundary split into the annex-heading split. "parse"
// ignores the record entirely. Any other name throws, so a mistyped tagger fails the test instead
// of passing silently.
Value run(const Value& fixture) {
    const std::string tagger = fixture.at("tagger").get<std::string>();
    const Value& elements = fixture.at("elements");
    reg::RAZovivadidaVadaduMetadata r = record(fixture.value("regulation", Value::object()));
    if (tagger == "presplit") return reg::presplit_at_annex_headings(reg::presplit_at_article_boundaries(elements));
    if (tagger == "parse") return reg::RAZovivadidaVadadu().parse(elements);
    if (tagger == "tag_elements") return reg::tag_elements(elements, r);
    if (tagger == "tag_official_memorandum_elements") return reg::tag_official_memorandum_elements(elements, r);
    if (tagger == "tag_decision_elements") return reg::tag_decision_elements(elements, r);
    if (tagger == "tag_instruction_elements") return reg::tag_instruction_elements(elements, r);
    if (tagger == "tag_by_legislation_type") return reg::tag_by_legislation_type(elements, r);
    throw std::runtime_error("unknown tagger " + tagger);
}

// Expected keys are metadata keys without their "regulation_" prefix; "text" and
// "top_structure" name the element's own text and top-level structure.
std::string metadata_key(const std::string& k) {
    // The keys already prefixed, and the four unprefixed keys, are used as they are. Any other key
    // gains the prefix, so "structure" becomes "regulation_structure".
    if (k == "version_tag" || k == "source" || k == "page_number" || k.rfind("regulation_", 0) == 0) return k;
    return "regulation_" + k;
}

class TaggingFixture : public ::testing::TestWithParam<std::string> {};

// The input elements are copied first so the test can check that the tagger left them untouched.
// Only the keys a fixture lists are checked, and any other metadata may hold anything.
TEST_P(TaggingFixture, EveryElementCarriesItsExpectedTags) {
    Value fixture = read_json(fixture_dir() + "/" + GetParam());
    Value input_copy = fixture.at("elements");
    Value out = run(fixture);
    EXPECT_EQ(fixture.at("elements"), input_copy) << "the input list is not modified";
    const Value& expected = fixture.at("expected");
    ASSERT_EQ(out.size(), expected.size()) << out.dump(1);
    for (size_t i = 0; i < expected.size(); ++i) {
        const Value& element = out[i];
        for (const auto& [k, want] : expected[i].items()) {
            if (k == "text") {
                // An element without text compares as null, so a fixture can expect a missing
                // text.
                Value got = element.contains("text") ? element["text"] : Value(nullptr);
                EXPECT_EQ(got, want) << GetParam() << " element " << i;
            } else if (k == "top_structure") {
                EXPECT_EQ(element.value("structure", Value()), want) << GetParam() << " element " << i;
            } else {
                const Value& meta = element.at("metadata");
                std::string mk = metadata_key(k);
                // An ASSERT failure ends the whole fixture at the first missing key, because the
                // later checks would only repeat it.
                ASSERT_TRUE(meta.contains(mk)) << GetParam() << " element " << i << " lacks " << mk;
                EXPECT_EQ(meta[mk], want) << GetParam() << " element " << i << " (" << element.value("text", Value()).dump()
                                          << ") key " << mk;
            }
        }
    }
}

// The file names are sorted so the test order does not depend on directory order.
std::vector<std::string> fixture_files() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(fixture_dir()))
        if (entry.path().extension() == ".json") out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TaggingFixture, ::testing::ValuesIn(fixture_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // The test name drops the five characters of ".json", so
                             // "chapter_article.json" becomes "chapter_article".
                             return info.param.substr(0, info.param.size() - 5);
                         });

// Every element the chapter-and-article tagger emits has the same key set in the same order:
// input metadata, the tag, the 23 structural keys, the 15 document keys.
TEST(TaggingKeys, ChapterAndArticleElementsShareOneKeyOrder) {
    Value fixture = read_json(fixture_dir() + "/chapter_article.json");
    Value out = run(fixture);
    std::vector<std::string> first;
    for (const auto& [k, v] : out[0]["metadata"].items()) first.push_back(k);
    // The first element carries no input metadata, so its 39 keys are the tag plus 23 structural
    // keys plus 15 document keys. Index 23 is where the keys after the tag and the first 22
    // structural keys begin.
    ASSERT_EQ(first.size(), 39u);
    EXPECT_EQ(first.front(), "regulation_structure");
    EXPECT_EQ(first[23], "regulation_instruction_number");
    EXPECT_EQ(first.back(), "version_tag");
    for (const Value& e : out) {
        if (e["metadata"].contains("source")) continue;  // the page number with its own metadata
        std::vector<std::string> keys;
        for (const auto& [k, v] : e["metadata"].items()) keys.push_back(k);
        EXPECT_EQ(keys, first);
    }
}

}  // namespace
