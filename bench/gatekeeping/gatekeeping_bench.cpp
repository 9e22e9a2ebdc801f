// Gatekeeping against real servers: ClamAV scans (the file streamed by the scanner beside the
// daemon reading it by path) and unoserver conversions (this library's client beside
// unoserver's own Python client, timed in one interpreter). Started by run_server_bench.sh.
//
//   gatekeeping_bench <clamd host:port> <unoserver URL> <unoserver venv python> [rounds=20]
//
// Prints the best time per operation of each and their ratios.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "qavo_vodoziv/converter/unoserver_converter.hpp"
#include "qavo_vodoziv/virus_scanner/clamav_virus_scanner.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"

namespace vs = qavo_vodoziv::virus_scanner;
namespace cv = qavo_vodoziv::converter;
namespace stdfs = std::filesystem;

namespace {

// Runs op `rounds` times and returns the shortest; with rounds of 0 the result stays 1e300.
double best_seconds(int rounds, const std::function<void()>& op) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        op();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// getrusage reports ru_maxrss in kilobytes on Linux.
long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

/// A DOCX written by LibreOffice itself from a plain text of `paragraphs` lines.
std::string make_docx(cv::UnoserverConverter& to_docx, const std::string& dir, int paragraphs) {
    // The text file is closed before conversion so its lines are flushed to disk; the return value
    // is what convert gives back.
    std::ofstream text(dir + "/sample.txt");
    for (int i = 0; i < paragraphs; ++i)
        text << "Paragraph " << i << ": the gatekeeping stages judge or prepare a file before loading.\n";
    text.close();
    return to_docx.convert(dir + "/sample.txt", dir + "/docx");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <clamd host:port> <unoserver URL> <venv python> [rounds]\n", argv[0]);
        return 2;
    }
    const std::string clamd = argv[1], url = argv[2], venv_python = argv[3];
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 20;
    const std::string dir = qavo::support::fs::make_temp_dir("qavo-gatekeeping-bench");

    // Scanning: 1.5 MiB of clean bytes (the fixture's daemon refuses streams past 2 MiB).
    const auto colon = clamd.rfind(':');
    // Splits at the last colon, so "localhost:3310" gives host "localhost" and port 3310.
    const std::string host = clamd.substr(0, colon);
    const int port = std::stoi(clamd.substr(colon + 1));
    const std::string sample = dir + "/clean.bin";
    {
        // 3 << 19 = 1,572,864 bytes, the 1.5 MiB named above.
        std::string bytes(3 << 19, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream(sample, std::ios::binary) << bytes;
    }
    vs::ClamAVVirusScanner streamed(host, port, 60.0, vs::ClamAVMode::INSTREAM);
    vs::ClamAVVirusScanner by_path(host, port, 60.0, vs::ClamAVMode::SCAN);
    const double t_stream = best_seconds(rounds, [&] { streamed.scan(sample); });
    const double t_path = best_seconds(rounds, [&] { by_path.scan(sample); });
    const double mib = static_cast<double>(stdfs::file_size(sample)) / (1 << 20);
    // Above 1, streaming the file costs more than letting the daemon read it by path.
    std::printf("clamd scan of %.1f MiB: INSTREAM %.2f ms (%.0f MiB/s), SCAN by path %.2f ms; streaming costs x%.2f\n",
                mib, t_stream * 1e3, mib / t_stream, t_path * 1e3, t_stream / t_path);

    // Converting: DOCX to PDF, this library's client against unoserver's Python client.
    const std::string rest = url.substr(url.find("://") + 3);
    const std::string uno_host = rest.substr(0, rest.rfind(':'));
    const int uno_port = std::stoi(rest.substr(rest.rfind(':') + 1));
    cv::UnoserverConverter to_docx(uno_host, uno_port, "docx");
    // One DOCX of 200 paragraphs, made once and converted by all three clients.
    const std::string docx = make_docx(to_docx, dir, 200);
    cv::UnoserverConverter remote(uno_host, uno_port, "pdf", cv::UnoserverHostLocation::REMOTE);
    cv::UnoserverConverter local(uno_host, uno_port, "pdf", cv::UnoserverHostLocation::LOCAL);
    const double t_remote = best_seconds(rounds, [&] { remote.convert(docx, dir + "/pdf-remote"); });
    const double t_local = best_seconds(rounds, [&] { local.convert(docx, dir + "/pdf-local"); });

    // Runs in one interpreter, so import and client set-up happen once, outside the per-conversion
    // timing. Arguments are host, port, input, output and rounds; it prints its best time in
    // seconds for atof below.
    const std::string code =
        "import sys, time\n"
        "from unoserver.client import UnoClient\n"
        "c = UnoClient(server=sys.argv[1], port=sys.argv[2], host_location='remote')\n"
        "best = 1e300\n"
        "for _ in range(int(sys.argv[5])):\n"
        "    t = time.perf_counter(); c.convert(inpath=sys.argv[3], outpath=sys.argv[4], convert_to='pdf')\n"
        "    best = min(best, time.perf_counter() - t)\n"
        "print(best)\n";
    auto peer = qavo::support::process::run({venv_python, "-c", code, uno_host, std::to_string(uno_port), docx,
                                             dir + "/peer.pdf", std::to_string(rounds)});
    if (peer.exit_code != 0) {
        std::fprintf(stderr, "unoserver's Python client failed: %s\n", peer.err.c_str());
        return 1;
    }
    // A non-numeric output makes atof give 0.
    const double t_peer = std::atof(peer.out.c_str());
    std::printf("unoserver DOCX (%ju bytes) to PDF: remote %.1f ms, local %.1f ms; unoserver's Python client "
                "(remote) %.1f ms; ratio x%.2f\n",
                static_cast<uintmax_t>(stdfs::file_size(docx)), t_remote * 1e3, t_local * 1e3, t_peer * 1e3,
                t_peer / t_remote);
    std::printf("peak resident memory of this process: %ld KiB\n", peak_rss_kib());
    qavo::support::fs::remove_all(dir);
    return 0;
}
