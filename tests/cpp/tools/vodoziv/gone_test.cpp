// The command-line host, run as a real process, on a folder whose files were deleted or renamed
// since it was ingested: it says which stored files are gone, keeps their chunks unless asked,
// and with --prune removes them in the transaction of its last write, so that a run killed
// before its end leaves them as they were.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../platform/qavo_datastore/sqlite/store_files.hpp"
#include "held_run.hpp"
#include "run_vodoziv.hpp"
#include "test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using vodoziv_test::HeldRun;
using vodoziv_test::run_held;
using vodoziv_test::stored_rows;
using vodoziv_test::vodoziv;

using qavo::testing::write_file;

/// How many chunks of the store hold `words`.
size_t chunks_holding(const std::string& store, const std::string& words) {
    size_t n = 0;
    for (const std::string& content : store_test::rows_of(store, "SELECT content FROM chunks"))
        n += content.find(words) != std::string::npos;
    return n;
}

}  // namespace

// A file renamed and a file deleted under a folder: its next ingest names both and keeps their
// chunks, saying how to remove them; --prune removes them and nothing else (not a file of the
// same name gone from another folder, which that folder's ingest tells of).
TEST(VodozivGone, AFolderIngestNamesTheStoredFilesGoneFromItAndPruneRemovesThem) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), other = dir.file("other"), store = dir.file("s.db");
    write_file(docs + "/a.txt", "Tanks\n\nThe tank holds rainwater.\n");
    write_file(docs + "/b/notes.txt", "Gutters\n\nThe gutter feeds the cistern.\n");
    write_file(docs + "/c.txt", "Frost\n\nThe pump sleeps through the frost.\n");
    write_file(other + "/c.txt", "Leaves\n\nThe screen keeps the leaves out.\n");
    for (const std::string& folder : {docs, other}) {
        const auto first = vodoziv({"ingest", folder, "--store", store});
        ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    }
    stdfs::rename(docs + "/b/notes.txt", docs + "/b/minutes.txt");
    stdfs::remove(docs + "/c.txt");
    stdfs::remove(other + "/c.txt");

    auto r = vodoziv({"ingest", docs, "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("b/minutes.txt: 2 elements, 1 chunk, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nb/notes.txt: gone from disk\nc.txt: gone from disk\n2 files under " + docs +
                         "/ are gone from disk; their chunks are kept (--prune removes them)\nindexed "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(other), std::string::npos) << r.out;
    EXPECT_EQ(chunks_holding(store, "The gutter feeds the cistern."), 2u) << "the renamed file is found by both names";
    EXPECT_EQ(chunks_holding(store, "frost"), 1u);

    r = vodoziv({"ingest", docs + "/", "--store", store, "--prune"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("b/notes.txt: gone from disk\nc.txt: gone from disk\n2 files under " + docs +
                         "/ are gone from disk; their chunks were removed\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(chunks_holding(store, "The gutter feeds the cistern."), 1u);
    EXPECT_EQ(chunks_holding(store, "frost"), 0u);
    EXPECT_EQ(chunks_holding(store, "leaves"), 1u) << "a file gone from another folder stays";
    const auto found = vodoziv({"search", store, "cistern"});
    EXPECT_NE(found.out.find("b/minutes.txt"), std::string::npos) << found.out;
    EXPECT_EQ(found.out.find("b/notes.txt"), std::string::npos) << found.out;

    r = vodoziv({"ingest", docs, "--store", store, "--prune"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("gone"), std::string::npos) << r.out;
    r = vodoziv({"ingest", other, "--store", store});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("c.txt: gone from disk\n1 file under " + other +
                         "/ is gone from disk; its chunks are kept (--prune removes them)\n"),
              std::string::npos)
        << r.out;

    // --prune without a folder would remove nothing: a usage error.
    r = vodoziv({"ingest", docs + "/a.txt", "--store", store, "--prune"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "vodoziv: --prune goes with a FOLDER: it removes the chunks of files gone from the folders given\n"
              "Try 'vodoziv ingest --help'.\n");
}

// A file gone from disk is told once under the folder it was in, and removed by --prune, however
// it was stored and however it went: stored by its absolute name and deleted; its folder
// replaced by a file of the folder's name; under a folder ingested together with a folder inside
// it. What stands is kept, and the file that took the folder's name is stored.
TEST(VodozivGone, AFileGoneIsToldOnceAndPrunedHoweverItWasStoredAndWent) {
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const std::string& docs)> stored;  // the first ingest's inputs
        std::function<void(const std::string& docs)> change;
        std::function<std::vector<std::string>(const std::string& docs)> pruned;  // the second ingest's inputs
    } cases[] = {
        {"stored by its absolute name, then deleted",
         [](const std::string& docs) { return std::vector<std::string>{docs + "/a.txt", docs + "/b/notes.txt"}; },
         [](const std::string& docs) { stdfs::remove(docs + "/b/notes.txt"); },
         [](const std::string& docs) { return std::vector<std::string>{docs}; }},
        {"its folder replaced by a file of the folder's name",
         [](const std::string& docs) { return std::vector<std::string>{docs}; },
         [](const std::string& docs) {
             stdfs::remove_all(docs + "/b");
             write_file(docs + "/b", "Leaves\n\nThe screen keeps the leaves out.\n");
         },
         [](const std::string& docs) { return std::vector<std::string>{docs}; }},
        {"under a folder given with a folder inside it",
         [](const std::string& docs) { return std::vector<std::string>{docs}; },
         [](const std::string& docs) { stdfs::remove(docs + "/b/notes.txt"); },
         [](const std::string& docs) { return std::vector<std::string>{docs, docs + "/b"}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qavo::testing::TempDir dir;
        const std::string docs = dir.file("docs"), store = dir.file("s.db");
        write_file(docs + "/a.txt", "Tanks\n\nThe tank holds rainwater.\n");
        write_file(docs + "/b/notes.txt", "Gutters\n\nThe gutter feeds the cistern.\n");
        std::vector<std::string> args{"ingest"};
        for (const std::string& input : c.stored(docs)) args.push_back(input);
        args.insert(args.end(), {"--store", store});
        const auto first = vodoziv(args);
        ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
        ASSERT_EQ(chunks_holding(store, "cistern"), 1u);
        c.change(docs);

        args = {"ingest"};
        for (const std::string& input : c.pruned(docs)) args.push_back(input);
        args.insert(args.end(), {"--store", store, "--prune"});
        const auto r = vodoziv(args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("\nb/notes.txt: gone from disk\n1 file under " + docs +
                             "/ is gone from disk; its chunks were removed\nindexed "),
                  std::string::npos)
            << r.out;
        size_t told = 0;
        for (size_t at = r.out.find("gone from disk"); at != std::string::npos; at = r.out.find("gone from disk", at + 1)) ++told;
        EXPECT_EQ(told, 2u) << r.out;  // the file's line and its folder's
        EXPECT_EQ(chunks_holding(store, "cistern"), 0u);
        EXPECT_EQ(chunks_holding(store, "rainwater"), 1u);
        EXPECT_EQ(chunks_holding(store, "leaves"), std::string(c.what).find("replaced") != std::string::npos ? 1u : 0u);
        EXPECT_EQ(vodoziv({"search", store, "cistern"}).out, "no matching chunks\n");
    }
}

// The removal goes with the run's last write: killed before that commits (held there, then
// killed for real), a run whose files fit one write leaves the store row for row as it was, and
// one that wrote files before leaves those whole and the gone file's chunks all in place. The
// next run stores what a clean one stores.
TEST(VodozivGone, APruneKilledBeforeItsLastWriteCommitsLeavesTheGoneFilesChunks) {
    for (const char* group_files : {"256", "1"}) {
        SCOPED_TRACE(std::string("files written together: at most ") + group_files);
        qavo::testing::TempDir dir;
        const std::string docs = dir.file("docs"), store = dir.file("s.db");
        write_file(docs + "/a.txt", "Tanks\n\nThe tank holds rainwater.\n");
        write_file(docs + "/b.txt", "Gutters\n\nThe gutter feeds the cistern.\n");
        write_file(docs + "/c.txt", "Frost\n\nThe pump sleeps through the frost.\n");
        write_file(docs + "/d.txt", "Valves\n\nThe valve shuts in winter.\n");
        const auto first = vodoziv({"ingest", docs, "--store", store});
        ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
        const std::vector<std::string> before = stored_rows(store);
        write_file(docs + "/a.txt", "Tanks\n\nThe tank holds snowmelt.\n");
        write_file(docs + "/d.txt", "Valves\n\nThe valve shuts in autumn.\n");
        stdfs::remove(docs + "/c.txt");

        const HeldRun killed = run_held({"ingest", docs, "--store", store, "--prune", "--jobs", "1"},
                                        {{"VODOZIV_GROUP_FILES", group_files}}, "prune",
                                        [](pid_t pid, const std::string&) { ::kill(pid, SIGKILL); }, dir);
        ASSERT_TRUE(killed.paused) << killed.output;
        EXPECT_EQ(killed.status, -1) << killed.output;
        const std::vector<std::string> after_kill = stored_rows(store);
        EXPECT_EQ(chunks_holding(store, "frost"), 1u);
        if (std::string(group_files) == "256") {
            EXPECT_EQ(after_kill, before);
        } else {
            // a.txt was written alone before the last write: stored whole, as it is now.
            EXPECT_EQ(chunks_holding(store, "snowmelt"), 1u);
            EXPECT_EQ(chunks_holding(store, "autumn"), 0u);
        }

        const auto rerun = vodoziv({"ingest", docs, "--store", store, "--prune"});
        EXPECT_EQ(rerun.exit_code, 0) << rerun.out << rerun.err;
        EXPECT_NE(rerun.out.find("1 file under " + docs + "/ is gone from disk; its chunks were removed\n"),
                  std::string::npos)
            << rerun.out;
        EXPECT_EQ(chunks_holding(store, "frost"), 0u);
        EXPECT_EQ(chunks_holding(store, "snowmelt"), 1u);
        EXPECT_EQ(chunks_holding(store, "autumn"), 1u);
        EXPECT_EQ(chunks_holding(store, "rainwater"), 0u);
    }
}

// Stopped by Ctrl-C, a run with --prune writes the files in hand and removes nothing: the files
// it did not read may hold what the gone ones held. It says so, and exits with 130.
TEST(VodozivGone, APruneStoppedByCtrlCRemovesNothingAndSaysSo) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = dir.file("s.db");
    write_file(docs + "/a.txt", "Tanks\n\nThe tank holds rainwater.\n");
    write_file(docs + "/b.txt", "Gutters\n\nThe gutter feeds the cistern.\n");
    write_file(docs + "/c.txt", "Frost\n\nThe pump sleeps through the frost.\n");
    const auto first = vodoziv({"ingest", docs, "--store", store});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    write_file(docs + "/a.txt", "Tanks\n\nThe tank holds snowmelt.\n");
    write_file(docs + "/b.txt", "Gutters\n\nThe gutter feeds the pond.\n");
    stdfs::remove(docs + "/c.txt");
    const HeldRun stopped = run_held({"ingest", docs, "--store", store, "--prune", "--jobs", "1"},
                                     {{"VODOZIV_GROUP_FILES", "1"}}, "write",
                                     [](pid_t pid, const std::string&) { ::kill(pid, SIGINT); }, dir);
    ASSERT_TRUE(stopped.paused) << stopped.output;
    EXPECT_EQ(stopped.status, 130) << stopped.output;
    EXPECT_NE(stopped.output.find("c.txt: gone from disk\n1 file under " + docs +
                                  "/ is gone from disk; its chunks are kept: the run stopped before its last write\n"),
              std::string::npos)
        << stopped.output;
    EXPECT_EQ(chunks_holding(store, "frost"), 1u);
    EXPECT_EQ(chunks_holding(store, "snowmelt"), 1u) << "the file in hand is written";
    EXPECT_EQ(chunks_holding(store, "pond"), 0u) << "the file after the stop is not read";
}
