// CCITT group 4 pictures decoded straight into pixmaps (see fax_pixels.hpp).
#include "qavo_vodoziv/loader/pdf/detail/fax_pixels.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// A code of the run lengths of T.4: `length` bits of `bits`, for a run of `run` pixels.
struct RunCode {
    int run;
    int length;
    unsigned bits;
};

// Codes shared by both colours: the extended make-up codes.
constexpr RunCode kExtended[] = {
    {1792, 11, 0b00000001000}, {1856, 11, 0b00000001100}, {1920, 11, 0b00000001101},
    {1984, 12, 0b000000010010}, {2048, 12, 0b000000010011}, {2112, 12, 0b000000010100},
    {2176, 12, 0b000000010101}, {2240, 12, 0b000000010110}, {2304, 12, 0b000000010111},
    {2368, 12, 0b000000011100}, {2432, 12, 0b000000011101}, {2496, 12, 0b000000011110},
    {2560, 12, 0b000000011111},
};

// White run codes: those for runs 0 to 63 end a run, and the larger multiples of 64 are make-up
// codes that `read_run` adds up before a terminating code.
constexpr RunCode kWhite[] = {
    {0, 8, 0b00110101},    {1, 6, 0b000111},      {2, 4, 0b0111},        {3, 4, 0b1000},
    {4, 4, 0b1011},        {5, 4, 0b1100},        {6, 4, 0b1110},        {7, 4, 0b1111},
    {8, 5, 0b10011},       {9, 5, 0b10100},       {10, 5, 0b00111},      {11, 5, 0b01000},
    {12, 6, 0b001000},     {13, 6, 0b000011},     {14, 6, 0b110100},     {15, 6, 0b110101},
    {16, 6, 0b101010},     {17, 6, 0b101011},     {18, 7, 0b0100111},    {19, 7, 0b0001100},
    {20, 7, 0b0001000},    {21, 7, 0b0010111},    {22, 7, 0b0000011},    {23, 7, 0b0000100},
    {24, 7, 0b0101000},    {25, 7, 0b0101011},    {26, 7, 0b0010011},    {27, 7, 0b0100100},
    {28, 7, 0b0011000},    {29, 8, 0b00000010},   {30, 8, 0b00000011},   {31, 8, 0b00011010},
    {32, 8, 0b00011011},   {33, 8, 0b00010010},   {34, 8, 0b00010011},   {35, 8, 0b00010100},
    {36, 8, 0b00010101},   {37, 8, 0b00010110},   {38, 8, 0b00010111},   {39, 8, 0b00101000},
    {40, 8, 0b00101001},   {41, 8, 0b00101010},   {42, 8, 0b00101011},   {43, 8, 0b00101100},
    {44, 8, 0b00101101},   {45, 8, 0b00000100},   {46, 8, 0b00000101},   {47, 8, 0b00001010},
    {48, 8, 0b00001011},   {49, 8, 0b01010010},   {50, 8, 0b01010011},   {51, 8, 0b01010100},
    {52, 8, 0b01010101},   {53, 8, 0b00100100},   {54, 8, 0b00100101},   {55, 8, 0b01011000},
    {56, 8, 0b01011001},   {57, 8, 0b01011010},   {58, 8, 0b01011011},   {59, 8, 0b01001010},
    {60, 8, 0b01001011},   {61, 8, 0b00110010},   {62, 8, 0b00110011},   {63, 8, 0b00110100},
    {64, 5, 0b11011},      {128, 5, 0b10010},     {192, 6, 0b010111},    {256, 7, 0b0110111},
    {320, 8, 0b00110110},  {384, 8, 0b00110111},  {448, 8, 0b01100100},  {512, 8, 0b01100101},
    {576, 8, 0b01101000},  {640, 8, 0b01100111},  {704, 9, 0b011001100}, {768, 9, 0b011001101},
    {832, 9, 0b011010010}, {896, 9, 0b011010011}, {960, 9, 0b011010100}, {1024, 9, 0b011010101},
    {1088, 9, 0b011010110}, {1152, 9, 0b011010111}, {1216, 9, 0b011011000}, {1280, 9, 0b011011001},
    {1344, 9, 0b011011010}, {1408, 9, 0b011011011}, {1472, 9, 0b010011000}, {1536, 9, 0b010011001},
    {1600, 9, 0b010011010}, {1664, 6, 0b011000},   {1728, 9, 0b010011011},
};

