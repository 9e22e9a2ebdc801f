// Each validator's measure (size, characters, pages, play time) against its limit.
#include <gtest/gtest.h>

#include "qavo_vodoziv/validator/character_count_validator.hpp"
#include "qavo_vodoziv/validator/file_size_validator.hpp"
#include <sndfile.h>

#include "qavo_vodoziv/validator/media_duration_validator.hpp"
#include "support/system/fs.hpp"
#include "qavo_vodoziv/validator/page_count_validator.hpp"
#include "qavo_vodoziv/validator/pipeline_validator.hpp"
#include "support/core/errors.hpp"
#include "test_support.hpp"
#include "validator_files.hpp"

using namespace qavo_vodoziv::validator;
using qavo::support::Value;

namespace {
// A thrown support error becomes "Kind: message", and "no error" is returned when fn returns
// normally, so a test compares the kind and the text in one string. Exceptions of other types pass
// through.
template <class Fn>
std::string error_text(Fn&& fn) {
    try {
        fn();
    } catch (const qavo::support::Error& e) {
        return std::string(e.kind_name()) + ": " + e.message();
    }
    return "no error";
}

// The temporary folder lives as long as this object. open writes the bytes and builds the input
// from the file's path.
struct Files {
    qavo::testing::TempDir dir;
    ValidatorInput open(const std::string& name, const std::string& bytes) {
        qavo::testing::write_file(dir.file(name), bytes);
        return ValidatorInput::from_path(dir.file(name));
    }
};
}  // namespace

// A zero or negative limit raises ValueError naming the field. A string limit raises TypeError. A
// fractional positive duration is accepted.
TEST(Validators, LimitsMustBePositive) {
    EXPECT_EQ(error_text([] { FileSizeValidator(0); }), "ValueError: max_file_size must be greater than 0");
    EXPECT_EQ(error_text([] { FileSizeValidator(-1); }), "ValueError: max_file_size must be greater than 0");
    EXPECT_EQ(error_text([] { CharacterCountValidator(0); }),
              "ValueError: max_character_length must be greater than 0");
    EXPECT_EQ(error_text([] { PageCountValidator(-5); }), "ValueError: max_pages must be greater than 0");
    EXPECT_EQ(error_text([] { MediaDurationValidator(0); }),
              "ValueError: max_duration_seconds must be greater than 0");
    EXPECT_EQ(error_text([] { MediaDurationValidator(-1.0); }),
              "ValueError: max_duration_seconds must be greater than 0");
    // rfind with start 0 returning 0 means the text begins with TypeError, whatever message
    // follows.
    EXPECT_EQ(error_text([] { PageCountValidator("3"); }).rfind("TypeError", 0), 0u);
    EXPECT_EQ(error_text([] { MediaDurationValidator(0.5); }), "no error");
}

// 10485760 bytes is 10 × 1024 × 1024. Only the size and duration validators stop on failure. Page
// and duration limits are held as Values: 100 pages and 1800.0 seconds.
TEST(Validators, Defaults) {
    FileSizeValidator size;
    EXPECT_EQ(size.max_file_size, 10485760);
    EXPECT_TRUE(size.stop_on_failure);
    CharacterCountValidator chars;
    EXPECT_EQ(chars.max_character_length, 500000);
    EXPECT_FALSE(chars.stop_on_failure);
    PageCountValidator pages;
    EXPECT_EQ(pages.max_pages, Value(100));
    EXPECT_FALSE(pages.stop_on_failure);
    MediaDurationValidator media;
    EXPECT_EQ(media.max_duration_seconds, Value(1800.0));
    EXPECT_TRUE(media.stop_on_failure);
    // The duration validator has no extension list, so it applies to every file.
    EXPECT_FALSE(media.applicable_extensions.has_value());
}

