// Digests, identifiers and file helpers against CPython (hashlib, base64, os.path, open).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

namespace ids = qavo::support::ids;
namespace fs = qavo::support::fs;
namespace pyjson = qavo::support::pyjson;
using qavo::support::Value;

// Python reads the inputs as JSON on stdin and prints its answers as JSON, so each digest,
// encoding and decoding here must match CPython's text exactly.
TEST(Ids, DigestsAndBase64MatchPython) {
    // Python hashes s.encode(), which is UTF-8, so the multibyte entry checks that the raw UTF-8
    // bytes are hashed. The last entry crosses several 64-byte hash blocks.
    std::vector<std::string> inputs = {"", "a", "abc", "café 日本 😀", std::string(1000, 'x') + "\n"};
    // These inputs are malformed in different ways: whitespace, missing padding, other alphabets,
    // text after padding, and padding in the middle. For each one, the decoder must give Python's
    // bytes or Python's exact error text.
    std::vector<std::string> encoded = {"", "YQ==", "YWJj", "YW Jj\n", "YWI=", "YWI", "YQ", "Y", "YQ==YQ==", "Y-Q_=",
                                        "YWJjZA=", "YWJjZA==ignored", "!!!!", "YW=Jj"};
    std::string code = R"(
import base64, binascii, hashlib, json, sys
c = json.loads(sys.stdin.read())
def dec(t):
    try: return base64.b64decode(t).decode("latin-1")
    except binascii.Error as e: return "error: " + str(e)
print(json.dumps([[[hashlib.sha256(s.encode()).hexdigest(), hashlib.md5(s.encode()).hexdigest(),
                    base64.b64encode(s.encode()).decode()] for s in c["in"]], [dec(t) for t in c["enc"]]]))
)";
    // expected[0] holds one sha256, md5 and base64 triple per input. expected[1] holds one decoded
    // string or "error: ..." text per encoded entry.
    Value expected = pyjson::loads(
        qavo::testing::run_python(code, pyjson::dumps(Value{{"in", inputs}, {"enc", encoded}})));
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(ids::sha256_hex(inputs[i]), expected[0][i][0]);
        EXPECT_EQ(ids::md5_hex(inputs[i]), expected[0][i][1]);
        EXPECT_EQ(ids::base64_encode(inputs[i]), expected[0][i][2]);
        EXPECT_EQ(ids::base64_decode(ids::base64_encode(inputs[i])), inputs[i]);
    }
    for (size_t i = 0; i < encoded.size(); ++i) {
        std::string got;
        try {
            // Python answers bytes; compare them as Latin-1 text.
            for (unsigned char c : ids::base64_decode(encoded[i])) qavo::support::text::append_utf8(got, c);
        } catch (const qavo::support::ValueError& e) {
            // The exception text must equal str() of Python's binascii.Error, with the same
            // "error: " prefix the script adds.
            got = std::string("error: ") + e.what();
        }
        EXPECT_EQ(got, expected[1][i].get<std::string>()) << encoded[i];
    }
}