// Black run codes, laid out like `kWhite`; they are added to a table of their own because black
// and white codes for the same run differ.
constexpr RunCode kBlack[] = {
    {0, 10, 0b0000110111},      {1, 3, 0b010},              {2, 2, 0b11},
    {3, 2, 0b10},               {4, 3, 0b011},              {5, 4, 0b0011},
    {6, 4, 0b0010},             {7, 5, 0b00011},            {8, 6, 0b000101},
    {9, 6, 0b000100},           {10, 7, 0b0000100},         {11, 7, 0b0000101},
    {12, 7, 0b0000111},         {13, 8, 0b00000100},        {14, 8, 0b00000111},
    {15, 9, 0b000011000},       {16, 10, 0b0000010111},     {17, 10, 0b0000011000},
    {18, 10, 0b0000001000},     {19, 11, 0b00001100111},    {20, 11, 0b00001101000},
    {21, 11, 0b00001101100},    {22, 11, 0b00000110111},    {23, 11, 0b00000101000},
    {24, 11, 0b00000010111},    {25, 11, 0b00000011000},    {26, 12, 0b000011001010},
    {27, 12, 0b000011001011},   {28, 12, 0b000011001100},   {29, 12, 0b000011001101},
    {30, 12, 0b000001101000},   {31, 12, 0b000001101001},   {32, 12, 0b000001101010},
    {33, 12, 0b000001101011},   {34, 12, 0b000011010010},   {35, 12, 0b000011010011},
    {36, 12, 0b000011010100},   {37, 12, 0b000011010101},   {38, 12, 0b000011010110},
    {39, 12, 0b000011010111},   {40, 12, 0b000001101100},   {41, 12, 0b000001101101},
    {42, 12, 0b000011011010},   {43, 12, 0b000011011011},   {44, 12, 0b000001010100},
    {45, 12, 0b000001010101},   {46, 12, 0b000001010110},   {47, 12, 0b000001010111},
    {48, 12, 0b000001100100},   {49, 12, 0b000001100101},   {50, 12, 0b000001010010},
    {51, 12, 0b000001010011},   {52, 12, 0b000000100100},   {53, 12, 0b000000110111},
    {54, 12, 0b000000111000},   {55, 12, 0b000000100111},   {56, 12, 0b000000101000},
    {57, 12, 0b000001011000},   {58, 12, 0b000001011001},   {59, 12, 0b000000101011},
    {60, 12, 0b000000101100},   {61, 12, 0b000001011010},   {62, 12, 0b000001100110},
    {63, 12, 0b000001100111},   {64, 10, 0b0000001111},     {128, 12, 0b000011001000},
    {192, 12, 0b000011001001},  {256, 12, 0b000001011011},  {320, 12, 0b000000110011},
    {384, 12, 0b000000110100},  {448, 12, 0b000000110101},  {512, 13, 0b0000001101100},
    {576, 13, 0b0000001101101}, {640, 13, 0b0000001001010}, {704, 13, 0b0000001001011},
    {768, 13, 0b0000001001100}, {832, 13, 0b0000001001101}, {896, 13, 0b0000001110010},
    {960, 13, 0b0000001110011}, {1024, 13, 0b0000001110100}, {1088, 13, 0b0000001110101},
    {1152, 13, 0b0000001110110}, {1216, 13, 0b0000001110111}, {1280, 13, 0b0000001010010},
    {1344, 13, 0b0000001010011}, {1408, 13, 0b0000001010100}, {1472, 13, 0b0000001010101},
    {1536, 13, 0b0000001011010}, {1600, 13, 0b0000001011011}, {1664, 13, 0b0000001100100},
    {1728, 13, 0b0000001100101},
};

