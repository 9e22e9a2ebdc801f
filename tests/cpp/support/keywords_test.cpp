// The keywords an operation reads: the nearest-name hint Python gives, and the refusal of a name
// no keyword is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/keywords.hpp"

using qavo::support::Kwargs;
using qavo::support::KeywordSpec;
using qavo::support::Value;

TEST(Keywords, SuggestsTheNameCPythonSuggests) {
    // Expected names are CPython's own suggestions for the same misspellings.
    struct Case {
        std::string name;
        std::vector<std::string> candidates;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"max_page", {"original_source", "hyperlink_as_markdown", "sort_elements", "max_pages", "max_glyphs"}, "max_pages"},
        {"fileid", {"file_id", "excluded_structures", "enrich_chunk", "text_chunk_size"}, "file_id"},
        {"text_chunk_sise", {"file_id", "text_chunk_size", "text_chunk_overlap", "table_chunk_size"}, "text_chunk_size"},
        {"no_such_option", {"header_footer_tolerance"}, ""},
        {"FILE_ID", {"file_id"}, ""},  // a change of case costs one, but seven of them are too many
        {"File_id", {"file_id"}, "file_id"},
        {"tll", {"ttl"}, "ttl"},
        {"x", {"xy", "ab"}, "xy"},
        {"db_pth", {"db_path", "index_name", "timeout", "read_only"}, "db_path"},
        {"timout", {"timeout", "ttl"}, "timeout"},
        {"file_id", {"file_id"}, ""},  // the name itself is never its own suggestion
        // Beyond forty letters once the common ends are cut, no name is compared.
        {"a_name_longer_than_forty_letters_for_sure_x", {"a_name_longer_than_forty_letters_for_sure_y"},
         "a_name_longer_than_forty_letters_for_sure_y"},
        {"y" + std::string(41, 'a') + "y", {"x" + std::string(41, 'a') + "x"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qavo::support::nearest_name(c.name, c.candidates), c.expected) << c.name;
}

TEST(Keywords, RefusesTheFirstNameNoKeywordIsWithPythonsMessage) {
    KeywordSpec spec{{"original_source", "Optional[str]"}, {"max_pages", "int", "100000"}};
    Kwargs kw(Value{{"original_source", "a.pdf"}, {"max_page", 1}, {"zzz", 2}});
    try {
        qavo::support::check_keywords(kw, spec, "PyMuPDFLoader.load");
        FAIL() << "no error";
    } catch (const qavo::support::TypeError& e) {
        EXPECT_STREQ(e.what(),
                     "PyMuPDFLoader.load() got an unexpected keyword argument 'max_page'. Did you mean 'max_pages'?");
    }
    Kwargs far(Value{{"colour", 1}});
    EXPECT_THROW(
        {
            try {
                qavo::support::check_keywords(far, spec, "PyMuPDFLoader.load");
            } catch (const qavo::support::TypeError& e) {
                EXPECT_STREQ(e.what(), "PyMuPDFLoader.load() got an unexpected keyword argument 'colour'");
                throw;
            }
        },
        qavo::support::TypeError);
    // A handle counts as a keyword like any value.
    Kwargs handle;
    handle.set_handle("sort_element", std::make_shared<int>(1));
    EXPECT_THROW(qavo::support::check_keywords(handle, spec, "f"), qavo::support::TypeError);
    Kwargs good(Value{{"max_pages", 3}});
    EXPECT_NO_THROW(qavo::support::check_keywords(good, spec, "f"));
}

TEST(Keywords, AnOpenSetTakesEveryNameAndSpreadsThroughAUnion) {
    KeywordSpec pipeline{{"ttl", "Optional[int]"}};
    KeywordSpec loader{{"original_source", "Optional[str]"}, {"ttl", "str", "'ignored'"}};
    pipeline.add(loader);
    ASSERT_EQ(pipeline.params().size(), 2u);
    EXPECT_EQ(pipeline.find("ttl")->type, "Optional[int]");  // the first declaration stays
    Kwargs kw(Value{{"anything", 1}});
    EXPECT_THROW(qavo::support::check_keywords(kw, pipeline, "PipelineLoader.load"), qavo::support::TypeError);
    pipeline.add(KeywordSpec::any());
    EXPECT_TRUE(pipeline.open());
    EXPECT_NO_THROW(qavo::support::check_keywords(kw, pipeline, "PipelineLoader.load"));
}
