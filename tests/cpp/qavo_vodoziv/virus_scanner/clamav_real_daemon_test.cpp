// The ClamAV scanner against a real clamd (started by the ctest fixture with a private
// configuration and a one-line database holding the EICAR test signature).
#include <gtest/gtest.h>
#include <zip.h>

#include "real_server.hpp"
#include "qavo_vodoziv/virus_scanner/clamav_virus_scanner.hpp"
#include "qavo_vodoziv/virus_scanner/exceptions.hpp"
#include "scanner_files.hpp"
#include "test_support.hpp"

namespace vs = qavo_vodoziv::virus_scanner;
using qavo::testing::TempDir;
using qavo::testing::write_file;

namespace {

// Writes a one-entry archive to archive.zip in dir, truncating any archive left by an earlier
// call, and answers its path. libzip reads the buffer only when zip_close writes the archive, so
// `bytes` must outlive the call to zip_close, which it does here.
std::string zip_holding(const TempDir& dir, const std::string& inner_name, const std::string& bytes) {
    const std::string path = dir.file("archive.zip");
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) throw std::runtime_error("zip_open failed");
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_file_add(z, inner_name.c_str(), src, ZIP_FL_OVERWRITE);
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    return path;
}

struct Daemon {
    std::string host;
    int port = 0;
};

Daemon daemon_of(const std::string& address) {
    const auto colon = address.rfind(':');
    return {address.substr(0, colon), std::stoi(address.substr(colon + 1))};
}

/// The reason of the finding, or "" when the scan passed.
std::string finding(vs::ClamAVVirusScanner& scanner, const std::string& source) {
    // Only MaliciousSourceError is turned into a string: a ScanFailedError escapes and fails the
    // test, so a scan that never ran can never pass as "".
    try {
        scanner.scan(source);
        return "";
    } catch (const vs::MaliciousSourceError& e) {
        return e.message();
    }
}

}  // namespace

TEST(ClamAVRealDaemon, FindsTheTestSignatureInAFileAZipAndAcrossAChunkBoundary) {
    QAVO_REAL_SERVER(address, "clamd");
    const Daemon d = daemon_of(address);
    TempDir dir;
    const std::string eicar = qavo::testing::eicar();
    // The other scanner test shows the chunk size as 65536 bytes.
    const size_t boundary = vs::ClamdClient::kChunkSize;
    // The 'a' run stops half the signature's length short of the chunk boundary, so the signature
    // starts in the first INSTREAM chunk and ends in the second, and it is found only if the
    // daemon joins chunks.
    std::string straddling(boundary - eicar.size() / 2, 'a');
    straddling.append(eicar);
    straddling.append(1000, 'b');

    // The signature name that the fixture's one-line database gives the EICAR file.
    const std::string expected = "Malicious source detected: Qavo.Test.EICAR.UNOFFICIAL";
    // SCAN hands the daemon the path, so the daemon reads the same files from disk, while INSTREAM
    // sends their bytes; both must give the same findings.
    for (auto mode : {vs::ClamAVMode::INSTREAM, vs::ClamAVMode::SCAN}) {
        SCOPED_TRACE(vs::clamav_mode_value(mode));
        vs::ClamAVVirusScanner scanner(d.host, d.port, 30.0, mode);
        EXPECT_EQ(finding(scanner, write_file(dir.file("eicar.com"), eicar)), expected);
        // The daemon has to unpack the archive to see the signature under the inner directory.
        EXPECT_EQ(finding(scanner, zip_holding(dir, "inner/eicar.com", eicar)), expected);
        EXPECT_EQ(finding(scanner, write_file(dir.file("straddling.bin"), straddling)), expected);
        EXPECT_EQ(finding(scanner, write_file(dir.file("clean.txt"), "Nothing to see here.\n")), "");
    }
}

TEST(ClamAVRealDaemon, DaemonErrorsFailClosed) {
    QAVO_REAL_SERVER(address, "clamd");
    const Daemon d = daemon_of(address);
    TempDir dir;
    // Past the fixture's StreamMaxLength of 2 MiB the daemon refuses the stream.
    const std::string big = write_file(dir.file("big.bin"), std::string(3 << 20, 'x'));
    // Without a mode the scanner streams (INSTREAM is the default).
    vs::ClamAVVirusScanner streaming(d.host, d.port, 30.0);
    EXPECT_THROW(streaming.scan(big), vs::ScanFailedError);

    vs::ClamAVVirusScanner by_path(d.host, d.port, 30.0, vs::ClamAVMode::SCAN);
    try {
        // missing.pdf is never written, so the daemon itself answers ERROR for the path. The
        // reason text is the daemon's own, so only the prefix is checked.
        by_path.scan(dir.file("missing.pdf"));
        ADD_FAILURE() << "a path the daemon cannot read passed";
    } catch (const vs::ScanFailedError& e) {
        EXPECT_NE(e.message().find("ClamAV scan returned ERROR for " + dir.file("missing.pdf") + ". Reason: "),
                  std::string::npos)
            << e.message();
    }
}

TEST(ClamAVRealDaemon, FilesPastTheDaemonsLimitsNeverScanClean) {
    QAVO_REAL_SERVER(address, "clamd");
    const Daemon d = daemon_of(address);
    TempDir dir;
    // The fixture's daemon scans 1 MiB of a file at most: the signature sits past that.
    std::string content((3 << 20) / 2, 'a');
    content += qavo::testing::eicar();
    const std::string path = write_file(dir.file("tail.bin"), content);
    for (auto mode : {vs::ClamAVMode::INSTREAM, vs::ClamAVMode::SCAN}) {
        SCOPED_TRACE(vs::clamav_mode_value(mode));
        // Configured to the daemon's limit, the scanner refuses the file before sending it ...
        try {
            // The last argument is the scanner's max_file_size: 1 << 20 = 1,048,576 bytes, less
            // than the 1,572,864 bytes of padding alone.
            vs::ClamAVVirusScanner(d.host, d.port, 30.0, mode, "ClamAVVirusScanner", 1 << 20).scan(path);
            ADD_FAILURE() << "the file scanned clean";
        } catch (const vs::ScanFailedError& e) {
            EXPECT_NE(e.message().find("(max_file_size)"), std::string::npos) << e.message();
        }
        // ... and above it, the daemon's AlertExceedsMax finding is no verdict either.
        try {
            // With no limit of its own, the scanner sends the file and the daemon answers with a
            // Heuristics.Limits.Exceeded name, which must come out as a failed scan, not as a
            // clean file or as malware.
            vs::ClamAVVirusScanner(d.host, d.port, 30.0, mode).scan(path);
            ADD_FAILURE() << "the file scanned clean";
        } catch (const vs::ScanFailedError& e) {
            EXPECT_NE(e.message().find("Heuristics.Limits.Exceeded"), std::string::npos) << e.message();
        }
    }
}

TEST(ClamAVRealDaemon, AnswersPing) {
    QAVO_REAL_SERVER(address, "clamd");
    const Daemon d = daemon_of(address);
    EXPECT_EQ(vs::ClamdClient(d.host, d.port, 10.0).ping(), "PONG");
}