// Run codes looked up by their next 13 bits.
constexpr int kRunBits = 13;

// One slot of the 13-bit lookup, holding the run and the length of the code whose bits start the
// index.
struct RunEntry {
    uint16_t run = 0;
    uint8_t length = 0;  // 0: no code starts with these bits
};

// Every code of length L fills all 2^(13 - L) slots that begin with its bits, so one peek of 13
// bits finds any code; a 4-bit code fills 512 slots.
struct RunTable {
    std::array<RunEntry, size_t{1} << kRunBits> entries{};
    bool sound = true;  // no two codes share a prefix

    template <size_t N>
    void add(const RunCode (&codes)[N]) {
        for (const RunCode& c : codes) {
            // The code's bits are moved to the top of the 13-bit index; white run 2 (0b0111, 4
            // bits) gives first = 0b0111 << 9 = 3584, count = 512, so slots 3584 to 4095.
            const unsigned first = c.bits << (kRunBits - c.length);
            const unsigned count = 1u << (kRunBits - c.length);
            for (unsigned k = first; k < first + count; ++k) {
                // A slot filled twice means two codes overlap; `sound` turns false and
                // `read_group4` then declines every stream.
                if (entries[k].length != 0) sound = false;
                entries[k] = RunEntry{static_cast<uint16_t>(c.run), static_cast<uint8_t>(c.length)};
            }
        }
    }
};

// Both tables are built once, on first use, as a function-local static; colour 0 is white and 1 is
// black, and the extended make-up codes go into both.
const RunTable& run_table(int colour) {
    static const std::array<RunTable, 2> tables = [] {
        std::array<RunTable, 2> t;
        t[0].add(kWhite);
        t[0].add(kExtended);
        t[1].add(kBlack);
        t[1].add(kExtended);
        return t;
    }();
    return tables[static_cast<size_t>(colour)];
}

// The modes of T.6 by the next 7 bits.
enum Mode : int8_t { kPass = 8, kHorizontal = 9, kInvalid = 10 };  // 0..6: vertical, a1 - b1 + 3
// A mode and the number of bits its code takes; for vertical modes `mode` holds a1 - b1 + 3, from
// 0 to 6.
struct ModeEntry {
    int8_t mode;
    int8_t length;
};

// Indexed by the next 7 bits; a code shorter than 7 bits fills every index that starts with it,
// because only its leading bits are tested.
const std::array<ModeEntry, 128>& mode_table() {
    static const std::array<ModeEntry, 128> table = [] {
        std::array<ModeEntry, 128> t;
        for (unsigned v = 0; v < 128; ++v) {
            ModeEntry e{kInvalid, 0};
            // The tests run from the shortest code to the longest, so a longer pattern is reached
            // only once every shorter prefix has been ruled out; 0b0110000 (48) fails the top-bit
            // test and matches 011 as VR1.
            if (v & 0x40) e = {3, 1};                        // 1: V0
            else if ((v >> 4) == 0b011) e = {4, 3};          // 011: VR1
            else if ((v >> 4) == 0b010) e = {2, 3};          // 010: VL1
            else if ((v >> 4) == 0b001) e = {kHorizontal, 3};
            else if ((v >> 3) == 0b0001) e = {kPass, 4};
            else if ((v >> 1) == 0b000011) e = {5, 6};       // VR2
            else if ((v >> 1) == 0b000010) e = {1, 6};       // VL2
            else if (v == 0b0000011) e = {6, 7};             // VR3
            else if (v == 0b0000010) e = {0, 7};             // VL3
            // Patterns beginning with six zeros, other than VR3 and VL3, stay kInvalid with length
            // 0, which makes `read_group4` return false.
            t[v] = e;                                        // the rest: extensions, EOL, damage
        }
        return t;
    }();
    return table;
}

