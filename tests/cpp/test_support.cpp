// Helpers shared by the C++ tests.
#include "test_support.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/codec/codec.hpp"
#include "support/system/fs.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo::testing {

namespace {
// The flag the installed interrupt check reads; atomic because press() may run on another thread,
// such as InterruptAfter's, while the check is read elsewhere.
std::atomic<bool> g_interrupt{false};
bool interrupt_flag() { return g_interrupt.load(); }
}  // namespace

// Clears any earlier press before installing the check, so each new CtrlC starts unpressed.
CtrlC::CtrlC() {
    g_interrupt = false;
    support::set_interrupt_check(&interrupt_flag);
}

// Removes the check before clearing the flag, then resets the flag so the next CtrlC starts
// unpressed.
CtrlC::~CtrlC() {
    support::set_interrupt_check(nullptr);
    g_interrupt = false;
}

void CtrlC::press() const { g_interrupt = true; }

// The thread captures this and uses ctrl_c_, which is declared before thread_ and so is built
// before the thread starts. The wait is a double in seconds, e.g. 0.25 sleeps 250 ms.
InterruptAfter::InterruptAfter(double after) {
    thread_ = std::thread([this, after] {
        std::this_thread::sleep_for(std::chrono::duration<double>(after));
        ctrl_c_.press();
    });
}

// Blocks until the press has happened; members are then destroyed in reverse order, thread_ before
// ctrl_c_, so the check is removed only after the thread is done.
InterruptAfter::~InterruptAfter() { thread_.join(); }

// A set QAVO_SOURCE_DIR wins even when empty; otherwise the compile-time QAVO_SOURCE_DIR macro is
// used.
std::string source_dir() {
    const char* env = std::getenv("QAVO_SOURCE_DIR");
    return env ? env : QAVO_SOURCE_DIR;
}

namespace {
// Unlike source_dir, an empty QAVO_CORPUS_DIR counts as unset. The default is normalised
// lexically, e.g. /src/qavo/../shared/corpus becomes /src/shared/corpus.
std::string corpus_root() {
    const char* env = std::getenv("QAVO_CORPUS_DIR");
    return env && *env ? env : std::filesystem::path(source_dir() + "/../shared/corpus").lexically_normal().string();
}
}  // namespace

// Errors go into ec instead of throwing, so the call can run while test parameters are built; a
// missing or empty folder counts as absent.
bool corpus_present() {
    std::error_code ec;
    return std::filesystem::is_directory(corpus_root(), ec) && !std::filesystem::is_empty(corpus_root(), ec);
}

std::string no_corpus_message() {
    return "the corpus is not at " + corpus_root() +
           ": it must be beside the project (or named by QAVO_CORPUS_DIR); see docs/building.md";
}

// ADD_FAILURE is non-fatal, so the caller keeps running and must check for the empty answer.
std::string corpus_dir() {
    if (corpus_present()) return corpus_root();
    ADD_FAILURE() << no_corpus_message();
    return {};
}

// A parameterised suite with no parameters yields no test at all; the single kNoCorpus parameter
// yields one test whose SetUp fails with a reason.
std::vector<std::string> corpus_parameters(std::vector<std::string> files) {
    if (files.empty()) files.push_back(kNoCorpus);
    return files;
}

namespace {

/// Fails a run whose filter selects no test. ctest runs each test it listed by its full name, and
/// the suites over the corpus's files name others when the corpus went (or changed) since.
class NoTestSelected : public ::testing::EmptyTestEventListener {
public:
    // Does nothing when at least one test is selected. Otherwise it records one failure, naming a
    // missing corpus in preference to the filter.
    void OnTestIterationStart(const ::testing::UnitTest& unit, int) override {
        if (unit.test_to_run_count() > 0) return;
        if (!corpus_present()) {
            ADD_FAILURE() << no_corpus_message();
        } else {
            ADD_FAILURE() << "no test here is named " << GTEST_FLAG_GET(filter)
                          << " (a test listed before the corpus changed may be named so: build again to list the tests anew)";
        }
    }
};
// Registers the listener during static initialisation through a comma expression whose value is
// true; gtest's listener list owns the appended object.
[[maybe_unused]] const bool kNoTestSelected =
    (::testing::UnitTest::GetInstance()->listeners().Append(new NoTestSelected), true);

}  // namespace

// The corpus check comes first, so a missing corpus is reported by location rather than as the
// kNoCorpus placeholder; a fatal failure in SetUp keeps the test body from running.
void CorpusSuite::SetUp() {
    QAVO_REQUIRE_CORPUS();
    if (GetParam() == kNoCorpus) GTEST_FAIL() << "the corpus at " << corpus_root() << " holds none of the files of this suite";
}

// Answers "" in both failing cases, each with one recorded failure: no corpus (reported by
// corpus_dir) or no such file.
std::string corpus_file(const std::string& relative) {
    std::string dir = corpus_dir();
    if (dir.empty()) return {};
    std::string path = dir + "/" + relative;
    if (std::filesystem::exists(path)) return path;
    ADD_FAILURE() << "the corpus has no " << relative << " (in " << dir << ")";
    return {};
}

// Only the exact value "1" allows skipping; "true" or "0" do not.
bool missing_prerequisites_may_skip() {
    const char* env = std::getenv("QAVO_TESTS_ALLOW_MISSING");
    return env != nullptr && std::string(env) == "1";
}

