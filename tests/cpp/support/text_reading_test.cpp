// Reading files as text: the encoding each part is read in, files that are no text, and the
// text a file decodes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

#include "support/errors.hpp"
#include "support/text_reading.hpp"
#include "test_support.hpp"

namespace {

namespace tr = qavo::support::text_reading;

using qavo::testing::repeated;
using qavo::testing::wide_text;

/// Little-endian 16-bit readings, uniform between `lo` and `hi`.
std::string readings(int lo, int hi, size_t count) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(lo, hi);
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const int v = value(rng);
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    }
    return out;
}

const std::string kRussian = "Привет, мир. Это проверка текста на русском языке, записанного без метки порядка байтов.\n";
const std::string kChinese = "这是一个没有字节顺序标记的中文文本。我们检查它是否被正确读取，而不是被当作乱码。\n";
const std::string kEnglish = "Service started at 10:00; all good, waiting for requests from the pumps.\n";

/// A file's parts as "codec@begin-end" joined by spaces, with "-" for each stretch left out;
/// "none: why" when it reads as no text.
std::string parts_of(const std::string& path) {
    std::string why;
    const std::optional<tr::Reading> reading = tr::choose_reading(path, &why);
    if (!reading) return "none: " + why;
    std::string out;
    for (const auto& p : reading->parts)
        out += (out.empty() ? "" : " ") + p.codec + "@" + std::to_string(p.begin) + "-" + std::to_string(p.end) +
               (p.replaced ? "~" + std::to_string(p.replaced) : "");
    for (const auto& l : reading->left_out) out += " -" + std::to_string(l.begin) + "-" + std::to_string(l.end);
    return out;
}

std::string write(const qavo::testing::TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

/// The characters of UTF-8 text.
size_t chars(const std::string& utf8) {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string range(const char* codec, size_t begin, size_t end) {
    return std::string(codec) + "@" + std::to_string(begin) + "-" + std::to_string(end);
}

}  // namespace

// Each reading is chosen only where the text it gives is writing: a text of any script in
// UTF-16 or UTF-32 without a mark (Cyrillic and Chinese have no zero bytes to go by, and are
// UTF-8 too when every byte is below 0x80), and no reading for 16-bit numbers, which read as
// control characters, or as letters without a space, in every encoding.
TEST(TextReading, ChoosesAReadingOnlyWhereItsTextIsPlausible) {
    qavo::testing::TempDir dir;
    const std::string russian = repeated(kRussian, 8), chinese = repeated(kChinese, 8), english = repeated(kEnglish, 8);
    const std::string cp1252 = "Caf\xe9 cr\xe8me au lait, \x93quoted\x94 words.\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string parts;  // "" for none
    };
    const std::vector<Case> cases = {
        {"plain.txt", english, range("utf-8", 0, english.size())},
        {"russian_le.txt", wide_text(russian), range("utf-16-le", 0, 2 * chars(russian))},
        {"russian_be.txt", wide_text(russian, 2, true), range("utf-16-be", 0, 2 * chars(russian))},
        {"chinese_le.txt", wide_text(chinese), range("utf-16-le", 0, 2 * chars(chinese))},
        {"english_be.txt", wide_text(english, 2, true), range("utf-16-be", 0, 2 * english.size())},
        {"russian_le32.txt", wide_text(russian, 4), range("utf-32-le", 0, 4 * chars(russian))},
        {"marked.txt", "\xFF\xFE" + wide_text(russian), range("utf-16", 0, 2 + 2 * chars(russian))},
        // A byte past the last whole character is left out.
        {"odd.txt", wide_text(russian) + "x",
         range("utf-16-le", 0, 2 * chars(russian)) + " -" + std::to_string(2 * chars(russian)) + "-" +
             std::to_string(2 * chars(russian) + 1)},
        {"cp1252.txt", cp1252, range("cp1252", 0, cp1252.size())},
        {"readings_40_250.dat", readings(40, 250, 8000), ""},
        {"readings_40_127.dat", readings(40, 127, 8000), ""},
        {"readings_centred.dat", readings(-3000, 3000, 8000), ""},
        {"data.bin", std::string("\x01\x02\x03\xff\x00\x10 binary", 14), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = parts_of(write(dir, c.name, c.bytes));
        if (c.parts.empty())
            EXPECT_EQ(got.rfind("none: ", 0), 0u) << got;
        else
            EXPECT_EQ(got, c.parts);
    }
    EXPECT_EQ(tr::read_text(dir.file("russian_le.txt")), russian);
    EXPECT_EQ(tr::read_text(dir.file("chinese_le.txt")), chinese);
    EXPECT_EQ(tr::read_text(dir.file("marked.txt")), russian);
}

// A file whose encoding changes part-way is read part by part: plain output appended to a
// UTF-16 log (small, and past the 64 KB a reading is judged by), a UTF-16 text appended to a
// plain one, and a marked UTF-16 part between plain ones.
TEST(TextReading, AFileWhoseEncodingChangesPartWayIsReadPartByPart) {
    qavo::testing::TempDir dir;
    const std::string appended = repeated("Appended plain output about frogs and zebras.\n", 5);
    for (const size_t lines : {size_t{5}, size_t{1200}}) {
        SCOPED_TRACE(lines);
        const std::string log = repeated(kEnglish, lines);
        const std::string path = write(dir, "mixed.log", wide_text(log) + appended);
        EXPECT_EQ(parts_of(path), range("utf-16-le", 0, 2 * log.size()) + " " +
                                      range("utf-8", 2 * log.size(), 2 * log.size() + appended.size()));
        EXPECT_EQ(tr::read_text(path), log + appended);
        const std::string russian = repeated(kRussian, lines);
        write(dir, "mixed_ru.log", wide_text(russian) + appended);
        EXPECT_EQ(tr::read_text(dir.file("mixed_ru.log")), russian + appended);
    }
    const std::string head = repeated(kEnglish, 3), tail = repeated(kRussian, 3);
    std::string path = write(dir, "turned.log", head + wide_text(tail));
    const size_t wide_tail = 2 * chars(tail);
    EXPECT_EQ(parts_of(path), range("utf-8", 0, head.size()) + " " + range("utf-16-le", head.size(), head.size() + wide_tail));
    EXPECT_EQ(tr::read_text(path), head + tail);
    path = write(dir, "between.log", head + "\xFF\xFE" + wide_text(tail) + head);
    const size_t marked_end = head.size() + 2 + wide_tail;
    EXPECT_EQ(parts_of(path), range("utf-8", 0, head.size()) + " " + range("utf-16", head.size(), marked_end) + " " +
                                  range("utf-8", marked_end, marked_end + head.size()));
    EXPECT_EQ(tr::read_text(path), head + tail + head);
}

// A UTF-8 text's own control characters and zero bytes stay in it, as it holds them; control
// bytes of no text past the start are left out, and say so; a text in a one-byte encoding
// with control bytes at its start is no text.
TEST(TextReading, ATextsOwnControlsStayAndStretchesOfNoTextFurtherOnAreLeftOut) {
    qavo::testing::TempDir dir;
    const std::string english = repeated(kEnglish, 20);
    std::string path = write(dir, "nul.txt", english + std::string(1, '\0') + english);
    EXPECT_EQ(parts_of(path), range("utf-8", 0, 2 * english.size() + 1));
    path = write(dir, "padded.txt", english + std::string(5000, '\0'));
    EXPECT_EQ(parts_of(path), range("utf-8", 0, english.size() + 5000));
    path = write(dir, "ansi.log", repeated("\x1b[32mok\x1b[0m pump two drained the tank in time\n", 40));
    EXPECT_EQ(tr::read_text(path), repeated("\x1b[32mok\x1b[0m pump two drained the tank in time\n", 40));

    const std::string text = repeated(kEnglish, 1000);  // past the first 64 KB
    const std::string binary = readings(-30000, 30000, 3000);
    path = write(dir, "tail.log", text + binary + text);
    std::optional<tr::Reading> reading = tr::choose_reading(path);
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->left_out.size(), 1u) << parts_of(path);
    EXPECT_GE(reading->left_out[0].begin, text.size());
    EXPECT_LE(reading->left_out[0].end, text.size() + binary.size());
    EXPECT_NE(reading->left_out_texts()[0].find("read as no text in any encoding and were left out"),
              std::string::npos);
    const std::string read = tr::read_text(path);
    EXPECT_EQ(read.substr(0, text.size()), text);
    EXPECT_EQ(read.substr(read.size() - text.size()), text);
    // What is read of the stretch's edges holds no control character but tab, line and page
    // breaks and the end-of-file mark.
    for (char c : read)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && std::string("\t\n\r\v\f\x1a").find(c) == std::string::npos)
            << parts_of(path);

    path = write(dir, "controls.txt", "Caf\xe9\x01\x02 cr\xe8me\x03 " + english);
    EXPECT_EQ(parts_of(path).rfind("none: ", 0), 0u) << parts_of(path);
    EXPECT_THROW(tr::read_text(path), qavo::support::ValueError);
}

