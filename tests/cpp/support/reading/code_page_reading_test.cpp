// Text in legacy encodings read as its text: the code pages of many languages, the encodings that
// switch by escapes, UTF-32 without a mark, and the same reading whatever runs beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "support/reading/detail/code_page_detector.hpp"
#include "support/reading/text_reading.hpp"
#include "test_support.hpp"

namespace {

namespace tr = qavo::support::text_reading;

struct Encoded {
    std::string language, codec;
    std::string bytes, text;  // the file and what it says
};

/// The sentences of tests/fixtures/text/sentences.json of each case's language that its codec
/// holds, a line each (Vietnamese in cp1258 with its tone marks apart, as that code page writes
/// them), encoded by CPython; `extra` ends each text.
std::vector<Encoded> encoded(std::vector<std::pair<std::string, std::string>> cases, const std::string& extra = "") {
    std::string request;
    for (const auto& [language, codec] : cases) request += language + " " + codec + "\n";
    const std::string code = R"(
import json, sys, unicodedata
sentences = json.load(open(sys.argv[1], encoding="utf-8"))
extra = bytes.fromhex(sys.argv[2]).decode()
TONES = "\u0300\u0301\u0303\u0309\u0323"
def tone_marks_apart(s):
    out = ""
    for ch in s:
        parts = unicodedata.normalize("NFD", ch)
        try:
            ch.encode("cp1258"); out += ch
        except UnicodeEncodeError:
            out += unicodedata.normalize("NFC", "".join(c for c in parts if c not in TONES)) + "".join(c for c in parts if c in TONES)
    return out
for line in sys.stdin.read().split("\n"):
    if not line: continue
    language, codec = line.split()
    held = []
    for s in sentences[language]:
        if codec == "cp1258": s = tone_marks_apart(s)
        try:
            s.encode(codec); held.append(s)
        except UnicodeEncodeError: pass
    text = "\n".join(held) + "\n" + extra
    print(text.encode(codec).hex(), text.encode().hex())
)";
    std::ostringstream args;
    const std::string sentences = qavo::testing::source_dir() + "/tests/fixtures/text/sentences.json";
    const std::string out = qavo::testing::run_python(
        "import sys; sys.argv = ['-', " + std::string("'") + sentences + "', '" + qavo::testing::hex_of(extra) + "']\n" + code,
        request);
    std::istringstream lines(out);
    std::vector<Encoded> result;
    for (const auto& [language, codec] : cases) {
        std::string bytes_hex, text_hex;
        lines >> bytes_hex >> text_hex;
        auto unhex = [](const std::string& hex) {
            std::string s;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            return s;
        };
        result.push_back({language, codec, unhex(bytes_hex), unhex(text_hex)});
    }
    return result;
}

using qavo::testing::write_file;

}  // namespace

