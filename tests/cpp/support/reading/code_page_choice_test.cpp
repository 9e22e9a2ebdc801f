// The reading a one-byte text gets where the detector's byte-pair scores alone mislead it: texts
// in capitals, punctuation among English words, languages no model knows, and a file of UTF-8
// beside a code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/codec/codec.hpp"
#include "support/reading/text_reading.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace {

namespace tr = qavo::support::text_reading;
using qavo::testing::in_code_page;
using qavo::testing::repeated;
using qavo::testing::write_file;

const std::string kFew = " (a guess: too few bytes beyond ASCII to tell its code page)";
const std::string kUnclear = " (a guess: its bytes do not tell its code page clearly)";

/// A file's bytes, the text they say and how the host reads them.
struct Case {
    const char* name;
    std::string text;
    std::string bytes;
    std::string said;
};

void expect_read(const qavo::testing::TempDir& dir, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir.file(c.name), c.bytes);
        EXPECT_EQ(tr::choose_reading(path)->said(), c.said);
        EXPECT_EQ(tr::read_text(path), c.text);
    }
}

}  // namespace

// Notices, orders and forms in capitals are read in their code page, sure: a capitals reading and
// its lower-case twin are the same words, whose byte pairs the models know (cp1251's capitals are
// KOI8's small letters, KOI8-R's capitals Mac Greek's, cp1253's capitals KOI8's, and the small
// letters fit those code pages' models better than the capitals fit their own). The same
// sentences in mixed case read alike. A short line of KOI8-R capitals whose lower-case reading
// in a Greek or Hebrew code page fits near as well is never called sure in that reading.
TEST(CodePageChoice, TextsInCapitalsAreReadInTheirCodePage) {
    qavo::testing::TempDir dir;
    const std::string notice = "ВНИМАНИЕ! ПОЕЗД НА МОСКВУ ОТПРАВЛЯЕТСЯ С ТРЕТЬЕГО ПУТИ. ПРОСИМ ПАССАЖИРОВ ЗАНЯТЬ СВОИ МЕСТА.\n";
    const std::string mixed = "Внимание! Поезд на Москву отправляется с третьего пути. Просим пассажиров занять свои места.\n";
    const std::string greek = "ΠΡΟΣΟΧΗ! ΤΟ ΠΛΟΙΟ ΓΙΑ ΤΗ ΣΑΝΤΟΡΙΝΗ ΑΝΑΧΩΡΕΙ ΑΠΟ ΤΗΝ ΠΥΛΗ Ε2 ΣΤΙΣ 7:30.\n";
    const std::string order =
        "ПРИКАЗ № 17. В СВЯЗИ С ИНВЕНТАРИЗАЦИЕЙ СКЛАД ЗАКРЫТ С 10 ПО 12 МАРТА. ОТВЕТСТВЕННЫМ ЗА ПРОВЕДЕНИЕ "
        "НАЗНАЧИТЬ ЗАВЕДУЮЩЕГО СКЛАДОМ ПЕТРОВА И. И. КОНТРОЛЬ ЗА ИСПОЛНЕНИЕМ ПРИКАЗА ОСТАВЛЯЮ ЗА СОБОЙ. "
        "ДИРЕКТОР ЗАВОДА СИДОРОВ П. П. С ПРИКАЗОМ ОЗНАКОМИТЬ ВСЕХ!!\n";
    ASSERT_EQ(in_code_page(order, "cp1251").size(), 252u);
    const std::string form = "ФАМИЛИЯ, ИМЯ, ОТЧЕСТВО: ИВАНОВ ПЁТР СЕРГЕЕВИЧ\nДАТА РОЖДЕНИЯ: 12.04.1961\n"
                             "МЕСТО РАБОТЫ: ЗАВОД \"ЭЛЕКТРОСИЛА\", ЦЕХ 4\n";
    const std::string line = "В %S НАЙДЕН ГЕНЕРАТОР КОНСТАНТ РЕГИСТРА НАЗНАЧЕНИЯ\n";
    expect_read(dir, {
        {"notice_cp1251.txt", notice, in_code_page(notice, "cp1251"), "cp1251"},
        {"notice_koi8.txt", notice, in_code_page(notice, "koi8-r"), "koi8-r"},
        {"notice_iso.txt", notice, in_code_page(notice, "iso8859-5"), "iso8859-5"},
        {"mixed_cp1251.txt", mixed, in_code_page(mixed, "cp1251"), "cp1251"},
        {"mixed_koi8.txt", mixed, in_code_page(mixed, "koi8-r"), "koi8-r"},
        {"greek_cp1253.txt", greek, in_code_page(greek, "cp1253"), "cp1253"},
        {"order_cp1251.txt", order, in_code_page(order, "cp1251"), "cp1251"},
        {"form_koi8.txt", form, in_code_page(form, "koi8-r"), "koi8-r"},
        {"line_koi8.txt", line, in_code_page(line, "koi8-r"), "koi8-r" + kUnclear},
    });
    for (const std::string& text : {std::string("ШИРИНА ЛИНИИ ИНДИКАТОРА ФОКУСА ВВОДА, В ПИКСЕЛАХ\n"),
                                    std::string("ИЗВЛЕЧЬ В_ЫДЕЛЕНИЕ ИЗ ГРУППЫ\n"),
                                    std::string("ЛИМБУРГАНСКИЙ;ЛИМБУРГЕНСКИЙ; ЛИМБУРГИЙСКИЙ\n")}) {
        SCOPED_TRACE(text);
        const std::string path = write_file(dir.file("short.txt"), in_code_page(text, "koi8-r"));
        const std::string said = tr::choose_reading(path)->said();
        EXPECT_TRUE(tr::read_text(path) == text || said.find(" (a guess: ") != std::string::npos) << said;
    }
}