// The stream's bits, first bit first; past the end it reads zeros (no code is all zeros).
class Bits {
public:
    Bits(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    // Only the top n bits of the 64-bit buffer are returned; a refill whenever fewer than 32 bits
    // are held leaves at least 56, more than the 13 that any peek here asks for.
    uint32_t peek(int n) {
        if (count_ < 32) fill();
        return static_cast<uint32_t>(buf_ >> (64 - n));
    }
    // No count is checked: the caller skips only bits it has just peeked, and `used_` keeps
    // counting even through the zeros read past the end.
    void skip(int n) {
        buf_ <<= n;
        count_ -= n;
        used_ += static_cast<size_t>(n);
    }
    // True once a code was taken from the zero padding past the data; with 2 bytes, using 17 bits
    // counts as overrun.
    bool overrun() const { return used_ > size_ * 8; }

private:
    void fill() {
        // Fast path, taken while eight whole bytes remain from `next_`.
        if (next_ + 8 <= size_) {
            // Eight bytes at once: the whole bytes that fit are taken; bits of the next one that
            // also land in the buffer are the same bits the next fill puts there.
            uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            // Shifted right by `count_` so that the new bits sit just below those already held.
            buf_ |= __builtin_bswap64(word) >> count_;
            // Only the whole bytes that fit are counted as taken; with count_ = 20, (63 - 20) >> 3
            // = 5 bytes, giving 60 bits, and 20 | 56 is also 60, because for any count_ below 32
            // the OR equals count_ plus 8 times the bytes taken.
            next_ += static_cast<size_t>((63 - count_) >> 3);
            count_ |= 56;
            return;
        }
        // Near the end the bytes come one at a time, zeros once past `size_`, until more than 56
        // bits are held.
        while (count_ <= 56) {
            const uint64_t byte = next_ < size_ ? data_[next_] : 0;
            ++next_;
            buf_ |= byte << (56 - count_);
            count_ += 8;
        }
    }

    const unsigned char* data_;
    size_t size_;
    size_t next_ = 0;
    uint64_t buf_ = 0;
    int count_ = 0;
    size_t used_ = 0;
};

// One run of `colour`: make-up codes, then a terminating one. -1 where no code is valid.
int read_run(Bits& bits, const RunTable& table, int most) {
    int total = 0;
    for (;;) {
        // Make-up codes (64 or more) add up until a terminating code below 64 ends the run; white
        // 1800 is the make-up 1792 followed by the terminating 8.
        const RunEntry e = table.entries[bits.peek(kRunBits)];
        if (e.length == 0) return -1;
        bits.skip(e.length);
        total += e.run;
        // `most` is what is left of the row, so a run past the row's end, or an endless chain of
        // make-up codes, fails.
        if (total > most) return -1;
        if (e.run < 64) return total;
    }
}

}  // namespace

