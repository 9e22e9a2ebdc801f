// Format-style prompt templates, and the pictures a message carries.
#include <gtest/gtest.h>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "platform/qavo_inference/prompt_builder.hpp"
#include "support/core/errors.hpp"

namespace inf = qavo::platform::qavo_inference;
using qavo::support::Value;

// Doubled braces fold to one literal brace, but braces inside a substituted value stay as they
// are, so JSON in a template and braces in article text both come through. A null value prints as
// None. An unknown name throws KeyError, a lone brace throws ValueError, and an empty field throws
// IndexError.
TEST(PromptBuilder, FillsNamedFieldsAndFoldsDoubledBraces) {
    Value vars{{"article_text", "Bank {wajib} \"lapor\""}, {"n", 3}, {"none", nullptr}};
    EXPECT_EQ(inf::format_template("{{\"a\": 1}} {article_text}", vars), "{\"a\": 1} Bank {wajib} \"lapor\"");
    EXPECT_EQ(inf::format_template("n={n} none={none}", vars), "n=3 none=None");
    EXPECT_THROW(inf::format_template("{missing}", vars), qavo::support::KeyError);
    EXPECT_THROW(inf::format_template("a } b", vars), qavo::support::ValueError);
    EXPECT_THROW(inf::format_template("a { b", vars), qavo::support::ValueError);
    EXPECT_THROW(inf::format_template("{}", vars), qavo::support::IndexError);

    // A non-empty system text gives a system message followed by the filled user message; an empty
    // system text gives the user message alone, as the last check shows.
    inf::PromptBuilder builder("sys\n", "{article_text}");
    auto messages = builder.format(vars);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    EXPECT_EQ(messages[1].content, "Bank {wajib} \"lapor\"");
    EXPECT_EQ(inf::PromptBuilder("", "{n}").format(vars).size(), 1u);
}

// The scheme check ignores case and keeps the address exactly as given; other schemes, an address
// with nothing after the scheme, and a bare encoded string all throw ValueError.
TEST(Attachment, TakesHttpAddressesInAnyCaseAndRefusesOthers) {
    for (const char* address : {"https://pictures.test/a.png", "HTTP://pictures.test/a.png", "Https://p.test"}) {
        inf::Attachment a = inf::Attachment::from_url(address);
        EXPECT_EQ(a.kind, inf::Attachment::Kind::Url) << address;
        EXPECT_EQ(a.url(), address);
    }
    for (const char* address : {"ftp://pictures.test/a.png", "file:///etc/passwd", "http://", "iVBORw0KGgo="})
        EXPECT_THROW(inf::Attachment::from_url(address), qavo::support::ValueError) << address;
}
