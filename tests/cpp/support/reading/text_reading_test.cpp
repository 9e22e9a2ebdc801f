// Reading files as text: the encoding each part is read in, files that are no text, and the
// text a file decodes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/reading/detail/text_look.hpp"
#include "support/reading/text_reading.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace {

namespace tr = qavo::support::text_reading;

using qavo::testing::in_code_page;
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

using qavo::testing::write_file;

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

// Each reading is chosen only where the text it gives is writing: a marked text in the byte
// order of its mark, a text of any script in UTF-16 or UTF-32 without a mark (Cyrillic and
// Chinese have no zero bytes to go by, and are UTF-8 too when every byte is below 0x80), and
// no reading for 16-bit numbers, which read as control characters, or as letters without a
// space, in every encoding.
TEST(TextReading, ChoosesAReadingOnlyWhereItsTextIsPlausible) {
    qavo::testing::TempDir dir;
    const std::string russian = repeated(kRussian, 8), chinese = repeated(kChinese, 8), english = repeated(kEnglish, 8);
    const std::string german = repeated("Die Größe der Äpfel überrascht. Übung macht den Meister, sagt er.\n", 4);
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
        // ß and Ü read in the other byte order are low surrogates, which would end the part.
        {"marked_le.txt", "\xFF\xFE" + wide_text(german), range("utf-16", 0, 2 + 2 * chars(german))},
        {"marked_be.txt", "\xFE\xFF" + wide_text(german, 2, true), range("utf-16", 0, 2 + 2 * chars(german))},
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
        const std::string got = parts_of(write_file(dir.file(c.name), c.bytes));
        if (c.parts.empty())
            EXPECT_EQ(got.rfind("none: ", 0), 0u) << got;
        else
            EXPECT_EQ(got, c.parts);
    }
    EXPECT_EQ(tr::read_text(dir.file("russian_le.txt")), russian);
    EXPECT_EQ(tr::read_text(dir.file("chinese_le.txt")), chinese);
    EXPECT_EQ(tr::read_text(dir.file("marked.txt")), russian);
    EXPECT_EQ(tr::read_text(dir.file("marked_le.txt")), german);
    EXPECT_EQ(tr::read_text(dir.file("marked_be.txt")), german);
}

// A file whose encoding changes part-way is read part by part: plain output appended to a
// UTF-16 log (small, and past the 64 KB a reading is judged by), a UTF-16 text appended to a
// plain one (also one that begins with a bell or a line feed), and a marked UTF-16 part between
// plain ones.
TEST(TextReading, AFileWhoseEncodingChangesPartWayIsReadPartByPart) {
    qavo::testing::TempDir dir;
    const std::string appended = repeated("Appended plain output about frogs and zebras.\n", 5);
    for (const size_t lines : {size_t{5}, size_t{1200}}) {
        SCOPED_TRACE(lines);
        const std::string log = repeated(kEnglish, lines);
        const std::string path = write_file(dir.file("mixed.log"), wide_text(log) + appended);
        EXPECT_EQ(parts_of(path), range("utf-16-le", 0, 2 * log.size()) + " " +
                                      range("utf-8", 2 * log.size(), 2 * log.size() + appended.size()));
        EXPECT_EQ(tr::read_text(path), log + appended);
        const std::string russian = repeated(kRussian, lines);
        write_file(dir.file("mixed_ru.log"), wide_text(russian) + appended);
        EXPECT_EQ(tr::read_text(dir.file("mixed_ru.log")), russian + appended);
    }
    const std::string head = repeated(kEnglish, 3), tail = repeated(kRussian, 3);
    std::string path = write_file(dir.file("turned.log"), head + wide_text(tail));
    const size_t wide_tail = 2 * chars(tail);
    EXPECT_EQ(parts_of(path), range("utf-8", 0, head.size()) + " " + range("utf-16-le", head.size(), head.size() + wide_tail));
    EXPECT_EQ(tr::read_text(path), head + tail);
    path = write_file(dir.file("between.log"), head + "\xFF\xFE" + wide_text(tail) + head);
    const size_t marked_end = head.size() + 2 + wide_tail;
    EXPECT_EQ(parts_of(path), range("utf-8", 0, head.size()) + " " + range("utf-16", head.size(), marked_end) + " " +
                                  range("utf-8", marked_end, marked_end + head.size()));
    EXPECT_EQ(tr::read_text(path), head + tail + head);
    // Plain lines, then a UTF-16 text that begins with a control character of its own: a reading
    // one byte earlier makes one character of the plain part's last line feed and the first unit,
    // and at the file's end loses a byte; the text's own reading reads its line feeds as units and
    // the edges as they are. So in either byte order, at the file's end or before more plain text.
    // (Where the text begins with a line feed, or is big-endian Latin and plain text follows it, a
    // little-endian reading from the byte before reads every byte alike, the plain part's line feed
    // its first unit: its text is checked.)
    const std::string plain = repeated("Line of the plain part of this log file, nothing odd here.\n", 30) + "Pump ok\n";
    const std::string german = repeated("Warnung: Die Pumpe läuft trocken. Überprüfen Sie den Füllstand.\n", 15);
    const std::string chinese = repeated("警告：水泵正在空转。请检查水箱的水位。\n", 15);
    // Ideographs whose bytes hold no control byte, at the start of a CJK text ("警告：水泵正在空转"
    // and "会議の資料は来週の" before the first), or at its end before plain text ("请检查水箱"
    // after the last), are the wide text's, not bytes of the plain text beside it (but for
    // ideographs of ASCII letters alone, such as "水位", "4lMO" in UTF-16LE, which may as well be
    // the plain text's).
    const std::string japanese = repeated("会議の資料は来週の月曜日までに提出してください。\n", 8);
    for (const std::string& wide : {"\a" + german, "\a" + repeated(kEnglish, 15), "\a\n" + chinese, "\n" + german, chinese,
                                    japanese, chinese + "水泵正在空转请检查水箱"})
        for (const bool big : {false, true})
            for (const std::string& after : {std::string(), head}) {
                SCOPED_TRACE((big ? "BE " : "LE ") + wide.substr(0, 12) + (after.empty() ? " at the end" : " then plain"));
                const std::string bytes = wide_text(wide, 2, big);
                path = write_file(dir.file("bell.log"), plain + bytes + after);
                const std::string codec = big ? "utf-16-be" : "utf-16-le";
                std::string parts = range("utf-8", 0, plain.size()) + " " + range(codec.c_str(), plain.size(), plain.size() + bytes.size());
                if (!after.empty()) parts += " " + range("utf-8", plain.size() + bytes.size(), plain.size() + bytes.size() + after.size());
                if (wide[0] != '\n' && !(wide[0] == '\a' && wide[1] != '\n' && big && !after.empty())) {
                    EXPECT_EQ(parts_of(path), parts);
                }
                EXPECT_EQ(tr::read_text(path), plain + wide + after);
            }
}