// Files pieced together from texts in every encoding, random bytes, runs of zeros and bytes cut
// out: whatever is chosen covers the file in order, part by part and stretch by stretch left out,
// and decodes as chosen, without an error.
TEST(TextReading, WhatIsChosenCoversTheFileAndDecodes) {
    qavo::testing::TempDir dir;
    std::mt19937 rng(1234);
    const std::vector<std::string> texts = {kRussian, kChinese, kEnglish, "Caf\xc3\xa9 cr\xc3\xa8me\n",
                                            std::string("x\x01y\0z\n", 6)};
    size_t read = 0;
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        for (int p = 0, parts = 1 + static_cast<int>(rng() % 5); p < parts; ++p) {
            const std::string piece = repeated(texts[rng() % texts.size()], 1 + rng() % (rng() % 4 == 0 ? 2000 : 20));
            switch (rng() % 7) {
                case 0: bytes += piece; break;
                case 1: bytes += wide_text(piece); break;
                case 2: bytes += wide_text(piece, 2, true); break;
                case 3: bytes += wide_text(piece, 4); break;
                case 4: bytes += "\xFF\xFE" + wide_text(piece); break;
                case 5:
                    for (size_t b = 0; b < piece.size(); ++b) bytes += static_cast<char>(rng());
                    break;
                default: bytes += std::string(rng() % 300, '\0'); break;
            }
            if (rng() % 5 == 0 && !bytes.empty()) bytes.erase(rng() % bytes.size(), 1);
        }
        const std::string path = write(dir, "f.bin", bytes);
        const std::optional<tr::Reading> reading = tr::choose_reading(path);
        if (!reading) continue;
        ++read;
        std::vector<std::pair<uint64_t, uint64_t>> stretches;
        for (const auto& p : reading->parts) stretches.push_back({p.begin, p.end});
        for (const auto& l : reading->left_out) stretches.push_back({l.begin, l.end});
        std::sort(stretches.begin(), stretches.end());
        uint64_t at = 0;
        for (const auto& [begin, end] : stretches) {
            EXPECT_EQ(begin, at) << round << ": " << parts_of(path);
            at = end;
        }
        EXPECT_EQ(at, bytes.size()) << round << ": " << parts_of(path);
        EXPECT_NO_THROW(tr::decode(path, *reading, [](std::string_view) {})) << round << ": " << parts_of(path);
    }
    EXPECT_GT(read, 100u);
}
