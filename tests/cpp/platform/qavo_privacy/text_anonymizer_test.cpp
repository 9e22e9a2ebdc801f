// The pattern analyzer, the reversible anonymizer, placeholder restoring and CLD2 detection.
#include <gtest/gtest.h>

#include "platform/qavo_privacy/language_detection.hpp"
#include "platform/qavo_privacy/text_anonymizer.hpp"
#include "support/core/errors.hpp"

namespace pv = qavo::platform::qavo_privacy;
using qavo::support::Value;

namespace {

// A fresh analyzer is built for each use, with a fixed name list. "Budi Santoso" and "Budi"
// overlap on purpose, which the overlap test below relies on.
pv::BaseTextAnalyzerPtr analyzer() {
    return std::make_shared<pv::PatternTextAnalyzer>(std::vector<std::string>{"Budi Santoso", "Budi", "Siti"});
}

}  // namespace

// Each case must give exactly one finding. Its start and end offsets, used as byte positions into
// the std::string, must cut out exactly the expected value. This checks the kind and also that
// separators inside a value (spaces, dots, dashes, parentheses) are included while a trailing
// period or word is not.
TEST(PatternTextAnalyzer, FindsEachKind) {
    struct Case {
        std::string text, kind, value;
    };
    const std::vector<Case> cases = {
        {"mail budi.s@example.co.id now", pv::EMAIL_ADDRESS, "budi.s@example.co.id"},
        {"call 0812-3456-7890.", pv::PHONE_NUMBER, "0812-3456-7890"},
        {"call +62 812 3456 7890", pv::PHONE_NUMBER, "+62 812 3456 7890"},
        {"NIK 3174012345678901 ok", pv::ID_NUMBER, "3174012345678901"},
        {"NIK: 3174 0123 4567 8901.", pv::ID_NUMBER, "3174 0123 4567 8901"},
        {"NIK 31.74.01.234567.8901", pv::ID_NUMBER, "31.74.01.234567.8901"},
        {"NIK 317401-234567-8901", pv::ID_NUMBER, "317401-234567-8901"},
        {"kantor (021) 5550-1234 buka", pv::PHONE_NUMBER, "(021) 5550-1234"},
        {"telp. 0274 512345", pv::PHONE_NUMBER, "0274 512345"},
        {"fax +62 21 5550 1234", pv::PHONE_NUMBER, "+62 21 5550 1234"},
        {"No. Rekening: 123-456-7890 (BCA)", pv::ACCOUNT_NUMBER, "123-456-7890"},
        {"transfer ke rek. 0123456789012", pv::ACCOUNT_NUMBER, "0123456789012"},
        {"account no 1234 5678 9012", pv::ACCOUNT_NUMBER, "1234 5678 9012"},
        {"ask Budi Santoso today", pv::PERSON, "Budi Santoso"},
    };
    for (const auto& c : cases) {
        auto found = analyzer()->analyze(c.text, "id", std::nullopt);
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0].entity_type, c.kind);
        EXPECT_EQ(c.text.substr(found[0].start, found[0].end - found[0].start), c.value);
    }
    // Legal references, dates and bare long numbers without an account word are not PII.
    for (const char* text : {"Pasal 12 ayat (3) tahun 2023, Budiman", "Nomor 12 Tahun 2020 tanggal 2020-01-31",
                             "Lembaran Negara Tahun 2022 Nomor 196, Tambahan 6820", "kode 1234567890123 saja",
                             "NIK 31740123456789012 has seventeen digits"})
        EXPECT_TRUE(analyzer()->analyze(text, "id", std::nullopt).empty()) << text;
    // Passing a list of kinds limits which findings come back: asking only for phone numbers hides
    // both the name and the email, so the result is empty.
    EXPECT_TRUE(analyzer()->analyze("Budi a@b.io", "id", std::vector<std::string>{pv::PHONE_NUMBER}).empty());
}

