// The regulation groupers on the cases of tests/fixtures/id_regulation_chunking.
#include <gtest/gtest.h>

#include <fstream>

#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "test_support.hpp"

namespace grp = qavo_vodoziv::chunker::id_regulation::grouper;
using qavo::support::Value;

namespace {

// Returns the fixture directory under the source tree. The trailing slash lets a test parameter
// such as "annex.json" be appended directly.
std::string fixture_dir() {
    return qavo::testing::source_dir() + "/tests/fixtures/id_regulation_chunking/";
}

/// An element map from a case line: text, tag under "regulation_structure", every other key
/// under "regulation_" + key.
Value element_of(const Value& line) {
    // Only "text" is taken out of the case line. Every other key lands in metadata: "tag" becomes
    // "regulation_structure" and, for example, "number" becomes "regulation_number". Structure is
    // always "paragraph", so groupers must work from metadata alone. A line without "text" gets an
    // empty text.
    Value meta = {{"source", "fixture.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01T00:00:00"}};
    for (auto& [k, v] : line.items()) {
        if (k == "text") continue;
        meta[k == "tag" ? "regulation_structure" : "regulation_" + k] = v;
    }
    return {{"text", line.value("text", "")}, {"structure", "paragraph"}, {"metadata", meta}};
}

// The grouper comes from each case, not from the file, so one fixture file may mix groupers. The
// two explanation names differ only in the flag passed. Any other name, "annex" included, falls
// through to group_annex.
std::vector<grp::ArticleGroup> run(const std::string& grouper, const Value& elements) {
    if (grouper == "standard") return grp::group_by_article(elements);
    if (grouper == "amendment") return grp::group_by_article_amendment(elements);
    if (grouper == "explanation") return grp::group_explanation(elements, false);
    if (grouper == "explanation_amendment") return grp::group_explanation(elements, true);
    return grp::group_annex(elements);
}

// An empty optional becomes a null Value, so a case expecting JSON null matches an absent field.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

class GrouperFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(GrouperFixture, GroupsAsExpected) {
    std::ifstream in(fixture_dir() + GetParam());
    // Stops here, naming the file, rather than parsing an unopened stream.
    ASSERT_TRUE(in) << GetParam();
    Value cases = Value::parse(in);
    for (const Value& c : cases) {
        SCOPED_TRACE(c["name"].get<std::string>());
        Value elements = Value::array();
        // The element maps must stay alive and unmoved while the groups exist, because groups
        // point into this array.
        for (const Value& line : c["elements"]) elements.push_back(element_of(line));
        auto groups = run(c["grouper"], elements);
        // ASSERT rather than EXPECT, so the loop below never indexes past either list.
        ASSERT_EQ(groups.size(), c["groups"].size());
        for (size_t i = 0; i < groups.size(); ++i) {
            SCOPED_TRACE("group " + std::to_string(i));
            const auto& g = groups[i];
            const Value& want = c["groups"][i];
            // The article is always compared. The remaining fields are compared only when the case
            // names them.
            EXPECT_EQ(opt(g.article_number), want["article"]);
            Value texts = Value::array();
            // Comparing the texts in order checks both which elements each group took and their
            // sequence.
            for (const Value* e : g.elements) texts.push_back((*e)["text"]);
            EXPECT_EQ(texts, want["texts"]);
            if (want.contains("section_type")) {
                EXPECT_EQ(opt(g.section_type), want["section_type"]);
            }
            if (want.contains("annex_number")) {
                EXPECT_EQ(opt(g.annex_number), want["annex_number"]);
            }
            if (want.contains("chapter_number")) {
                EXPECT_EQ(opt(g.chapter_number), want["chapter_number"]);
            }
            if (want.contains("chapter_title")) {
                EXPECT_EQ(opt(g.chapter_title), want["chapter_title"]);
            }
            if (want.contains("extras")) {
                // ASSERT guards the dereference below. Only keys named in the case are compared,
                // so extra keys in amendment_extras pass.
                ASSERT_TRUE(g.amendment_extras.has_value());
                for (auto& [k, v] : want["extras"].items()) EXPECT_EQ((*g.amendment_extras)[k], v) << k;
            }
            // Groups hold the caller's maps, never copies.
            for (const Value* e : g.elements) {
                bool found = false;
                // Compares pointer identity, not equality: an equal copy would not count as found.
                for (const Value& x : elements) found = found || &x == e;
                EXPECT_TRUE(found);
            }
        }
    }
}

// The name generator cuts at the first dot, so the test instances are named standard, amendment,
// explanation and annex.
INSTANTIATE_TEST_SUITE_P(Files, GrouperFixture,
                         ::testing::Values("standard.json", "amendment.json", "explanation.json", "annex.json"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

}  // namespace