// Punctuation is no language: an English text whose only bytes beyond ASCII are cp1252's curly
// quotation marks, dashes, ellipsis and euro sign, as a word processor saves it, is cp1252 (sure
// where it holds enough of them), and so is a table whose signs stand apart from its words.
// Letters of DOS code pages that cp1252 reads as marks inside words (Danish "æ" in cp865 as "‘",
// "å" as "†") are no such punctuation.
TEST(CodePageChoice, PunctuationAmongEnglishWordsIsCp1252) {
    qavo::testing::TempDir dir;
    const std::string quote = "“Hello,” she said — ‘it’s fine’ … costs 5€.";
    const std::string danish = "Adgangsfrase er for lang\nfarvevælger\nfejl på det lokale system\n";
    expect_read(dir, {
        {"word.txt", quote, in_code_page(quote, "cp1252"), "cp1252" + kFew},
        {"letter.txt", repeated(quote + "\n", 3), in_code_page(repeated(quote + "\n", 3), "cp1252"), "cp1252"},
        {"danish.txt", danish, in_code_page(danish, "cp865"), "cp437" + kFew},
        // A table whose words stand in its heading and whose last cell is a sign: "©", not the
        // letter "Š" that ISO-8859-2 reads alone between a comma and the line's end.
        {"table.csv", "a,b,c\n1,2,3\n4,5,©", "a,b,c\n1,2,3\n4,5,\xA9", "cp1252" + kFew},
        {"prices.csv", "item,price\ntea,3 £\ncake,2½ £\n", "item,price\ntea,3 \xA3\ncake,2\xBD \xA3\n",
         "cp1252" + kFew},
    });
}

