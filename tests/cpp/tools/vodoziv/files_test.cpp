// The command-line host on ordinary files a user has: texts that begin like a signature, texts
// and tables in the encodings they come in, a file given twice; and the messages it gives.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "run_vodoziv.hpp"
#include "support/system/process.hpp"
#include "test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using qavo::support::process::RunResult;
using vodoziv_test::vodoziv;

using qavo::testing::write_file;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The stored chunks' texts, in order.
std::vector<std::string> stored_texts(const std::string& store) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return texts;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT content FROM chunks ORDER BY file_id, ord", -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return texts;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& t : texts) all += t + "\n";
    return all;
}

/// The line of `out` that names `name`.
std::string line_of(const std::string& out, const std::string& name) {
    const size_t at = out.find(name + ": ");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

/// The stored texts of `file` ingested with -v on the whole-file road and on the streamed one,
/// each ingest checked to succeed and to name the encoding as `read_as` says it.
std::vector<std::vector<std::string>> rows_on_both_roads(const qavo::testing::TempDir& dir, const std::string& file,
                                                         const std::string& read_as) {
    std::vector<std::vector<std::string>> rows(2);
    for (int streamed = 0; streamed < 2; ++streamed) {
        const std::string store = dir.file("index" + std::to_string(streamed) + ".db");
        std::vector<std::string> argv{"/usr/bin/env", std::string("VODOZIV_STREAM_FROM_BYTES=") + (streamed ? "0" : "18446744073709551615"),
                                      VODOZIV_PROGRAM, "ingest", file, "--store", store, "-v"};
        RunResult r = qavo::support::process::run(argv);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("; read as " + read_as), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
        rows[streamed] = stored_texts(store);
    }
    return rows;
}

using qavo::testing::in_code_page;
using qavo::testing::repeated;
using qavo::testing::wide_text;

/// The number of stored chunks whose text holds a NUL character.
long long texts_with_nul(const std::string& store) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM chunks WHERE instr(content, char(0)) > 0", -1, &s, nullptr);
    const long long n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

/// A file of a test of encodings: its name, bytes, the encoding -v is to name, and a text the
/// store is to hold of it.
struct EncodedFile {
    std::string name, bytes, encoding, text;
};

/// Ingests `files` (with whatever else `docs` holds) into `store` with -v, and checks each file's
/// line names its encoding and the store holds its text; the run's result.
RunResult ingest_encoded(const std::string& docs, const std::string& store, const std::vector<EncodedFile>& files) {
    for (const auto& f : files) write_file(docs + "/" + f.name, f.bytes);
    RunResult r = vodoziv({"ingest", docs, "--store", store, "-v"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string all = joined(stored_texts(store));
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string line = line_of(r.out, f.name);
        EXPECT_TRUE(line.find(" chunks, ") != std::string::npos || line.find(" 1 chunk, ") != std::string::npos) << r.out << r.err;
        EXPECT_EQ(line.substr(line.find("; read as ") + 10), f.encoding) << line;
        EXPECT_NE(all.find(f.text), std::string::npos) << all;
    }
    return r;
}

}  // namespace

// A text in UTF-16 (or UTF-32) without a byte-order mark is read in the byte order its zero
// bytes show, and -v says so: also one of ASCII alone, which is UTF-8 too (each letter beside
// a zero), and whose zeros never reach the store; on the whole-file road and the streamed one.
TEST(VodozivFiles, WideTextsWithoutAByteOrderMarkAreReadInTheOrderTheirZerosShow) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    const std::string plain = "Plain words of a wide note about gutters and downpipes.\n";
    const std::string french = "Le café est prêt, crème brûlée, déjà vu et naïve résumé.\n";
    const std::vector<EncodedFile> cases = {
        {"le_ascii.txt", wide_text(plain + plain, 2, false), "utf-16-le", "Plain words of a wide note"},
        {"be_ascii.txt", wide_text(plain + plain, 2, true), "utf-16-be", "Plain words of a wide note"},
        {"le_accents.txt", wide_text(french + plain, 2, false), "utf-16-le", "Le café est prêt"},
        {"be_accents.txt", wide_text(french + plain, 2, true), "utf-16-be", "Le café est prêt"},
        {"le_wide.txt", wide_text(french + plain, 4, false), "utf-32-le", "crème brûlée"},
        {"table.csv", wide_text("name,city\nJosé,São Paulo\nRené,Brasília\n", 2, false), "utf-16-le", "São Paulo"},
    };
    const std::string store = dir.file("index.db");
    RunResult r = ingest_encoded(docs, store, cases);
    EXPECT_EQ(texts_with_nul(store), 0);
    r = vodoziv({"search", store, "downpipes", "--limit", "10"});
    for (const char* name : {"le_ascii.txt", "be_ascii.txt", "le_accents.txt", "be_accents.txt", "le_wide.txt"})
        EXPECT_NE(r.out.find(std::string(name) + "  (score"), std::string::npos) << name << "\n" << r.out;

    std::string long_text;
    for (int i = 0; i < 400; ++i) long_text += "Line " + std::to_string(i) + " of a wide log, café noir.\n";
    write_file(dir.file("log.txt"), wide_text(long_text, 2, true));
    const auto rows = rows_on_both_roads(dir, dir.file("log.txt"), "utf-16-be");
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_NE(joined(rows[0]).find("Line 399 of a wide log, café noir."), std::string::npos);
}