// A UTF-8 text's own control characters and zero bytes stay in it, as it holds them; control
// bytes of no text past the start are left out, and say so; a text in a one-byte encoding
// with control bytes at its start is no text.
TEST(TextReading, ATextsOwnControlsStayAndStretchesOfNoTextFurtherOnAreLeftOut) {
    qavo::testing::TempDir dir;
    const std::string english = repeated(kEnglish, 20);
    std::string path = write_file(dir.file("nul.txt"), english + std::string(1, '\0') + english);
    EXPECT_EQ(parts_of(path), range("utf-8", 0, 2 * english.size() + 1));
    path = write_file(dir.file("padded.txt"), english + std::string(5000, '\0'));
    EXPECT_EQ(parts_of(path), range("utf-8", 0, english.size() + 5000));
    path = write_file(dir.file("ansi.log"), repeated("\x1b[32mok\x1b[0m pump two drained the tank in time\n", 40));
    EXPECT_EQ(tr::read_text(path), repeated("\x1b[32mok\x1b[0m pump two drained the tank in time\n", 40));

    const std::string text = repeated(kEnglish, 1000);  // past the first 64 KB
    const std::string binary = readings(-30000, 30000, 3000);
    path = write_file(dir.file("tail.log"), text + binary + text);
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

    path = write_file(dir.file("controls.txt"), "Caf\xe9\x01\x02 cr\xe8me\x03 " + english);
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
        const std::string path = write_file(dir.file("f.bin"), bytes);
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

namespace {

/// Bytes from their hex digits.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

/// A delimited-text file of about 1 MB in UTF-8 whose fields hold words of many scripts
/// (Latin, Cyrillic, Arabic, Devanagari, Thai, CJK, Hangul, Greek, Hebrew, symbols, emoji,
/// combining marks), with a pair of control characters a few words apart in one row of 200.
std::string multi_script_table() {
    const std::vector<std::string> words = {
        "pump", "tank", "café", "naïve", "Straße", "насос", "резервуар", "مضخة", "خزان", "पंप", "टंकी", "ปั๊มน้ำ",
        "ถังเก็บ", "水泵", "储罐", "ポンプ", "タンク", "펌프", "탱크", "★", "→", "€", "\xF0\x9F\x9A\xB0", "\xF0\x9F\x92\xA7",
        "z\xCC\xA7", "n\xCC\x80", "λόγος", "שלום"};
    const std::vector<std::string> controls = {std::string(1, '\x01'), "\x07", "\x1b", std::string(1, '\0'), "\x02"};
    std::mt19937 rng(3);
    auto word = [&] { return words[rng() % words.size()]; };
    std::string out = "id,name,city,note\n";
    for (int i = 0; i < 14000; ++i) {
        std::string note;
        for (int w = 0, n = 3 + static_cast<int>(rng() % 7); w < n; ++w) note += (w ? " " : "") + word();
        if (i % 200 == 123) {
            const size_t k = static_cast<size_t>(i / 200);
            note = controls[k % 5] + word() + " " + word() + " " + word() + controls[(k + 1) % 5] + " " + note;
        }
        out += std::to_string(i) + "," + word() + "," + word() + ",\"" + note + "\"\n";
    }
    return out;
}

/// A table of about 450 KB in UTF-8 whose quoted fields hold words of letters of 47 Unicode
/// blocks (Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic, Indic, Thai, Georgian, Hangul,
/// Ethiopic, Cherokee, kana, CJK, symbols, emoji, ...) and, between the words of one field in
/// seven, a short run of C0 controls (zeros among them where `zeros`): a stretch of a few
/// words between two runs reads as letters in UTF-16 too.
std::string odd_controls_table(unsigned seed, bool zeros) {
    static constexpr std::pair<char32_t, char32_t> kBlocks[] = {
        {0x41, 0x5A}, {0xC0, 0xFF}, {0x100, 0x17F}, {0x180, 0x24F}, {0x250, 0x2AF}, {0x370, 0x3FF}, {0x400, 0x4FF},
        {0x500, 0x52F}, {0x531, 0x556}, {0x5D0, 0x5EA}, {0x620, 0x64A}, {0x710, 0x72F}, {0x780, 0x7A5}, {0x7CA, 0x7EA},
        {0x800, 0x815}, {0x905, 0x939}, {0x985, 0x9B9}, {0xA05, 0xA39}, {0xA85, 0xAB9}, {0xB05, 0xB39}, {0xB85, 0xBB9},
        {0xC05, 0xC39}, {0xC85, 0xCB9}, {0xD05, 0xD39}, {0xD85, 0xDC6}, {0xE01, 0xE30}, {0xE81, 0xEAE}, {0xF40, 0xF6C},
        {0x1000, 0x102A}, {0x10A0, 0x10FF}, {0x1100, 0x1159}, {0x1200, 0x135A}, {0x13A0, 0x13F4}, {0x1401, 0x166C},
        {0x16A0, 0x16EA}, {0x1780, 0x17B3}, {0x1820, 0x1877}, {0x1E00, 0x1EFF}, {0x1F00, 0x1FBC}, {0x2100, 0x214F},
        {0x2190, 0x21FF}, {0x2200, 0x22FF}, {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},
        {0x1F300, 0x1F5FF}};
    const std::string controls = std::string("\x1c\x08\x05\x0f\r\x14\x02\t\x01\x03\x04\x06\x07\x0b\x0c\x0e\x10\x11\x12"
                                             "\x13\x15\x16\x17\x18\x19\x1b\x1d\x1e\x1f") +
                                 (zeros ? std::string(4, '\0') : "");
    std::mt19937 rng(seed);
    auto word = [&] {
        const auto [lo, hi] = kBlocks[rng() % std::size(kBlocks)];
        std::string out;
        for (size_t i = 0, n = 2 + rng() % 8; i < n; ++i) qavo::support::text::append_utf8(out, lo + rng() % (hi - lo + 1));
        return out;
    };
    std::string out = "\"id\",\"name\",\"note\"\n";
    for (int row = 0; row < 1500; ++row) {
        std::string note;
        for (size_t w = 0, n = 3 + rng() % 28; w < n; ++w) {
            note += (w ? " " : "") + word();
            if (rng() % 7 == 0) {
                note += ' ';
                for (size_t c = 0, k = 1 + rng() % 9; c < k; ++c) note += controls[rng() % controls.size()];
            }
        }
        out += std::to_string(row) + ",\"" + word() + "\",\"" + note + "\"\n";
    }
    return out;
}

/// A log whose every line holds a terminal's colour codes.
std::string coloured_log(int lines) {
    std::string out;
    const char* levels[][2] = {{"32", "INFO"}, {"33", "WARN"}, {"31", "ERROR"}};
    for (int i = 0; i < lines; ++i) {
        char time[16];
        std::snprintf(time, sizeof time, "12:%02d:%02d", (i / 60) % 60, i % 60);
        out += std::string("2024-06-01 ") + time + " \x1b[" + levels[i % 3][0] + "m" + levels[i % 3][1] + "\x1b[0m pump " +
               std::to_string(i) + " drained the tank\n";
    }
    return out;
}

const std::string kControlText = std::string("nul\0byte bell\a esc\x1b[31m red\x1b[0m one\x01 two\x02 del\x7f end\n", 51);

/// Japanese in Shift-JIS (Windows' cp932) and Russian in KOI8-R, each one line.
const std::string kJapaneseCp932 = from_hex(
    "89ef8b6382cc8e9197bf82cd97888f5482cc8c8e976a93fa82dc82c582c992f18f6f82b582c482ad82be82b382a281428f7482c982cd8df782aa"
    "8de782ab81418cf6898082cd89d48ca982f08a7982b582de906c82c582a282c182cf82a282c982c882e882dc82b781420a");
const std::string kJapanese = "会議の資料は来週の月曜日までに提出してください。春には桜が咲き、公園は花見を楽しむ人でいっぱいになります。\n";
const std::string kRussianKoi8 = from_hex(
    "f0cfd6c1ccd5cad3d4c12c20cfd4d0d2c1d7d8d4c520cdc1d4c5d2c9c1ccd920d3cfd7c5ddc1cec9d120c4cf20d3ccc5c4d5c0ddc5c7cf20d0cf"
    "cec5c4c5ccd8cec9cbc12e0a");
const std::string kRussianLine = "Пожалуйста, отправьте материалы совещания до следующего понедельника.\n";

}  // namespace

// Valid UTF-8 is read as UTF-8 with its own control characters, however its words would read in
// UTF-16: tables of many scripts with control characters a few words apart (with zeros among
// them or not), a short text of NUL, bell, escape, \x01, \x02 and DEL among its words, a log
// coloured on every line or on every word, records whose separators all fall where UTF-16 puts
// its high bytes (one-letter records read as Latin letters in UTF-16LE, but hold no zero).
TEST(TextReading, Utf8TextsAreReadAsUtf8WithTheirOwnControlCharacters) {
    qavo::testing::TempDir dir;
    const std::vector<std::pair<const char*, std::string>> files = {
        {"big.csv", multi_script_table()}, {"odd.csv", odd_controls_table(1, false)},
        {"odd_zeros.csv", odd_controls_table(2, true)}, {"controls.txt", kControlText}, {"colour.log", coloured_log(200)},
        // Every word in its own colour; records of 16 bytes, each closed by a record separator.
        {"rainbow.log", repeated("\x1b[31mred\x1b[0m \x1b[32mgo\x1b[0m\n", 40)},
        {"records.dat", repeated("pumptankvalve01\x1e", 64)},
        {"codes.dat", repeated("A\x1e" "B\x1e" "C\x1e" "D\x1e" "E\x1e" "F\x1e" "G\x1e" "H\x1e", 6)}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = write_file(dir.file(name), bytes);
        EXPECT_EQ(parts_of(path), range("utf-8", 0, bytes.size()));
        EXPECT_EQ(tr::read_text(path), bytes);
    }
}

// Bytes that are not UTF-8 are read in the code page the detector ranks first, sure of it where
// no other reading ranked near it reads as well; a text too short to tell is a guess; a text in a
// code page needs no ASCII at its start (a text of kana alone, whose characters all begin with
// one byte, is read in the East Asian code page that makes words of it, as a guess).
TEST(TextReading, CodePagesAreReadAsTheDetectorRanksThem) {
    qavo::testing::TempDir dir;
    std::string path = write_file(dir.file("ja.txt"), repeated(kJapaneseCp932, 3));
    EXPECT_EQ(parts_of(path), range("cp932", 0, 3 * kJapaneseCp932.size()));
    EXPECT_EQ(tr::read_text(path), repeated(kJapanese, 3));
    EXPECT_EQ(tr::choose_reading(path)->said(), "cp932");
    path = write_file(dir.file("ru.txt"), repeated(kRussianKoi8, 3));
    EXPECT_EQ(tr::read_text(path), repeated(kRussianLine, 3));
    EXPECT_EQ(tr::choose_reading(path)->said(), "koi8-r");
    // Not one byte of ASCII (Japanese needs no spaces).
    path = write_file(dir.file("bare.txt"), from_hex("82b182f182c982bf82cd82a082e882aa82c682a482b282b482a282dc82b782e682eb82b582ad82a882cb"
                                           "82aa82a282b582dc82b7"));
    EXPECT_EQ(tr::read_text(path), "こんにちはありがとうございますよろしくおねがいします");
    EXPECT_EQ(tr::choose_reading(path)->said(), "cp932 (a guess: its bytes do not tell its code page clearly)");
    // A text of East Asian characters cut by a byte that ends none is in no East Asian code page:
    // read whole in a one-byte code page, as a guess.
    path = write_file(dir.file("cut.txt"), repeated(kJapaneseCp932, 100) + "\x81\x20 the end\n");
    std::string said = tr::choose_reading(path)->said();
    EXPECT_NE(said.find(" (a guess: "), std::string::npos) << said;
    EXPECT_EQ(tr::read_text(path).size() > 100 * kJapaneseCp932.size(), true);
    // Past the bytes the detector reads, a code page its start suggests that does not decode the
    // rest gives way to the next that does, saying why.
    const std::string long_japanese = repeated(kJapaneseCp932, 250000 / kJapaneseCp932.size());
    path = write_file(dir.file("cut_late.txt"), long_japanese + "\x81\x20 the end\n");
    said = tr::choose_reading(path)->said();
    EXPECT_NE(said.find(" (a guess: it does not decode in cp932, which its start suggests)"), std::string::npos) << said;

    path = write_file(dir.file("short.txt"), "Caf\xe9 cr\xe8me\n");
    const std::optional<tr::Reading> reading = tr::choose_reading(path);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->parts.at(0).guess, "too few bytes beyond ASCII to tell its code page");
    EXPECT_EQ(reading->said(), "cp1252 (a guess: too few bytes beyond ASCII to tell its code page)");
    EXPECT_EQ(tr::read_text(path), "Café crème\n");
    // Western texts whose every other reading garbles their words or fits their languages clearly
    // worse (the Central European one makes "crčme" of "crème"): sure.
    path = write_file(dir.file("french.txt"),
                 "Le caf\xe9"" cr\xe8""me est servi \xe0"" la terrasse, pr\xe8""s de l'\xe9""glise. \xab"" Tr\xe8""s bien "
                 "\xbb"", r\xe9""pondit-il, puis il s'en alla \xe0"" pied vers la gare o\xf9"" l'attendait sa s\x9c""ur. "
                 "O\xf9"" \xea""tes-vous all\xe9""s en \xe9""t\xe9"" ? Nous \xe9""tions \xe0"" Gen\xe8""ve.\n");
    EXPECT_EQ(tr::choose_reading(path)->said(), "cp1252");
    path = write_file(dir.file("few_words.txt"), repeated("Le caf\xe9 est pr\xeat, cr\xe8me br\xfbl\xe9""e \x96 d\xe9j\xe0 vu.\n", 4));
    EXPECT_EQ(tr::choose_reading(path)->said(), "cp1252");
    // A line of Hebrew that may be in visual order or in logical order: one code page.
    const std::string hebrew = "ערב שמש הזה הוא לילה יפה\n";
    path = write_file(dir.file("hebrew.txt"), in_code_page(hebrew, "iso8859-8"));
    EXPECT_EQ(tr::read_text(path), hebrew);
}

