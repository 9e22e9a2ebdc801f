// The recursive character splitter: differential cases from the JavaScript port, Unicode
// lengths, offsets and the settings checks.
#include "qavo_vodoziv/chunker/structured_element/text_splitter.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/value.hpp"
#include "test_support.hpp"

namespace se = qavo_vodoziv::chunker::structured_element;
using qavo::support::Value;

TEST(RecursiveCharacterTextSplitter, AgreesWithPortOnRandomAsciiTexts) {
    std::string path = qavo::testing::source_dir() +
                       "/tests/cpp/qavo_vodoziv/chunker/structured_element/data/splitter_cases.json";
    Value cases = Value::parse(qavo::support::fs::read_file(path));
    ASSERT_GT(cases.size(), 100u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Value& c = cases[i];
        se::RecursiveCharacterTextSplitter splitter(c["separators"].get<std::vector<std::string>>(),
                                                    c["chunk_size"].get<long long>(),
                                                    c["chunk_overlap"].get<long long>());
        std::string text = c["text"].get<std::string>();
        auto pieces = splitter.split_text(text);
        ASSERT_EQ(pieces, c["pieces"].get<std::vector<std::string>>()) << "case " << i << ": " << c.dump();
        auto with_offsets = *splitter.split_text_with_offsets(text);
        for (const auto& p : with_offsets) ASSERT_EQ(text.substr(p.offset, p.text.size()), p.text);
    }
}

TEST(RecursiveCharacterTextSplitter, CountsCodePointsNotBytes) {
    // Nine Cyrillic letters are 18 bytes; with size 10 they must stay one piece.
    se::RecursiveCharacterTextSplitter splitter({" ", ""}, 10, 0);
    EXPECT_EQ(splitter.split_text("абвгдежзи"), std::vector<std::string>{"абвгдежзи"});
    EXPECT_EQ(splitter.split_text("абвгд ежзий клмно"),
              (std::vector<std::string>{"абвгд", "ежзий", "клмно"}));
    // Splitting between characters never cuts a multi-byte sequence.
    se::RecursiveCharacterTextSplitter chars({""}, 2, 0);
    EXPECT_EQ(chars.split_text("αβγδε"), (std::vector<std::string>{"αβ", "γδ", "ε"}));
}

TEST(RecursiveCharacterTextSplitter, KeepsSeparatorAtStartAndStripsUnicodeWhitespace) {
    se::RecursiveCharacterTextSplitter splitter({"\n#", "\n\n", ""}, 12, 0);
    EXPECT_EQ(splitter.split_text("# Title\nbody\n# Next\u00a0\n"),
              (std::vector<std::string>{"# Title\nbody", "# Next"}));
    // Without a later separator an over-long split is kept whole and unstripped.
    se::RecursiveCharacterTextSplitter lines({"\n"}, 3, 0);
    EXPECT_EQ(lines.split_text("abcdef\ngh"), (std::vector<std::string>{"abcdef", "\ngh"}));
    EXPECT_TRUE(lines.split_text("  \n ").empty());
}

TEST(RecursiveCharacterTextSplitter, ValidatesSettings) {
    struct Case {
        long long size, overlap;
        const char* message;
    };
    for (const Case& c : {Case{0, 0, "chunk_size must be > 0, got 0"},
                          Case{10, -1, "chunk_overlap must be >= 0, got -1"},
                          Case{10, 11, "Got a larger chunk overlap (11) than chunk size (10), should be smaller."}}) {
        try {
            se::RecursiveCharacterTextSplitter s({}, c.size, c.overlap);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    se::RecursiveCharacterTextSplitter defaults;
    EXPECT_EQ(*defaults.separators(), (std::vector<std::string>{"\n\n", "\n", " ", ""}));
    EXPECT_EQ(*defaults.chunk_size(), 4000);
    EXPECT_EQ(*defaults.chunk_overlap(), 200);
}
