// The recursive character splitter: differential cases from the JavaScript port, Unicode
// lengths, offsets and the settings checks.
#include "qavo_vodoziv/chunker/structured_element/text_splitter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "support/core/errors.hpp"
#include "support/core/value.hpp"
#include "support/system/fs.hpp"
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

// Nine letters at two bytes each make 18 bytes but only 9 code points, so a byte count would
// exceed 10 and split the text while a code point count keeps it whole.
TEST(RecursiveCharacterTextSplitter, CountsCodePointsNotBytes) {
    // Nine Cyrillic letters are 18 bytes; with size 10 they must stay one piece.
    se::RecursiveCharacterTextSplitter splitter({" ", ""}, 10, 0);
    EXPECT_EQ(splitter.split_text("абвгдежзи"), std::vector<std::string>{"абвгдежзи"});
    // The whole string is 17 code points, over 10, so it is split at spaces; each word is 5 code
    // points and fits, and the spaces between the words are dropped.
    EXPECT_EQ(splitter.split_text("абвгд ежзий клмно"),
              (std::vector<std::string>{"абвгд", "ежзий", "клмно"}));
    // Splitting between characters never cuts a multi-byte sequence.
    se::RecursiveCharacterTextSplitter chars({""}, 2, 0);
    // With only the empty separator and size 2, the five letters are cut into two-letter pieces,
    // and the odd fifth letter is left alone in the last piece.
    EXPECT_EQ(chars.split_text("αβγδε"), (std::vector<std::string>{"αβ", "γδ", "ε"}));
}

TEST(RecursiveCharacterTextSplitter, KeepsSeparatorAtStartAndStripsUnicodeWhitespace) {
    se::RecursiveCharacterTextSplitter splitter({"\n#", "\n\n", ""}, 12, 0);
    EXPECT_EQ(splitter.split_text("# Title\nbody\n# Next\u00a0\n"),
              (std::vector<std::string>{"# Title\nbody", "# Next"}));
    // Without a later separator an over-long split is kept whole and unstripped.
    se::RecursiveCharacterTextSplitter lines({"\n"}, 3, 0);
    EXPECT_EQ(lines.split_text("abcdef\ngh"), (std::vector<std::string>{"abcdef", "\ngh"}));
    // Text made only of whitespace gives no pieces at all, not one empty piece.
    EXPECT_TRUE(lines.split_text("  \n ").empty());
}

// Each bad setting must make the constructor throw ValueError with exactly this message; a
// constructor that accepts it reaches ADD_FAILURE.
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
    // The default-constructed splitter is read back through its accessors, whose results are
    // dereferenced.
    se::RecursiveCharacterTextSplitter defaults;
    EXPECT_EQ(*defaults.separators(), (std::vector<std::string>{"\n\n", "\n", " ", ""}));
    EXPECT_EQ(*defaults.chunk_size(), 4000);
    EXPECT_EQ(*defaults.chunk_overlap(), 200);
}

namespace {

/// The pieces of `text` split in parts of the sizes `cut` answers, surveyed then streamed.
std::vector<std::pair<size_t, std::string>> streamed(const se::RecursiveCharacterTextSplitter& splitter,
                                                     const std::string& text, const std::function<size_t()>& cut) {
    // The parts are cut in bytes, so a part may end inside a multi-byte character; a cut of 0 is
    // raised to 1 so the loop always advances, and the last part is clipped to what remains.
    std::vector<std::string_view> parts;
    for (size_t at = 0; at < text.size();) {
        const size_t n = std::min(text.size() - at, std::max<size_t>(1, cut()));
        parts.push_back(std::string_view(text).substr(at, n));
        at += n;
    }
    // Two passes over the same parts: the survey must see all the text first, because its result
    // is passed to the Stream, which then gets the parts again and reports each piece with its
    // byte offset through the callback.
    se::RecursiveCharacterTextSplitter::SeparatorSurvey survey(splitter);
    for (auto part : parts) survey.add(part);
    std::vector<std::pair<size_t, std::string>> out;
    se::RecursiveCharacterTextSplitter::Stream stream(splitter, survey.result(),
                                                      [&](size_t offset, std::string_view piece) {
                                                          out.emplace_back(offset, std::string(piece));
                                                      });
    for (auto part : parts) stream.append(part);
    // finish comes after the last append, so the pieces still held at the end of the text also
    // reach out.
    stream.finish();
    return out;
}

std::vector<std::pair<size_t, std::string>> whole(const se::RecursiveCharacterTextSplitter& splitter,
                                                  const std::string& text) {
    std::vector<std::pair<size_t, std::string>> out;
    // split_spans on the whole text gives (byte offset, length) pairs, which are the reference
    // that the streamed pieces are compared against.
    for (auto [offset, length] : splitter.split_spans(text)) out.emplace_back(offset, text.substr(offset, length));
    return out;
}

}  // namespace