// A dozen lines of one language in each kind of code page the detector tells apart are read as
// their text: Japanese in Shift-JIS and EUC-JP, Korean in Johab and EUC-KR, Chinese in GB18030
// and Big5, Cyrillic in Mac Cyrillic and the DOS code pages, Greek, Baltic, Hebrew, Nordic and
// Central European DOS code pages, Mac Latin-2, the ISO code pages of Maltese, Esperanto,
// Baltic and Celtic text, Windows' Arabic, Turkish, Thai and Vietnamese, and EBCDIC.
TEST(CodePageReading, TextsInTheCodePagesOfTheirLanguagesAreReadAsTheirText) {
    qavo::testing::TempDir dir;
    const std::vector<Encoded> cases = encoded({
        {"ja", "shift_jis"}, {"ja", "cp932"}, {"ja", "euc_jp"}, {"ko", "johab"}, {"ko", "euc_kr"},
        {"zh_CN", "gb18030"}, {"zh_TW", "big5"}, {"ru", "mac_cyrillic"}, {"ru", "cp855"}, {"ru", "koi8_r"},
        {"uk", "koi8_u"}, {"uk", "cp1125"}, {"el", "cp737"}, {"lt", "cp775"}, {"lv", "cp1257"}, {"he", "cp862"},
        {"he", "cp1255"}, {"da", "cp865"}, {"pl", "cp852"}, {"pl", "cp1250"}, {"cs", "mac_latin2"},
        {"mt", "iso8859_3"}, {"eo", "iso8859_3"}, {"et", "iso8859_13"}, {"ga", "iso8859_14"},
        {"ar", "cp1256"}, {"tr", "cp1254"}, {"th", "cp874"}, {"vi", "cp1258"}, {"de", "mac_roman"},
    });
    for (const Encoded& c : cases) {
        SCOPED_TRACE(c.language + " in " + c.codec);
        ASSERT_GT(c.bytes.size(), 300u);
        EXPECT_EQ(tr::read_text(write_file(dir.file(c.language + "-" + c.codec + ".txt"), c.bytes)), c.text);
    }
    // A mainframe's EBCDIC text, its lines ended by EBCDIC's line feed, or by its new line (0x15,
    // which reads as U+0085).
    Encoded ebcdic = encoded({{"de", "cp500"}}).front();
    EXPECT_EQ(tr::read_text(write_file(dir.file("ebcdic.txt"), ebcdic.bytes)), ebcdic.text);
    std::replace(ebcdic.bytes.begin(), ebcdic.bytes.end(), '\x25', '\x15');
    size_t at = 0;
    while ((at = ebcdic.text.find('\n', at)) != std::string::npos) ebcdic.text.replace(at, 1, "\u0085");
    EXPECT_EQ(tr::read_text(write_file(dir.file("ebcdic_nl.txt"), ebcdic.bytes)), ebcdic.text);
    // The euro sign of ISO-8859-15, where Latin-1 has the currency sign.
    const Encoded euro = encoded({{"fr", "iso8859_15"}}, "Prix : 5 € le kilo, 12 € la boîte.\n").front();
    EXPECT_EQ(tr::read_text(write_file(dir.file("euro.txt"), euro.bytes)), euro.text);
}

// Encodings that switch by escapes are read by them, sure: ISO-2022-JP and ISO-2022-KR by their
// designations (ESC $ B, ESC $ ) C), HZ by regions "~{" ... "~}" of GB2312 pairs, UTF-7 by runs
// "+...-" of UTF-16 in base 64 (Norwegian with its « », and shifts inside words). ASCII text that
// holds such signs stays UTF-8: an escape named in a log, "C++", "a+b-c", "~{x~}", a region of
// HZ of odd length, a "+" in a base 64 blob or after a word it glues another script to, a single
// shifted letter, shifted units of a script not written so, more symbols than letters beyond
// ASCII, and an ISO-2022-JP text past the bytes the detector reads whose last line holds an escape
// that does not decode.
TEST(CodePageReading, EncodingsThatSwitchByEscapesAreReadByThem) {
    qavo::testing::TempDir dir;
    const std::vector<Encoded> cases =
        encoded({{"ja", "iso2022_jp"}, {"ko", "iso2022_kr"}, {"zh_CN", "hz"}, {"ru", "utf_7"}});
    const char* said[] = {"iso2022_jp_2", "iso2022_kr", "hz", "utf-7"};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Encoded& c = cases[i];
        SCOPED_TRACE(c.codec);
        const std::string path = write_file(dir.file(c.codec + ".txt"), c.bytes);
        EXPECT_EQ(tr::choose_reading(path)->said(), said[i]);
        EXPECT_EQ(tr::read_text(path), c.text);
    }
    const std::pair<std::string, std::string> norwegian[] = {
        {"valget +AKs--show-control-chars+ALs m+AOU argumenteres med enten +AKs-literal+ALs eller +AKs-safe+ALs\n",
         "valget «-show-control-chars» må argumenteres med enten «literal» eller «safe»\n"},
        {"Fors+APg-ger at indl+AOY-nke for mange delte biblioteker\n", "Forsøger at indlænke for mange delte biblioteker\n"},
        {"Kan ikke pr+APg-ve +AOU hente akkreditiver; st+APg-rrelsen p+AOU +AKs-filen+ALs er ukjent.\n",
         "Kan ikke prøve å hente akkreditiver; størrelsen på «filen» er ukjent.\n"}};
    for (const auto& [bytes, text] : norwegian) {
        SCOPED_TRACE(bytes);
        const std::string path = write_file(dir.file("utf7.txt"), bytes);
        EXPECT_EQ(tr::choose_reading(path)->said(), "utf-7");
        EXPECT_EQ(tr::read_text(path), text);
    }
    std::string japanese;
    while (japanese.size() < 210000) japanese += cases[0].bytes;
    for (const std::string& ascii : {std::string("log: ESC $ B is the escape, \x1b$B alone\n"),
                                    std::string("C++ and a+b-c, x+y=z, ++i\n"), std::string("set ~{x~} and ~{ab~} here\n"),
                                    std::string("Note ~~{x~{VPND~} is written here.\n"),
                                    std::string("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA+AOk-\n"),
                                    std::string("Text+BCEEPwQwBEEEOAQxBD4- Mail+BD8EQAQ4BDIENQRC- ok\n"),
                                    std::string("Caf+AOk- once\n"), std::string("Word +EAA- and +EAE- here, the end of the line.\n"),
                                    std::string("Caf+AOk +ICIgIiAiICIgIg na+AO8-ve and more text here.\n"),
                                    japanese + "cut \x1b$BF\x1b(B here\n"}) {
        SCOPED_TRACE(ascii.substr(0, 60));
        const std::string path = write_file(dir.file("ascii.txt"), ascii);
        EXPECT_EQ(tr::choose_reading(path)->said(), "utf-8");
        EXPECT_EQ(tr::read_text(path), ascii);
    }
}