/// True when `texts` hold a control character other than tab, line and page breaks (what a
/// reading in the wrong encoding leaves).
bool hold_controls(const std::vector<std::string>& texts) {
    for (const auto& t : texts)
        for (char c : t)
            if (static_cast<unsigned char>(c) < 0x20 && std::string("\t\n\r\f").find(c) == std::string::npos) return true;
    return false;
}

// Text that only looks like text is read as what it is: a Cyrillic text in UTF-16 without a
// mark, every byte of which is below 0x80 (so that it is UTF-8 too, of zeros and control
// characters); plain output appended to a UTF-16 log, small and past the 64 KB a reading is
// judged by, read part by part; on the whole-file road and the streamed one. 16-bit readings,
// whose zero bytes fall as UTF-16's do, are no text, and say why.
TEST(VodozivFiles, TextThatOnlyLooksLikeTextIsReadAsWhatItIs) {
    qavo::testing::TempDir dir;
    const std::string russian = repeated("Привет, мир. Это проверка текста на русском языке, без метки порядка байтов.\n", 12);
    write_file(dir.file("russian.txt"), wide_text(russian));
    auto rows = rows_on_both_roads(dir, dir.file("russian.txt"), "utf-16-le");
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_NE(joined(rows[0]).find("Привет, мир. Это проверка текста"), std::string::npos) << joined(rows[0]);
    EXPECT_FALSE(hold_controls(rows[0]));
    RunResult r = vodoziv({"search", dir.file("index0.db"), "проверка"});
    EXPECT_NE(r.out.find("russian.txt  (score"), std::string::npos) << r.out << r.err;

    const std::string appended = repeated("Appended plain output about frogs and zebras.\n", 5);
    for (const size_t lines : {size_t{5}, size_t{1200}}) {
        SCOPED_TRACE(lines);
        const std::string log = repeated("Service started at 10:00; the pumps answer and the tank fills.\n", lines);
        write_file(dir.file("mixed.log"), wide_text(log) + appended);
        rows = rows_on_both_roads(dir, dir.file("mixed.log"), "utf-16-le to byte " + std::to_string(2 * log.size()) + ", then utf-8");
        EXPECT_EQ(rows[0], rows[1]);
        const std::string all = joined(rows[0]);
        EXPECT_NE(all.find("Appended plain output about frogs and zebras."), std::string::npos) << all.substr(all.size() - 400);
        EXPECT_NE(all.find("the pumps answer and the tank fills."), std::string::npos);
        EXPECT_FALSE(hold_controls(rows[0]));
        r = vodoziv({"search", dir.file("index1.db"), "zebras"});
        EXPECT_NE(r.out.find("mixed.log  (score"), std::string::npos) << r.out << r.err;
    }

    std::string readings;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(40, 250);
    for (int i = 0; i < 8000; ++i) readings += std::string{static_cast<char>(value(rng)), '\0'};
    for (const char* name : {"readings.txt", "readings.dat"}) {
        write_file(dir.file(name), readings);
        const std::string store = dir.file(std::string(name) + ".db");
        r = vodoziv({"ingest", dir.file(name), "--store", store, "-v"});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;  // named, and not ingested
        EXPECT_NE(r.out.find(std::string(name) + ": skipped: not a format the library reads (no encoding reads it as "
                                                 "text: its zero bytes fall at every other byte, as in UTF-16, but it reads "
                                                 "as no text in UTF-16 or UTF-32)"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("nothing was written (no store was made at " + store + "); skipped 1: 1 other file"),
                  std::string::npos)
            << r.out;
    }
}

/// What -v adds to a code page where the detector had too few bytes to go by.
const std::string kGuess = " (a guess: too few bytes beyond ASCII to tell its code page)";

// A text that is UTF-8 but for a few bytes (a stray byte at its start or in its middle, a
// character cut in two) is read as UTF-8 with those bytes replaced, and -v says how many; its
// accented words are found by their spelling. A text in a single-byte encoding, where next to
// none of the bytes beyond ASCII form UTF-8, is read in it, also when it holds a single
// accented letter (a guess where the detector has too few bytes to go by; a French text with a
// byte cp1252 leaves undefined is read in a code page that holds its letters and that byte).
TEST(VodozivFiles, TextsAndTablesAreReadInTheEncodingsTheyComeIn) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    const std::string french = "Le café est prêt. Crème brûlée, déjà vu, naïve résumé.\n";
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<EncodedFile> cases = {
        {"plan.txt", "P1 is the first phase of the plan.\nP2 follows it.\n", "utf-8", "P1 is the first phase of the plan."},
        {"latin1.txt", "Caf\xe9 cr\xe8me au lait, \xa9 2024\n", "cp1252" + kGuess, "Café crème au lait, © 2024"},
        {"quotes.txt", "\x93Smart quotes\x94 and \x80 5\n", "cp1252" + kGuess, "“Smart quotes” and € 5"},
        {"gap.txt", "Na\xefve caf\xe9 cr\xe8me, d\xe9j\xe0 vu \xe0 la fen\xeatre, tr\xe8s \xe9l\xe9gant, byte \x81 here\n",
         "cp1256" + kGuess, "Naïve café crème"},
        {"wide.txt", std::string("\xff\xfeU\0n\0i\0c\0o\0d\0e\0 \0t\0e\0x\0t\0\n\0", 28), "utf-16", "Unicode text"},
        {"prices.csv", "name;price\nCaf\xe9;3,50\nTh\xe9;2,00\n", "cp1252" + kGuess, "Café"},
        {"utf8.csv", "name,city\nJos\xc3\xa9,S\xc3\xa3o Paulo\n", "utf-8", "São Paulo"},
        {"start.txt", "\xff" + french + french, "utf-8, 1 byte that is not UTF-8 replaced by U+FFFD", replacement + "Le café est prêt."},
        {"middle.txt", french + "Un \xe9t\xe9 au soleil.\n" + french + french + french,
         "utf-8, 2 bytes that are not UTF-8 replaced by U+FFFD", "Un " + replacement + "t" + replacement + " au soleil."},
        {"few.txt", french + "A price of 5 \xe2\x82 and \xc3 and \x80.\n" + french,
         "utf-8, 4 bytes that are not UTF-8 replaced by U+FFFD", "5 " + replacement + " and " + replacement + " and " + replacement + "."},
        {"table.csv", "name,city\nJos\xc3\xa9,S\xc3\xa3o Paulo\nRen\xc3\xa9\xff,Bras\xc3\xadlia\n",
         "utf-8, 1 byte that is not UTF-8 replaced by U+FFFD", "Brasília"},
        {"french.txt", "\x93Le caf\xe9 est pr\xeat\x94, cr\xe8me br\xfbl\xe9""e, d\xe9j\xe0 vu \x96 na\xefve r\xe9sum\xe9.\n",
         "cp1252" + kGuess, "“Le café est prêt”, crème brûlée, déjà vu – naïve résumé."},
        {"german.txt", "Die Gr\xf6\xdf""e der \xc4pfel \xfc""ber dem Fl\xfc\xdf""chen.\n", "cp1252" + kGuess,
         "Die Größe der Äpfel über dem Flüßchen."},
        {"one_letter.txt", std::string(3000, 'x') + "\nA single caf\xe9 here.\n", "cp1252" + kGuess, "A single café here."},
        {"german_long.txt", repeated("Die Gr\xf6\xdf""e der \xc4pfel \xfc""ber dem Fl\xfc\xdf""chen.\n", 3), "cp1252",
         "Die Größe der Äpfel über dem Flüßchen."},
    };
    // Data that no encoding reads as text stays out.
    write_file(docs + "/data.bin", std::string("\x01\x02\x03\xff\x00\x10 binary", 14));
    const std::string store = dir.file("index.db");
    RunResult r = ingest_encoded(docs, store, cases);
    EXPECT_NE(r.out.find("data.bin: skipped: not a format the library reads"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("indexed 15 of 15 file(s), "), std::string::npos) << r.out;
    r = vodoziv({"search", store, "café", "--limit", "10"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"start.txt", "middle.txt", "few.txt", "french.txt", "one_letter.txt"})
        EXPECT_NE(r.out.find(std::string(name) + "  (score"), std::string::npos) << name << "\n" << r.out;
    // Without -v the line names no encoding.
    r = vodoziv({"ingest", docs + "/latin1.txt", "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("read as"), std::string::npos) << r.out;
}

// -v names the encoding an HTML page was read in, as it names a text's: UTF-8, a byte-order
// mark's, the charset the page declares, or the code page its bytes show, as a guess.
TEST(VodozivFiles, AnHtmlPageSaysTheEncodingItWasReadIn) {
    qavo::testing::TempDir dir;
    auto page = [](const std::string& head, const std::string& body) {
        return "<html><head>" + head + "<title>Water</title></head><body><h1>Tanks</h1><p>" + body + "</p></body></html>\n";
    };
    const std::string russian = "\xc2\xee\xe4\xe0 \xe2 \xe1\xe0\xea\xe5 \xf7\xe8\xf1\xf2\xe0\xff.";  // cp1251
    std::string wide = "\xff\xfe";
    for (char c : page("", "Rainwater in the tank.")) wide += std::string{c, '\0'};
    const std::vector<EncodedFile> cases = {
        {"plain.html", page("<meta charset=\"utf-8\">", "Caf\xc3\xa9 cr\xc3\xa8me."), "utf-8", "Café crème."},
        {"declared.html", page("<meta charset=\"windows-1251\">", russian), "cp1251", "Вода в баке чистая."},
        {"guessed.html", page("", "Le caf\xe9 est pr\xeat, cr\xe8me br\xfbl\xe9""e, d\xe9j\xe0 vu, na\xefve r\xe9sum\xe9."),
         "cp1252" + kGuess, "Le café est prêt"},
        {"marked.html", wide, "utf-16", "Rainwater in the tank."},
    };
    ingest_encoded(dir.file("docs"), dir.file("index.db"), cases);
}

// Files that were lost or garbled are read, stored and found: a text of lines in a dozen
// languages in UTF-32 without a byte-order mark, most of its characters beyond U+00FF (once
// "not a format the library reads"), in either byte order; a 208 KB Russian text in cp1251 with
// one byte cp1251 leaves undefined (once read whole as Mac Cyrillic, every С, ё and я garbled),
// its byte replaced and said; thirty plain lines and then UTF-16LE text that begins with a bell
// (once read a byte early as UTF-16BE, the last byte lost), each part read as it is. Each ingest
// exits 0, its -v line names the reading, and a search finds a word of each language.
TEST(VodozivFiles, TextsOnceLostOrGarbledAreStoredAndFound) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    const std::vector<std::pair<std::string, std::string>> languages = {
        {"Le prix est de 5 € — déjà payé.", "payé"}, {"Ελληνικά: καλημέρα κόσμε, η γλώσσα μας.", "καλημέρα"},
        {"Polski: zażółć gęślą jaźń.", "zażółć"}, {"Română: știință și țară.", "știință"},
        {"ไทย: สวัสดีครับ ภาษาไทยมีวรรณยุกต์", "สวัสดี"}, {"中文：你好世界，这是一个测试文本。", "世界"},
        {"日本語：これはテストです。", "テスト"}, {"한국어: 안녕하세요 세계.", "안녕하세요"},
        {"Русский: Привет, мир, вот проверка.", "проверка"}, {"עברית: שלום עולם.", "שלום"},
        {"Türkçe: Şişli'de ılık bir gün.", "Şişli"}, {"Deutsch: Größe, Äpfel, Übermut.", "Äpfel"}};
    std::string lines;
    for (const auto& [line, word] : languages) lines += line + "\n";
    const std::string russian = repeated("Съешь же ещё этих мягких французских булок, да выпей чаю.\n"
                                         "Сегодня Ёлка стоит в зале. Яблоки лежат на столе, а Саша читает книгу.\n", 1660);
    const std::string cp1251 = in_code_page(russian, "cp1251");
    ASSERT_GT(cp1251.size(), 208u * 1024);
    // The stray byte begins a line in the middle: its text is U+FFFD, then that line.
    const size_t stray = cp1251.find('\n', cp1251.size() / 2) + 1;
    const bool second = std::count(cp1251.begin(), cp1251.begin() + static_cast<std::ptrdiff_t>(stray), '\n') % 2 == 1;
    const std::string after_stray = second ? "Сегодня Ёлка стоит в зале." : "Съешь же ещё этих мягких французских булок";
    const std::string plain = repeated("Line of the plain part of the pump log, nothing odd here.\n", 30);
    const std::string german = "\a" + repeated("Warnung: Die Pumpe läuft trocken. Überprüfen Sie den Füllstand.\n", 10);
    const std::vector<EncodedFile> cases = {
        {"be.txt", wide_text(lines, 4, true), "utf-32-be", languages[1].first},
        {"le.txt", wide_text(lines, 4, false), "utf-32-le", languages[4].first},
        {"russian.txt", cp1251.substr(0, stray) + "\x98" + cp1251.substr(stray),
         "cp1251, 1 byte that is not cp1251 replaced by U+FFFD", "\xEF\xBF\xBD" + after_stray},
        {"bell.log", plain + wide_text(german), "utf-8 to byte " + std::to_string(plain.size()) + ", then utf-16-le",
         "Warnung: Die Pumpe läuft trocken. Überprüfen Sie den Füllstand."},
    };
    const std::string store = dir.file("index.db");
    ingest_encoded(docs, store, cases);
    const std::string all = joined(stored_texts(store));
    for (const char* garbled : {"ђ", "¤", "ї"}) EXPECT_EQ(all.find(garbled), std::string::npos) << garbled;
    size_t replaced = 0;
    for (size_t at = all.find("\xEF\xBF\xBD"); at != std::string::npos; at = all.find("\xEF\xBF\xBD", at + 1)) ++replaced;
    EXPECT_EQ(replaced, 1u);
    auto found = [&](const std::string& word, const std::string& name) {
        const RunResult r = vodoziv({"search", store, word, "--limit", "10"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out.find(name + "  (score") != std::string::npos;
    };
    for (const auto& [line, word] : languages) {
        EXPECT_TRUE(found(word, "be.txt")) << word;
        EXPECT_TRUE(found(word, "le.txt")) << word;
    }
    for (const char* word : {"Яблоки", "Ёлка", "Саша"}) EXPECT_TRUE(found(word, "russian.txt")) << word;
    for (const char* word : {"Füllstand", "nothing"}) EXPECT_TRUE(found(word, "bell.log")) << word;
}

// Notices in capitals are stored as their words and found by them: a Russian one in cp1251 and in
// KOI8-R, a Greek one in cp1253 (not as the small letters of KOI8 or Mac Greek, which garble every
// word); an English letter whose only bytes beyond ASCII are cp1252's curly quotation marks,
// dashes, ellipsis and euro sign is cp1252; a file of UTF-8 lines followed by cp1252 lines is
// read in both.
TEST(VodozivFiles, CapitalsPunctuationAndTwoEncodingsAreStoredAsTheirWords) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    const std::string notice = "ВНИМАНИЕ! ПОЕЗД НА МОСКВУ ОТПРАВЛЯЕТСЯ С ТРЕТЬЕГО ПУТИ. ПРОСИМ ПАССАЖИРОВ ЗАНЯТЬ СВОИ МЕСТА.";
    const std::string greek = "ΠΡΟΣΟΧΗ! ΤΟ ΠΛΟΙΟ ΓΙΑ ΤΗ ΣΑΝΤΟΡΙΝΗ ΑΝΑΧΩΡΕΙ ΑΠΟ ΤΗΝ ΠΥΛΗ Ε2 ΣΤΙΣ 7:30.";
    const std::string quote = "“Hello,” she said — ‘it’s fine’ … costs 5€.";
    const std::string code = R"(
import sys
notice, greek, quote = (bytes.fromhex(x).decode() for x in sys.argv[1:4])
print((notice + "\n").encode("cp1251").hex())
print((notice + "\n").encode("koi8-r").hex())
print((greek + "\n").encode("cp1253").hex())
print(((quote + "\n") * 3).encode("cp1252").hex())
print(("Caf\u00e9\n" * 40).encode().hex() + ("r\u00e9sum\u00e9\n" * 40).encode("cp1252").hex())
)";
    const std::string out = qavo::testing::run_python("import sys; sys.argv = ['-', '" + qavo::testing::hex_of(notice) + "', '" +
                                                      qavo::testing::hex_of(greek) + "', '" + qavo::testing::hex_of(quote) +
                                                      "']\n" + code);
    std::istringstream lines(out);
    std::vector<std::string> bytes(5);
    for (std::string& b : bytes) {
        std::string hex;
        lines >> hex;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) b += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    const std::string store = dir.file("index.db");
    const RunResult r = ingest_encoded(docs, store,
                                       {{"notice_cp1251.txt", bytes[0], "cp1251", notice},
                                        {"notice_koi8.txt", bytes[1], "koi8-r", notice},
                                        {"greek.txt", bytes[2], "cp1253", greek},
                                        {"letter.txt", bytes[3], "cp1252", quote},
                                        {"log.txt", bytes[4], "utf-8 to byte 240, then cp1252", "résumé"}});
    EXPECT_NE(r.out.find("indexed 5 of 5 file(s), "), std::string::npos) << r.out;
    for (const auto& [word, files] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"МОСКВУ", {"notice_cp1251.txt", "notice_koi8.txt"}}, {"ΣΑΝΤΟΡΙΝΗ", {"greek.txt"}}, {"fine", {"letter.txt"}},
             {"Café", {"log.txt"}}}) {
        SCOPED_TRACE(word);
        const RunResult found = vodoziv({"search", store, word, "--limit", "10"});
        EXPECT_EQ(found.exit_code, 0) << found.err;
        for (const std::string& name : files) EXPECT_NE(found.out.find(name + "  (score"), std::string::npos) << found.out;
    }
}

