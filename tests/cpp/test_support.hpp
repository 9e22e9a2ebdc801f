// Helpers shared by the C++ tests: paths, temporary folders, CPython as an oracle.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <limits>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qavo::testing {

/// The project's source folder.
std::string source_dir();
/// Whether the real documents are beside the project (../shared/corpus, or QAVO_CORPUS_DIR): a
/// folder that holds something. Safe before the tests run.
bool corpus_present();
/// What a test that reads the corpus says when it is not there: where it was looked for.
std::string no_corpus_message();
/// The corpus folder. The corpus is beside every checkout and in CI, so a missing one fails the
/// calling test (answering "").
std::string corpus_dir();
/// A corpus file's (or folder's) path; a missing one fails the calling test, which returns on
/// "": a check of a file that went missing must never pass unseen.
std::string corpus_file(const std::string& relative);
/// The names of the corpus files in `folder` with the extension `extension` (".pdf"), sorted;
/// none when there is no corpus. Safe before the tests run (test parameters: see
/// corpus_parameters).
std::vector<std::string> corpus_files(const std::string& folder, const std::string& extension);
/// The parameter of a CorpusSuite that found no file.
inline constexpr const char* kNoCorpus = "no_corpus";
/// The parameters of a CorpusSuite over the corpus files `files`: those, or kNoCorpus alone when
/// there are none (a suite left without parameters would fail without saying why).
std::vector<std::string> corpus_parameters(std::vector<std::string> files);

/// A suite over corpus files (its parameters from corpus_parameters): each test fails at once
/// when there is no corpus, saying where it was looked for, or when it holds none of the files.
class CorpusSuite : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
};

/// Whether a test may skip when something that scripts/setup installs or fetches (a program, a
/// server, an oracle) is missing: only where QAVO_TESTS_ALLOW_MISSING=1 says so. Otherwise
/// such a test fails, so that no run passes without the checks it was meant to make.
bool missing_prerequisites_may_skip();

/// The text of the exception `fn` raises, or "(no error)".
template <class Fn>
std::string error_of(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

/// A temporary folder removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// Writes `bytes` as the file at `path` (its folders made where missing), in place of what it
/// held; answers the path. Throws where the file cannot be written whole, so that no test runs
/// on a fixture it did not get.
std::string write_file(const std::string& path, std::string_view bytes);

/// The request line and header fields of a raw HTTP request head (without its empty line).
struct HttpHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    /// The first field of that (lower-case) name, "" when there is none.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    /// The Content-Length field's value, 0 when there is none.
    size_t content_length() const;
};
HttpHead parse_http_head(std::string_view head);

/// Appends the next bytes `fd` delivers within `wait_ms` to `into`; false when the peer
/// closed, nothing came in time, or `stop` was set.
bool receive_some(int fd, std::string& into, long wait_ms, const std::atomic<bool>& stop);

/// The delay of a test server's answer that never ends by itself: no answer comes, and the
/// connection stays open until the client gives up (or, should its time-out fail, a minute has
/// passed: then it is closed unanswered). A time-out test waits on the server this way, never
/// on how quickly the machine runs.
inline constexpr double kNoAnswer = std::numeric_limits<double>::infinity();

/// Waits `seconds` before a test server answers on `fd` (kNoAnswer: see there), or until `stop`
/// is set. False when nothing is to be sent: the wait was kNoAnswer.
bool wait_to_answer(int fd, double seconds, const std::atomic<bool>& stop);

/// A listening TCP socket on 127.0.0.1 at a free port (stored in `port`); the caller closes it.
int listen_on_loopback(int& port, int backlog = 16);

/// The bytes in lower-case hex digits: how a test hands Python bytes that are no UTF-8 text
/// (`bytes.fromhex`).
std::string hex_of(std::string_view bytes);

/// `utf8` written in the one-byte code page `codec` (as the codec tables name it), each of its
/// characters looked up in the code page's table; a character the code page lacks fails the test.
std::string in_code_page(std::string_view utf8, const std::string& codec);

/// Runs `/usr/bin/python3 -c <code>` with `input` on standard input and answers standard
/// output. Throws when Python fails. Used to compute expected values with CPython itself.
std::string run_python(const std::string& code, const std::string& input = "");

/// Counts the calls of a test double that are running and the most that ran at once; a
/// double derives from it and holds `enter()`'s answer while a call runs.
struct ConcurrencyProbe {
    mutable std::atomic<int> in_flight{0}, peak{0};
    struct Entry {
        const ConcurrencyProbe& probe;
        ~Entry() { --probe.in_flight; }
    };
    [[nodiscard]] Entry enter() const {
        int now = ++in_flight;
        for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
        }
        return Entry{*this};
    }
};

/// A Ctrl-C of the host, as the library sees it: installs an interrupt check that answers
/// true once `press()` was called (from any thread: a test server's handler presses it when
/// the request it waits for arrives), and removes it when it goes.
class CtrlC {
public:
    CtrlC();
    ~CtrlC();
    CtrlC(const CtrlC&) = delete;
    CtrlC& operator=(const CtrlC&) = delete;
    void press() const;
};

/// A Ctrl-C pressed `after` seconds on.
class InterruptAfter {
public:
    explicit InterruptAfter(double after);
    ~InterruptAfter();
    InterruptAfter(const InterruptAfter&) = delete;
    InterruptAfter& operator=(const InterruptAfter&) = delete;

private:
    CtrlC ctrl_c_;
    std::thread thread_;
};

/// A PDF file of the given objects, with its cross-reference table (object n is
/// objects[n - 1]; object 1 is the catalogue).
std::string raw_pdf(const std::vector<std::string>& objects);
/// A PDF stream object: `dict`'s entries with the length, then `data`.
std::string pdf_stream(const std::string& dict, const std::string& data);

/// `utf8` (characters of the Basic Multilingual Plane) in UTF-16 or UTF-32 (`width` bytes a
/// character) of either byte order, without a byte-order mark.
std::string wide_text(const std::string& utf8, size_t width = 2, bool big = false);

/// `s` written `times` times over.
std::string repeated(const std::string& s, size_t times);

}  // namespace qavo::testing

/// Ends the test as failed, saying where the corpus was looked for, when there is no corpus; for
/// the start of a test body or SetUp of a test that reads it.
#define QAVO_REQUIRE_CORPUS()                                                                    \
    do {                                                                                         \
        if (!::qavo::testing::corpus_present()) GTEST_FAIL() << ::qavo::testing::no_corpus_message(); \
    } while (0)

/// Fails the test (skips it where QAVO_TESTS_ALLOW_MISSING=1) when `present` is false, saying
/// what is missing; for test bodies and SetUp.
#define QAVO_REQUIRE_PREREQUISITE(present, what)                                                          \
    do {                                                                                                  \
        if (!(present)) {                                                                                 \
            if (::qavo::testing::missing_prerequisites_may_skip()) GTEST_SKIP() << what;                  \
            FAIL() << what << " (scripts/setup provides it; QAVO_TESTS_ALLOW_MISSING=1 skips such tests)"; \
        }                                                                                                 \
    } while (0)