// UTF-32 without a byte-order mark is read by its zeros, also where it holds the ideographic space
// and the ideograph U+4E00 (a zero byte in the place of an ASCII letter's), and a line feed its
// only control character, and where its lines are in a dozen languages; a UTF-16 text with a bell of its own is read whole, the bell kept, and
// a marked one with its control characters close together.
TEST(CodePageReading, Utf32WithoutAMarkIsReadByItsZeros) {
    qavo::testing::TempDir dir;
    const std::string japanese = qavo::testing::repeated("日本\u3000語の\u3000テキスト\u3000です\n", 4);
    const std::string chinese = qavo::testing::repeated("一二三四五六七八九十一百一千\n", 5);
    for (const std::string* text : {&japanese, &chinese})
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(big ? "BE " : "LE ") + *text);
            const std::string path = write_file(dir.file("wide.txt"), qavo::testing::wide_text(*text, 4, big));
            EXPECT_EQ(tr::choose_reading(path)->said(), big ? "utf-32-be" : "utf-32-le");
            EXPECT_EQ(tr::read_text(path), *text);
        }
    // Lines in a dozen languages, most of their characters beyond U+00FF: UTF-32 beyond doubt
    // (every unit a character, none zero, the line feeds whole units), read whatever its scripts.
    // With a unit that is a control character among them it is not beyond doubt, and letters of
    // so many scripts read as no text.
    const std::string languages =
        "Le prix est de 5 € — déjà payé.\nΕλληνικά: καλημέρα κόσμε, η γλώσσα μας.\n"
        "Polski: zażółć gęślą jaźń.\nRomână: știință și țară.\nไทย: สวัสดีครับ ภาษาไทยมีวรรณยุกต์\n"
        "中文：你好世界，这是一个测试文本。\n日本語：これはテストです。\n한국어: 안녕하세요 세계.\n"
        "Русский: Съешь же ещё этих булок.\nעברית: שלום עולם.\nالعربية: مرحبا بالعالم.\n"
        "हिन्दी: नमस्ते दुनिया।\n";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "BE languages" : "LE languages");
        std::string path = write_file(dir.file("languages.txt"), qavo::testing::wide_text(languages, 4, big));
        std::string why;
        const std::optional<tr::Reading> reading = tr::choose_reading(path, &why);
        ASSERT_TRUE(reading) << why;
        EXPECT_EQ(reading->said(), big ? "utf-32-be" : "utf-32-le");
        EXPECT_EQ(tr::read_text(path), languages);
        const std::string with_control = languages.substr(0, 7) + "\x01" + languages.substr(7);
        path = write_file(dir.file("control.txt"), qavo::testing::wide_text(with_control, 4, big));
        EXPECT_FALSE(tr::choose_reading(path));
    }
    const std::string english =
        qavo::testing::repeated("The pump stopped at noon; the bell rang twice, and the tank filled again.\n", 6);
    const std::string bell = english.substr(0, 200) + "\a" + english.substr(200);
    const std::string path = write_file(dir.file("bell.txt"), qavo::testing::wide_text(bell));
    EXPECT_EQ(tr::choose_reading(path)->said(), "utf-16-le");
    EXPECT_EQ(tr::read_text(path), bell);
    // A text whose byte-order mark names its encoding may hold its own control characters close
    // together (fields parted by a unit separator).
    const std::string fields = english + qavo::testing::repeated("Nummer\x1f: %s%%0ABesitzer\x1f: %s\n", 3) + english;
    for (const auto& [codec, mark, width] : {std::tuple{"utf-32", std::string("\xFF\xFE\0\0", 4), size_t{4}},
                                             std::tuple{"utf-16", std::string("\xFF\xFE"), size_t{2}}}) {
        SCOPED_TRACE(codec);
        const std::string marked = write_file(dir.file("fields.txt"), mark + qavo::testing::wide_text(fields, width));
        std::string why;
        const std::optional<tr::Reading> reading = tr::choose_reading(marked, &why);
        ASSERT_TRUE(reading) << why;
        EXPECT_EQ(reading->said(), codec);
        EXPECT_EQ(tr::read_text(marked), fields);
    }
}

