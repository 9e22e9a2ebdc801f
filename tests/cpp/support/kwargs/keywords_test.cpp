// The keywords an operation reads: the nearest-name hint against CPython's own, and beyond it for
// a name that says part of a keyword or that a keyword declares as its alias, the refusal of a
// name a fixed set of settings does not take, and the names a call gives that no one reads.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"
#include "support/kwargs/keywords.hpp"
#include "test_support.hpp"

using qavo::support::Kwargs;
using qavo::support::KeywordSpec;
using qavo::support::Value;
namespace pyjson = qavo::support::pyjson;

TEST(Keywords, SuggestsTheNameCPythonSuggests) {
    // Each case: a misspelling and the names it is compared with. CPython itself tells which one
    // it suggests: an object whose dir() lists the names, asked for the misspelled attribute,
    // prints "Did you mean: 'x'?" in its traceback.
    const Value cases = pyjson::loads(R"([
        ["max_page", ["original_source", "hyperlink_as_markdown", "sort_elements", "max_pages", "max_glyphs"]],
        ["fileid", ["file_id", "excluded_structures", "enrich_chunk", "text_chunk_size"]],
        ["text_chunk_sise", ["file_id", "text_chunk_size", "text_chunk_overlap", "table_chunk_size"]],
        ["no_such_option", ["header_footer_tolerance"]],
        ["FILe_id", ["file_id"]],
        ["FILE_ID", ["file_id"]],
        ["File_id", ["file_id"]],
        ["hyperlnk_as_markdwn", ["hyperlink_as_markdown", "original_source"]],
        ["sort_elementz_by_the_page_and_then_its_box_x", ["sort_elements_by_the_page_and_then_its_box_y"]],
        ["tll", ["ttl"]],
        ["x", ["xy", "ab"]],
        ["db_pth", ["db_path", "index_name", "timeout", "read_only"]],
        ["timout", ["timeout", "ttl"]],
        ["file_id", ["file_id"]],
        ["a_name_longer_than_forty_letters_for_sure_x", ["a_name_longer_than_forty_letters_for_sure_y"]],
        ["yaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaay", ["xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaax"]],
        ["yaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaay", ["xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaax"]]
    ])");
    const std::string code = R"(
import contextlib, io, json, sys

def suggestion(name, names):
    class Names:
        def __dir__(self):
            return names
    try:
        getattr(Names(), name)
    except AttributeError:
        shown = io.StringIO()
        with contextlib.redirect_stderr(shown):
            sys.__excepthook__(*sys.exc_info())
        last = shown.getvalue().strip().splitlines()[-1]
        return last.split("Did you mean: '")[1][:-2] if "Did you mean" in last else ""

print(json.dumps([suggestion(name, names) for name, names in json.loads(sys.stdin.read())]))
)";
    const Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(cases)));
    ASSERT_EQ(expected.size(), cases.size());
    // The cases reach both sides of each rule: a change of case costs less than a change of
    // letter, and the differing middle of two names is compared up to forty letters.
    EXPECT_EQ(expected[4], "file_id");
    EXPECT_EQ(expected[5], "");
    EXPECT_EQ(expected[7], "hyperlink_as_markdown");
    EXPECT_EQ(expected[15], "");
    EXPECT_NE(expected[16], "");
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = cases[i][0];
        const std::vector<std::string> names = cases[i][1];
        EXPECT_EQ(qavo::support::nearest_name(name, names), expected[i].get<std::string>()) << name;
    }
}

TEST(Keywords, ANameThatSaysPartOfAKeywordGetsThatKeyword) {
    // Where no name is near enough in spelling, the first keyword whose words hold the given
    // name's words in a row: what a caller of a chunker writes for its per-call text settings.
    const std::vector<std::string> chunk = {"excluded_structures", "file_id", "text_separators", "text_chunk_size",
                                            "text_chunk_overlap", "table_chunk_size", "table_format"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"chunk_size", "text_chunk_size"}, {"chunk_overlap", "text_chunk_overlap"}, {"separators", "text_separators"},
        {"format", "table_format"},        {"text_chunk", "text_chunk_size"},       {"size_chunk", ""},
        {"chunk", "text_chunk_size"},      {"colour", ""},
        {"file__id", "file_id"}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(qavo::support::nearest_name(name, chunk), expected) << name;
    // A name as near in spelling as Python asks still wins over one that holds its words.
    EXPECT_EQ(qavo::support::nearest_name("chunk_sizes", {"text_chunk_size", "chunk_size"}), "chunk_size");
}