// Every byte value at every offset of the six-byte steps and the two- and one-byte ends:
// decoded back to the same bytes, padded as the standard asks.
TEST(Ids, Base64OfBinaryBytesDecodesBack) {
    // Lengths 0 to 40 hit every length mod 3 many times. The shifts 0, 51, ..., 255 give six byte
    // patterns for each length.
    for (size_t n = 0; n <= 40; ++n) {
        for (int shift = 0; shift < 256; shift += 51) {
            std::string bytes;
            for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i * 37 + shift) & 255));
            const std::string text = ids::base64_encode(bytes);
            // Padding always fills the last group of four. For example, n = 4 gives 4 * 2 = 8
            // characters, two of them '='.
            ASSERT_EQ(text.size(), 4 * ((n + 2) / 3)) << n;
            EXPECT_EQ(ids::base64_decode(text), bytes) << n << " " << shift;
            EXPECT_EQ(text.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                      std::string::npos);
        }
    }
    // 48 bytes form 16 whole three-byte groups, so there is no padding. The expected text is the
    // 64-character alphabet in order, which checks every alphabet entry at its own position.
    EXPECT_EQ(ids::base64_encode(std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                                             "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                                             "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf", 48)),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Ids, Uuid4AndRandomHexHaveTheirForms) {
    // The third group must start with version digit 4, and the fourth with one of 8, 9, a or b.
    std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string a = ids::uuid4(), b = ids::uuid4();
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    EXPECT_NE(a, b);
    // An odd length is asked for, and exactly that many hex digits must come back.
    EXPECT_TRUE(std::regex_match(ids::random_hex(7), std::regex("[0-9a-f]{7}")));
}

// Random bytes are drawn a block at a time: a forked child must not repeat its parent's next ids.
TEST(Ids, ForkedChildDrawsOtherIdsThanItsParent) {
    ids::uuid4();  // the parent now holds unused random bytes
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child writes its two 36-character ids into the pipe. It then calls _exit so it does not
    // go on through the rest of the test or run exit handlers.
    if (pid == 0) {
        const std::string id = ids::uuid4() + ids::uuid4();
        (void)!write(fds[1], id.data(), id.size());
        _exit(0);
    }
    // The parent closes its write end, so the read loop sees end-of-file if the child dies before
    // writing all 72 bytes.
    close(fds[1]);
    const std::string mine = ids::uuid4() + ids::uuid4();
    std::string theirs(72, '\0');
    size_t got = 0;
    // Reads are added up until 72 bytes arrive, or until a read returns 0 or fails. Short pipe
    // reads are therefore joined.
    for (ssize_t n; got < theirs.size() && (n = read(fds[0], theirs.data() + got, theirs.size() - got)) > 0;) got += size_t(n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(got, theirs.size());
    // Each id is compared with the one drawn at the same point, so both the first and the second
    // draw after the fork must differ.
    EXPECT_NE(mine.substr(0, 36), theirs.substr(0, 36));
    EXPECT_NE(mine.substr(36), theirs.substr(36));
}

TEST(Fs, NamesFollowPythonPathRules) {
    // Python's basename gives "" for "/abs/dir/" and "/", and leaves "a\\b.c" whole because a
    // backslash is not a separator here.
    std::vector<std::string> paths = {"a/b/c.txt", "c.txt", "/abs/dir/", "dir/.hidden", "a/b.tar.gz", "noext", "", "a\\b.c",
                                      "/", "x/y.", "日本/ファイル.pdf"};
    std::string code = R"(
import json, os, sys
print(json.dumps([[os.path.basename(p), p.split(".")[-1]] for p in json.loads(sys.stdin.read())]))
)";
    Value expected = pyjson::loads(qavo::testing::run_python(code, pyjson::dumps(Value(paths))));
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(fs::base_name(paths[i]), expected[i][0]) << paths[i];
        EXPECT_EQ(fs::extension_after_last_dot(paths[i]), expected[i][1]) << paths[i];
    }
}

TEST(Fs, ReadErrorsCarryPythonsTexts) {
    qavo::testing::TempDir dir;
    std::string missing = dir.file("missing.txt");
    std::string code = R"(
import sys
for p in sys.argv[1:] if len(sys.argv) > 1 else sys.stdin.read().split("\n"):
    try: open(p, "rb").read(); print("ok")
    except OSError as e: print(type(e).__name__ + ": " + str(e))
)";
    // The script reads paths one per line, in the same order as the loop below, so the two outputs
    // line up.
    std::string expected = qavo::testing::run_python(code, missing + "\n" + dir.path());
    std::string got;
    for (const auto& p : {missing, dir.path()}) {
        try {
            fs::read_file(p);
            got += "ok\n";
        } catch (const qavo::support::IsADirectoryError& e) {
            // Each line is prefixed with the class name, as Python's type(e).__name__ does.
            got += std::string("IsADirectoryError: ") + e.what() + "\n";
        } catch (const qavo::support::FileNotFoundError& e) {
            got += std::string("FileNotFoundError: ") + e.what() + "\n";
        }
    }
    EXPECT_EQ(got, expected);
}