TEST(VodozivFiles, ALongTextThatTurnsFromUtf8IsReadAsCp1252AlsoWhenStreamed) {
    // The first part is UTF-8, a later line is not: UTF-8 is given up for the whole file, on the
    // whole-file road and on the streamed one alike, and both store the same rows.
    qavo::testing::TempDir dir;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "Line " + std::to_string(i) + " of the tank log.\n";
    text += "The last line: caf\xe9.\n";
    write_file(dir.file("log.txt"), text);
    const auto rows = rows_on_both_roads(dir, dir.file("log.txt"), "cp1252");
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_NE(joined(rows[0]).find("The last line: café."), std::string::npos);
}

// The rule and the reading hold for a large file read in blocks: characters cut by the ends of
// the blocks the host reads it in, with stray bytes beside them, come out alike on the
// whole-file road and on the streamed one.
TEST(VodozivFiles, StrayBytesAtTheEndsOfBlocksAreReadAlikeOnEitherRoad) {
    qavo::testing::TempDir dir;
    std::string text;
    for (const size_t boundary : {size_t{1} << 20, size_t{4} << 20}) {
        for (int i = 0; text.size() < boundary - 40; ++i) text += "Ligne " + std::to_string(i) + ": un café crème.\n";
        text += std::string(boundary - 1 - text.size() - 4, 'x') + "pass\xc3\xa9\xff" + " d\xc3\xa9j\xc3\xa0.\n";
    }
    text += "La fin.\n";
    write_file(dir.file("big.txt"), text);
    const auto rows = rows_on_both_roads(dir, dir.file("big.txt"), "utf-8, 2 bytes that are not UTF-8 replaced by U+FFFD");
    EXPECT_EQ(rows[0], rows[1]);
    const std::string all = joined(rows[0]);
    size_t found = 0;
    for (size_t at = all.find("passé\xEF\xBF\xBD déjà."); at != std::string::npos; at = all.find("passé\xEF\xBF\xBD déjà.", at + 1)) ++found;
    EXPECT_EQ(found, 2u);
}

