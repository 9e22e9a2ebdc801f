// A deflate encoder for runs of repeated bytes (see deflate_runs.hpp), after RFC 1951: dynamic
// Huffman blocks of literals and matches at distance one.
#include "qavo_vodoziv/utils/deflate_runs.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qavo_vodoziv::utils {

namespace {

constexpr size_t kBlockTokens = 16384;
constexpr unsigned kEndOfBlock = 256;

// A match length's symbol (257 to 285), and the number and value of its extra bits.
struct LengthCode {
    std::uint16_t symbol;
    std::uint8_t extra_bits;
    std::uint8_t extra;
};

constexpr std::array<LengthCode, 259> make_length_codes() {
    constexpr int kBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr int kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthCode, 259> codes{};
    for (int length = 3; length <= 258; ++length) {
        int k = 28;  // 258 alone has symbol 285; 227 to 257 take symbol 284
        while (kBase[k] > length) --k;
        codes[static_cast<size_t>(length)] = {static_cast<std::uint16_t>(257 + k), static_cast<std::uint8_t>(kExtra[k]),
                                              static_cast<std::uint8_t>(length - kBase[k])};
    }
    return codes;
}

constexpr std::array<LengthCode, 259> kLengthCodes = make_length_codes();

// Code lengths (at most `limit`) of a Huffman code for symbols [0, n) of the given counts; unused
// symbols get 0. At least two symbols get a code (a decoder takes no code of one symbol but the
// distance code's), the second with a count of one where only one is used.
void code_lengths(const std::uint32_t* counts, int n, int limit, std::uint8_t* lengths) {
    struct Item {
        std::uint32_t count;
        int symbol;
    };
    std::vector<Item> items;
    for (int s = 0; s < n; ++s)
        if (counts[s] != 0) items.push_back({counts[s], s});
    for (int s = 0; items.size() < 2; ++s)
        if (counts[s] == 0) items.push_back({1, s});
    std::fill(lengths, lengths + n, 0);
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.count < b.count; });
    // Moffat and Katajainen's in-place computation of optimal lengths over counts in rising order.
    const int m = static_cast<int>(items.size());
    std::vector<std::uint32_t> a(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) a[static_cast<size_t>(i)] = items[static_cast<size_t>(i)].count;
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < m - 1; ++next) {
        if (leaf >= m || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = static_cast<std::uint32_t>(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= m || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = static_cast<std::uint32_t>(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    a[m - 2] = 0;
    for (int next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int available = 1, used = 0, depth = 0, next = m - 1;
    root = m - 2;
    while (available > 0) {
        while (root >= 0 && static_cast<int>(a[root]) == depth) ++used, --root;
        while (available > used) a[next--] = static_cast<std::uint32_t>(depth), --available;
        available = 2 * used, ++depth, used = 0;
    }
    // How many codes of each length, the longest folded into `limit` with the code kept whole.
    int per_length[33] = {};
    for (int i = 0; i < m; ++i) ++per_length[std::min<std::uint32_t>(a[i], 32)];
    for (int l = limit + 1; l <= 32; ++l) per_length[limit] += per_length[l], per_length[l] = 0;
    std::uint32_t total = 0;
    for (int l = limit; l > 0; --l) total += static_cast<std::uint32_t>(per_length[l]) << (limit - l);
    while (total != (1u << limit)) {
        --per_length[limit];
        for (int l = limit - 1; l > 0; --l)
            if (per_length[l] != 0) {
                --per_length[l];
                per_length[l + 1] += 2;
                break;
            }
        --total;
    }
    // The least frequent symbols take the longest codes.
    int i = 0;
    for (int l = limit; l > 0; --l)
        for (int k = per_length[l]; k > 0; --k)
            lengths[items[static_cast<size_t>(i++)].symbol] = static_cast<std::uint8_t>(l);
}

// Canonical codes of the lengths, bit-reversed (deflate writes codes from their first bit).
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
    int per_length[16] = {};
    for (int s = 0; s < n; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    int next[16] = {};
    for (int l = 1, code = 0; l < 16; ++l) {
        code = (code + per_length[l - 1]) << 1;
        next[l] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int l = lengths[s];
        if (l == 0) {
            codes[s] = 0;
            continue;
        }
        unsigned code = static_cast<unsigned>(next[l]++), reversed = 0;
        for (int b = 0; b < l; ++b, code >>= 1) reversed = (reversed << 1) | (code & 1);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

}  // namespace

DeflateRuns::DeflateRuns(std::string& out) : out_(out) { tokens_.reserve(kBlockTokens); }

void DeflateRuns::put_bits(std::uint64_t bits, unsigned count) {
    bit_buffer_ |= bits << bit_count_;
    bit_count_ += count;
    if (bit_count_ >= 32) {
        const auto four = static_cast<std::uint32_t>(bit_buffer_);
        unsigned char bytes[4] = {static_cast<unsigned char>(four), static_cast<unsigned char>(four >> 8),
                                  static_cast<unsigned char>(four >> 16), static_cast<unsigned char>(four >> 24)};
        std::memcpy(cursor_, bytes, 4);
        cursor_ += 4;
        bit_buffer_ >>= 32;
        bit_count_ -= 32;
    }
}

void DeflateRuns::literal(unsigned value) {
    tokens_.push_back(static_cast<std::uint16_t>(value));
    ++literal_counts_[value];
    if (tokens_.size() == kBlockTokens) flush_block(false);
}

void DeflateRuns::match(unsigned length) {
    tokens_.push_back(static_cast<std::uint16_t>(256 + length - 3));
    ++literal_counts_[kLengthCodes[length].symbol];
    if (tokens_.size() == kBlockTokens) flush_block(false);
}

void DeflateRuns::end_run() {
    if (run_ >= 3)
        match(run_);
    else
        for (; run_ > 0; --run_) literal(static_cast<unsigned>(previous_));
    run_ = 0;
}

namespace {

// How many bytes from `data` on (at most `len`) equal `value`.
size_t run_length(const unsigned char* data, size_t len, unsigned char value) {
    size_t j = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (; j + 16 <= len; j += 16) {
        const unsigned same = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j)), v)));
        if (same != 0xffff) return j + static_cast<size_t>(__builtin_ctz(~same));
    }
#endif
    while (j < len && data[j] == value) ++j;
    return j;
}

}  // namespace