TEST(RecursiveCharacterTextSplitter, TextInPartsSplitsAsTheWholeText) {
    std::string path = qavo::testing::source_dir() +
                       "/tests/cpp/qavo_vodoziv/chunker/structured_element/data/splitter_cases.json";
    Value cases = Value::parse(qavo::support::fs::read_file(path));
    // The fixed seed makes the random part sizes and the random texts the same on every run.
    std::mt19937 rng(47);
    auto check = [&](const se::RecursiveCharacterTextSplitter& splitter, const std::string& text, const std::string& what) {
        // Each text is streamed in fixed parts of 1, 2, 7 and 64 bytes, then in a single part
        // longer than the text, and last in random sizes from 0 to 39, where 0 becomes 1.
        const auto expected = whole(splitter, text);
        for (size_t size : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, text.size() + 1})
            ASSERT_EQ(streamed(splitter, text, [&] { return size; }), expected) << what << " in parts of " << size;
        ASSERT_EQ(streamed(splitter, text, [&] { return rng() % 40; }), expected) << what << " in random parts";
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Value& c = cases[i];
        se::RecursiveCharacterTextSplitter splitter(c["separators"].get<std::vector<std::string>>(),
                                                    c["chunk_size"].get<long long>(), c["chunk_overlap"].get<long long>());
        check(splitter, c["text"].get<std::string>(), "case " + std::to_string(i));
    }
    // Marked texts as the chunker writes them: headings that move the first separator, long
    // lines that are split again, text beyond ASCII, and a text that holds no separator.
    const std::vector<std::string> words = {"# Kop", "word", "kata", "\xce\xb1\xce\xb2\xce\xb3", "\xe2\x80\x83", "x.", "y!", "z,",
                                            "\n", "\n\n", "\n# Bab", "\n## Pasal", "a-very-long-token-without-breaks"};
    se::RecursiveCharacterTextSplitter chunker({"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, 60, 12);
    // Without the empty separator, a split longer than 25 cannot be cut down to characters, so it
    // stays over-long.
    se::RecursiveCharacterTextSplitter no_empty({"\n\n", "\n"}, 25, 5);
    for (int round = 0; round < 60; ++round) {
        std::string text;
        const size_t n = 1 + rng() % 120;
        // Every third round draws from all the words; the other rounds leave out the last three
        // (the two heading separators and the unbreakable token).
        for (size_t k = 0; k < n; ++k) text += words[rng() % (round % 3 == 0 ? words.size() : words.size() - 3)] + " ";
        check(chunker, text, "text " + std::to_string(round));
        check(no_empty, text, "no empty separator, text " + std::to_string(round));
    }
    // Eighty q's hold neither "\n\n" nor "\n".
    check(no_empty, std::string(80, 'q'), "no separator at all");
    // Long enough for the stream to let go of text it no longer needs.
    std::string book;
    while (book.size() < 400000) book += words[rng() % words.size()] + (rng() % 9 ? " " : "\n\n");
    const auto expected = whole(chunker, book);
    // The book is at least 400000 bytes long and is streamed in random parts of up to 4999 bytes.
    ASSERT_EQ(streamed(chunker, book, [&] { return rng() % 5000; }), expected);
}