// The same file is read alike from threads at once, one reading each of files in many code pages
// (some declaring theirs), as it is read alone: the detector's models, loaded on first use, and
// what it learns of each code page are the same for every caller.
TEST(CodePageReading, EachFileIsReadAlikeFromThreadsAtOnce) {
    qavo::testing::TempDir dir;
    const std::vector<Encoded> cases = encoded({{"ja", "cp932"}, {"ko", "johab"}, {"ru", "koi8_r"}, {"el", "cp737"},
                                                {"he", "cp1255"}, {"pl", "cp852"}, {"tr", "cp1254"}, {"de", "cp850"}});
    std::vector<std::string> paths;
    for (const Encoded& c : cases) paths.push_back(write_file(dir.file(c.codec + ".txt"), c.bytes));
    // Texts that declare their encoding, and one whose declaration does not decode it.
    paths.push_back(write_file(dir.file("feed.xml"), "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n" + cases[2].bytes));
    paths.push_back(write_file(dir.file("page.html"), "<meta charset=\"shift_jis\">\n" + cases[4].bytes));
    std::vector<std::vector<std::string>> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < paths.size(); ++k) {
                const std::string& path = paths[(k + t) % paths.size()];
                seen[t].push_back(path + ": " + tr::choose_reading(path)->said() + ": " + tr::read_text(path));
            }
            std::sort(seen[t].begin(), seen[t].end());
        });
    for (std::thread& t : threads) t.join();
    std::vector<std::string> alone;
    for (const std::string& path : paths) alone.push_back(path + ": " + tr::choose_reading(path)->said() + ": " + tr::read_text(path));
    std::sort(alone.begin(), alone.end());
    for (const auto& s : seen) EXPECT_EQ(s, alone);
}

namespace {

/// A file of a case: its name, its text, the Python expression of `s` (the text) that gives its
/// bytes, and how it is read.
struct Written {
    std::string name, text, expression, said;
    std::string path = {}, bytes = {};  // filled by `write_all`
};

/// Each case's file written into `dir`, its bytes as CPython's expression gives them.
void write_all(const qavo::testing::TempDir& dir, std::vector<Written>& cases) {
    std::string code = "import sys\n";
    for (const Written& c : cases)
        code += "s = bytes.fromhex('" + qavo::testing::hex_of(c.text) + "').decode()\nprint((" + c.expression + ").hex())\n";
    std::istringstream lines(qavo::testing::run_python(code));
    for (Written& c : cases) {
        std::string hex;
        lines >> hex;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) c.bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        c.path = write_file(dir.file(c.name), c.bytes);
    }
}

}  // namespace