TEST(Keywords, AnAliasOfAKeywordGetsTheHintItDeclares) {
    KeywordSpec spec{{"text_splitter", "Any", "None", "the splitter", true, {"chunk_size", "separators"},
                      "text_splitter=Splitter(chunk_size=...)"},
                     {"table_chunker", "Any", "None", "the table chunker", true, {"table_format"}},
                     {"enable_smart_bypass", "bool", "False"}};
    EXPECT_EQ(qavo::support::unexpected_keyword_message("Chunker", "chunk_size", spec),
              "Chunker() got an unexpected keyword argument 'chunk_size'. Did you mean "
              "text_splitter=Splitter(chunk_size=...)?");
    EXPECT_EQ(qavo::support::unexpected_keyword_message("Chunker", "table_format", spec),
              "Chunker() got an unexpected keyword argument 'table_format'. Did you mean 'table_chunker'?");
    EXPECT_EQ(qavo::support::unread_keyword_message("Chunker.chunk", "separators", spec),
              "Chunker.chunk() got a keyword argument 'separators' that it does not read. Did you mean "
              "text_splitter=Splitter(chunk_size=...)?");
    EXPECT_EQ(qavo::support::unexpected_keyword_message("Chunker", "enable_smart_bypas", spec),
              "Chunker() got an unexpected keyword argument 'enable_smart_bypas'. Did you mean 'enable_smart_bypass'?");
}

TEST(Keywords, FixedSettingsRefuseTheFirstNameTheyLackWithPythonsMessage) {
    KeywordSpec spec{{"original_source", "Optional[str]"}, {"max_pages", "int", "100000"}};
    Kwargs kw(Value{{"original_source", "a.pdf"}, {"max_page", 1}, {"zzz", 2}});
    try {
        qavo::support::check_keywords(kw, spec, "PyMuPDFLoader.load");
        FAIL() << "no error";
    } catch (const qavo::support::TypeError& e) {
        EXPECT_STREQ(e.what(),
                     "PyMuPDFLoader.load() got an unexpected keyword argument 'max_page'. Did you mean 'max_pages'?");
    }
    // A handle counts as a keyword like any value.
    Kwargs handle;
    handle.set_handle("sort_element", std::make_shared<int>(1));
    EXPECT_THROW(qavo::support::check_keywords(handle, spec, "f"), qavo::support::TypeError);
    EXPECT_NO_THROW(qavo::support::check_keywords(Kwargs(Value{{"max_pages", 3}}), spec, "f"));
}

TEST(Keywords, NamesACallGivesThatNoOneReadsAreToldWithTheNearestName) {
    KeywordSpec spec{{"original_source", "Optional[str]"}, {"max_pages", "int", "100000"},
                     {"include_hidden_slides", "Optional[bool]", "None", "no per-call form", false}};
    Kwargs kw(Value{{"max_page", 1}, {"original_source", "a"}, {"colour", 2}, {"include_hidden_slides", true}});
    // A name accepted without effect is taken like one that is read.
    EXPECT_EQ(qavo::support::unread_keywords(kw, spec), (std::vector<std::string>{"max_page", "colour"}));
    EXPECT_EQ(qavo::support::unread_keyword_message("PyMuPDFLoader.load", "max_page", spec),
              "PyMuPDFLoader.load() got a keyword argument 'max_page' that it does not read. Did you mean 'max_pages'?");
    EXPECT_EQ(qavo::support::unread_keyword_message("PipelineLoader.load", "colour", spec, true),
              "PipelineLoader.load() got a keyword argument 'colour' that none of its stages reads");
    EXPECT_TRUE(qavo::support::unread_keywords(kw, KeywordSpec::any()).empty());
}

TEST(Keywords, AnOpenSetTakesEveryNameAndSpreadsThroughAUnion) {
    KeywordSpec pipeline{{"ttl", "Optional[int]"}};
    KeywordSpec loader{{"original_source", "Optional[str]"}, {"ttl", "str", "'ignored'"}};
    pipeline.add(loader);
    ASSERT_EQ(pipeline.params().size(), 2u);
    EXPECT_EQ(pipeline.find("ttl")->type, "Optional[int]");  // the first declaration stays
    Kwargs kw(Value{{"anything", 1}});
    EXPECT_EQ(qavo::support::unread_keywords(kw, pipeline).size(), 1u);
    pipeline.add(KeywordSpec::any());
    EXPECT_TRUE(pipeline.open());
    EXPECT_TRUE(qavo::support::unread_keywords(kw, pipeline).empty());
}
