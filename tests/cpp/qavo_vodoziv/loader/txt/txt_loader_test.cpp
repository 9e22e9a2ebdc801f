// Text file loader: lines, line ends, the text-file test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "test_support.hpp"

using qavo::platform::qavo_core::CapturingSink;
using qavo_vodoziv::loader::txt::TXTLoader;

namespace {
using qavo::testing::write_file;
// Collects the "text" field of each element in order, so a whole load can be compared with a plain
// list of expected lines while the metadata is checked separately.
std::vector<std::string> texts(const qavo::support::Value& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e["text"].get<std::string>());
    return out;
}
}  // namespace

// Each case rewrites the same file and checks the split. "\r\n" and a lone "\r" both end a line
// and come back as "\n". A last line with no ending keeps none. An empty file gives no elements.
// Whitespace-only lines are kept. In the last two cases \f, \v and the multi-byte sequences do not
// split a line, and the leading bytes of the last case stay in the text.
TEST(TXTLoader, SplitsLinesKeepingEndsAsLineFeed) {
    qavo::testing::TempDir dir;
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb", {"a\n", "b"}},
        {"a\r\nb\r\n", {"a\n", "b\n"}},
        {"a\rb\r", {"a\n", "b\n"}},
        {"\n  \n", {"\n", "  \n"}},
        {"x\fy\vz\xC2\x85w\xE2\x80\xA8v\n", {"x\fy\vz\xC2\x85w\xE2\x80\xA8v\n"}},
        {"\xEF\xBB\xBFhi", {"\xEF\xBB\xBFhi"}},
    };
    TXTLoader loader;
    for (const auto& c : cases) {
        // Writing over one file name each round keeps the expected source "f.md" the same for
        // every case, even though the file sits inside a temporary directory.
        auto path = write_file(dir.file("f.md"), c.bytes);
        auto out = loader.load(path);
        EXPECT_EQ(texts(out), c.lines) << c.bytes;
        for (const auto& e : out) {
            EXPECT_EQ(e["structure"], "uncategorized");
            EXPECT_EQ(e["metadata"]["source"], "f.md");
            EXPECT_EQ(e["metadata"]["source_type"], "txt");
            // Three keys: source, source_type and the load time that the batch test below strips
            // before comparing.
            EXPECT_EQ(e["metadata"].size(), 3u);
        }
    }
}

// load_in_batches hands each batch to the callback. Appended in order, the batches must equal one
// plain load. The line counts cover an empty file, fewer lines than a batch, exactly one full
// batch, and two full batches plus three.
TEST(TXTLoader, BatchesTogetherAreTheLoad) {
    qavo::testing::TempDir dir;
    const size_t per = TXTLoader::kLinesPerBatch;
    TXTLoader loader;
    for (size_t lines : {size_t(0), size_t(3), per, 2 * per + 3}) {
        std::string bytes;
        for (size_t i = 0; i < lines; ++i) bytes += std::to_string(i) + "\n";
        auto path = write_file(dir.file("n.txt"), bytes);
        std::vector<size_t> sizes;
        qavo::support::Value joined = qavo::support::Value::array();
        // The batch arrives as an rvalue, so its elements can be moved into the joined list
        // instead of copied.
        loader.load_in_batches(path, {}, {}, [&](qavo::support::Value&& batch) {
            sizes.push_back(batch.size());
            for (auto& e : batch) joined.push_back(std::move(e));
        });
        // The two loads may fall in different seconds.
        qavo::support::Value whole = loader.load(path);
        // The pointer list lets one loop strip the time field from both results.
        for (auto* list : {&joined, &whole})
            for (auto& e : *list) e["metadata"].erase("loaded_datetime");
        EXPECT_EQ(joined, whole) << lines;
        // An empty file still gives one batch. Otherwise this is ceiling division: 3 lines give 1
        // part, kLinesPerBatch lines give 1, and 2 * per + 3 lines give (3 * per + 2) / per = 3.
        size_t expected_parts = lines == 0 ? 1 : (lines + per - 1) / per;
        EXPECT_EQ(sizes.size(), expected_parts) << lines;
        // Only the last batch may be short. Every earlier one must hold exactly kLinesPerBatch
        // lines.
        for (size_t k = 0; k + 1 < sizes.size(); ++k) EXPECT_EQ(sizes[k], per);
    }
}