// The encoding a text declares for itself (an XML declaration, an HTML meta tag, EBCDIC markup's
// declaration, a Python coding line) is its reading where it decodes the whole text, sure even of
// a text of a few letters beyond ASCII: the widest form of what it names (Shift-JIS as Windows
// writes it, EUC-KR with the hangul only Windows' form has; markup's ISO-8859-1 and
// "x-user-defined" as cp1252, as browsers read them, but a Python coding line's Latin-1 as Latin-1,
// as Python reads it, "latin-1-unix" among its spellings); a tag named "Content-Type" declares as
// one that is its http-equiv. A declaration in a comment (one that does not end hides what
// follows it), one that does not decode the text, or a UTF-16 label in ASCII markup is no
// declaration; UTF-8 stays UTF-8 whatever it declares; a stale declaration whose reading garbles
// the text where the code page its bytes show reads it plainly gives way to that, as a guess, but
// one that garbles it no more than that code page does stays sure.
TEST(CodePageReading, ATextsOwnDeclarationOfItsEncodingIsItsReading) {
    qavo::testing::TempDir dir;
    const std::string ru = "Правительство объявило о новых мерах поддержки экономики и малого бизнеса в регионах.";
    const std::string fr = "<p>Le château de la forêt était fermé depuis l'été dernier ; les élèves ont visité le musée. Ça coûte "
                           "5 €, dit-il — « très cher ».</p>";
    std::vector<Written> cases = {
        {"latin.py", "print('café, naïve, ½')\n", "('# -*- coding: latin-1 -*-\\n' + s).encode('latin-1')", "latin-1"},
        {"unix.py", "print('café, naïve, ½')\n", "('# vim: set fileencoding=latin-1-unix :\\n' + s).encode('latin-1')",
         "latin-1"},
        {"user.html", "<p>“Déjà vu”, naïve café</p>", "('<meta charset=\"x-user-defined\">' + s).encode('cp1252')", "cp1252"},
        {"name.html", "<p>Привет</p>",
         "('<meta name=\"Content-Type\" content=\"text/html; charset=windows-1251\">' + s).encode('cp1251')", "cp1251"},
        {"unterminated.html", fr, "('<!-- <meta charset=\"windows-1250\">\\n' + s).encode('cp1252')", "cp1252"},
        // Turkish in ISO-8859-3 declared as ISO-8859-2, which reads its ı and ğ as other letters
        // and garbles no more than the detector's ISO-8859-3 does: the declaration holds.
        {"equal.html", "Dikdörtgenler ve kareler oluştur",
         "('<meta charset=\"iso-8859-2\"><p>sat\\u0131r sonundaki sat\\u0131rba\\u015f\\u0131 karakterini yok say "
         "uyar\\u0131: girdi ve \\u00e7\\u0131kt\\u0131 bi\\u00e7emleri uyumlu de\\u011fil ' + s + '</p>').encode('iso8859_3')",
         "iso8859-2"},
        {"xml.xml", "<t>日本語のテキスト</t>", "('<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>' + s).encode('shift_jis')",
         "cp932"},
        {"euc.xml", "<t>日本</t>", "(\"<?xml version='1.0' encoding='EUC-JP'?>\" + s).encode('euc_jp')", "euc_jis_2004"},
        {"meta.html", "<p>Привет</p>", "('<html><head><meta charset=\"windows-1251\"></head>' + s).encode('cp1251')",
         "cp1251"},
        {"equiv.html", "<p>Привет</p>",
         "('<meta http-equiv=\"Content-Type\" content=\"text/html; charset=KOI8-R\">' + s).encode('koi8_r')", "koi8-r"},
        {"latin.xml", "<t>café</t>", "('<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>' + s).encode('latin-1')", "cp1252"},
        {"uhc.xml", "<t>똠방각하</t>", "('<?xml version=\"1.0\" encoding=\"EUC-KR\"?>' + s).encode('cp949')", "cp949"},
        {"coding.py", "print('Привет')\n", "('#!/usr/bin/env python\\n# -*- coding: koi8-r -*-\\n' + s).encode('koi8_r')",
         "koi8-r"},
        {"ebcdic.xml", "<t>Grüße aus Zürich</t>", "('<?xml version=\"1.0\" encoding=\"IBM500\"?>' + s).encode('cp500')", "cp500"},
        {"utf8.xml", "<t>café</t>", "('<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>' + s).encode()", "utf-8"},
        {"commented.html", "<p>" + ru + "</p>", "('<!-- <meta charset=\"iso-8859-1\"> -->' + s).encode('cp1251')",
         "cp1251"},
        {"undecodable.html", "<p>" + ru + "</p>", "('<meta charset=\"shift_jis\">' + s).encode('cp1251')", "cp1251"},
        {"wide.html", "<p>" + ru + "</p>", "('<meta charset=\"utf-16\">' + s).encode('cp1251')", "cp1251"},
        {"stale.xml", "<p>" + ru + "</p>", "('<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>' + s).encode('cp1251')",
         "cp1251 (a guess: it declares cp1252, which garbles it more than cp1251 does)"},
    };
    write_all(dir, cases);
    for (const Written& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tr::choose_reading(c.path)->said(), c.said);
        const std::string text = tr::read_text(c.path);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // The same bytes in memory read alike.
        EXPECT_EQ(tr::choose_reading_of_bytes(c.bytes)->said(), c.said);
        EXPECT_EQ(tr::decode_bytes(c.bytes, *tr::choose_reading_of_bytes(c.bytes)), text);
    }
}

