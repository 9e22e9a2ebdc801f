// Telling a file unchanged since the store read it: from its state alone when its stamp is old
// enough to be believed, from its bytes when its times moved or stand too near its reading.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "names.hpp"
#include "test_support.hpp"
#include "unchanged.hpp"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

vodoziv::IngestStamp stamp_of(const qavo::support::fs::FileState& state, int64_t seen_ns) {
    vodoziv::IngestStamp s;
    s.state = state;
    s.seen_ns = seen_ns;
    s.sha256 = "b";
    s.pipeline = "p";
    s.name = "n";
    return s;
}

}  // namespace

TEST(VodozivUnchanged, AFileIsBelievedUnchangedByItsStateOnlyWhenItsStampIsOldEnough) {
    using vodoziv::Verdict;
    const qavo::support::fs::FileState state{4096, 100 * kSecond, 101 * kSecond, 7, 3};
    const vodoziv::IngestStamp kept = stamp_of(state, 200 * kSecond);
    auto with = [&](auto change) {
        qavo::support::fs::FileState s = state;
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        const vodoziv::IngestStamp* kept;
        qavo::support::fs::FileState now;
        std::string pipeline, name;
        Verdict verdict;
    };
    const vodoziv::IngestStamp racy = stamp_of(state, state.ctime_ns + kSecond);  // read in the second of its change
    const vodoziv::IngestStamp racy_mtime = stamp_of(with([](auto& s) { s.mtime_ns = 102 * kSecond; }), 103 * kSecond);
    const Case cases[] = {
        {"as stored", &kept, state, "p", "n", Verdict::Unchanged},
        {"never stored", nullptr, state, "p", "n", Verdict::Read},
        {"stored by another pipeline", &kept, state, "q", "n", Verdict::Read},
        {"stored under another name", &kept, state, "p", "m", Verdict::Read},
        {"of another size", &kept, with([](auto& s) { s.size = 4095; }), "p", "n", Verdict::Read},
        {"modified since", &kept, with([](auto& s) { s.mtime_ns += 1; }), "p", "n", Verdict::CompareBytes},
        {"changed since", &kept, with([](auto& s) { s.ctime_ns += 1; }), "p", "n", Verdict::CompareBytes},
        {"another file in its place", &kept, with([](auto& s) { s.inode = 8; }), "p", "n", Verdict::CompareBytes},
        {"on another device", &kept, with([](auto& s) { s.device = 4; }), "p", "n", Verdict::CompareBytes},
        {"stored the second it changed", &racy, state, "p", "n", Verdict::CompareBytes},
        {"stored the second it was modified", &racy_mtime, racy_mtime.state, "p", "n", Verdict::CompareBytes},
    };
    for (const Case& c : cases) EXPECT_EQ(vodoziv::judge(c.kept, c.now, c.pipeline, c.name), c.verdict) << c.what;
}

TEST(VodozivUnchanged, AFileStoredTheSecondItChangedIsToldByItsBytes) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("notes.txt");
    std::ofstream(path) << "the gutter drains into the tank\n";
    const qavo::support::fs::FileState state = *qavo::support::fs::file_state(path);
    const std::string sha = *vodoziv::file_sha256(path);
    const vodoziv::InputFile input{path, "notes.txt"};
    auto kept_with = [&](int64_t seen_ns, const std::string& stored_sha) {
        vodoziv::IngestStamp s = stamp_of(state, seen_ns);
        s.sha256 = stored_sha;
        s.pipeline = "p";
        s.name = "notes.txt";
        s.chunks = 3;
        return vodoziv::KeptFiles({{vodoziv::file_id_for(path), vodoziv::stamp_text(s)}}, "p");
    };
    const int64_t changed = std::max(state.mtime_ns, state.ctime_ns);
    const std::string other = std::string(64, '0');  // the digest of other bytes
    {
        // Stored long after its last change: its state is believed, its bytes are not read.
        const vodoziv::KeptFiles::Look out = kept_with(changed + 60 * kSecond, other).look(input);
        ASSERT_TRUE(out.unchanged);
        EXPECT_TRUE(out.unchanged->unchanged);
        EXPECT_EQ(out.unchanged->chunks, 3u);
        EXPECT_FALSE(out.stamp) << "nothing to keep anew";
    }
    {
        // Stored in the second of its last change: a change right after would have left the same
        // state, so the bytes tell, and these are not the bytes stored.
        const vodoziv::KeptFiles::Look out = kept_with(changed + kSecond / 2, other).look(input);
        EXPECT_FALSE(out.unchanged);
        ASSERT_TRUE(out.stamp);
        EXPECT_EQ(out.stamp->sha256, sha);
        EXPECT_EQ(out.stamp->state, state);
    }
    {
        // The same bytes: unchanged, with a stamp kept anew, taken now.
        const vodoziv::KeptFiles::Look out = kept_with(changed + kSecond / 2, sha).look(input);
        EXPECT_TRUE(out.unchanged);
        ASSERT_TRUE(out.stamp);
        EXPECT_GT(out.stamp->seen_ns, changed);
        EXPECT_EQ(out.stamp->sha256, sha);
        EXPECT_EQ(out.stamp->chunks, 3u);
    }
}