// The words a wrong code page makes are told from those of writing, counted where they hold a
// character beyond ASCII: a capital after a small letter, small letters after two capitals,
// a symbol among letters, letters of two scripts written with spaces, four Latin letters or
// more mostly accented. A word of any script in one case pattern, a Japanese word of kanji,
// kana and Latin letters, a French word with an accent or two, and "в‚¬" (a letter; the
// quote ends the word) are writing.
TEST(TextReading, WordsAWrongCodePageMakesAreToldFromWriting) {
    namespace detail = qavo::support::text_reading::detail;
    struct Case {
        const char* text;
        size_t words, odd;
    };
    const std::vector<Case> cases = {
        {"óßÅÛØ", 1, 1}, {"ÄÉx", 1, 1}, {"åù¸", 1, 1}, {"÷àþ", 1, 1}, {"cafй", 1, 1}, {"ôðàíöóçñêèõ", 1, 1},
        {"Ñúåøü", 1, 1}, {"McDonald NASA", 0, 0}, {"Straße", 1, 0}, {"ÉCOLE", 1, 0}, {"déjà", 1, 0},
        {"Москва", 1, 0}, {"東京タワーTokyo", 1, 0}, {"в‚¬", 1, 0}, {"Ελλάδα", 1, 0}, {"שלום", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const detail::WordsLook look = detail::look_at_words(std::string(c.text) + " x.");
        EXPECT_EQ(look.words, c.words);
        EXPECT_EQ(look.odd, c.odd);
    }
}

// Where the bytes do not tell, the reading is a guess: a reading ranked near the first that reads
// the words as well (a Croatian text whose one accented letter reads as a letter in Mac Latin-2
// and as "‰" in cp1250 and cp1252, and too few bytes beyond ASCII besides), a dead heat of two code pages (the one whose words read better
// goes first: a Czech sentence in ISO-8859-2 that the detector finds as likely in cp1250, which
// puts "»" inside a word), a text of a few bytes beyond ASCII (the reading that garbles least goes
// first: a Polish phrase, whose ISO-8859-3 reading holds a control character), bytes of two
// encodings at once (UTF-8 euro signs beside cp1252 quotes, read in the code page of the
// quotes, never in a third). A Russian sentence repeated, in KOI8-R and in cp1251, is sure.
TEST(TextReading, WhereTheBytesDoNotTellTheReadingIsAGuess) {
    qavo::testing::TempDir dir;
    const std::string unclear = " (a guess: its bytes do not tell its code page clearly)";
    const std::string few = " (a guess: too few bytes beyond ASCII to tell its code page)";
    const std::string russian = repeated("Съешь же ещё этих мягких французских булок, да выпей чаю.\n", 30);
    const std::string polish = repeated("Ładny dzień, mały pies biegł przez las i łąkę, a potem spał długo.\n", 3);
    const std::string croatian = "-r, --reference=DATOTEKA  rabi vremenske oznake DATOTEKE umjesto trenutnog\n"
                                 "      --time=RIJEČ       promijeni specificirano vrijeme:\n"
                                 "                           RIJEČ je access, atime ili use: isto kao opcija -a\n"
                                 "                           RIJEČ je modify ili mtime: isto kao opcija -m\n";
    const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy. Dobrý den, přátelé, jak se máte?\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string said;
        std::string text;  // "" where no reading of the bytes is the text
    };
    const std::vector<Case> cases = {
        {"koi8.txt", in_code_page(russian, "koi8-r"), "koi8-r", russian},
        {"windows.txt", in_code_page(russian, "cp1251"), "cp1251", russian},
        {"polish.txt", in_code_page(polish, "iso8859-2"), "iso8859-2" + unclear, polish},
        {"croatian.txt", in_code_page(croatian, "mac-latin2"), "cp1252" + few, ""},
        {"czech.txt", in_code_page(czech, "iso8859-2"), "iso8859-2" + unclear, czech},
        {"phrase.txt", in_code_page("śpi. Łąka, mąż,", "cp1250"), "cp1250" + few, "śpi. Łąka, mąż,"},
        {"euro.txt", repeated("\xE2\x82\xAC \x93x\x94 \xE2\x82\xAC\n", 10),
         "cp1252 (a guess: it holds UTF-8 beside text in cp1252)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir.file(c.name), c.bytes);
        EXPECT_EQ(tr::choose_reading(path)->said(), c.said);
        if (!c.text.empty()) {
            EXPECT_EQ(tr::read_text(path), c.text);
        }
    }
    // Texts of one or two bytes beyond ASCII are guesses whichever reading they get: a cp1252
    // quarter pound, and the UTF-8 of "à" and "™" beside cp1252 quotes (the Cyrillic reading of
    // which makes one-letter words).
    for (const std::string& bytes : {std::string("Add \xBClb butter."), repeated("\xC3\xA0 \x93x\x94 \xE2\x84\xA2", 2)}) {
        const std::string said = tr::choose_reading(write_file(dir.file("bytes.txt"), bytes))->said();
        EXPECT_NE(said.find(" (a guess: "), std::string::npos) << said;
        EXPECT_EQ(said.rfind("iso8859-2", 0), std::string::npos) << said;
    }
}

// One sentence in the code pages of DOS Cyrillic, Ukrainian KOI8 and Thai is read in them, sure;
// a Czech sentence in ISO-8859-2 and a short Polish one in cp1250 too (as guesses); Western texts
// stay cp1252 (a German one of a few accented letters as a guess); a Thai code page, which reads
// any byte as a letter, takes no Latin text.
TEST(TextReading, OneSentenceInACodePageIsReadInIt) {
    qavo::testing::TempDir dir;
    const std::string unclear = " (a guess: its bytes do not tell its code page clearly)";
    const std::string few = " (a guess: too few bytes beyond ASCII to tell its code page)";
    const std::string russian =
        "Добрый день всем. Сегодня прекрасная погода, поэтому мы пойдём гулять в парк. Книга лежит на столе.\n";
    const std::string ukrainian =
        "Добрий день усім. Сьогодні чудова погода, тому ми підемо гуляти в парк. Мій брат живе в Києві. Ґанок.\n";
    const std::string thai = "สวัสดีทุกคน วันนี้อากาศดีมาก เราจะไปเดินเล่นที่สวนสาธารณะ หนังสืออยู่บนโต๊ะ\n";
    const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy. Dobrý den, přátelé, jak se máte?\n";
    const std::string polish = "Dzień dobry. Dziś jest piękna pogoda. Książka leży na stole. Mój brat mieszka w Łodzi.\n";
    struct Case {
        const char* name;
        std::string text;
        const char* codec;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"dos.txt", russian, "cp866", "cp866"},
        {"koi8u.txt", ukrainian, "koi8-u", "koi8-u"},
        {"thai.txt", thai, "cp874", "cp874"},
        {"czech.txt", czech, "iso8859-2", "iso8859-2" + unclear},
        {"polish_short.txt", polish, "cp1250", "cp1250" + few},
        {"german.txt", "Guten Tag. Heute ist schönes Wetter, also gehen wir im Park spazieren. Größe, Übermut, Ärger.\n",
         "cp1252", "cp1252" + few},
        {"icelandic.txt", "Góðan daginn öll. Í dag er fallegt veður, svo við förum í göngutúr í garðinum. Þetta er æðislegt.\n",
         "cp1252", ""},
        {"finnish.txt", "Hyvää päivää kaikille. Tänään on kaunis sää, joten menemme kävelylle puistoon. Tämä on hienoa.\n",
         "cp1252", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir.file(c.name), in_code_page(c.text, c.codec));
        const std::string said = tr::choose_reading(path)->said();
        if (c.said.empty()) EXPECT_EQ(said.rfind(c.codec, 0), 0u) << said;
        else EXPECT_EQ(said, c.said);
        EXPECT_EQ(tr::read_text(path), c.text);
    }
}