// The limit is inclusive: a size equal to max passes and one byte more fails. Only the recorded
// size is read, so a default input with no file works.
TEST(FileSizeValidator, ComparesTheRecordedSize) {
    struct Case {
        std::int64_t size, max;
        bool valid;
    } cases[] = {{10485760, 10485760, true}, {10485761, 10485760, false}, {0, 1, true}, {5, 4, false}};
    for (const auto& c : cases) {
        ValidatorInput in;
        in.extension = "bin";
        in.size = c.size;
        auto r = FileSizeValidator(c.max).validate(in);
        EXPECT_EQ(r.is_valid, c.valid) << c.size;
        EXPECT_EQ(r.source_validator, "FileSizeValidator");
        // params holds the input size, then the limit, each prefixed file_size_. The message keeps
        // its placeholder unfilled.
        EXPECT_EQ(r.params.dump(), "{\"file_size_input_file_size\":" + std::to_string(c.size) +
                                       ",\"file_size_max_file_size\":" + std::to_string(c.max) + "}");
        EXPECT_EQ(r.message,
                  c.valid ? "" : "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes.");
    }
    Files f;
    auto in = f.open("a.docx", "12345");
    // The file is moved two bytes in first. The docx is skipped by the pdf-only validator, which
    // leaves params empty. The ungated one compares the recorded 5 bytes with 4, and the position
    // stays at 2.
    in.file->read(2);
    EXPECT_TRUE(FileSizeValidator(1, true, std::vector<std::string>{"pdf"}).validate(in).params.empty());
    EXPECT_FALSE(FileSizeValidator(4).validate(in).is_valid);
    EXPECT_EQ(in.file->tell(), 2u);
}

// Characters are code points: é's two bytes count once, CRLF counts as two, and the byte-order
// mark counts as one (3 with "ab"). In the split case, 131071 'a's plus é make 131072, with é's
// bytes split between reads. For big.txt, three chunks hold 393216 characters, within 500000, and
// the fourth brings 524288, over it.
TEST(CharacterCountValidator, CountsCodePoints) {
    const std::string two_byte = "\xc3\xa9";  // é
    struct Case {
        std::string name, bytes;
        std::int64_t max, count;
        bool valid;
    } cases[] = {
        {"empty.txt", "", 1, 0, true},
        {"equal.csv", "abcde", 5, 5, true},
        {"over.tsv", "abcdef", 5, 6, false},
        {"crlf.txt", "a\r\nb\r\n", 6, 6, true},
        {"bom.txt", "\xef\xbb\xbf" "ab", 3, 3, true},
        {"split.psv", std::string(CharacterCountValidator::CHUNK_SIZE_BYTES - 1, 'a') + two_byte, 200000, 131072, true},
        {"exact.ssv", std::string(500000, 'x'), 500000, 500000, true},
        {"one_more.txt", std::string(500001, 'x'), 500000, 500001, false},
        // Reading stops at the fourth chunk of 131072 bytes; the invalid tail is never decoded.
        {"big.txt", std::string(1000000, 'x') + "\xff", 500000, 524288, false},
    };
    Files f;
    for (const auto& c : cases) {
        auto in = f.open(c.name, c.bytes);
        // One byte is read first, yet the count still starts from the file's beginning, and the
        // position is left at 0 afterwards, not at 1.
        in.file->read(1);
        auto r = CharacterCountValidator(c.max).validate(in);
        EXPECT_EQ(r.is_valid, c.valid) << c.name;
        EXPECT_EQ(r.params["character_count_input_character_count"], c.count) << c.name;
        EXPECT_EQ(r.params["character_count_max_character_length"], c.max);
        if (!c.valid) {
            EXPECT_EQ(r.message,
                      "Maximum character limit exceeded. Maximum allowed character length is "
                      "{character_count_max_character_length} characters.");
        }
        EXPECT_EQ(in.file->tell(), 0u) << c.name;
    }
}

// Without an extension list, an unsupported type raises NotImplementedError naming the extension
// as given, so TXT is refused. A list that leaves pdf out skips the pdf as valid. Bytes that are
// not UTF-8, or a sequence cut off at the end, raise UnicodeDecodeError.
TEST(CharacterCountValidator, RefusesOtherTypesAndBadText) {
    Files f;
    auto pdf = f.open("a.pdf", "%PDF");
    EXPECT_EQ(error_text([&] { CharacterCountValidator().validate(pdf); }),
              "NotImplementedError: Character length validation is not supported for file type: pdf");
    EXPECT_TRUE(CharacterCountValidator(500000, false, std::vector<std::string>{"csv", "txt"}).validate(pdf).is_valid);
    auto upper = f.open("u.txt", "abc");
    upper.extension = "TXT";
    EXPECT_EQ(error_text([&] { CharacterCountValidator().validate(upper); }),
              "NotImplementedError: Character length validation is not supported for file type: TXT");
    auto bad = f.open("bad.csv", "\xff\xfe" "abc");
    EXPECT_EQ(error_text([&] { CharacterCountValidator().validate(bad); }).rfind("UnicodeDecodeError", 0), 0u);
    auto cut = f.open("cut.txt", "ab\xc3");
    EXPECT_EQ(error_text([&] { CharacterCountValidator().validate(cut); }).rfind("UnicodeDecodeError", 0), 0u);
}