// A text in a code page with a control character of its own now and then (a bell, a unit
// separator between fields), each standing apart, is read whole in its code page, the control
// character kept: a Japanese text so is not read as UTF-16, whose reading of its bytes makes
// ideographs, many of them rare ones, of pairs of its ASCII characters. Control bytes in a
// cluster, as binary data holds them (two within 8 bytes of each other), or a zero byte are no
// text.
TEST(CodePageReading, ACodePageTextWithAControlCharacterOfItsOwnNowAndThenIsReadWhole) {
    qavo::testing::TempDir dir;
    const std::string fr = qavo::testing::repeated(
        "Le château de la forêt était fermé depuis l'été dernier ; les élèves ont visité le musée.\n", 6);
    const std::string ru = qavo::testing::repeated(
        "Правительство объявило о новых мерах поддержки экономики и малого бизнеса в регионах.\n", 5);
    const std::string ja = qavo::testing::repeated(
        "<item>東京都は日本の首都であり、世界でも有数の大都市です。</item>\n<n>%s番号: %s</n>\n", 4);
    std::vector<Written> cases = {
        {"bell.txt", fr, "(s[:200] + '\\a' + s[200:]).encode('cp1252')", "cp1252"},
        {"separators.txt", ru, "(s[:100] + '\\x1f' + s[100:300] + '\\x1f' + s[300:]).encode('cp1251')", "cp1251"},
        {"japanese.txt", ja, "(s[:60] + '\\x1f' + s[60:75] + '\\x1f' + s[75:]).encode('cp932')", "cp932"},
        {"euc.txt", ja, "(s[:60] + '\\x07' + s[60:]).encode('euc_jp')", "euc_jis_2004"},
        {"gap_8.txt", ru, "(s[:100] + '\\x1f' + s[100:107] + '\\x1f' + s[107:]).encode('cp1251')", "cp1251"},
        {"gap_9.txt", ru, "(s[:100] + '\\x1f' + s[100:108] + '\\x1f' + s[108:]).encode('cp1251')", "cp1251"},
    };
    write_all(dir, cases);
    auto own_control = [](char ch) { return ch == '\a' || ch == '\x1f'; };
    for (const Written& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<tr::Reading> reading = tr::choose_reading(c.path);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->single_codec(), c.said) << reading->said();
        std::string text = tr::read_text(c.path);
        EXPECT_EQ(std::count_if(text.begin(), text.end(), own_control), std::count_if(c.bytes.begin(), c.bytes.end(), own_control));
        text.erase(std::remove_if(text.begin(), text.end(), own_control), text.end());
        EXPECT_EQ(text, c.text);
    }
    std::string clustered = cases[1].bytes;
    clustered.insert(150, "\x01\x02\x03");
    EXPECT_FALSE(tr::choose_reading(write_file(dir.file("clustered.txt"), clustered)));
    std::string gap_7 = cases[4].bytes;
    gap_7.erase(107, 1);
    EXPECT_FALSE(tr::choose_reading(write_file(dir.file("gap_7.txt"), gap_7)));
    std::string zero = cases[1].bytes;
    zero.insert(150, 1, '\0');
    EXPECT_FALSE(tr::choose_reading(write_file(dir.file("zero.txt"), zero)));
}