// A text in a code page with a stray byte or a very few, each alone, that its code page leaves
// undefined (0x98 in cp1251, 0x81 in cp1252) is read in that code page, each such byte replaced
// by U+FFFD and said so, as a stray byte of UTF-8 is (a guess where the detector is not sure): one byte costs one character, where the
// code page that decodes every byte (Mac Cyrillic) garbles every С, ё and я, and Latin-1 reads
// ’, œ and … as control characters. Also in a text of 208 KB, and where the byte lies past the
// 200,000 bytes the detector reads. Two such bytes side by side, or more than one and one for
// each hundred bytes beyond ASCII, are no stray bytes: the text is read as the detector ranks it.
TEST(TextReading, AFewStrayBytesACodePageLeavesUndefinedCostACharacterEach) {
    qavo::testing::TempDir dir;
    const std::string russian = "Съешь же ещё этих мягких французских булок, да выпей чаю.\n" + kRussianLine +
                                "Сегодня Ёлка стоит в зале. Яблоки лежат на столе, а Саша читает книгу.\n";
    const std::string french = "Le château de la forêt était fermé depuis l’été dernier ; ma sœur et les élèves ont visité le musée…\n";
    const std::string big = repeated(russian, 208 * 1024 / in_code_page(russian, "cp1251").size() + 1);
    // The text in `codec`, `stray` put after the space at about `at` (in characters).
    auto with_stray = [](const std::string& text, const char* codec, size_t at, const std::string& stray) {
        const size_t space = text.find(' ', at);
        return std::pair{in_code_page(text.substr(0, space + 1), codec) + stray + in_code_page(text.substr(space + 1), codec),
                         text.substr(0, space + 1) + "\xEF\xBF\xBD" + text.substr(space + 1)};
    };
    struct Case {
        const char* name;
        std::pair<std::string, std::string> bytes_and_text;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"big.txt", with_stray(big, "cp1251", big.size() / 2, "\x98"), "cp1251, 1 byte that is not cp1251 replaced by U+FFFD"},
        {"late.txt", with_stray(big, "cp1251", 205000, "\x98"), "cp1251, 1 byte that is not cp1251 replaced by U+FFFD"},
        {"short.txt", with_stray(repeated(russian, 4), "cp1251", 200, "\x98"), "cp1251, 1 byte that is not cp1251 replaced by U+FFFD"},
        {"french.txt", with_stray(repeated(french, 4), "cp1252", 150, "\x81"),
         "cp1252 (a guess: its bytes do not tell its code page clearly), 1 byte that is not cp1252 replaced by U+FFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& [bytes, text] = c.bytes_and_text;
        const std::string path = write_file(dir.file(c.name), bytes);
        EXPECT_EQ(tr::choose_reading(path)->said(), c.said);
        EXPECT_EQ(tr::read_text(path), text);
        EXPECT_EQ(tr::decode_bytes(bytes, *tr::choose_reading_of_bytes(bytes)), text);
    }
    // Nor is a byte replaced where the code page it leaves undefined reads the rest no better
    // than one that reads it (Latin-1 reads a French text's 0x81 as a control character, its
    // letters as cp1252 does), or where that code page is not the detector's choice for the rest
    // (Hungarian in cp1250 with 0x81 and 0x98: cp1252 leaves only the first undefined, and
    // reads its ő and ű apart).
    const std::string plain_french = repeated("Le château de la forêt était fermé depuis l'été dernier ; les élèves sont là.\n", 4);
    const std::string hungarian = repeated("Árvíztűrő tükörfúrógép. Jó napot kívánok, hogy van? Köszönöm szépen.\n", 2);
    const std::string hungarian_bytes = with_stray(hungarian, "cp1250", 10, "\x81").first;
    const size_t half = hungarian_bytes.find(' ', hungarian_bytes.size() / 2);
    for (const std::string& bytes : {with_stray(repeated(russian, 4), "cp1251", 200, "\x98\x98").first,
                                     with_stray(russian, "cp1251", 60, "\x98").first + " \x98 \x98",
                                     with_stray(plain_french, "cp1252", 150, "\x81").first,
                                     hungarian_bytes.substr(0, half) + " \x98" + hungarian_bytes.substr(half)}) {
        const std::string said = tr::choose_reading(write_file(dir.file("not_stray.txt"), bytes))->said();
        EXPECT_EQ(said.find("replaced"), std::string::npos) << said;
    }
}