// Each repeated name gets the same placeholder, and deanonymizing restores the input exactly,
// including its non-ASCII letters. A placeholder-shaped literal already in the text must not
// become a mapping key, so placeholder numbering has to skip it.
TEST(TextAnonymizer, ReplacesConsistentlyAndRestoresByteForByte) {
    pv::TextAnonymizer anonymizer(analyzer());
    const std::string text = "Budi (budi@x.id) met Siti; Budi called 081234567890. Ünïcode stays. <PERSON_1> was here.";
    std::string masked = anonymizer.anonymize(text, "id");
    EXPECT_EQ(masked.find("Budi"), std::string::npos);
    EXPECT_EQ(masked.find("Siti"), std::string::npos);
    EXPECT_EQ(masked.find("budi@x.id"), std::string::npos);
    // The literal "<PERSON_1>" of the text is not reused as a placeholder.
    const Value& map = anonymizer.deanonymizer_mapping();
    EXPECT_FALSE(map["PERSON"].contains("<PERSON_1>"));
    EXPECT_EQ(map["PERSON"].size(), 2u);  // Budi twice, one placeholder
    EXPECT_EQ(anonymizer.deanonymize(masked), text);
}

// "Budi" and "Budi Santoso" both match at the same start. The longer finding wins, so the whole
// name becomes one placeholder instead of " Santoso" being left in view.
TEST(TextAnonymizer, OverlapsKeepTheEarliestLongestFindingAndBadUtf8IsRefused) {
    pv::TextAnonymizer anonymizer(analyzer());
    std::string masked = anonymizer.anonymize("Budi Santoso datang");
    EXPECT_EQ(masked, "<PERSON_1> datang");
    EXPECT_EQ(anonymizer.deanonymizer_mapping()["PERSON"]["<PERSON_1>"], "Budi Santoso");
    // Input that cannot be decoded as UTF-8 throws UnicodeDecodeError rather than being masked. A
    // null analyzer is refused when the anonymizer is built.
    EXPECT_THROW(anonymizer.anonymize(std::string("Budi \xff")), qavo::support::UnicodeDecodeError);
    EXPECT_THROW(pv::TextAnonymizer(nullptr), qavo::support::ValueError);
}

// At each position the longest matching key is used, so "<PX>" is not read as "<P>" followed by
// "X>". Inserted values are not searched again, so the "<PX>" inside "A<PX>" stays, and "<E>" maps
// to nothing. The out-counter is overwritten by every call and falls back to zero when no key
// occurs.
TEST(RestorePlaceholders, LongestKeyWinsAndValuesAreNotRescanned) {
    Value mapping = {{"<P>", "A<PX>"}, {"<PX>", "B"}, {"<E>", ""}};
    size_t restored = 0;
    EXPECT_EQ(pv::restore_placeholders("<PX> <P> <P> <E>.", mapping, &restored), "B A<PX> A<PX> .");
    EXPECT_EQ(restored, 3u);
    EXPECT_EQ(pv::restore_placeholders("none", mapping, &restored), "none");
    EXPECT_EQ(restored, 0u);
}

// Full sentences in each language are detected. Digits alone or empty text give no language and
// throw LanguageDetectionError instead of returning a guess.
TEST(LanguageDetection, TellsEnglishFromIndonesianAndRefusesNoise) {
    EXPECT_EQ(pv::detect_language("The minister shall issue the regulation on telecommunications services "
                                  "and the operators must comply with it within one year."),
              "en");
    EXPECT_EQ(pv::detect_language("Menteri menetapkan peraturan tentang penyelenggaraan jasa telekomunikasi "
                                  "dan penyelenggara wajib mematuhinya dalam waktu satu tahun."),
              "id");
    EXPECT_THROW(pv::detect_language("1234 5678"), pv::LanguageDetectionError);
    EXPECT_THROW(pv::detect_language(""), pv::LanguageDetectionError);
}
