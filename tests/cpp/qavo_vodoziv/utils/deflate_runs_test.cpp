// The run-length deflate encoder's streams inflate (zlib) back to the bytes given, whatever
// their runs, block sizes and the pieces they were given in.
#include "qavo_vodoziv/utils/deflate_runs.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace qavo_vodoziv::utils {
namespace {

std::string inflate_raw(const std::string& deflated, size_t expected) {
    std::string out(expected + 16, '\0');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the last block";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(DeflateRuns, InflatesToTheBytesGiven) {
    std::mt19937 rng(5);
    struct Case {
        const char* name;
        std::string data;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ""});
    cases.push_back({"one byte", "x"});
    cases.push_back({"two equal bytes", "aa"});
    cases.push_back({"a run of 258 and one", std::string(259, '\0')});
    cases.push_back({"a long run", std::string(1 << 20, '\xff')});
    std::string noise(100000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());  // every literal, many blocks
    cases.push_back({"noise", noise});
    std::string scan;  // filtered scan rows: a type byte, then mostly zeros with short marks
    for (int y = 0; y < 3000; ++y) {
        scan += '\x02';
        for (int x = 0; x < 1700; ++x) scan += (rng() % 97 == 0) ? static_cast<char>(rng() % 2 ? 1 : 255) : '\0';
    }
    cases.push_back({"scan rows", scan});
    std::string runs;  // runs of every length from 1 to 600 of alternating bytes
    for (int len = 1; len <= 600; ++len) runs += std::string(static_cast<size_t>(len), static_cast<char>(len % 3));
    cases.push_back({"runs of every length", runs});
    // Literals counted as Fibonacci numbers from 1 and 2 (with the block's end, counted once, a
    // chain), no byte next to an equal one: their optimal code is deeper than the fifteen bits
    // deflate allows.
    std::vector<int> left = {1, 2};
    while (left.size() < 18) left.push_back(left[left.size() - 1] + left[left.size() - 2]);
    std::string skewed;
    for (int last = -1;;) {
        int pick = -1;
        for (int k = 0; k < static_cast<int>(left.size()); ++k)
            if (k != last && left[static_cast<size_t>(k)] > 0 && (pick < 0 || left[static_cast<size_t>(k)] > left[static_cast<size_t>(pick)])) pick = k;
        if (pick < 0) break;
        --left[static_cast<size_t>(pick)];
        skewed += static_cast<char>('A' + pick);
        last = pick;
    }
    cases.push_back({"skewed counts", skewed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{1701}, c.data.size() + 1}) {
            std::string deflated;
            DeflateRuns d(deflated);
            for (size_t at = 0; at < c.data.size(); at += piece)
                d.write(reinterpret_cast<const unsigned char*>(c.data.data()) + at, std::min(piece, c.data.size() - at));
            d.finish();
            EXPECT_TRUE(inflate_raw(deflated, c.data.size()) == c.data) << "pieces of " << piece;
            if (c.data.size() > 100000 && piece > 1000 && c.data != noise) {
                EXPECT_LT(deflated.size() * 8, c.data.size()) << "runs should take little room";
            }
        }
    }
}

}  // namespace
}  // namespace qavo_vodoziv::utils