// UTF-8's byte-order mark at a file's start is no part of its text, as UTF-16's is not.
TEST(TextReading, Utf8sByteOrderMarkIsNotKept) {
    qavo::testing::TempDir dir;
    const std::string text = repeated(kEnglish, 2);
    std::string path = write_file(dir.file("marked.txt"), "\xEF\xBB\xBF" + text);
    EXPECT_EQ(parts_of(path), range("utf-8-sig", 0, text.size() + 3));
    EXPECT_EQ(tr::read_text(path), text);
    path = write_file(dir.file("marked_stray.txt"), "\xEF\xBB\xBF" + text + "caf\xc3\xa9 \xff\n");
    EXPECT_EQ(parts_of(path), range("utf-8-sig", 0, text.size() + 11) + "~1");
    EXPECT_EQ(tr::read_text(path), text + "café \xEF\xBF\xBD\n");
}

// A file that no longer decodes as its reading says (it changed since) is read as UTF-8, its
// stray bytes replaced, with a warning: never lost, never garbage handed on.
TEST(TextReading, AFileThatNoLongerDecodesAsChosenFallsBackToItsUtf8Reading) {
    qavo::testing::TempDir dir;
    for (const std::string& before : {repeated(kJapaneseCp932, 3), repeated(kEnglish, 3)}) {
        const std::string path = write_file(dir.file("changed.txt"), before);
        const std::optional<tr::Reading> reading = tr::choose_reading(path);
        ASSERT_TRUE(reading);
        const std::string after = "Now plain text with a stray \x81\xff byte.\n";
        write_file(dir.file("changed.txt"), after);
        EXPECT_THROW(tr::decode(path, *reading, [](std::string_view) {}), qavo::support::UnicodeDecodeError);
        std::string text;
        int restarts = 0;
        const tr::Decoded decoded = tr::decode_text(path, *reading, [&](std::string_view piece) { text += piece; },
                                                    [&] { text.clear(), ++restarts; });
        EXPECT_EQ(text, "Now plain text with a stray \xEF\xBF\xBD\xEF\xBF\xBD byte.\n");
        EXPECT_EQ(restarts, 1);
        EXPECT_EQ(decoded.reading.said(), "utf-8, 2 bytes that are not UTF-8 replaced by U+FFFD");
        ASSERT_EQ(decoded.warnings.size(), 1u);
        EXPECT_EQ(decoded.warnings[0].rfind("it does not decode as " + reading->said() + " (", 0), 0u) << decoded.warnings[0];
        EXPECT_NE(decoded.warnings[0].find("); read as utf-8, 2 bytes that are not UTF-8 replaced by U+FFFD instead"),
                  std::string::npos);
    }
}

