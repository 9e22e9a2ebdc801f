// The display times of MPEG-4 Part 2 pictures from the stream's own headers (see
// detail/mpeg4_timing.hpp).
#include "qavo_vodoziv/loader/video/detail/mpeg4_timing.hpp"

namespace qavo_vodoziv::loader::video::detail {

namespace {

/// Reads bits most significant first; past the end every bit reads 0 and `ok()` turns false.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    unsigned bit() {
        if (pos_ >= size_ * 8) {
            overrun_ = true;
            return 0;
        }
        unsigned b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    unsigned bits(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    bool ok() const { return !overrun_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

constexpr std::uint8_t kPicture = 0xB6;
constexpr std::uint8_t kGroup = 0xB3;

bool is_layer(std::uint8_t code) { return code >= 0x20 && code <= 0x2F; }

}  // namespace

std::vector<double> Mpeg4VopClock::read(const std::uint8_t* data, std::size_t size) {
    std::vector<double> times;
    // Each header runs from its start code (00 00 01 xx) to the next one.
    std::size_t i = 0;
    auto next_start = [&](std::size_t from) {
        for (std::size_t k = from; k + 3 < size; ++k)
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        return size;
    };
    i = next_start(0);
    while (i < size) {
        const std::uint8_t code = data[i + 3];
        const std::size_t body = i + 4;
        const std::size_t end = next_start(body);
        if (is_layer(code)) {
            read_layer(data + body, end - body);
        } else if (code == kGroup) {
            read_group(data + body, end - body);
        } else if (code == kPicture) {
            if (auto t = read_picture(data + body, end - body)) times.push_back(*t);
        }
        i = end;
    }
    return times;
}

bool Mpeg4VopClock::read_layer(const std::uint8_t* data, std::size_t size) {
    BitReader r(data, size);
    r.bits(1);  // random_accessible_vol
    r.bits(8);  // video_object_type_indication
    unsigned verid = 1;
    if (r.bit()) {  // is_object_layer_identifier
        verid = r.bits(4);
        r.bits(3);  // priority
    }
    if (r.bits(4) == 0xF) r.bits(16);  // aspect_ratio_info: extended par
    if (r.bit()) {                      // vol_control_parameters
        r.bits(2);                      // chroma_format
        r.bits(1);                      // low_delay
        if (r.bit()) r.bits(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // vbv_parameters
    }
    const unsigned shape = r.bits(2);
    if (shape == 3 && verid != 1) r.bits(4);  // video_object_layer_shape_extension
    r.bit();                                  // marker
    const unsigned resolution = r.bits(16);
    if (!r.ok() || resolution == 0) return false;
    resolution_ = static_cast<int>(resolution);
    int bits = 1;
    while ((1u << bits) < resolution) ++bits;
    increment_bits_ = bits;
    restart();
    return true;
}

void Mpeg4VopClock::read_group(const std::uint8_t* data, std::size_t size) {
    BitReader r(data, size);
    const unsigned hours = r.bits(5);
    const unsigned minutes = r.bits(6);
    r.bit();  // marker
    const unsigned seconds = r.bits(6);
    if (r.ok()) time_base_ = static_cast<long long>(seconds) + 60LL * (minutes + 60LL * hours);
}

std::optional<double> Mpeg4VopClock::read_picture(const std::uint8_t* data, std::size_t size) {
    if (!configured()) return std::nullopt;
    BitReader r(data, size);
    const unsigned coding_type = r.bits(2);  // 0 I, 1 P, 2 B, 3 S
    long long elapsed = 0;
    while (r.bit() && r.ok()) ++elapsed;  // modulo_time_base: one bit per whole second
    r.bit();                              // marker
    const unsigned increment = r.bits(increment_bits_);
    r.bit();  // marker
    const bool coded = r.bit() != 0;
    if (!r.ok()) return std::nullopt;
    long long seconds;
    if (coding_type == 2) {
        // A B picture counts from the reference picture before it in display order.
        seconds = last_time_base_ + elapsed;
    } else {
        last_time_base_ = time_base_;
        time_base_ += elapsed;
        seconds = time_base_;
    }
    if (!coded) return std::nullopt;
    return static_cast<double>(seconds) + static_cast<double>(increment) / resolution_;
}

}  // namespace qavo_vodoziv::loader::video::detail