std::vector<std::string> corpus_files(const std::string& folder, const std::string& extension) {
    std::vector<std::string> out;
    const std::string dir = corpus_root();
    if (!corpus_present() || !std::filesystem::exists(dir + "/" + folder)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/" + folder))
        if (entry.path().extension() == extension) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TempDir::TempDir() : path_(support::fs::make_temp_dir("qavo-test")) {}

// Removes the whole tree, so files written into it need no cleanup of their own.
TempDir::~TempDir() { support::fs::remove_all(path_); }

// A bare name such as "x.bin" has an empty parent path, so no folder is made and the file lands in
// the current folder.
std::string write_file(const std::string& path, std::string_view bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check lets a failed final flush show up in the stream state.
    out.close();
    if (!out) throw std::runtime_error("the test could not write its file " + path);
    return path;
}

// The script and its input go into a fresh TempDir, which is removed on return or on throw. The
// input reaches Python through a shell redirect.
std::string run_python(const std::string& code, const std::string& input) {
    TempDir dir;
    std::string script = dir.file("oracle.py");
    std::string in = dir.file("input");
    std::ofstream(script) << code;
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd = std::string(QAVO_PYTHON) + " " + script + " < " + in;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start python");
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    // pclose gives the wait status; any nonzero status throws, carrying whatever standard output
    // was read.
    int rc = pclose(pipe);
    if (rc != 0) throw std::runtime_error("python failed: " + out);
    return out;
}

int listen_on_loopback(int& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Value-initialisation leaves sin_port at 0, so bind lets the kernel pick a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    // getsockname reads back the chosen port; ntohs converts it from network byte order.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// The method runs to the first space and the target to the last, e.g. "GET /a b HTTP/1.1" gives
// target "/a b". A line with no space becomes the method, and the target stays empty.
HttpHead parse_http_head(std::string_view head) {
    HttpHead out;
    size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    out.method = std::string(first.substr(0, sp1));
    if (sp1 != std::string_view::npos) out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    // Header lines start after the first CRLF; with none, the loop does not run. Lines without a
    // colon are skipped, and values lose leading spaces but keep trailing ones.
    for (size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2; pos < head.size();) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view line = head.substr(pos, e - pos);
        if (size_t colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            out.headers.emplace_back(std::move(name), std::string(value));
        }
        // When the last line has no CRLF, e + 2 passes the end of head, which still ends the loop.
        pos = e + 2;
    }
    return out;
}

// Returns the first match by linear search; callers must pass lower-case names, since parsing
// lowered them.
std::string HttpHead::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

bool HttpHead::has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return true;
    return false;
}

// An absent field gives 0, while a non-numeric one such as "abc" makes std::stoul throw.
size_t HttpHead::content_length() const {
    std::string value = header("content-length");
    return value.empty() ? 0 : std::stoul(value);
}

// Polls in 20 ms slices so a set stop is noticed quickly; waited counts slices, not elapsed time.
// The first successful recv appends at most 16384 bytes and answers true; 0 (peer closed) or an
// error answers false.
bool receive_some(int fd, std::string& into, long wait_ms, const std::atomic<bool>& stop) {
    for (long waited = 0; waited < wait_ms && !stop; waited += 20) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char chunk[16384];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        into.append(chunk, static_cast<size_t>(n));
        return true;
    }
    return false;
}

// A finite wait sleeps in 10 ms steps until `seconds` pass or stop is set, then answers true.
// kNoAnswer is capped at 60 s, ends early when the client closes, and answers false.
bool wait_to_answer(int fd, double seconds, const std::atomic<bool>& stop) {
    using Clock = std::chrono::steady_clock;
    const bool forever = seconds == kNoAnswer;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(forever ? 60.0 : seconds));
    while (!stop && Clock::now() < until) {
        if (forever) {
            // Ends when the client's end closes: it hangs up, or reads as the end of the stream.
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            // A zero-timeout poll; the 10 ms sleep below paces the loop.
            if (::poll(&p, 1, 0) > 0) {
                if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
                char byte;
                // MSG_PEEK leaves request bytes unread; n == 0 is an orderly close, and EAGAIN
                // means the connection is open with nothing to read.
                const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !forever;
}

// Each byte becomes two digits, high nibble first, e.g. 0xA5 gives "a5". Iterating as unsigned
// char keeps bytes of 0x80 and above from going negative.
std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
}

// Each code point is found by a linear search of the 256 entries. One byte is appended per
// character, even for a missing one, so output length matches the character count.
std::string in_code_page(std::string_view utf8, const std::string& codec) {
    const qavo::support::Codec table = qavo::support::lookup_codec(codec);
    std::string out;
    if (table.table == nullptr) {
        ADD_FAILURE() << codec << " is no one-byte code page";
        return out;
    }
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = qavo::support::text::next_code_point(utf8, i);
        size_t b = 0;
        while (b < 256 && table.table[b] != cp) ++b;
        EXPECT_LT(b, 256u) << "U+" << std::hex << static_cast<unsigned>(cp) << " is not in " << codec;
        out += static_cast<char>(b);
    }
    return out;
}

// Each object's offset is recorded before it is written, and objects are numbered from 1. The
// first object starts at offset 9, the length of "%PDF-1.7\n". The table has size + 1 entries,
// entry 0 being the free-list head.
std::string raw_pdf(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offsets) {
        // Each entry is a 20-byte line such as "0000000009 00000 n \n", which fits the 32-byte
        // buffer.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

// /Length counts only data's bytes, not the newline written before endstream.
std::string pdf_stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Decodes UTF-8 sequences of at most three bytes, then writes each code point in `width` bytes,
// low byte first unless big. For example, "é" (C3 A9) gives 0xE9, written as E9 00 little-endian
// or 00 E9 big-endian at width 2.
std::string wide_text(const std::string& utf8, size_t width, bool big) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        for (size_t k = 0; k < width; ++k) out += static_cast<char>((cp >> (8 * (big ? width - 1 - k : k))) & 0xFF);
    }
    return out;
}

// Reserves the full size up front; times 0 gives an empty string.
std::string repeated(const std::string& s, size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

}  // namespace qavo::testing