// The bounds of the reading, each at the value that decides: a wide reading holds a control
// character of its own where 16 units of text follow it, not 15; 64 letters without a space are
// no text (63 are); a run of one-byte text (words with spaces) ends a wide part from 16 bytes at
// the file's end, 64 inside it, and 1024 whatever its bytes, but a run of ASCII without spaces
// (UTF-16 of kana reads so) does not;
// a UTF-16 text of 16 bytes is read as one; bytes that are UTF-8 read as UTF-16 where one unit
// in eight has its high byte below 0x20 (a CJK text whose bytes are all ASCII, a space its
// only zero), not one in nine; a UTF-8 stretch holding zeros is text with at most one other
// control byte in eight; UTF-8 characters must outnumber the runs of stray bytes; what follows
// a wide part that stops is judged again; a text its byte-order mark names holds a control
// character of its own once in 16 characters, not once in 15; a run of 100 bytes inside UTF-16
// text (ideographs whose bytes are all ASCII) with 2 spaces in it is no one-byte text (a space in
// 32 bytes is too few).
TEST(TextReading, EachBoundDecidesAtItsValue) {
    qavo::testing::TempDir dir;
    const std::string chinese = wide_text(repeated(kChinese, 8));
    const size_t half = chinese.size() / 2 & ~size_t{1};
    const std::string one_control = chinese.substr(0, half) + wide_text("\a") + chinese.substr(half);
    // Two control characters with 16 (15) units of text between them, in a text long enough for
    // two (one in 256 characters).
    const std::string longer = wide_text(repeated(kChinese, 16));
    const std::string controls_16 =
        longer.substr(0, half) + wide_text("\a") + longer.substr(half, 32) + wide_text("\a") + longer.substr(half + 32);
    const std::string controls_15 =
        longer.substr(0, half) + wide_text("\a") + longer.substr(half, 30) + wide_text("\a") + longer.substr(half + 30);
    // Words with spaces, as plain output appended to a log holds them.
    auto words = [](size_t n) { return repeated("ok ", n).substr(0, n); };
    std::mt19937 rng(9);
    // Cyrillic letters of U+04D8 to U+04DF, whose bytes are no UTF-8, nor UTF-16BE (surrogates).
    auto letters = [&](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += std::string{static_cast<char>(0xD8 + rng() % 8), '\x04'};
        return out;
    };
    // A UTF-16LE log ends with a zero, a control byte; one that follows a run adds its first
    // byte (an ASCII letter) to it.
    const std::string log = wide_text(repeated(kEnglish, 5));
    const std::string koi8 = repeated(kRussianKoi8, 20);                // not UTF-8, most bytes beyond ASCII
    const std::string big_log = wide_text(repeated(kEnglish, 1000));  // past the 64 KB a stretch is judged by
    const std::string marked_be = "\xFE\xFF" + wide_text(repeated(kEnglish, 20), 2, true);
    auto at = [&](size_t n) { return log.size() + n; };
    const std::string marked_16 = "\xFF\xFE" + wide_text("Feld\x1f 1234567890");
    // Between "。" (whose low byte is a control byte) and a line feed, 49 ideographs whose bytes
    // are ASCII letters and signs, two of them "张" (a space in its low byte): a run of 100 bytes.
    const std::string ascii_run = wide_text(repeated(kChinese, 3) + "。中大学本年水火山田中大学本年水火山田中大学本张年水火山田中大学本"
                                            "年水火山田中大张学本年水火山田中大\n" + repeated(kChinese, 3));
    struct Case {
        const char* name;
        std::string bytes;
        std::string parts;  // "" for no reading
    };
    const std::vector<Case> cases = {
        {"no_control.txt", chinese, range("utf-16-le", 0, chinese.size())},
        {"one_control.txt", one_control, range("utf-16-le", 0, one_control.size())},
        {"controls_16.txt", controls_16, range("utf-16-le", 0, controls_16.size())},
        {"controls_15.txt", controls_15, ""},
        {"letters_63.dat", letters(63), range("utf-16-le", 0, 126)},
        {"letters_64.dat", letters(64), ""},
        {"edge_15.txt", log + words(15), range("utf-16-le", 0, at(14)) + " -" + std::to_string(at(14)) + "-" + std::to_string(at(15))},
        {"edge_16.txt", log + words(16), range("utf-16-le", 0, at(0)) + " " + range("utf-8", at(0), at(16))},
        {"edge_16_no_space.txt", log + std::string(16, 'x'), range("utf-16-le", 0, at(16))},
        {"inside_63.txt", log + words(62) + log, range("utf-16-le", 0, at(62) + log.size())},
        {"inside_64.txt", log + words(63) + log,
         range("utf-16-le", 0, at(0)) + " " + range("utf-8", at(0), at(63)) + " " + range("utf-16-le", at(63), at(63) + log.size())},
        {"sure_1023.txt", log + koi8.substr(0, 1022) + log, ""},
        {"sure_1024.txt", log + koi8.substr(0, 1023) + log,
         range("utf-16-le", 0, at(0)) + " " + range("koi8-r", at(0), at(1023)) + " " + range("utf-16-le", at(1023), at(1023) + log.size())},
        {"wide_14.txt", wide_text("pump o\n"), range("utf-8", 0, 14)},
        {"wide_16.txt", wide_text("pump on\n"), range("utf-16-le", 0, 16)},
        {"wide_20.txt", wide_text("Tank full\n"), range("utf-16-le", 0, 20)},
        // Below the bound, the reading whose words read clearly better than the Western one, as a
        // guess (said below); from it, the detector's sure answer.
        {"koi8_15.txt", from_hex("edcfd3cbd7c120d1d7ccd1c5d4d3d120d3"), range("koi8-r", 0, 17)},
        {"koi8_16.txt", from_hex("edcfd3cbd7c120d1d7ccd1c5d4d3d120d3d4"), range("koi8-r", 0, 18)},
        {"controls_8.txt", repeated("\a ring.\n", 8) + '\0', range("utf-8", 0, 65)},
        {"controls_9.txt", repeated("\a ring.\n", 7) + "\a ring\x01\n" + '\0', ""},
        {"cjk_1_in_3.txt", wide_text(repeated("中大 ", 60)), range("utf-16-le", 0, 360)},
        {"cjk_1_in_8.txt", wide_text(repeated("Ā中大中大中大丁中大中大中大中ā", 8)), range("utf-16-le", 0, 256)},
        {"cjk_1_in_9.txt", wide_text(repeated("Ā中大中大中大丁中大中大中大中大中ā", 8)), ""},
        // As many UTF-8 characters as runs that are not: the two encodings each where they stand.
        {"equal.txt", "Caf\xc3\xa9 and \xe9 here.\n", range("utf-8", 0, 5) + " " + range("iso8859-8", 5, 18)},
        {"more.txt", "Caf\xc3\xa9 cr\xc3\xa8me and \xe9 here.\n", range("utf-8", 0, 25) + "~1"},
        {"then_marked_be.txt", big_log + marked_be,
         range("utf-16-le", 0, big_log.size()) + " " + range("utf-16", big_log.size(), big_log.size() + marked_be.size())},
        {"marked_16.txt", marked_16, range("utf-16", 0, marked_16.size())},
        {"marked_15.txt", "\xFF\xFE" + wide_text("Feld\x1f 123456789"), ""},
        {"ascii_run.txt", ascii_run, range("utf-16-le", 0, ascii_run.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = parts_of(write_file(dir.file(c.name), c.bytes));
        if (c.parts.empty()) EXPECT_EQ(got.rfind("none: ", 0), 0u) << got;
        else EXPECT_EQ(got, c.parts);
    }
    EXPECT_EQ(tr::choose_reading(dir.file("koi8_15.txt"))->said(),
              "koi8-r (a guess: too few bytes beyond ASCII to tell its code page)");
    EXPECT_EQ(tr::choose_reading(dir.file("koi8_16.txt"))->said(), "koi8-r");
    EXPECT_EQ(tr::read_text(dir.file("marked_16.txt")), "Feld\x1f 1234567890");
    // A UTF-16 reading that stops at its first unit (two bells) is none: what is said is why the
    // file reads as no text, not that it changed while it was read.
    EXPECT_EQ(parts_of(write_file(dir.file("bells.txt"), wide_text("\a\a" + repeated(kRussian, 10)))),
              "none: its zero bytes fall at every other byte, as in UTF-16, but it reads as no text in UTF-16 or UTF-32");
    // A wide stretch past the file's start with two control characters close together: the wide
    // reading stops at the first, and what follows it, which reads as text from no unit of its
    // start, is left out.
    const std::string text = repeated(kEnglish, 1000);
    std::optional<tr::Reading> reading = tr::choose_reading(write_file(dir.file("controls_later.txt"), text + controls_15));
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->parts.size(), 2u);
    EXPECT_EQ(reading->parts[0].codec, "utf-8");
    EXPECT_EQ(reading->parts[1].codec, "utf-16-le");
    ASSERT_EQ(reading->left_out.size(), 1u);
    EXPECT_EQ(reading->left_out[0].begin, text.size() + half);
    EXPECT_EQ(reading->left_out[0].end, text.size() + controls_15.size());
    // Binary data after a wide part: the part stops where the data begins to read as control
    // characters, and the rest, judged again, is left out.
    const std::string binary = readings(-30000, 30000, 3000);
    reading = tr::choose_reading(write_file(dir.file("then_binary.txt"), big_log + binary));
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->parts.size(), 1u);
    EXPECT_EQ(reading->parts[0].codec, "utf-16-le");
    EXPECT_GE(reading->parts[0].end, big_log.size());
    EXPECT_LT(reading->parts[0].end, big_log.size() + 64);
    EXPECT_EQ(reading->left_out, (std::vector<tr::LeftOut>{{reading->parts[0].end, big_log.size() + binary.size()}}));
}