TEST(Fs, AtomicWriteReplacesWholeFilesAndLeavesNoTemporaries) {
    qavo::testing::TempDir dir;
    std::string path = dir.file("out.json");
    // The first contents are longer than the second, so a leftover tail would show if the file
    // were rewritten in place.
    fs::atomic_write(path, "first version, longer than the second");
    ::chmod(path.c_str(), 0640);
    fs::atomic_write(path, "second");
    EXPECT_EQ(fs::read_file(path), "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A missing parent folder must surface as FileNotFoundError.
    EXPECT_THROW(fs::atomic_write(dir.file("no/such/folder/x.json"), "x"), qavo::support::FileNotFoundError);
    // Renaming onto a folder fails, and the temporary file goes with the failure.
    std::filesystem::create_directory(dir.file("taken"));
    EXPECT_THROW(fs::atomic_write(dir.file("taken"), "x"), qavo::support::OSError);
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // Any leftover temporary file would raise this count.
    EXPECT_EQ(entries, 2u);  // out.json and the folder "taken"
}

// A file's state as the system tells it: a regular file's size, times and place, a rewrite seen
// in its size and change time, the same file through a link alike; nothing for a folder, a
// FIFO or a missing file.
TEST(Fs, FileStateTellsARegularFileAndNothingElse) {
    namespace fs = qavo::support::fs;
    qavo::testing::TempDir dir;
    const std::string path = dir.file("a.txt");
    fs::atomic_write(path, "rain");
    const std::optional<fs::FileState> before = fs::file_state(path);
    ASSERT_TRUE(before);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // "rain" is 4 bytes. Appending " water" adds 6 more, which gives the 10 checked below.
    EXPECT_EQ(before->size, 4);
    EXPECT_EQ(before->inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(before->device, static_cast<uint64_t>(st.st_dev));
    // Nanoseconds are seconds * 1'000'000'000 plus tv_nsec, taken from the same stat.
    EXPECT_EQ(before->mtime_ns, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
    std::filesystem::create_symlink(path, dir.file("link.txt"));
    // The state through the link equals the target's state, so file_state follows links.
    EXPECT_EQ(fs::file_state(dir.file("link.txt")), before);
    { std::ofstream(path, std::ios::app) << " water"; }
    const std::optional<fs::FileState> after = fs::file_state(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size, 10);
    // The check is >= because a quick append may not move the change time past the clock's
    // resolution.
    EXPECT_GE(after->ctime_ns, before->ctime_ns);
    // An in-place append keeps the same inode.
    EXPECT_EQ(after->inode, before->inode);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A folder, a FIFO and a missing path must all give an empty optional.
    for (const std::string& none : {dir.path(), dir.file("fifo"), dir.file("missing.txt")})
        EXPECT_FALSE(fs::file_state(none)) << none;
}

// The same contents as far as the system tells: a new mode leaves them so, a rewrite whose time
// is set back in place too; another file put in its place with the same size and time does not.
TEST(Fs, SameContentsStateLooksPastAttributesButNotAnotherFile) {
    namespace fs = qavo::support::fs;
    qavo::testing::TempDir dir;
    const std::string path = dir.file("a.txt");
    fs::atomic_write(path, "rain");
    const fs::FileState before = *fs::file_state(path);
    // The write time is saved so the rewrite below can be made to look untouched by size and time.
    const auto modified = std::filesystem::last_write_time(path);
    // A mode change alters only attributes, so the contents state still matches.
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    EXPECT_TRUE(fs::same_contents_state(before, *fs::file_state(path)));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    { std::ofstream(path, std::ios::in | std::ios::out) << "wind"; }
    std::filesystem::last_write_time(path, modified);
    EXPECT_TRUE(fs::same_contents_state(before, *fs::file_state(path)));
    EXPECT_NE(*fs::file_state(path), before);  // its change time tells
    // The replacement has the same size and restored write time as before. Since the check still
    // fails, it must compare something beyond size and modification time.
    fs::atomic_write(path, "snow");
    std::filesystem::last_write_time(path, modified);
    EXPECT_FALSE(fs::same_contents_state(before, *fs::file_state(path)));
}
