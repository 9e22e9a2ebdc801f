// The command-line host's vector road run as a user runs it, against an embedding endpoint on the
// loopback: a file whose vectors the store could not rank fails alone and keeps its earlier
// chunks, and a question of another dimension than the store's vectors is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "embedding_endpoint.hpp"
#include "../../platform/qavo_datastore/sqlite/store_files.hpp"
#include "run_vodoziv.hpp"
#include "test_support.hpp"

namespace {

using qavo::support::Value;
using vodoziv_test::Endpoint;
using vodoziv_test::vodoziv;

using qavo::testing::write_file;

}  // namespace

TEST(VodozivVectors, AFileWhoseVectorIsNoFiniteFloatFailsAloneAndKeepsItsEarlierChunks) {
    Endpoint endpoint;
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = dir.file("s.db");
    std::filesystem::create_directories(docs);
    write_file(docs + "/a.txt", "Rain tanks\n\nA tank keeps the rain of the roof.\n");
    write_file(docs + "/b.txt", "Gutters\n\nGutters are cleared in autumn.\n");
    write_file(docs + "/c.txt", "Frost\n\nThe pump is kept indoors through the frost.\n");
    auto ingest = [&] { return vodoziv({"ingest", docs, "--store", store, "--embeddings", endpoint.url()}); };
    const auto first = ingest();
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const auto before = store_test::rows_of(store, "SELECT id, content FROM chunks ORDER BY id");

    write_file(docs + "/b.txt", "Gutters\n\nGutters hold the poison of the leaves.\n");
    write_file(docs + "/c.txt", "Frost\n\nThe pump is kept in the shed through the frost.\n");
    const auto second = ingest();
    EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("b.txt: error: indexing failed: Embedding endpoint answered 1e+39 at element 1 of the vector of input 0, "
                              "which is not a finite 32-bit float"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("a.txt"), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("c.txt"), std::string::npos) << second.err;
    // The other files are stored as they are now; the failed one as it was.
    const auto after = store_test::rows_of(store, "SELECT id, content FROM chunks ORDER BY id");
    ASSERT_EQ(after.size(), before.size());
    bool shed = false;
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].find("poison"), std::string::npos) << after[i];
        shed = shed || after[i].find("shed") != std::string::npos;
    }
    EXPECT_TRUE(shed) << "c.txt as it is now";
    const auto found = vodoziv({"search", store, "pump", "in", "the", "shed", "--embeddings", endpoint.url(), "--limit", "1"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_NE(found.out.find("c.txt"), std::string::npos) << found.out;

    // A question the endpoint answers in another dimension than the store's vectors.
    endpoint.dimensions = 3;
    const auto narrow = vodoziv({"search", store, "frost", "--embeddings", endpoint.url()});
    EXPECT_EQ(narrow.exit_code, 1);
    EXPECT_EQ(narrow.out, "");
    EXPECT_EQ(narrow.err, "vodoziv: the question's vector has 3 dimensions, and the vectors of index 'chunks' have 4\n");
}