// A text of a language no model knows is read in the code page most text is written in among the
// readings that make letters of it as a language does, as a guess: Albanian ë and ç, which
// cp1257 reads as Lithuanian ė and Latvian ē, and Wolof, Occitan, Catalan and Galician are
// cp1252. Kurdish in cp1254 stays there: cp1252 reads its ş as Icelandic þ beside letters no
// Icelandic text holds, cp1256 as a direction mark inside a word. A language the models know
// keeps its code page, sure.
TEST(CodePageChoice, LanguagesNoModelKnowsAreReadInTheMostWrittenCodePage) {
    qavo::testing::TempDir dir;
    const std::string albanian =
        "Të gjithë njerëzit lindin të lirë dhe të barabartë në dinjitet dhe në të drejta. Ata kanë arsye dhe "
        "ndërgjegje dhe duhet të sillen ndaj njëri-tjetrit me frymë vëllazërimi. Çdo njeri ka të drejtë për jetë, "
        "liri dhe siguri personale.\n";
    const std::string wolof = "Doomi aadama yépp dañuy juddu, yam ci tawfeex ci sag ak sañ-sañ. Ñu am xel ak xelam, te war "
                              "a jëflante ak xel mu bennoo ak mbokk.\n";
    const std::string occitan = "Totas las personas naisson liuras e egalas en dignitat e en dreches. Son dotadas de rason e de "
                                "consciéncia e se devon comportar entre elas amb un esperit de fraternitat.\n";
    const std::string catalan = "Tots els éssers humans neixen lliures i iguals en dignitat i en drets. Són dotats de raó i de "
                                "consciència, i han de comportar-se fraternalment els uns amb els altres.\n";
    const std::string galician = "Tódolos seres humanos nacen libres e iguais en dignidade e dereitos e, dotados como están de "
                                 "razón e conciencia, débense comportar fraternalmente uns cos outros.\n";
    const std::string kurdish = "Hemû mirov azad û di weqar û mafan de wekhev tên dinyayê. Ew xwedî hiş û şuûr in û divê li "
                                "hember hev bi zihniyeteke bratiyê bilivin.\n";
    const std::string polish = "Wszyscy ludzie rodzą się wolni i równi pod względem swej godności i swych praw. Są oni "
                               "obdarzeni rozumem i sumieniem i powinni postępować wobec innych w duchu braterstwa.\n";
    expect_read(dir, {
        {"albanian.txt", albanian, in_code_page(albanian, "cp1252"), "cp1252" + kUnclear},
        {"albanian_twice.txt", repeated(albanian, 2), in_code_page(repeated(albanian, 2), "iso8859-15"), "cp1252" + kUnclear},
        {"wolof.txt", wolof, in_code_page(wolof, "cp1252"), "cp1252" + kFew},
        {"occitan.txt", occitan, in_code_page(occitan, "cp1252"), "cp1252" + kFew},
        {"catalan.txt", catalan, in_code_page(catalan, "cp1252"), "cp1252" + kFew},
        {"galician.txt", galician, in_code_page(galician, "cp1252"), "cp1252" + kFew},
        {"kurdish.txt", repeated(kurdish, 2), in_code_page(repeated(kurdish, 2), "cp1254"), "cp1254" + kUnclear},
        {"polish.txt", repeated(polish, 2), in_code_page(repeated(polish, 2), "cp1250"), "cp1250"},
    });
}

// A few words of Western text are read in cp1252, as a guess, where cp1250 makes letters of the
// same bytes ("naïve" as "naďve") and scores a little higher on them: no model knows the language
// of a few words, and which of a few letters they hold, none tells. So on a line, and as a page
// that declares nothing (its tags no text). Where cp1252 reads a byte as no letter (Polish "ż"
// as "¿", Czech "ť" as nothing), the text keeps its code page, and so does a sentence, whose
// words the scores weigh (Slovenian "različica", not "razliètica").
TEST(CodePageChoice, AFewWordsOfWesternTextAreReadInCp1252) {
    qavo::testing::TempDir dir;
    const std::string words = "café € naïve";
    const std::string page = "<!DOCTYPE html>\n<html><head><title>Menu</title></head>\n<body>\n<p>" + words + "</p>\n</body></html>\n";
    const std::string polish = "Zażółć gęślą jaźń.", czech = "Příliš žluťoučký kůň.";
    const std::string slovenian = "<!DOCTYPE html>\n<html><head>\n<title>messages</title></head>\n<body>\n"
                                  "<p>Dovoljenje Apache, različica 2.0</p>\n</body></html>\n";
    expect_read(dir, {
        {"line.txt", words, in_code_page(words, "cp1252"), "cp1252" + kFew},
        {"bare.html", "<html><body>" + words + "</body></html>", in_code_page("<html><body>" + words + "</body></html>", "cp1252"),
         "cp1252" + kFew},
        {"page.html", page, in_code_page(page, "cp1252"), "cp1252" + kFew},
        {"polish.txt", polish, in_code_page(polish, "cp1250"), "cp1250" + kFew},
        {"czech.txt", czech, in_code_page(czech, "cp1250"), "cp1250" + kFew},
        {"slovenian.html", slovenian, in_code_page(slovenian, "cp1250"), "cp1250" + kFew},
    });
}