// East Asian code-page text with a control character of its own (a bell, a unit separator, an
// escape) is read in its code page, in mixed case and in capitals: paired up as UTF-16, its
// double-byte characters and ASCII words make ideographs and Hangul too, but it holds no zero
// byte, and the code page reads it as its scripts' words. UTF-16 without a mark that holds no
// zero byte (CJK text without a single ASCII character) stays UTF-16, a guess where a code page
// reads its bytes too.
TEST(TextReading, EastAsianCodePageTextIsNotReadAsUtf16) {
    qavo::testing::TempDir dir;
    struct Case {
        const char* codec;  // Python's, to write it
        std::string text;
        const char* read_as;
    };
    const std::vector<Case> cases = {
        {"cp932", "\a低レベルのチューニングオプション\n最善の候補関数を選択できませんでした。明示的な型キャストが必要かもしれません", "cp932"},
        {"cp932", "カボング\n%s\x1f: 取り出せません -- ファイルは別のボリュームから続いています", "cp932"},
        {"cp932", "%.250s は削除されようとしています。\n--version  バージョン情報を表示して終了する\nサービス名:\n"
                  "%s番号\x1f: %s%%0A保持者\x1f: %s%s\n出力オプション：\n読み出したように再ブロック (4.2BSD パイプ用)\n", "cp932"},
        {"gbk", "%lld~秒\n\a外部表上的触发器不能有转换表.\n%s：文件缩小 %s 字节；用零填充", "gb18030"},
        {"gbk", "-i, --indent                写出缩进的输出风格\n\x1b无效的 unshallow 信息：%s\n设置每一个服务器进程同时打开文件的最大个数.",
         "gb18030"},
        {"big5", "著色 '*!+-' 到相應的分支\n\x1e毛利語\n英語 (Dvorak 配置)\n插入繪文字\n當字串1 長度大於字串2時，後者不能以字元類結尾\n", "big5hkscs"},
        {"johab", "\a'유니코드 제어 문자 넣기' 메뉴 표시\n루비\n이 파일로 표시를 내보냅니다", "johab"},
    };
    std::string request;
    for (const Case& c : cases) request += std::string(c.codec) + " " + qavo::testing::hex_of(c.text) + "\n";
    std::istringstream written(qavo::testing::run_python(R"(
import sys
for line in sys.stdin.read().split("\n"):
    if not line: continue
    codec, text = line.split()
    text = bytes.fromhex(text).decode()
    print(text.encode(codec).hex(), text.upper().encode(codec).hex(), text.upper().encode().hex())
)", request));
    for (const Case& c : cases) {
        std::string mixed, upper, upper_text;
        written >> mixed >> upper >> upper_text;
        for (const auto& [bytes, text] : {std::pair{from_hex(mixed), c.text}, std::pair{from_hex(upper), from_hex(upper_text)}}) {
            SCOPED_TRACE(std::string(c.codec) + ": " + text.substr(0, 24));
            const std::string path = write_file(dir.file("east_asian.txt"), bytes);
            const std::optional<tr::Reading> reading = tr::choose_reading(path);
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->said(), c.read_as);
            EXPECT_EQ(tr::read_text(path), text);
        }
    }
    // Korean and Chinese in UTF-16LE, not an ASCII character in them, the ideographic full stop
    // their only control byte.
    const std::string korean = "요청을구문분석할수없습니다。감지모드。", chinese = repeated("警告水泵正在空转请检查水箱的水位。", 4);
    std::string path = write_file(dir.file("korean.txt"), wide_text(korean));
    EXPECT_EQ(tr::choose_reading(path)->said(), "utf-16-le (a guess: it holds no zero byte, and cp932 reads it too)");
    EXPECT_EQ(tr::read_text(path), korean);
    path = write_file(dir.file("chinese.txt"), wide_text(chinese));
    EXPECT_EQ(tr::choose_reading(path)->said(), "utf-16-le");
    EXPECT_EQ(tr::read_text(path), chinese);
}