// Each row is coded against the row above (the reference row), either as vertical offsets of its
// changes from the reference row's changes, as a pass over two of them, or as a pair of coded
// runs.
bool read_group4(const unsigned char* data, size_t size, int columns, int rows, FaxPicture& out) {
    const RunTable& white = run_table(0);
    const RunTable& black = run_table(1);
    if (!white.sound || !black.sound || columns <= 0 || rows < 0) return false;
    const auto& modes = mode_table();
    // Seeding 0 lets starts[y] and starts[y + 1] bound every row, and rows read into a picture
    // that already holds some continue after the last of them.
    if (out.starts.empty()) out.starts.push_back(0);
    Bits bits(data, size);
    // The reference row's changing elements, then the row's end three times over (b1 and b2
    // past the last change).
    std::vector<int> ref = {columns, columns, columns};
    std::vector<int> cur;
    cur.reserve(64);
    // A change at `at` (the row's end is none); one at the place of the last cancels it.
    auto change = [&](int at) {
        if (at >= columns) return;
        // Two changes at the same place cancel each other; with cur ending at 10, a horizontal
        // mode with a zero-length first run from a0 = 10 gives a1 = 10 and pops it.
        if (!cur.empty() && cur.back() == at)
            cur.pop_back();
        else
            cur.push_back(at);
    };
    for (int y = 0; y < rows; ++y) {
        cur.clear();
        // Starting at -1 lets a vertical code put a change at column 0; `start` clamps it to 0 for
        // the run and range checks.
        int a0 = -1;  // before the first pixel
        int colour = 0;
        size_t i = 0;
        while (a0 < columns) {
            // b1: the first change of the reference row right of a0 to the other colour; its
            // changes alternate, to black at even places.
            while (ref[i] <= a0) ++i;
            // A change to the colour opposite a0's sits at an even index when a0 is white, so the
            // index moves on one when its parity differs from `colour`; colour 0 with i = 1 gives
            // j = 2.
            const size_t j = i + ((i & 1) != static_cast<size_t>(colour) ? 1 : 0);
            // Past the reference row's last change, b1 and b2 clamp to the end markers, both equal
            // to `columns`.
            const int b1 = ref[std::min(j, ref.size() - 2)];
            const int b2 = ref[std::min(j + 1, ref.size() - 1)];
            const ModeEntry m = modes[bits.peek(7)];
            if (m.mode == kInvalid) return false;
            bits.skip(m.length);
            const int start = a0 < 0 ? 0 : a0;
            if (m.mode == kPass) {
                // Pass mode moves a0 to b2 with its colour unchanged and records no change.
                if (b2 < start) return false;
                a0 = b2;
            } else if (m.mode == kHorizontal) {
                // Horizontal mode reads a run of the current colour, then one of the other colour;
                // the two flips leave `colour` as it was.
                const int r1 = read_run(bits, colour ? black : white, columns - start);
                if (r1 < 0) return false;
                const int a1 = start + r1;
                const int r2 = read_run(bits, colour ? white : black, columns - a1);
                if (r2 < 0) return false;
                change(a1);
                change(a1 + r2);
                a0 = a1 + r2;
            } else {
                // Vertical mode places a1 within three pixels of b1; VR1 (mode 4) with b1 = 10
                // gives a1 = 11.
                const int a1 = b1 + m.mode - 3;
                // a1 may equal `columns`, which ends the row without a change.
                if (a1 < start || a1 > columns) return false;
                change(a1);
                colour ^= 1;
                a0 = a1;
            }
        }
        // Checked once per row, after its last code, so a row that used the padding past the data
        // fails.
        if (bits.overrun()) return false;
        out.changes.insert(out.changes.end(), cur.begin(), cur.end());
        out.starts.push_back(static_cast<std::uint32_t>(out.changes.size()));
        // The row just read becomes the reference row, with its own three end markers; cur is
        // cleared at the next row.
        ref.swap(cur);
        ref.insert(ref.end(), 3, columns);
    }
    return true;
}

// Walks the row's changes from column 0, flipping colour at each one, and keeps each segment's
// overlap with [from, to); with changes {3, 7}, w = 10, from 2 and count 6, it appends white 1,
// black 4 and white 1.
void FaxPicture::append_runs(int y, int from, int count, utils::SampleRuns& out) const {
    const int to = from + count;
    const int* c = changes.data() + starts[static_cast<size_t>(y)];
    const int* end = changes.data() + starts[static_cast<size_t>(y) + 1];
    int at = 0;
    bool is_black = false;
    for (;;) {
        // After the last change the segment runs to the width.
        const int next = c < end ? *c : w;
        const int a = std::max(at, from), b = std::min(next, to);
        if (a < b) out.emplace_back(is_black ? black : white, static_cast<std::uint32_t>(b - a));
        // Stops once a segment reaches `to` or the changes are used up.
        if (next >= to || c >= end) break;
        at = next;
        is_black = !is_black;
        ++c;
    }
}