TEST(VodozivFiles, AFileGivenTwiceIsReadOnce) {
    qavo::testing::TempDir dir;
    write_file(dir.file("docs/a.txt"), "Rainwater\n\nThe tank holds rainwater.\n\nThe pump lifts it.\n");
    const std::string store = dir.file("index.db");
    // Named twice, once by another path, and found again in its folder.
    RunResult r = vodoziv({"ingest", dir.file("docs/a.txt"), dir.file("docs/../docs/a.txt"), dir.file("docs"), "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const size_t stored = stored_texts(store).size();
    EXPECT_NE(r.out.find("indexed 1 of 1 file(s), " + std::to_string(stored) + (stored == 1 ? " chunk," : " chunks,")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; skipped 2: 2 files given again"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("docs/../docs/a.txt: skipped: the same file as " + dir.file("docs/a.txt") + ", which is read once"),
              std::string::npos)
        << r.out;
}

// The store a run writes, inside the folder it ingests, is no file of it: neither the store nor
// the files SQLite keeps beside it (its log and shared memory while a reader holds it open, a
// journal) are read, listed or counted, however the folder and the store are spelled: from
// inside the folder, by absolute paths, through a link to the folder or to the store. A file of
// the store's name in another folder is read; the store named on the command line is said to
// be the store, and fails nothing.
TEST(VodozivFiles, TheStoreInsideTheFolderIngestedIsNoFileOfIt) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = docs + "/my.db";
    write_file(docs + "/a.txt", "Rainwater\n\nThe tank holds rainwater.\n");
    write_file(docs + "/sub/my.db", "Valves\n\nThe valve shuts in winter.\n");
    stdfs::create_directory_symlink(docs, dir.file("link"));
    stdfs::create_symlink(store, dir.file("store.db"));
    RunResult r = vodoziv({"ingest", docs, "--store", store});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("indexed 2 of 2 file(s), 2 chunks, into " + store + "\n"), std::string::npos) << r.out;
    write_file(docs + "/my.db-journal", "");

    // A reader holds the store open: its log and shared memory lie beside it.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM chunks;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(stdfs::exists(store + "-wal") && stdfs::exists(store + "-shm"));
    struct Case {
        std::string folder, store, working_directory;
    } cases[] = {
        {".", "my.db", docs},
        {"./", "./my.db", docs},
        {docs, store, "/"},
        {"docs", "link/./sub/../my.db", dir.path()},
        {"link", "docs/my.db", dir.path()},
        {docs, "store.db", dir.path()},  // a link to the store: SQLite keeps its files beside the store
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("in " + c.working_directory + ": vodoziv ingest " + c.folder + " --store " + c.store + " -v");
        r = vodoziv({"ingest", c.folder, "--store", c.store, "-v"}, c.working_directory);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "a.txt: unchanged, 1 chunk kept\nsub/my.db: unchanged, 1 chunk kept\nindexed 2 of 2 file(s), 2 chunks, into " +
                             c.store + "; 2 unchanged, not read again\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    std::vector<std::string> texts = stored_texts(store);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Rainwater\n\n\nThe tank holds rainwater.", "Valves\n\n\nThe valve shuts in winter."}));

    // Named, the store is said to be one and passed over; the other files are read as ever.
    write_file(docs + "/a.txt", "Rainwater\n\nThe tank holds snowmelt.\n");
    r = vodoziv({"ingest", "a.txt", "my.db", "--store", "./my.db"}, docs);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(line_of(r.out, "my.db"), "my.db: skipped: the store this run writes into, or a file SQLite keeps beside it");
    EXPECT_NE(r.out.find("indexed 1 of 1 file(s), 1 chunk, into ./my.db; skipped 1: 1 store file\n"), std::string::npos) << r.out;
    EXPECT_EQ(stored_texts(store).size(), 2u);
}

