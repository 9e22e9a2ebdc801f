// The validator pipeline's order and stops, and the extension gate of every validator.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/validator/pipeline_validator.hpp"
#include "support/core/errors.hpp"

using namespace qavo_vodoziv::validator;

namespace {
// Answers a fixed verdict and counts its calls.
class Scripted : public BaseValidator {
public:
    // With raise set, _validate throws before building a result, so a test can see what the
    // pipeline does with an exception.
    Scripted(bool valid, bool stop, std::optional<std::vector<std::string>> ext = std::nullopt, bool raise = false)
        : BaseValidator(stop, std::move(ext), "Scripted"), valid_(valid), raise_(raise) {}
    // calls goes up before any throw, so a raising validator still shows its call. params n holds
    // the count, and a failure's message keeps {n} unfilled.
    ValidatorResult _validate(const ValidatorInput&) const override {
        ++calls;
        if (raise_) throw qavo::support::RuntimeError("boom");
        ValidatorResult r;
        r.is_valid = valid_;
        r.source_validator = class_name();
        r.params["n"] = calls;
        if (!valid_) r.message = "failed {n}";
        return r;
    }
    // This is mutable because _validate is const. Tests read it to learn whether the base class
    // reached the hook.
    mutable int calls = 0;

private:
    bool valid_, raise_;
};

// Bare overrides nothing, so its validate ends in the base hook.
class Bare : public BaseValidator {
public:
    Bare() : BaseValidator(false, std::nullopt, "Bare") {}
};

// Only name and extension are set. The extension is kept exactly as passed, so the gate sees this
// very string.
ValidatorInput input_with(std::string extension) {
    ValidatorInput in;
    in.name = "f." + extension;
    in.extension = std::move(extension);
    return in;
}
}  // namespace

// In the first case the second validator fails without stop, so all three run: three results, and
// the third is called once. In the second case it fails with stop, so two results come back and
// the third never runs. The first validator has stop set but passes, so only a failure stops the
// run.
TEST(PipelineValidator, StopsOnlyAfterAFailureSetToStop) {
    struct Case {
        bool second_stops;
        size_t results;
        int third_calls;
    } cases[] = {{false, 3, 1}, {true, 2, 0}};
    for (const auto& c : cases) {
        auto first = std::make_shared<Scripted>(true, true);
        auto second = std::make_shared<Scripted>(false, c.second_stops);
        auto third = std::make_shared<Scripted>(true, true);
        PipelineValidator p;
        // add_validator returns the pipeline itself, which is what lets the calls chain.
        EXPECT_EQ(&p.add_validator(first).add_validator(second).add_validator(third), &p);
        auto results = p.validate(input_with("pdf"));
        ASSERT_EQ(results.size(), c.results);
        EXPECT_FALSE(results[1].is_valid);
        EXPECT_EQ(results[1].message, "failed {n}");
        EXPECT_EQ(third->calls, c.third_calls);
    }
    // A pipeline with no validators returns no results.
    EXPECT_TRUE(PipelineValidator().validate(input_with("pdf")).empty());
}

TEST(PipelineValidator, SkippedValidatorPassesAndDuplicatesRunTwice) {
    // gated would fail and stop, but it applies only to docx and the input is pdf. So it is never
    // called, its result passes with no message or params, and the run goes on.
    auto gated = std::make_shared<Scripted>(false, true, std::vector<std::string>{"docx"});
    auto counted = std::make_shared<Scripted>(true, false);
    PipelineValidator p;
    // The same shared validator added twice runs once per entry.
    p.add_validator(gated).add_validator(counted).add_validator(counted);
    auto results = p.validate(input_with("pdf"));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].is_valid);
    EXPECT_EQ(results[0].message, "");
    EXPECT_TRUE(results[0].params.empty());
    EXPECT_EQ(gated->calls, 0);
    EXPECT_EQ(counted->calls, 2);
}

// An exception from one validator leaves validate unhandled, so the validators after it are never
// called.
TEST(PipelineValidator, AnErrorEndsTheRun) {
    PipelineValidator p;
    auto after = std::make_shared<Scripted>(true, false);
    p.add_validator(std::make_shared<Scripted>(true, false, std::nullopt, true)).add_validator(after);
    EXPECT_THROW(p.validate(input_with("pdf")), qavo::support::RuntimeError);
    EXPECT_EQ(after->calls, 0);
}

// The validator is set to fail, so a call that reaches the hook comes back invalid and a skipped
// one valid. No list, or an empty one, admits every extension. List entries lose spaces and a
// leading dot and are lower-cased. The input's extension is compared as given.
TEST(BaseValidator, ExtensionGate) {
    using Ext = std::optional<std::vector<std::string>>;
    struct Case {
        Ext extensions;
        std::string input;
        bool reaches;
    } cases[] = {
        {std::nullopt, "pdf", true},
        {std::vector<std::string>{}, "xyz", true},
        {std::vector<std::string>{"pdf"}, "pdf", true},
        {std::vector<std::string>{"pdf"}, "PDF", false},  // records carry lower case
        {std::vector<std::string>{"pdf"}, "", false},
        {std::vector<std::string>{"pdf", ""}, "", true},
        // Entries written as users write them select the same files.
        {std::vector<std::string>{".pdf"}, "pdf", true},
        {std::vector<std::string>{"PDF"}, "pdf", true},
        {std::vector<std::string>{" .Pdf "}, "pdf", true},
        {std::vector<std::string>{".PDF"}, "docx", false},
    };
    for (const auto& c : cases) {
        Scripted v(false, false, c.extensions);
        auto r = v.validate(input_with(c.input));
        EXPECT_EQ(v.calls, c.reaches ? 1 : 0) << c.input;
        EXPECT_EQ(r.is_valid, !c.reaches) << c.input;
        EXPECT_EQ(r.source_validator, "Scripted");
    }
    // The stored list holds the normalised entries, in the order given.
    Scripted normalised(true, false, std::vector<std::string>{".PDF", "Txt"});
    EXPECT_EQ(*normalised.applicable_extensions, (std::vector<std::string>{"pdf", "txt"}));
    // A lone dot, and an entry with two leading dots, raise ValueError, while an empty entry
    // (above) is accepted.
    EXPECT_THROW(Scripted(true, false, std::vector<std::string>{"."}), qavo::support::ValueError);
    EXPECT_THROW(Scripted(true, false, std::vector<std::string>{"..pdf"}), qavo::support::ValueError);
}

// The sink is set up before the skipped call, so it holds the debug line logged for the skip.
TEST(BaseValidator, SkipIsLoggedAtDebugAndTheBareHookRaises) {
    qavo::platform::qavo_core::CapturingSink sink;
    Scripted v(true, false, std::vector<std::string>{"pdf"});
    v.validate(input_with("docx"));
    EXPECT_TRUE(sink.contains("Skipping validation for docx because it is not applicable."));
    try {
        Bare().validate(input_with("pdf"));
        // FAIL marks the test failed if validate returns instead of raising.
        FAIL();
    } catch (const qavo::support::NotImplementedError& e) {
        EXPECT_EQ(e.message(), "Subclasses must implement this method");
    }
}
