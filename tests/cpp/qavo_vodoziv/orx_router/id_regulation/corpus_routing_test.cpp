// Route decisions on the corpus: the scanned file without a text layer goes to the cloud loader,
// text-layer regulations whose trial parse clears the gates go to the local loader, and every
// decision names its reasons (none for the local loader).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_loader_router.hpp"
#include "test_support.hpp"

namespace rt = qavo_vodoziv::orx_router::id_regulation;
using qavo::support::Value;

namespace {

// Both folders of regulation PDFs, the second one's files by their path in the corpus.
std::vector<std::string> corpus_files() {
    std::vector<std::string> out = qavo::testing::corpus_files("regulation_pdf", ".pdf");
    for (const auto& f : qavo::testing::corpus_files("regulation_pdf_more", ".pdf")) out.push_back("regulation_pdf_more/" + f);
    return out;
}

/// The expected first reason of each file routed to the cloud loader; every other file goes local.
const std::map<std::string, std::string>& cloud_files() {
    static const std::map<std::string, std::string> table = {
#include "corpus_routes.inc"
    };
    return table;
}

TEST(CorpusRouting, EveryRegulationPdfIsRoutedWithItsReasons) {
    QAVO_REQUIRE_CORPUS();
    auto files = corpus_files();
    ASSERT_FALSE(files.empty()) << "no regulation PDF in " << qavo::testing::corpus_dir();
    for (const auto& [file, reason] : cloud_files())
        EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file << " is not in the corpus";
    rt::IDRegulationLoaderRouter router;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        Value r = router.route(qavo::testing::corpus_file(file.find('/') == std::string::npos ? "regulation_pdf/" + file : file));
        const Value& d = r["route_decision"];
        ASSERT_TRUE(d.is_object());
        EXPECT_EQ(d["route"], r["loader_type"]);
        auto it = cloud_files().find(file);
        if (it == cloud_files().end()) {
            EXPECT_EQ(r["loader_type"], "id_regulation_local_pdf_loader");
            EXPECT_EQ(d["reasons"], Value::array());
            EXPECT_EQ(d["metrics"].value("corruption_score", -1), 0);
        } else {
            EXPECT_EQ(r["loader_type"], "id_regulation_cloud_pdf_loader");
            ASSERT_FALSE(d["reasons"].empty());
            EXPECT_EQ(d["reasons"][0], it->second);
        }
    }
}

}  // namespace