TEST(VodozivFiles, AStoreThatCannotBeMadeIsRefusedBeforeAnyFileIsRead) {
    qavo::testing::TempDir dir;
    write_file(dir.file("a.txt"), "Rainwater\n\nThe tank holds rainwater.\n");
    RunResult r = vodoziv({"ingest", dir.file("a.txt"), "--store", "/proc/x.db"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vodoziv: --store /proc/x.db: cannot make a file in the folder /proc (", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(VodozivFiles, SearchHelpGivesTheLimitsDefault) {
    const std::string help = vodoziv({"search", "--help"}).out;
    EXPECT_NE(help.find("--limit N               print at most N chunks (default: 5)\n"), std::string::npos) << help;
}

TEST(VodozivFiles, TheLibrarysOwnFindingComesBeforeADependencysWarnings) {
    QAVO_REQUIRE_CORPUS();
    // A regional regulation whose cross-reference offset is wrong: MuPDF repairs it and warns
    // first, then the parser finds no type it reads. The line shows the parser's finding.
    qavo::testing::TempDir dir;
    const std::string pergub = qavo::testing::corpus_file("regulation_pdf/Pergub_Bali_Perubahan.pdf");
    ASSERT_FALSE(pergub.empty());
    std::string pdf = read(pergub);
    const size_t at = pdf.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    pdf.replace(at, pdf.find("%%EOF", at) - at, "startxref\n17\n");
    write_file(dir.file("pergub.pdf"), pdf);
    RunResult r = vodoziv({"ingest", "--regulation", dir.file("pergub.pdf"), "--store", dir.file("reg.db")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string line = line_of(r.out, "pergub.pdf");
    EXPECT_NE(line.find("; warning: No regulation id for "), std::string::npos) << r.out;
    EXPECT_NE(line.find("is not a type the library reads"), std::string::npos) << r.out;
    EXPECT_NE(line.find(" more; -v shows them)"), std::string::npos) << r.out;  // MuPDF's come after
    r = vodoziv({"ingest", "--regulation", dir.file("pergub.pdf"), "--store", dir.file("reg2.db"), "-v"});
    const size_t own = r.out.find("warning: No regulation id for "), mupdf = r.out.find("warning: MuPDF warning ");
    ASSERT_NE(mupdf, std::string::npos) << r.out;
    EXPECT_LT(own, mupdf) << r.out;
}

TEST(VodozivFiles, TheRegulationRoadStoresNoPicturePlaceholders) {
    QAVO_REQUIRE_CORPUS();
    // A regulation with a picture on its pages (a coat of arms): its chunks hold text alone.
    qavo::testing::TempDir dir;
    const std::string pergub = qavo::testing::corpus_file("regulation_pdf/Pergub_Bali_Perubahan.pdf");
    ASSERT_FALSE(pergub.empty());
    const std::string store = dir.file("reg.db");
    RunResult r = vodoziv({"ingest", "--regulation", pergub, "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> texts = stored_texts(store);
    ASSERT_FALSE(texts.empty());
    for (const auto& t : texts) EXPECT_EQ(t.find("[image_"), std::string::npos) << t;
    r = vodoziv({"search", store, "gubernur"});
    EXPECT_EQ(r.out.find("[image_"), std::string::npos) << r.out;
}