// is_text_file answers false without throwing and logs why, naming the bad byte and its position.
// load of the same file throws ValueError and logs a separate line with the path.
TEST(TXTLoader, RejectsNonUtf8AndUnreadablePaths) {
    qavo::testing::TempDir dir;
    TXTLoader loader;
    // The sink is made before any loader call so the messages those calls log can be searched
    // afterwards.
    CapturingSink sink;
    auto latin = write_file(dir.file("l.txt"), "caf\xE9\n");
    EXPECT_FALSE(loader.is_text_file(latin));
    EXPECT_TRUE(sink.contains("File " + latin +
                              " is not readable as text: 'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte"));
    try {
        loader.load(latin);
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(), "File is not a text file.");
    }
    EXPECT_TRUE(sink.contains("File " + latin + " is not a text file."));
    // A missing path, a directory, a file cut off inside a multi-byte character and the
    // two-byte-per-character file are each refused by returning false rather than by an exception.
    EXPECT_FALSE(loader.is_text_file(dir.file("missing.txt")));
    EXPECT_FALSE(loader.is_text_file(dir.path()));
    EXPECT_FALSE(loader.is_text_file(write_file(dir.file("cut.txt"), "ab\xE2\x82")));
    EXPECT_FALSE(loader.is_text_file(write_file(dir.file("u16.txt"), "\xFF\xFEh\0i\0")));
}

// A FIFO with no writer would block a plain open and read, and /dev/zero never ends. is_text_file
// must return false for both instead of hanging the test.
TEST(TXTLoader, FifoIsNotTextAndDoesNotBlock) {
    qavo::testing::TempDir dir;
    std::string fifo = dir.file("pipe.txt");
    // mkfifo returns 0 on success. ASSERT stops the test here if the pipe could not be made, since
    // the rest would then test an ordinary missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TXTLoader loader;
    EXPECT_FALSE(loader.is_text_file(fifo));
    EXPECT_FALSE(loader.is_text_file("/dev/zero"));
}

// is_text_file looks at a leading sample only, so 100000 valid bytes followed by 0xFF pass the
// check. The full load still decodes every byte and throws UnicodeDecodeError at the end instead
// of returning partial lines.
TEST(TXTLoader, BadByteAfterTheSampleFailsTheLoadNotTheTest) {
    qavo::testing::TempDir dir;
    auto path = write_file(dir.file("late.txt"), std::string(100000, 'a') + "\xFF");
    TXTLoader loader;
    EXPECT_TRUE(loader.is_text_file(path));
    EXPECT_THROW(loader.load(path), qavo::support::UnicodeDecodeError);
}

// original_source replaces the file name in "source". Both elements carry the same
// loaded_datetime, so the time is taken once per load rather than once per line.
TEST(TXTLoader, OriginalSourceIsRecorded) {
    qavo::testing::TempDir dir;
    auto path = write_file(dir.file("a.txt"), "x\ny\n");
    qavo::support::Kwargs kw;
    kw.set("original_source", "https://example.com/a.txt");
    auto out = TXTLoader().load(path, qavo::support::Value(), kw);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]["metadata"]["source"], "https://example.com/a.txt");
    EXPECT_EQ(out[0]["metadata"]["loaded_datetime"], out[1]["metadata"]["loaded_datetime"]);
}

TEST(TXTLoader, LinesAndCharactersAcrossReadBlocksReadAsInOnePiece) {
    // The file is read a block at a time: a "\r\n", a long line and a three-byte character
    // straddle block ends, and a bad byte in the second block is reported at its place in the file.
    qavo::testing::TempDir dir;
    const size_t block = TXTLoader::kReadBlockBytes;
    // block - 1 bytes of 'a' put the "\r" at the last offset of the first block and the "\n" at
    // the first offset of the second. The pair must still give one line end, not an extra empty
    // line.
    std::string bytes(block - 1, 'a');
    bytes += "\r\n";                                  // "\r" ends the first block
    // The second line starts at offset block + 1, so its 'b' run ends at 2 * block - 3. The three
    // euro bytes then sit at 2 * block - 2, 2 * block - 1 and 2 * block, which splits them two and
    // one across the second and third blocks.
    bytes += std::string(block - 3, 'b') + "\xE2\x82\xAC" + "c\n";  // "\u20ac" cut by the second
    bytes += "last";
    auto path = write_file(dir.file("blocks.txt"), bytes);
    std::vector<std::string> expected = {std::string(block - 1, 'a') + "\n",
                                         std::string(block - 3, 'b') + "\xE2\x82\xAC" + "c\n", "last"};
    EXPECT_EQ(texts(TXTLoader().load(path)), expected);

    // Offset block + 100 lies inside the 'b' run of the second block. 0xC3 opens a two-byte
    // sequence, but '(' cannot continue it, so decoding fails at exactly that offset.
    bytes.insert(block + 100, "\xC3(");
    path = write_file(dir.file("bad.txt"), bytes);
    try {
        TXTLoader().load(path);
        ADD_FAILURE() << "no decoding error";
    } catch (const qavo::support::UnicodeDecodeError& e) {
        // start() is the offset in the whole file (block + 100), not the offset inside the block
        // being decoded, and the message quotes the same number.
        EXPECT_EQ(e.start(), block + 100);
        EXPECT_NE(e.message().find("can't decode byte 0xc3 in position " + std::to_string(block + 100)), std::string::npos)
            << e.message();
    }
}