// The rare-language rule (chardet's): a text that the models of a language next to no legacy text
// was written in (Scottish Gaelic, Welsh, Irish, Breton) fit best, at a low score and by a narrow
// margin, is ranked in the best code page of a common language near it. A Basque line, which no
// model holds, fits Breton's cp1252 best and gives way to Hungarian's cp1250 (which reads its
// quotation marks alike). Welsh text scores well above that bar and keeps ISO-8859-14.
TEST(CodePageRanking, ARareLanguagesNarrowWinAtALowScoreGoesToACommonLanguage) {
    namespace cp = qavo::support::code_pages;
    const cp::Ranked basque = cp::rank_code_pages("gailuak ez dauka \x93" "egotzi\x94 inplementatuta\n", false).front();
    EXPECT_EQ(basque.encoding, "cp1250");
    EXPECT_EQ(basque.language, "hu");
    const Encoded welsh = encoded({{"cy", "iso8859_14"}}).front();
    const cp::Ranked first = cp::rank_code_pages(welsh.bytes, false).front();
    EXPECT_EQ(first.encoding, "iso8859-14");
    EXPECT_EQ(first.language, "cy");
}

// KOI8-T's own letters: KOI8-T reads every Cyrillic letter of KOI8-R alike, and twelve bytes where
// KOI8-R has box drawings as the letters of Tajik. A Russian text naming a Tajik fortress (Ҳисор)
// is read in KOI8-T, its Ҳ kept; the same text without a Tajik letter stays KOI8-R.
TEST(CodePageReading, KoiTextHoldingATajikLetterIsReadInKoi8T) {
    qavo::testing::TempDir dir;
    const std::string koi8 =
        "\xF3\xD4\xCF\xCC\xC9\xC3\xC1 \xF4\xC1\xC4\xD6\xC9\xCB\xC9\xD3\xD4\xC1\xCE\xC1 - "
        "\xE4\xD5\xDB\xC1\xCE\xC2\xC5. \xF2\xC5\xCB\xC1 \xCE\xC1\xDA\xD9\xD7\xC1\xC5\xD4\xD3\xD1 "
        "\xF7\xC1\xD2\xDA\xCF\xC2, \xC1 \xD3\xD4\xC1\xD2\xC1\xD1 \xCB\xD2\xC5\xD0\xCF\xD3\xD4\xD8 - ";
    const std::string text = "Столица Таджикистана - Душанбе. Река называется Варзоб, а старая крепость - ";
    const std::string tajik = write_file(dir.file("tajik.txt"), koi8 + "\x8C\xC9\xD3\xCF\xD2.\n");
    EXPECT_EQ(tr::choose_reading(tajik)->said(), "koi8-t");
    EXPECT_EQ(tr::read_text(tajik), text + "Ҳисор.\n");
    const std::string russian = write_file(dir.file("russian.txt"), koi8 + "\xE7\xC9\xD3\xD3\xC1\xD2.\n");
    EXPECT_EQ(tr::choose_reading(russian)->parts.front().codec, "koi8-r");
    EXPECT_EQ(tr::read_text(russian), text + "Гиссар.\n");
}

// Classic Mac line ends: lines ended by a carriage return alone, three or more, are a Mac's (no
// other system wrote them), and put a Mac code page first where it scores close to the first.
// Norwegian lines in Mac Roman score alike in it and in DOS Icelandic (cp861); ended by CR they
// rank Mac Roman first, ended by LF or CR LF cp861, as chardet ranks them.
TEST(CodePageRanking, ClassicMacLineEndsPutAMacCodePageFirstOnACloseRanking) {
    namespace cp = qavo::support::code_pages;
    const std::vector<std::string> lines = {"Om denne merkinga p\x8Cvirkar skrifttypevarianten",
                                            "N\xBFkkelfila inneheld escape-teikn p\x8C slutten av linja",
                                            "Tal p\x8C pikslar mellom rullefelta og vindauget som vert rulla"};
    for (const auto& [end, first] : std::vector<std::pair<std::string, std::string>>{
             {"\r", "mac-roman"}, {"\n", "cp861"}, {"\r\n", "cp861"}}) {
        SCOPED_TRACE(qavo::testing::hex_of(end));
        std::string text;
        for (const std::string& line : lines) text += line + end;
        EXPECT_EQ(cp::rank_code_pages(text, false).front().encoding, first);
    }
}