// The limit may be fractional: 3 pages exceed 2.5 and 2 do not, while an equal count passes. Each
// case gets its own file name.
TEST(PageCountValidator, CountsPdfPages) {
    struct Case {
        int pages;
        Value max;
        bool valid;
    } cases[] = {{100, 100, true}, {101, 100, false}, {3, 2.5, false}, {2, 2.5, true}, {1, 1, true}};
    Files f;
    for (const auto& c : cases) {
        auto in = f.open("doc" + std::to_string(c.pages) + ".pdf", qavo_test::make_pdf(c.pages));
        auto r = PageCountValidator(c.max).validate(in);
        EXPECT_EQ(r.is_valid, c.valid) << c.pages;
        EXPECT_EQ(r.params["page_count_input_page_count"], c.pages);
        EXPECT_EQ(r.params["page_count_max_pages"], c.max);
        EXPECT_EQ(r.message, c.valid ? ""
                                     : "Maximum number of pages exceeded. Maximum allowed number of pages is "
                                       "{page_count_max_pages}.");
        EXPECT_EQ(in.file->tell(), 0u);
    }
}

// An upper-case PDF extension is refused like an unsupported type, and bytes that are not a PDF
// raise ValueError.
TEST(PageCountValidator, RefusesOtherTypesAndBrokenFiles) {
    Files f;
    auto docx = f.open("a.docx", "PK");
    EXPECT_EQ(error_text([&] { PageCountValidator().validate(docx); }),
              "NotImplementedError: Page count validation is not supported for file type: docx");
    EXPECT_TRUE(PageCountValidator(100, false, std::vector<std::string>{"pdf"}).validate(docx).is_valid);
    auto upper = f.open("b.pdf", qavo_test::make_pdf(1));
    upper.extension = "PDF";
    EXPECT_THROW(PageCountValidator().validate(upper), qavo::support::NotImplementedError);
    auto broken = f.open("broken.pdf", "not a pdf at all");
    EXPECT_THROW(PageCountValidator().validate(broken), qavo::support::ValueError);
}

// The page tree of an encrypted PDF stays readable without its password: the pages are
// counted, as the Python PDF library the validator follows counts them.
TEST(PageCountValidator, CountsEncryptedPdfsWithoutAPassword) {
    QAVO_REQUIRE_CORPUS();
    const std::pair<const char*, int> files[] = {{"pdf/pdfplumber_password-example.pdf", 4},
                                                 {"pdf/pdfminer_aes-256.pdf", 1},
                                                 {"pdf/docling_2206.01062_pg3_password-1234.pdf", 1}};
    for (const auto& [name, pages] : files) {
        auto in = ValidatorInput::from_path(qavo::testing::corpus_file(name));
        // A limit of 1 makes the verdict follow the count, so each file checks both the count and
        // the comparison.
        auto r = PageCountValidator(1).validate(in);
        EXPECT_EQ(r.params["page_count_input_page_count"], pages) << name;
        EXPECT_EQ(r.is_valid, pages <= 1) << name;
        in.close();
    }
}

namespace {
// Answers a scripted duration, as a subclass replacing the measurement.
class FixedDuration : public MediaDurationValidator {
public:
    // Only the measurement is replaced; the limit, the comparison and params come from
    // MediaDurationValidator.
    FixedDuration(double seconds, Value max) : MediaDurationValidator(std::move(max)), seconds_(seconds) {}
    double _get_duration_seconds(const ValidatorInput&) const override { return seconds_; }

private:
    double seconds_;
};
}  // namespace

