// The same PDF gives the same elements, byte for byte, on every load: one after another in a
// process, on several threads at once, and in several processes at once. Pictures are the
// fragile part (their bytes make the elements' texts and media ids), so the files are
// picture-heavy ones of the corpus: born-digital pages with colour pictures redrawn as the page
// places them, scans, and whole-page images.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "support/ids/ids.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using qavo::support::Kwargs;
using qavo::support::Value;

// One digest per element of its whole map but the load's time ("loaded_datetime"), in order.
using Digests = std::vector<std::string>;

Digests digests_of(const Value& elements) {
    Digests out;
    for (const Value& e : elements) {
        Value copy = e;
        copy["metadata"].erase("loaded_datetime");
        qavo::support::ids::Sha256 sha;
        sha.update(copy.dump());
        out.push_back(sha.hex_digest());
    }
    return out;
}

struct Case {
    std::string name;
    std::string file;  // under the corpus
    std::function<Value(const std::string&)> load;
};

std::vector<Case> cases() {
    auto text = [](const std::string& path) { return PyMuPDFLoader().load(path, Value(), Kwargs()); };
    auto pages = [](const std::string& path) { return PDFPageLoader().load(path, Value(), Kwargs()); };
    return {
        {"redrawn colour pictures", "pdf/docling_redp5110_sampled.pdf", text},
        {"pictures with alpha", "regulation_pdf/POJK_13_2024_Transparansi_Suku_Bunga_Dasar_Kredit.pdf", text},
        {"a large colour picture", "regulation_pdf/Pergub_Bali_2_2021_Perubahan_Pergub_58_2019.pdf", text},
        {"scans", "regulation_pdf/PP_28_2025_LAMPIRAN_IV.pdf", text},
        {"images of scanned pages", "regulation_pdf_more/SE_BAPETEN_1904_PI_05_K_IX_2019_SCANNED_footer_text_only.pdf",
         pages},
        {"images of pages with pictures", "regulation_pdf/Permenkominfo_14_2014.pdf", pages},
    };
}

constexpr int kThreads = 6;
constexpr int kLoadsPerThread = 2;
constexpr int kProcesses = 4;
constexpr int kLoadsPerProcess = 2;

// Where the loads of `what` first differ from `want`: "" when they are the same.
std::string first_difference(const Digests& want, const Digests& got) {
    if (got.size() != want.size())
        return std::to_string(got.size()) + " elements instead of " + std::to_string(want.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i]) return "element " + std::to_string(i) + " differs";
    return "";
}

// Loads in forked processes at once, each `kLoadsPerProcess` times; the digests of each load,
// one line each, a blank line after each load.
std::vector<Digests> loads_in_processes(const Case& c, const std::string& path) {
    std::vector<std::pair<pid_t, int>> children;
    for (int p = 0; p < kProcesses; ++p) {
        int fds[2];
        if (pipe(fds) != 0) break;
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string report;
            try {
                for (int k = 0; k < kLoadsPerProcess; ++k) {
                    for (const std::string& d : digests_of(c.load(path))) report += d + "\n";
                    report += "\n";
                }
            } catch (...) {
                report = "failed\n";
            }
            for (size_t at = 0; at < report.size();) {
                const ssize_t n = write(fds[1], report.data() + at, report.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            _exit(0);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            break;
        }
        children.emplace_back(pid, fds[0]);
    }
    std::vector<Digests> out;
    for (auto [pid, fd] : children) {
        std::string report;
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
        close(fd);
        waitpid(pid, nullptr, 0);
        Digests load;
        size_t at = 0;
        for (size_t nl; (nl = report.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = report.substr(at, nl - at);
            if (!line.empty()) {
                load.push_back(line);
                continue;
            }
            out.push_back(std::move(load));
            load.clear();
        }
    }
    return out;
}

TEST(SameBytes, EveryLoadInThreadsAndProcessesGivesTheSameElements) {
    QAVO_REQUIRE_CORPUS();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name + ": " + c.file);
        const std::string path = qavo::testing::corpus_dir() + "/" + c.file;
        const Digests want = digests_of(c.load(path));
        ASSERT_FALSE(want.empty());

        // One after another in this process, after the loads of the other files.
        EXPECT_EQ(first_difference(want, digests_of(c.load(path))), "") << "a second load in the same thread";

        // On several threads at once, each loading more than once.
        std::vector<std::vector<Digests>> by_thread(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < kLoadsPerThread; ++k) by_thread[static_cast<size_t>(t)].push_back(digests_of(c.load(path)));
            });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < kThreads; ++t)
            for (int k = 0; k < kLoadsPerThread; ++k)
                EXPECT_EQ(first_difference(want, by_thread[static_cast<size_t>(t)][static_cast<size_t>(k)]), "")
                    << "thread " << t << ", load " << k;

        // In several processes at once.
        const std::vector<Digests> by_process = loads_in_processes(c, path);
        ASSERT_EQ(by_process.size(), static_cast<size_t>(kProcesses * kLoadsPerProcess));
        for (size_t i = 0; i < by_process.size(); ++i)
            EXPECT_EQ(first_difference(want, by_process[i]), "") << "process " << i / kLoadsPerProcess << ", load "
                                                                 << i % kLoadsPerProcess;
    }
}

// A PDF of the given pages (content streams) that all draw one gray picture, 1600 pixels square.
std::string pages_drawing_one_picture(const std::vector<std::string>& contents) {
    constexpr int kSide = 1600;
    std::string pixels(static_cast<size_t>(kSide) * kSide, '\0');
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pixels[static_cast<size_t>(y) * kSide + x] = static_cast<char>((x * 7 + y * 13 + (x * y) % 251) & 0xff);
    uLongf size = compressBound(static_cast<uLong>(pixels.size()));
    std::string deflated(size, '\0');
    compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(pixels.data()),
              static_cast<uLong>(pixels.size()), 6);
    deflated.resize(size);
    const int n = static_cast<int>(contents.size());
    const int picture = 3 + 2 * n;
    std::string kids;
    for (int i = 0; i < n; ++i) kids += std::to_string(3 + i) + " 0 R ";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>"};
    for (int i = 0; i < n; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(3 + n + i) +
                          " 0 R /Resources << /XObject << /Im " + std::to_string(picture) + " 0 R >> >> >>");
    for (const std::string& content : contents) objects.push_back(qavo::testing::pdf_stream("", content));
    objects.push_back(qavo::testing::pdf_stream("/Type /XObject /Subtype /Image /Width 1600 /Height 1600 "
                                                "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                                                deflated));
    return qavo::testing::raw_pdf(objects);
}

TEST(SameBytes, APageImageDoesNotDependOnThePagesDrawnBeforeIt) {
    // The picture drawn large on the first page is decoded at its full size; the second page
    // draws it small, for which it is decoded at a quarter of its size. The second page's image
    // is the same as that of a document holding that page alone.
    qavo::testing::TempDir dir;
    const std::string small = "q 61 0 0 59 100 100 cm /Im Do Q";
    const std::string both = dir.file("both.pdf"), alone = dir.file("alone.pdf");
    std::ofstream(both, std::ios::binary) << pages_drawing_one_picture({"q 600 0 0 600 6 96 cm /Im Do Q", small});
    std::ofstream(alone, std::ios::binary) << pages_drawing_one_picture({small});
    const Value two = PDFPageLoader().load(both, Value(), Kwargs());
    const Value one = PDFPageLoader().load(alone, Value(), Kwargs());
    ASSERT_EQ(two.size(), 2u);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(two[1]["metadata"]["media"][0]["media_content"] == one[0]["metadata"]["media"][0]["media_content"]);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