void DeflateRuns::write(const unsigned char* data, size_t len) {
    size_t i = 0;
    while (i < len) {
        if (data[i] != previous_) {
            end_run();
            previous_ = data[i];
            literal(data[i++]);
            continue;
        }
        const size_t j = i + run_length(data + i, len - i, static_cast<unsigned char>(previous_));
        size_t run = run_ + (j - i);
        for (; run >= 258; run -= 258) match(258);
        run_ = static_cast<unsigned>(run);
        i = j;
    }
}

void DeflateRuns::write_run(unsigned char value, size_t count) {
    if (count == 0) return;
    if (value != previous_) {
        end_run();
        previous_ = value;
        literal(value);
        --count;
    }
    size_t run = run_ + count;
    for (; run >= 258; run -= 258) match(258);
    run_ = static_cast<unsigned>(run);
}

void DeflateRuns::finish(bool last) {
    end_run();
    flush_block(last);
    if (!last) bit_count_ += 3;  // a block that is not the last, stored: three zero bits
    for (; bit_count_ > 0; bit_count_ = bit_count_ > 8 ? bit_count_ - 8 : 0) {
        out_.push_back(static_cast<char>(bit_buffer_));
        bit_buffer_ >>= 8;
    }
    if (!last) out_.append("\0\0\xff\xff", 4);  // its length, 0, and the length's complement
}

void DeflateRuns::flush_block(bool last) {
    literal_counts_[kEndOfBlock] = 1;
    std::uint8_t lengths[286 + 2];
    code_lengths(literal_counts_, 286, 15, lengths);
    int literal_symbols = 286;
    while (literal_symbols > 257 && lengths[literal_symbols - 1] == 0) --literal_symbols;
    // Two distance codes of one bit: distance one is code 0.
    lengths[literal_symbols] = 1;
    lengths[literal_symbols + 1] = 1;
    const int all = literal_symbols + 2;

    // The code lengths, run-length coded (16 repeats the last, 17 and 18 write zeros).
    struct Step {
        std::uint8_t symbol, extra;
    };
    std::vector<Step> steps;
    for (int i = 0; i < all;) {
        const std::uint8_t v = lengths[i];
        int run = 1;
        while (i + run < all && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min(run, 138))
                steps.push_back({18, static_cast<std::uint8_t>(std::min(run, 138) - 11)});
            if (run >= 3) steps.push_back({17, static_cast<std::uint8_t>(run - 3)}), run = 0;
        } else {
            steps.push_back({v, 0});
            --run;
            for (; run >= 3; run -= std::min(run, 6))
                steps.push_back({16, static_cast<std::uint8_t>(std::min(run, 6) - 3)});
        }
        for (; run > 0; --run) steps.push_back({v, 0});
    }
    std::uint32_t step_counts[19] = {};
    for (const Step& s : steps) ++step_counts[s.symbol];
    std::uint8_t step_lengths[19];
    code_lengths(step_counts, 19, 7, step_lengths);
    std::uint16_t step_codes[19];
    canonical_codes(step_lengths, 19, step_codes);
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int order_count = 19;
    while (order_count > 4 && step_lengths[kOrder[order_count - 1]] == 0) --order_count;

    // Room for the block: its head (at most 5 + 19 * 3 + 288 * 14 bits) and each token at most
    // 15 + 5 + 1 bits, written four bytes at a time.
    const size_t at = out_.size();
    out_.resize(at + 600 + (tokens_.size() + 1) * 3);
    cursor_ = out_.data() + at;
    put_bits(last ? 1 : 0, 1);
    put_bits(2, 2);  // dynamic Huffman codes
    put_bits(static_cast<unsigned>(literal_symbols - 257), 5);
    put_bits(1, 5);  // two distance codes
    put_bits(static_cast<unsigned>(order_count - 4), 4);
    for (int k = 0; k < order_count; ++k) put_bits(step_lengths[kOrder[k]], 3);
    for (const Step& s : steps) {
        put_bits(step_codes[s.symbol], step_lengths[s.symbol]);
        if (s.symbol == 16) put_bits(s.extra, 2);
        if (s.symbol == 17) put_bits(s.extra, 3);
        if (s.symbol == 18) put_bits(s.extra, 7);
    }

    std::uint16_t codes[286];
    canonical_codes(lengths, literal_symbols, codes);
    for (const std::uint16_t token : tokens_) {
        if (token < 256) {
            put_bits(codes[token], lengths[token]);
            continue;
        }
        const LengthCode& lc = kLengthCodes[token - 256 + 3];
        put_bits(codes[lc.symbol] | static_cast<std::uint64_t>(lc.extra) << lengths[lc.symbol],
                 lengths[lc.symbol] + lc.extra_bits + 1u);  // the distance code 0 is the last bit
    }
    put_bits(codes[kEndOfBlock], lengths[kEndOfBlock]);
    out_.resize(static_cast<size_t>(cursor_ - out_.data()));
    tokens_.clear();
    std::fill(std::begin(literal_counts_), std::end(literal_counts_), 0u);
}

}  // namespace qavo_vodoziv::utils