// The pixmap is filled white, then each pair of changes is painted black, since a black span
// begins at an even index.
PixmapHandle FaxPicture::pixmap(fz_context* ctx, fz_colorspace* cs) const {
    PixmapHandle pix(ctx, call(ctx, [&] { return fz_new_pixmap(ctx, cs, w, h, nullptr, 0); }));
    std::memset(pix->samples, white, static_cast<size_t>(pix->stride) * static_cast<size_t>(pix->h));
    for (int y = 0; y < h; ++y) {
        unsigned char* row = pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride;
        const std::uint32_t first = starts[static_cast<size_t>(y)], last = starts[static_cast<size_t>(y) + 1];
        for (std::uint32_t k = first; k < last; k += 2) {
            const int from = changes[k];
            // An odd number of changes leaves the last black span running to the width.
            const int to = k + 1 < last ? changes[k + 1] : w;
            // One byte per pixel, which holds because the picture was accepted only with one gray
            // component and is created with alpha 0.
            std::memset(row + from, black, static_cast<size_t>(to - from));
        }
    }
    return pix;
}

std::optional<FaxPicture> read_fax_picture(fz_context* ctx, fz_image* image) {
    fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, image);
    // Only buffers kept in fax compression, with their data present, are read here.
    if (cbuf == nullptr || cbuf->params.type != FZ_IMAGE_FAX || cbuf->buffer == nullptr) return std::nullopt;
    const auto& fax = cbuf->params.u.fax;
    fz_colorspace* cs = image->colorspace;
    if (image->bpc != 1 || image->n != 1 || image->imagemask || image->use_colorkey || image->mask != nullptr ||
        image->orientation > 1 || cs == nullptr || !fz_colorspace_is_gray(ctx, cs) || fz_colorspace_n(ctx, cs) != 1 ||
        image->w <= 0 || image->h <= 0)
        return std::nullopt;
    // A negative K is pure two-dimensional (group 4) coding; Rows may be 0 or at least the height,
    // and only the height's rows are read.
    if (fax.k >= 0 || fax.end_of_line || fax.encoded_byte_align || fax.columns != image->w ||
        (fax.rows != 0 && fax.rows < image->h))
        return std::nullopt;
    // MuPDF's decoder gives white as 1 bits unless BlackIs1; the samples are 255 for a 1 bit,
    // and a Decode array of [1 0] inverts them.
    bool inverted = false;
    // A Decode of [0 1] or none keeps the samples as they are, [1 0] inverts them, and any other
    // declines the picture.
    if (image->use_decode) {
        if (image->decode[0] == 1.0f && image->decode[1] == 0.0f)
            inverted = true;
        else if (image->decode[0] != 0.0f || image->decode[1] != 1.0f)
            return std::nullopt;
    }
    FaxPicture picture;
    picture.w = image->w;
    picture.h = image->h;
    // Without BlackIs1 white is 255; a Decode of [1 0] then makes it 0, with black 255.
    picture.white = fax.black_is_1 ? 0 : 255;
    if (inverted) picture.white = static_cast<unsigned char>(255 - picture.white);
    picture.black = static_cast<unsigned char>(255 - picture.white);
    // Room for the leading 0 and one start per row.
    picture.starts.reserve(static_cast<size_t>(image->h) + 1);
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, cbuf->buffer, &data);
    // A declined stream yields nullopt, and MuPDF then decodes the picture itself.
    if (!read_group4(data, size, image->w, image->h, picture)) return std::nullopt;
    return picture;
}

}  // namespace qavo_vodoziv::loader::pdf::detail