// A file of UTF-8 and of a code page at once is read in the parts it has, split where the line
// of the first byte of the second begins (or just after the last character of the first, on one
// line), in whichever order they come; where they are mixed on its lines, in the code page of
// the bytes that are no UTF-8, as a guess: never in a third encoding that garbles both.
TEST(CodePageChoice, AFileOfTwoEncodingsIsReadInTheEncodingsItHas) {
    qavo::testing::TempDir dir;
    const std::string cafe = repeated("Café\n", 40), re = repeated("ré\n", 40);
    const std::string on_a_line = repeated("Café ", 40) + repeated("ré ", 40);
    const std::string euro = repeated("€ 5\n", 10), quotes = repeated("“x” — ‘y’\n", 10);
    const auto utf8_then = [](size_t at, const std::string& rest) { return "utf-8 to byte " + std::to_string(at) + ", then " + rest; };
    expect_read(dir, {
        // (One word over and over is no language's text a model knows: the code page is a guess.)
        {"cafe.txt", cafe + re, cafe + in_code_page(re, "cp1252"), utf8_then(cafe.size(), "cp1252" + kUnclear)},
        {"line.txt", on_a_line, repeated("Café ", 40) + in_code_page(repeated("ré ", 40), "cp1252"),
         utf8_then(repeated("Café ", 40).size() - 1, "cp1252" + kUnclear)},
        {"euro.txt", euro + quotes, euro + in_code_page(quotes, "cp1252"), utf8_then(euro.size(), "cp1252" + kUnclear)},
        {"quotes_first.txt", quotes + euro, in_code_page(quotes, "cp1252") + euro,
         "cp1252" + kUnclear + " to byte " + std::to_string(in_code_page(quotes, "cp1252").size()) + ", then utf-8"},
    });
    // Mixed on each line: the code page of the quotation marks, the euro signs garbled.
    const std::string bytes = repeated("\xE2\x82\xAC \x93x\x94 \xE2\x82\xAC\n", 10);
    const std::string path = write_file(dir.file("mixed.txt"), bytes);
    EXPECT_EQ(tr::choose_reading(path)->said(), "cp1252 (a guess: it holds UTF-8 beside text in cp1252)");
    EXPECT_EQ(tr::read_text(path), repeated("â‚¬ “x” â‚¬\n", 10));
    // EUC-JP whose byte pairs form UTF-8 characters as often as not (a kanji's second byte before
    // a kana's first: "ν", "Ԥ", "ɤ", "ޤ", a combining mark, letters of no one script) is EUC-JP,
    // not UTF-8 with its other bytes replaced.
    for (const std::string text : {"tty stdin の所有者かモードを変更できません: %s",
                                   "カラーバンプ\n被参照テーブル名\n外部テーブル\"%s\"はパーティションテーブル\"%s\"の子テーブル"
                                   "としてアタッチすることはできません"}) {
        SCOPED_TRACE(text);
        const std::string hex = qavo::testing::run_python(
            "import sys; sys.stdout.write(sys.stdin.buffer.read().decode().encode('euc_jp').hex())", text);
        std::string euc;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) euc += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        const std::string euc_path = write_file(dir.file("euc.txt"), euc);
        EXPECT_EQ(tr::choose_reading(euc_path)->said(), "euc_jis_2004");
        EXPECT_EQ(tr::read_text(euc_path), text);
    }
}
