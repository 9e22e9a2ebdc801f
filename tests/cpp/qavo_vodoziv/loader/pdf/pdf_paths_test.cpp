// The PDF loaders open only regular files: a FIFO, a device or a folder named .pdf gets a
// clear error at once instead of a hang or "No such file".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "support/core/errors.hpp"
#include "test_support.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
using qavo::support::Value;

TEST(PdfPaths, RefusesWhatIsNoRegularFile) {
    qavo::testing::TempDir dir;
    const std::string fifo = dir.file("pipe.pdf"), zero = dir.file("zero.pdf"), folder = dir.file("folder.pdf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::vector<std::function<void(const std::string&)>> loaders = {
        [](const std::string& p) { pdf::PyMuPDFLoader().load(p); },
        [](const std::string& p) { pdf::PDFMinerLoader().load(p); },
        [](const std::string& p) { pdf::PDFPageLoader().load(p, Value(), {}); },
    };
    for (const auto& load : loaders) {
        for (const std::string& path : {fifo, zero}) {
            try {
                load(path);
                FAIL() << path;
            } catch (const qavo::support::OSError& e) {
                EXPECT_EQ(e.message(), "[Errno 22] Not a regular file: '" + path + "'");
            }
        }
        EXPECT_THROW(load(folder), qavo::support::IsADirectoryError);
        EXPECT_THROW(load(dir.file("missing.pdf")), qavo::support::FileNotFoundError);
    }
}
