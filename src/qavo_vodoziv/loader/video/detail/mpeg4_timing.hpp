// The display times an MPEG-4 Part 2 video stream (ISO/IEC 14496-2) carries in its own headers.
//
// Some writers of MPEG-4 Part 2 leave the container's timestamps empty or all equal (every
// sample of an MP4 at time 0, a Matroska block time that is no time), so that neither seeking
// nor the container's clock tells one picture from the next. The stream itself still times
// every picture: the video object layer header gives the ticks per second, and each coded
// picture (VOP) its seconds (modulo_time_base, from the last reference picture or a group
// header) and its tick within the second (vop_time_increment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qavo_vodoziv::loader::video::detail {

/// Reads the clock of one MPEG-4 Part 2 stream, header by header, in decoding order.
class Mpeg4VopClock {
public:
    /// Reads every header in `data` (start-code delimited: a video object layer's settings, a
    /// group's time code, coded pictures) and answers the display times, in seconds, of the
    /// coded pictures among them, in decoding order. A picture met before any layer header has
    /// no time and is left out; a picture marked "not coded" shows nothing and is left out.
    std::vector<double> read(const std::uint8_t* data, std::size_t size);

    /// True once a video object layer header was read.
    bool configured() const { return resolution_ > 0; }
    /// Ticks per second of the layer (0 before its header).
    int resolution() const { return resolution_; }

    /// Forgets the seconds counted so far (the stream starts again, after a flush); the
    /// layer's settings stay.
    void restart() {
        time_base_ = 0;
        last_time_base_ = 0;
    }

private:
    bool read_layer(const std::uint8_t* data, std::size_t size);
    std::optional<double> read_picture(const std::uint8_t* data, std::size_t size);
    void read_group(const std::uint8_t* data, std::size_t size);

    int resolution_ = 0;
    int increment_bits_ = 0;
    long long time_base_ = 0;       // seconds at the last reference picture (or group header)
    long long last_time_base_ = 0;  // the same, one reference picture earlier (for B pictures)
};

}  // namespace qavo_vodoziv::loader::video::detail
