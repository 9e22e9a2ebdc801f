// The ClamAV scanner against a scripted daemon: the wire protocol it speaks, and that every
// answer short of "all entries OK" fails closed.
#include <gtest/gtest.h>

#include "fake_clamd.hpp"
#include "platform/qavo_core/logger.hpp"
#include "loopback_http_server.hpp"
#include "qavo_vodoziv/virus_scanner/clamav_virus_scanner.hpp"
#include "qavo_vodoziv/virus_scanner/exceptions.hpp"
#include "scanner_files.hpp"
#include "test_support.hpp"

namespace vs = qavo_vodoziv::virus_scanner;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::testing::FakeClamd;
using qavo::testing::TempDir;
using qavo::testing::write_file;
using qavo::support::Value;

TEST(ClamdClient, StreamsTheFileInLengthPrefixedChunksEndedByAnEmptyOne) {
    TempDir dir;
    // 2 * 65536 + 10 = 131,082 bytes. i * 7 cut to a char makes bytes that differ from their
    // neighbours, so a chunk sent twice or out of order would change the stream.
    std::string bytes(2 * vs::ClamdClient::kChunkSize + 10, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string path = write_file(dir.file("data.bin"), bytes);
    // The explicit length keeps the NUL that ends a reply to a z-prefixed command; a plain literal
    // would end the string before it.
    FakeClamd daemon(std::string("stream: OK\0", 11));

    vs::ClamAVVirusScanner(std::string("127.0.0.1"), daemon.port()).scan(path);

    // The client sends one command per connection, so one scan records one command.
    const auto commands = daemon.commands();
    ASSERT_EQ(commands.size(), 1u);
    // The z prefix marks a NUL-terminated command; FakeClamd reads the command up to that NUL.
    EXPECT_EQ(commands[0].command, "zINSTREAM");
    // Two full chunks, the 10-byte rest, then the zero-length chunk that ends the stream.
    EXPECT_EQ(commands[0].chunks, (std::vector<std::uint32_t>{65536, 65536, 10, 0}));
    EXPECT_EQ(commands[0].stream, bytes);
}

// The file does not exist here. SCAN mode does not look for it, and it sends the path with its
// space as one command, unquoted.
TEST(ClamdClient, ScanModeSendsThePathUnchangedEvenWhenItIsNotHere) {
    FakeClamd daemon(std::string("/srv/shared/in box.pdf: OK\0", 27));
    vs::ClamAVVirusScanner scanner("127.0.0.1", daemon.port(), 5.0, vs::ClamAVMode::SCAN);
    scanner.scan("/srv/shared/in box.pdf");
    ASSERT_EQ(daemon.commands().size(), 1u);
    EXPECT_EQ(daemon.commands()[0].command, "zSCAN /srv/shared/in box.pdf");
}

// Each line of the reply, ended by NUL or newline, gives a status (the last word) and a reason
// (the words between the key and the status, null when there are none). An entry already seen for
// a key keeps FOUND over OK. A reply without the "key: " prefix is filed under the key, as in the
// third case. A key that itself holds ": " is split after the whole key, as in the fourth case.
// Names under a directory key keep their own paths. An empty reply gives an empty object.
TEST(ClamdClient, ParsesEachLineIntoStatusAndReasonKeepingTheGraverEntryOfAKey) {
    struct Case {
        std::string reply;
        std::string key;
        Value expected;
    };
    const std::vector<Case> cases = {
        {std::string("stream: OK\0", 11), "stream", Value::parse(R"({"stream": ["OK", null]})")},
        {std::string("stream: Win.Test.X FOUND\0", 25), "stream", Value::parse(R"({"stream": ["FOUND", "Win.Test.X"]})")},
        {"INSTREAM size limit exceeded. ERROR", "stream",
         Value::parse(R"({"stream": ["ERROR", "INSTREAM size limit exceeded."]})")},
        {"/a: b.txt: lstat() failed: No such file. ERROR\n", "/a: b.txt",
         Value::parse(R"({"/a: b.txt": ["ERROR", "lstat() failed: No such file."]})")},
        {std::string("stream: X FOUND\0stream: OK\0", 27), "stream", Value::parse(R"({"stream": ["FOUND", "X"]})")},
        {"/d/a: OK\n/d/b: Bad.Sig FOUND\n", "/d",
         Value::parse(R"({"/d/a": ["OK", null], "/d/b": ["FOUND", "Bad.Sig"]})")},
        {"", "stream", Value::object()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vs::ClamdClient::parse_answer(c.reply, c.key), c.expected) << c.reply;
}

// Only an all-OK reply is clean. The status is matched case-sensitively ('found' is unknown). In
// "UNKNOWN COMMAND" the last word, COMMAND, is taken as the status. An empty reply reads as ERROR
// with the reason "No result". A FOUND for another name after an OK still counts as a finding.
TEST(ClamAVVirusScanner, FailsClosedUnlessEveryEntryIsOK) {
    TempDir dir;
    const std::string path = write_file(dir.file("a.txt"), "hello");
    enum Verdict { Clean, Malicious, Failed };
    struct Case {
        std::string answer;
        Verdict verdict;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::string("stream: OK\0", 11), Clean, ""},
        {std::string("stream: Some.Sig FOUND\0", 23), Malicious, "Malicious source detected: Some.Sig"},
        {std::string("stream: OK\0/x: Later.Sig FOUND\0", 31), Malicious, "Malicious source detected: Later.Sig"},
        {std::string("stream: Can't allocate memory ERROR\0", 36), Failed,
         "ClamAV scan returned ERROR for " + path + ". Reason: Can't allocate memory"},
        {std::string("INSTREAM size limit exceeded. ERROR\0", 36), Failed,
         "ClamAV scan returned ERROR for " + path + ". Reason: INSTREAM size limit exceeded."},
        {"", Failed, "ClamAV scan returned ERROR for " + path + ". Reason: No result"},
        {std::string("stream: found\0", 14), Failed, "ClamAV scan returned the unknown status 'found' for " + path + " (stream)"},
        {"UNKNOWN COMMAND", Failed, "ClamAV scan returned the unknown status 'COMMAND' for " + path + " (stream)"},
        // A daemon with AlertExceedsMax names what it could not scan whole: no verdict either way.
        {std::string("stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND\0", 54), Failed,
         "ClamAV could not scan " + path + " whole: Heuristics.Limits.Exceeded.MaxFileSize (a limit of the daemon was exceeded)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // A new fake daemon for each case, each scripted with that case's answer.
        FakeClamd daemon(c.answer);
        vs::ClamAVVirusScanner scanner("127.0.0.1", daemon.port(), 5.0);
        try {
            scanner.scan(path);
            // Reached only when scan returns, so any Malicious or Failed case that passes fails
            // here.
            EXPECT_EQ(c.verdict, Clean);
        } catch (const vs::MaliciousSourceError& e) {
            EXPECT_EQ(c.verdict, Malicious);
            EXPECT_EQ(e.message(), c.message);
        } catch (const vs::ScanFailedError& e) {
            EXPECT_EQ(c.verdict, Failed);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(ClamAVVirusScanner, ADaemonThatCannotBeReachedOrStaysSilentFailsClosed) {
    TempDir dir;
    const std::string path = write_file(dir.file("a.txt"), "hello");
    CapturingSink logs;
    {
        // Nothing listens on the unused port, so connecting fails. The failure is thrown as
        // ScanFailedError and logged once at Error level under the scanner's name; rfind(..., 0)
        // == 0 checks the message's prefix.
        vs::ClamAVVirusScanner stopped("127.0.0.1", qavo::testing::unused_loopback_port(), 5.0);
        EXPECT_THROW(stopped.scan(path), vs::ScanFailedError);
        const auto errors = logs.messages("ClamAVVirusScanner", LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Failed to scan " + path + " due to unexpected error: Cannot connect", 0), 0u) << errors[0];
    }
    {
        // The silent fake records the command and then waits until it is destroyed. With a 0.3
        // timeout the client gives up, and the TimeoutError is kept as the cause of the
        // ScanFailedError.
        FakeClamd silent("", std::nullopt, /*silent=*/true);
        vs::ClamAVVirusScanner scanner("127.0.0.1", silent.port(), 0.3);
        try {
            scanner.scan(path);
            ADD_FAILURE() << "a silent daemon passed the file";
        } catch (const vs::ScanFailedError& e) {
            ASSERT_TRUE(e.cause());
            EXPECT_THROW(std::rethrow_exception(e.cause()), qavo::support::TimeoutError);
        }
    }
    {
        // The daemon refuses the stream part-way and closes: no verdict, whatever the timing.
        std::string big(3 * vs::ClamdClient::kChunkSize, 'x');
        const std::string big_path = write_file(dir.file("big.bin"), big);
        // After the first of the three chunks, the fake answers ERROR and closes. Depending on
        // timing, the client either fails to send the rest or reads the ERROR; both must end in
        // ScanFailedError.
        FakeClamd refusing(std::string("INSTREAM size limit exceeded. ERROR\0", 36), 1);
        EXPECT_THROW(vs::ClamAVVirusScanner("127.0.0.1", refusing.port(), 5.0).scan(big_path), vs::ScanFailedError);
    }
}

TEST(ClamAVVirusScanner, StrayEarlyAndOversizedAnswersFailClosed) {
    TempDir dir;
    const std::string small = write_file(dir.file("a.txt"), "hello");
    // Larger than what the socket buffers of both ends hold, so the client is still sending
    // when the early answer comes.
    const std::string big = write_file(dir.file("big.bin"), std::string(24u << 20, 'x'));
    // Reduces each outcome to one string, so each case checks a single substring.
    auto outcome = [](vs::ClamAVVirusScanner&& scanner, const std::string& path) -> std::string {
        try {
            scanner.scan(path);
            return "clean";
        } catch (const vs::ScanFailedError& e) {
            return e.message();
        } catch (const vs::MaliciousSourceError&) {
            return "malicious";
        }
    };
    {
        // The reply names 'other' where the client expects the key 'stream'.
        FakeClamd daemon(std::string("other: OK\0", 10));
        EXPECT_NE(outcome(vs::ClamAVVirusScanner("127.0.0.1", daemon.port(), 5.0), small)
                      .find("answered about 'other', which it was not asked about"),
                  std::string::npos);
    }
    {
        // The fake answers right after the command and waits about a second (100 × 10 ms) before
        // it reads the stream, so the answer arrives while the client is still sending.
        FakeClamd daemon(std::string("stream: OK\0", 11), std::nullopt, false, /*answer_first=*/true);
        EXPECT_NE(outcome(vs::ClamAVVirusScanner("127.0.0.1", daemon.port(), 5.0), big)
                      .find("answered before the whole stream was sent"),
                  std::string::npos);
    }
    {
        FakeClamd daemon(std::string("stream: OK\0", 11));
        // The 5 bytes of "hello" exceed the 4-byte max_file_size in either mode, so the scanner
        // refuses before it connects; that is why one daemon serves both modes and records no
        // command.
        for (auto mode : {vs::ClamAVMode::INSTREAM, vs::ClamAVMode::SCAN})
            EXPECT_NE(outcome(vs::ClamAVVirusScanner("127.0.0.1", daemon.port(), 5.0, mode, "ClamAVVirusScanner", 4), small)
                          .find("its 5 bytes exceed the scanner's limit of 4 bytes (max_file_size)"),
                      std::string::npos);
        EXPECT_TRUE(daemon.commands().empty());
    }
    // A timeout of zero or less is refused in the constructor; host "h" on port 1 is never
    // contacted.
    for (double never : {0.0, -1.0}) EXPECT_THROW(vs::ClamAVVirusScanner("h", 1, never), qavo::support::ValueError);
}

// INSTREAM reads the file locally first, so a missing file fails with an errno-style message
// before any connection, and the daemon records nothing.
TEST(ClamAVVirusScanner, AMissingSourceFailsBeforeTheDaemonIsAsked) {
    FakeClamd daemon(std::string("stream: OK\0", 11));
    vs::ClamAVVirusScanner scanner("127.0.0.1", daemon.port(), 5.0);
    try {
        scanner.scan("/no/such/file.pdf");
        ADD_FAILURE() << "a missing file passed";
    } catch (const vs::ScanFailedError& e) {
        EXPECT_EQ(e.message(), "Failed to scan /no/such/file.pdf due to unexpected error: [Errno 2] No such file or "
                               "directory: '/no/such/file.pdf'");
    }
    EXPECT_TRUE(daemon.commands().empty());
}

TEST(ClamAVVirusScanner, ModesAreLookedUpByExactValue) {
    // Only the exact lowercase values map to modes; other casings, other words and "" throw
    // ValueError.
    EXPECT_EQ(vs::clamav_mode_from("instream"), vs::ClamAVMode::INSTREAM);
    EXPECT_EQ(vs::clamav_mode_from("scan"), vs::ClamAVMode::SCAN);
    for (const char* bad : {"SCAN", "INSTREAM", "Scan", "stream", ""})
        EXPECT_THROW(vs::clamav_mode_from(bad), qavo::support::ValueError) << bad;
    // Built with host and port only, the scanner streams and its client has no timeout (an empty
    // optional).
    const vs::ClamAVVirusScanner scanner("h", 1);
    EXPECT_EQ(scanner.scan_mode, vs::ClamAVMode::INSTREAM);
    EXPECT_FALSE(scanner.clamd_client->timeout().has_value());
}
