// The SQLite store's packed vectors: blocks and slots, and searches of a file cut short.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using ds::Chunk;

using namespace store_test;

// The vectors are packed many to a row, in blocks that grow with the index: a search answers as
// scoring every vector would (several blocks, a filter), skips the vectors of records deleted by
// any program, and writing the same records again fills the slots they left instead of laying
// out new blocks.
TEST(SQLiteDataStore, PackedVectorsAnswerAsEveryVectorScoredAndReuseTheirSlots) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->with_vector({});
    std::mt19937 rng(54);
    std::normal_distribution<float> normal;
    std::map<std::string, std::vector<float>> held;  // id -> vector
    auto write = [&](int first, int count, size_t dim) {
        std::vector<std::pair<Chunk, ds::Vector>> pairs;
        for (int i = first; i < first + count; ++i) {
            ds::Vector v(dim);
            for (auto& x : v) x = normal(rng);
            if (i % 37 == 5) std::fill(v.begin(), v.end(), 0.0f);  // a vector of zeros matches nothing
            const std::string id = "r" + std::to_string(i);
            pairs.emplace_back(chunk(id, "f" + std::to_string(i % 3), i, "text " + id), v);
            held[id] = v;
        }
        store->vector()->create_from_vector(pairs);
    };
    // The best `limit` by cosine, scored one by one (of equal scores, the record written first).
    auto expected = [&](const std::vector<float>& q, size_t limit, const std::string& file) {
        std::vector<std::pair<double, std::string>> all;
        for (const auto& [id, v] : held) {
            const int i = std::stoi(id.substr(1));
            if (v.size() != q.size() || (!file.empty() && "f" + std::to_string(i % 3) != file)) continue;
            double dot = 0, nv = 0, nq = 0;
            for (size_t k = 0; k < q.size(); ++k) dot += double(v[k]) * q[k], nv += double(v[k]) * v[k], nq += double(q[k]) * q[k];
            if (nv > 0) all.emplace_back(dot / std::sqrt(nv * nq), id);
        }
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::string> out;
        for (size_t k = 0; k < all.size() && k < limit; ++k) out.push_back(all[k].second);
        return out;
    };
    auto check = [&](const std::string& what) {
        for (size_t dim : {8u}) {
            for (int round = 0; round < 4; ++round) {
                std::vector<float> q(dim);
                for (auto& x : q) x = normal(rng);
                SCOPED_TRACE(what + ", " + std::to_string(dim) + " dimensions, question " + std::to_string(round));
                EXPECT_EQ(hit_ids(store->vector()->search_by_vector(q, 7)), expected(q, 7, ""));
                EXPECT_EQ(hit_ids(store->vector()->search_by_vector(q, 5, ds::F::eq("metadata.file_id", "f1"))), expected(q, 5, "f1"));
            }
        }
    };
    write(0, 300, 8);
    write(300, 40, 8);
    const auto blocks = rows_of(path, "SELECT count(*) FROM chunks_fts_vector_blocks");
    ASSERT_GT(std::stoi(blocks[0]), 3);
    check("written");

    // Deleted by another program: the triggers free the slots, whose bytes stay until reused.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM chunks WHERE ord % 4 = 1", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    for (auto it = held.begin(); it != held.end();) it = std::stoi(it->first.substr(1)) % 4 == 1 ? held.erase(it) : std::next(it);
    check("a quarter deleted");

    // Written again, as an ingest writes a file again: no new block.
    write(0, 300, 8);
    write(300, 40, 8);
    check("written again");
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_vector_blocks"), blocks);
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts_vector_slots"), std::vector<std::string>{"340"});
}

// A vector search reads the store through SQLite's reads, not a memory map: when another program
// cuts the file short while searches run, they fail or answer, and the process goes on (a page
// read through a map past the file's new end would end it with SIGBUS). The searching process
// tells the file's cut when it has searched the whole file once, and ends well only when a
// later search failed naming the store as damaged, having met no other error.
TEST(SQLiteDataStore, VectorSearchesOfAFileCutShortFailWithoutEndingTheProcess) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    {
        auto store = open(path);
        store->with_vector({});
        std::mt19937 rng(54);
        std::normal_distribution<float> normal;
        std::vector<std::pair<Chunk, ds::Vector>> pairs;
        for (int i = 0; i < 6000; ++i) {
            ds::Vector v(256);
            for (auto& x : v) x = normal(rng);
            pairs.emplace_back(chunk("r" + std::to_string(i), "f", i, "text"), v);
        }
        store->vector()->create_from_vector(pairs);
        store->checkpoint();
    }
    const auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 6000u * 1024);
    int searched[2];
    ASSERT_EQ(::pipe(searched), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(searched[0]);
        bool told = false;
        for (int round = 0; round < 3000; ++round) {
            try {
                auto store = open(path);
                store->with_vector({});
                for (int again = 0; again < 10; ++again) {
                    if (store->vector()->search_by_vector(ds::Vector(256, 0.5f), 3).size() != 3) ::_exit(4);
                    if (!told) told = ::write(searched[1], "s", 1) == 1;
                }
            } catch (const ds::StoreDamagedError& e) {
                const bool named = std::string(e.what()).rfind(path + " is damaged (", 0) == 0;
                if (!named) std::fprintf(stderr, "searching: %s\n", e.what());
                ::_exit(told && named ? 0 : 2);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "searching: %s\n", e.what());
                ::_exit(2);
            }
        }
        ::_exit(3);
    }
    ::close(searched[1]);
    char sign = 0;
    ASSERT_EQ(::read(searched[0], &sign, 1), 1) << "the searching process never answered a search";
    ::close(searched[0]);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size / 3)), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "the searching process ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << WEXITSTATUS(status) << " (2: another failure, 3: no search met the cut, 4: a short answer)";
}
