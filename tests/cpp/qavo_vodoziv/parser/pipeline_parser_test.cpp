// Pipeline parser: order, shared keyword arguments, errors.
#include "qavo_vodoziv/parser/pipeline_parser.hpp"

#include <gtest/gtest.h>

#include "support/core/errors.hpp"

namespace qavo_vodoziv::parser {
namespace {

/// Appends its tag to the list, or throws when asked to.
class TagParser : public BaseParser {
public:
    explicit TagParser(std::string tag, bool fail = false) : tag_(std::move(tag)), fail_(fail) {}
    // runs is counted before the failure check, so a failing call still counts. The tag plus the
    // "suffix" keyword (empty by default) is appended to the array received, and that array is
    // returned.
    Value parse(Value loaded, const Kwargs& kwargs) override {
        ++runs;
        if (fail_) throw qavo::support::ValueError("broken " + tag_);
        loaded.push_back(tag_ + kwargs.get_or<std::string>("suffix", ""));
        return loaded;
    }
    std::string class_name() const override { return "TagParser"; }
    int runs = 0;

private:
    std::string tag_;
    bool fail_;
};

TEST(PipelineParser, EmptyPipelineAnswersItsInput) {
    PipelineParser p;
    Kwargs kw;
    kw.set("loaded_elements", 1);  // unused without parsers
    // With no parsers the input comes back unchanged, and the loaded_elements keyword causes no
    // error.
    EXPECT_EQ(p.parse(Value::parse(R"([{"x": 1}])"), kw).dump(), R"([{"x":1}])");
}

TEST(PipelineParser, RunsParsersInOrderWithTheSameKeywords) {
    PipelineParser p;
    auto a = std::make_shared<TagParser>("a");
    p.add_parser(a);
    p.add_parser(std::make_shared<TagParser>("b"));
    // The same instance is added twice, so it runs twice, as the runs check below confirms.
    p.add_parser(a);
    Kwargs kw;
    kw.set("suffix", "!");
    // Each parser gets the previous one's output and the same keywords, so every tag carries "!".
    EXPECT_EQ(p.parse(Value::array(), kw).dump(), R"(["a!","b!","a!"])");
    EXPECT_EQ(a->runs, 2);
}

TEST(PipelineParser, AnErrorStopsThePipeline) {
    PipelineParser p;
    auto third = std::make_shared<TagParser>("c");
    p.add_parser(std::make_shared<TagParser>("a"));
    p.add_parser(std::make_shared<TagParser>("b", true));
    p.add_parser(third);
    // b's ValueError reaches the caller and the parser after it never runs.
    EXPECT_THROW(p.parse(Value::array()), qavo::support::ValueError);
    EXPECT_EQ(third->runs, 0);
    Kwargs clash;
    clash.set("loaded_elements", Value::array());
    // A caller's loaded_elements keyword gives TypeError rather than b's ValueError, so the clash
    // is reported before b is called.
    EXPECT_THROW(p.parse(Value::array(), clash), qavo::support::TypeError);
}

}  // namespace
}  // namespace qavo_vodoziv::parser
