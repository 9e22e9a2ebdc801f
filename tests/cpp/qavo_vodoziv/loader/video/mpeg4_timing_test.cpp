// The display times of MPEG-4 Part 2 pictures read from the stream's own headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/video/detail/mpeg4_timing.hpp"

using qavo_vodoziv::loader::video::detail::Mpeg4VopClock;

namespace {

/// Headers written bit by bit, each after its start code.
class Stream {
public:
    Stream& start(std::uint8_t code) {
        flush();
        bytes_.insert(bytes_.end(), {0, 0, 1, code});
        return *this;
    }
    Stream& bits(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) pending_.push_back(((value >> i) & 1u) != 0);
        return *this;
    }
    /// A video object layer of `resolution` ticks a second.
    Stream& layer(unsigned resolution) {
        return start(0x20).bits(0, 1).bits(1, 8).bits(0, 1).bits(1, 4).bits(0, 1).bits(0, 2).bits(1, 1).bits(resolution, 16).bits(1, 1).bits(0, 1);
    }
    /// A picture of `type` (0 I, 1 P, 2 B) `seconds` whole seconds after its reference and
    /// `ticks` into its second (5 bits: a layer of 25 ticks).
    Stream& picture(unsigned type, int seconds, unsigned ticks, bool coded = true) {
        start(0xB6).bits(type, 2);
        for (int i = 0; i < seconds; ++i) bits(1, 1);
        return bits(0, 1).bits(1, 1).bits(ticks, 5).bits(1, 1).bits(coded ? 1 : 0, 1).bits(0, 7);
    }
    /// A group of pictures starting at h:m:s.
    Stream& group(unsigned h, unsigned m, unsigned s) { return start(0xB3).bits(h, 5).bits(m, 6).bits(1, 1).bits(s, 6); }
    std::vector<std::uint8_t> take() {
        flush();
        return std::move(bytes_);
    }

private:
    void flush() {
        while (pending_.size() % 8 != 0) pending_.push_back(false);
        for (size_t i = 0; i < pending_.size(); i += 8) {
            std::uint8_t b = 0;
            for (size_t k = 0; k < 8; ++k) b = static_cast<std::uint8_t>((b << 1) | (pending_[i + k] ? 1 : 0));
            bytes_.push_back(b);
        }
        pending_.clear();
    }
    std::vector<std::uint8_t> bytes_;
    std::vector<bool> pending_;
};

}  // namespace

TEST(Mpeg4VopClock, TimesPicturesInDecodingOrderWithBPicturesAndGroups) {
    Mpeg4VopClock clock;
    // Pictures before any layer header carry no time.
    auto early = Stream().picture(0, 0, 0).take();
    EXPECT_TRUE(clock.read(early.data(), early.size()).empty());

    // I P B B, then a P past the second mark and the B before it, a picture not coded, and a
    // group header that sets the clock to 10 s.
    auto bytes = Stream()
                     .layer(25)
                     .picture(0, 0, 0)
                     .picture(1, 0, 3)
                     .picture(2, 0, 1)
                     .picture(2, 0, 2)
                     .picture(1, 1, 1)
                     .picture(2, 0, 24)
                     .picture(1, 0, 2, false)
                     .group(0, 0, 10)
                     .picture(0, 0, 0)
                     .take();
    const std::vector<double> times = clock.read(bytes.data(), bytes.size());
    const std::vector<double> expected = {0.0, 0.12, 0.04, 0.08, 1.04, 0.96, 10.0};
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], expected[i], 1e-9) << i;
    EXPECT_EQ(clock.resolution(), 25);

    // After a restart the seconds count from zero again; the layer's settings stay.
    clock.restart();
    auto again = Stream().picture(0, 2, 5).take();
    ASSERT_EQ(clock.read(again.data(), again.size()).size(), 1u);
}