// An equal duration passes and 1 ms more fails. The int limit 60 is compared with 61.0 as a number
// and kept in params as given.
TEST(MediaDurationValidator, ComparesStrictly) {
    ValidatorInput in;
    in.extension = "mp3";
    struct Case {
        double seconds;
        Value max;
        bool valid;
    } cases[] = {{1800.0, 1800.0, true}, {1800.001, 1800.0, false}, {61.0, 60, false}};
    for (const auto& c : cases) {
        auto r = FixedDuration(c.seconds, c.max).validate(in);
        EXPECT_EQ(r.is_valid, c.valid);
        EXPECT_EQ(r.params["duration_input_duration_seconds"], c.seconds);
        EXPECT_EQ(r.params["duration_max_duration_seconds"], c.max);
        EXPECT_EQ(r.message, c.valid ? ""
                                     : "Media duration exceeded. Maximum allowed duration is "
                                       "{duration_max_duration_seconds} seconds.");
    }
}

// make_wav(1500) holds 12000 samples at 8000 Hz, which is 1.5 s, over the 1.0 limit.
TEST(MediaDurationValidator, ReadsTheDurationOfARealFile) {
    Files f;
    auto wav = f.open("tone.wav", qavo_test::make_wav(1500));
    wav.file->read(3);
    auto r = MediaDurationValidator(1.0).validate(wav);
    EXPECT_FALSE(r.is_valid);
    EXPECT_DOUBLE_EQ(r.params["duration_input_duration_seconds"].get<double>(), 1.5);
    // Measuring leaves the read position at 3.
    EXPECT_EQ(wav.file->tell(), 3u);
    wav.close();  // only the path is used
    EXPECT_TRUE(MediaDurationValidator(2).validate(wav).is_valid);

    // A file named .mp4 that holds no media raises ValueError naming the file.
    auto text = f.open("clip.mp4", "no media here");
    EXPECT_EQ(error_text([&] { MediaDurationValidator().validate(text); }),
              "ValueError: No duration info found in file: clip.mp4");
}

// libsndfile writes 24000 samples at 8000 Hz, three seconds of FLAC. The eight bytes from offset
// 18 end in STREAMINFO's 36-bit total-sample count, which is rewritten to 8000 so the header
// claims one second.
TEST(MediaDurationValidator, ReadsTheRealPlayTimeNotOnlyTheHeadersClaim) {
    // Three seconds of FLAC whose stream header claims one second.
    Files f;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const std::string path = f.dir.file("long.flac");
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    std::vector<short> samples(24000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>((i * 37) % 2000);
    sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);
    std::string bytes = qavo::support::fs::read_file(path);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    std::uint64_t field = 0;
    for (int i = 0; i < 8; ++i) field = field << 8 | static_cast<unsigned char>(bytes[18 + i]);
    // The mask keeps the upper 28 bits (sample rate, channels, bits per sample) and replaces the
    // low 36.
    field = (field & ~((std::uint64_t(1) << 36) - 1)) | 8000;  // total samples: one second
    // The bytes go back big-endian, with the lowest byte last.
    for (int i = 7; i >= 0; --i, field >>= 8) bytes[18 + i] = static_cast<char>(field & 0xFF);
    auto in = f.open("long.flac", bytes);
    // media_duration_milliseconds follows the header's 1000 ms, while the validator finds more
    // than 2 s and so fails the 2-second limit.
    EXPECT_EQ(media_duration_milliseconds(in.file->name()), 1000);
    auto r = MediaDurationValidator(2).validate(in);
    EXPECT_FALSE(r.is_valid);
    EXPECT_GT(r.params["duration_input_duration_seconds"].get<double>(), 2.0);
}

// The first size check fails, 11 bytes against 5, but does not stop. The character count passes
// with 11, and the page count skips txt with empty params. The second size check fails and stops,
// so the last validator never runs, which leaves four results.
TEST(Validators, OneRecordThroughAPipelineOfAll) {
    Files f;
    auto in = f.open("notes.txt", "hello world");
    PipelineValidator p;
    p.add_validator(std::make_shared<FileSizeValidator>(5, false))
        .add_validator(std::make_shared<CharacterCountValidator>(100))
        .add_validator(std::make_shared<PageCountValidator>(100, true, std::vector<std::string>{"pdf"}))
        .add_validator(std::make_shared<FileSizeValidator>(5))
        .add_validator(std::make_shared<CharacterCountValidator>(100));
    auto results = p.validate(in);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0].is_valid);
    EXPECT_TRUE(results[1].is_valid);
    EXPECT_EQ(results[1].params["character_count_input_character_count"], 11);
    EXPECT_TRUE(results[2].params.empty());
    EXPECT_EQ(results[3].source_validator, "FileSizeValidator");
}
