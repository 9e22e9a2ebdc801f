// The code pages the detector knows, and its byte-pair models read from the compiled-in tables.
#include "support/reading/code_page_models.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "support/core/errors.hpp"

namespace qavo::support::code_pages {

namespace {

/// The code pages in the order the detector weighs them (on equal scores the first stays first).
const std::vector<Encoding> kEncodings = {
    {"ascii", 1, false},          {"utf-8", 1, false},           {"utf-8-sig", 1, false},
    {"utf-16", 1, false},         {"utf-16-be", 1, false},       {"utf-16-le", 1, false},
    {"utf-32", 1, false},         {"utf-32-be", 1, false},       {"utf-32-le", 1, false},
    {"utf-7", 8, false},          {"big5hkscs", 1, true},        {"cp932", 1, true},
    {"cp949", 1, true},           {"euc_jis_2004", 1, true},     {"euc_kr", 1, true},
    {"gb18030", 1, true},         {"hz", 8, true},               {"iso2022_jp_2", 1, true},
    {"iso2022_jp_2004", 1, true}, {"iso2022_jp_ext", 1, true},   {"iso2022_kr", 8, true},
    {"shift_jis_2004", 1, true},  {"cp874", 1, false},           {"cp1250", 1, false},
    {"cp1251", 1, false},         {"cp1252", 1, false},          {"cp1253", 1, false},
    {"cp1254", 1, false},         {"cp1255", 1, false},          {"cp1256", 1, false},
    {"cp1257", 1, false},         {"cp1258", 1, false},          {"koi8-r", 1, false},
    {"koi8-u", 1, false},         {"tis-620", 1, false},         {"iso8859-1", 2, false},
    {"iso8859-2", 2, false},      {"iso8859-3", 2, false},       {"iso8859-4", 2, false},
    {"iso8859-5", 2, false},      {"iso8859-6", 2, false},       {"iso8859-7", 2, false},
    {"iso8859-8", 2, false},      {"iso8859-9", 2, false},       {"iso8859-10", 2, false},
    {"iso8859-13", 2, false},     {"iso8859-14", 2, false},      {"iso8859-15", 2, false},
    {"iso8859-16", 2, false},     {"johab", 2, true},            {"mac-cyrillic", 4, false},
    {"mac-greek", 4, false},      {"mac-iceland", 4, false},     {"mac-latin2", 4, false},
    {"mac-roman", 4, false},      {"mac-turkish", 4, false},     {"cp720", 8, false},
    {"cp1006", 8, false},         {"cp1125", 8, false},          {"koi8-t", 8, false},
    {"kz1048", 8, false},         {"ptcp154", 8, false},         {"hp-roman8", 8, false},
    {"cp437", 16, false},         {"cp737", 16, false},          {"cp775", 16, false},
    {"cp850", 16, false},         {"cp852", 16, false},          {"cp855", 16, false},
    {"cp856", 16, false},         {"cp857", 16, false},          {"cp858", 16, false},
    {"cp860", 16, false},         {"cp861", 16, false},          {"cp862", 16, false},
    {"cp863", 16, false},         {"cp864", 16, false},          {"cp865", 16, false},
    {"cp866", 16, false},         {"cp869", 16, false},          {"cp1140", 32, false},
    {"cp424", 32, false},         {"cp500", 32, false},          {"cp875", 32, false},
    {"cp1026", 32, false},        {"cp273", 32, false},
};

/// Reads the tables' big-endian fields, refusing to read past their end.
class Reader {
public:
    Reader(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    // Reads a big-endian unsigned number of `bytes` bytes (1, 2 or 4 in this file) and moves past
    // it: for the bytes 00 01 02 03 and `bytes` 4 it returns 0x00010203, which is 66051.
    std::uint32_t u(size_t bytes) {
        need(bytes);
        std::uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = (v << 8) | data_[at_++];
        return v;
    }
    // The tables hold each double as its 8 bytes in big-endian order. They are gathered into an
    // integer first and its bits copied into the double, so the result does not depend on the
    // host's byte order.
    double f64() {
        need(8);
        std::uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v = (v << 8) | data_[at_++];
        double d = 0;
        std::memcpy(&d, &v, 8);
        return d;
    }
    // Copies `bytes` raw bytes. The tables store the length before the name, so no terminator is
    // expected.
    std::string text(size_t bytes) {
        need(bytes);
        std::string s(reinterpret_cast<const char*>(data_ + at_), bytes);
        at_ += bytes;
        return s;
    }
    size_t at() const { return at_; }

private:
    // Compares the bytes left rather than `at_ + bytes` against the size, so a huge request cannot
    // overflow the check. Every read passes through here first, so `at_` never passes `size_`.
    void need(size_t bytes) const {
        if (size_ - at_ < bytes) throw ValueError("the code-page models are cut short");
    }
    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
};

// The order of these two-letter Unicode general categories is what makes a stored number mean a
// category.
constexpr const char* kCategories[] = {"Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl",
                                       "No", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc",
                                       "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};

// A number past the list reads as "Cn" rather than indexing out of bounds. The two letters are
// returned without a terminator.
std::array<char, 2> category(std::uint32_t code) {
    const char* c = code < std::size(kCategories) ? kCategories[code] : "Cn";
    return {c[0], c[1]};
}

// The empty list `of` returns for an unknown encoding. It is static so the reference stays valid
// and callers can loop over it without a null check.
const std::vector<const Model*> kNoModels;

}  // namespace

const std::vector<Encoding>& encodings() { return kEncodings; }

// A linear, case-sensitive search by exact name: "ISO8859-1" finds nothing where "iso8859-1" does.
const Encoding* find_encoding(std::string_view name) {
    for (const Encoding& e : kEncodings)
        if (name == e.name) return &e;
    return nullptr;
}

// Goes by the table's flag, so hz and the iso2022 entries count as well as the names in
// kEastAsian.
bool east_asian(std::string_view name) {
    const Encoding* e = find_encoding(name);
    return e != nullptr && e->multi_byte;
}

// A function-local static is built once even when threads race. If the constructor throws, the
// next call tries again.
const Models& Models::get() {
    static const Models models;
    return models;
}

// The layout is "CMD2", a model count, then per model a name length, a "language/encoding" name
// and its norm. One zlib stream follows, holding each model's kPairs weights in that same order.
Models::Models() {
    Reader r(data::k_models, data::k_models_size);
    if (r.text(4) != "CMD2") throw ValueError("the code-page models are not of the expected format");
    const std::uint32_t count = r.u(4);
    if (count > 10000) throw ValueError("the code-page models name too many models");
    models_.resize(count);
    for (Model& m : models_) {
        const std::uint32_t length = r.u(4);
        if (length > 256) throw ValueError("the code-page models hold a name too long");
        const std::string key = r.text(length);
        // "fr/cp1252" gives language "fr" and encoding "cp1252". A name without a slash is all
        // language, with encoding "".
        const size_t slash = key.find('/');
        m.language = key.substr(0, slash);
        m.encoding = slash == std::string::npos ? "" : key.substr(slash + 1);
        m.norm = r.f64();
    }
    // The tables follow as one zlib stream, kPairs weights a model, made sparse one at a time.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw ValueError("the code-page models do not decompress");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&z, inflateEnd);
    // zlib's input pointer is not const, though inflate only reads through it.
    z.next_in = const_cast<Bytef*>(data::k_models + r.at());
    z.avail_in = static_cast<uInt>(data::k_models_size - r.at());
    std::vector<std::uint8_t> table(kPairs);
    for (Model& m : models_) {
        z.next_out = table.data();
        z.avail_out = static_cast<uInt>(table.size());
        // Inflates until this model's table is full. Z_STREAM_END is accepted only when the last
        // table has just filled, so a stream that ends early, or a buffer error where nothing
        // moves, throws instead of looping.
        while (z.avail_out > 0) {
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && !(status == Z_STREAM_END && z.avail_out == 0))
                throw ValueError("the code-page models do not decompress");
        }
        // Turns the dense table into rows. `row[first]` is where that first byte's second bytes
        // begin, and they come out ascending because `second` counts up. Weights at 0x41 0x42 and
        // 0x41 0x61 make the 0x41 row two entries long.
        for (size_t first = 0; first < 256; ++first) {
            m.row[first] = static_cast<std::uint32_t>(m.second.size());
            for (size_t second = 0; second < 256; ++second)
                if (const std::uint8_t w = table[(first << 8) | second]; w != 0) {
                    m.second.push_back(static_cast<std::uint8_t>(second));
                    m.weights.push_back(w);
                }
        }
        // The end mark lets `row[first + 1]` be read for first byte 255.
        m.row[256] = static_cast<std::uint32_t>(m.second.size());
        // The models stay in memory while the process lives: no room to grow kept.
        m.second.shrink_to_fit();
        m.weights.shrink_to_fit();
    }
    // Groups pointers to the models by encoding, in the order the encodings first appear.
    // `models_` is not resized after this, so the pointers stay valid.
    for (Model& m : models_) {
        auto it = std::find_if(by_encoding_.begin(), by_encoding_.end(), [&](const auto& e) { return e.first == m.encoding; });
        if (it == by_encoding_.end()) it = by_encoding_.insert(by_encoding_.end(), {m.encoding, {}});
        it->second.push_back(&m);
    }
    // The weights must cover every 16-bit pair index, so `idf(index)` is in range for any pair.
    if (data::k_idf_size != kPairs) throw ValueError("the byte-pair weights are not " + std::to_string(kPairs) + " bytes");
    idf_.assign(data::k_idf, data::k_idf + data::k_idf_size);

    // The layout is a 2-byte pair count, then per pair each name after a 1-byte length and a
    // 1-byte count of bytes. Each of those bytes comes with its category number under a and under
    // b. A byte listed twice enters `bytes` once, and its later categories overwrite the earlier
    // ones.
    Reader c(data::k_confusion, data::k_confusion_size);
    const std::uint32_t pairs = c.u(2);
    for (std::uint32_t p = 0; p < pairs; ++p) {
        ConfusionPair pair;
        pair.a = c.text(c.u(1));
        pair.b = c.text(c.u(1));
        const std::uint32_t diffs = c.u(1);
        for (std::uint32_t d = 0; d < diffs; ++d) {
            const auto byte = static_cast<std::uint8_t>(c.u(1));
            pair.category_a[byte] = category(c.u(1));
            pair.category_b[byte] = category(c.u(1));
            if (!pair.differs[byte]) pair.bytes.push_back(byte);
            pair.differs[byte] = true;
        }
        confusions_.push_back(std::move(pair));
    }
}

const std::vector<const Model*>& Models::of(std::string_view encoding) const {
    for (const auto& [name, list] : by_encoding_)
        if (name == encoding) return list;
    return kNoModels;
}

// (a, b) is tried before (b, a). The table keeps its stored order, so callers read `pair->a` and
// `pair->b`, not their own arguments.
const ConfusionPair* Models::confusion(std::string_view a, std::string_view b) const {
    for (const ConfusionPair& p : confusions_)
        if (p.a == a && p.b == b) return &p;
    for (const ConfusionPair& p : confusions_)
        if (p.a == b && p.b == a) return &p;
    return nullptr;
}

namespace {

/// White space whose runs the models were trained without: ASCII white space and no-break space.
constexpr bool run_space(unsigned char b) {
    return b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0B || b == 0x0C || b == 0x0D || b == 0xA0;
}

}  // namespace

BigramProfile::BigramProfile(std::string_view data) {
    // Fewer than two bytes hold no pair. The norm stays 0, so `empty()` is true and `score` gives
    // 0.
    if (data.size() < 2) return;
    const Models& models = Models::get();
    // The weights of each pair, in a table the thread keeps between profiles (a profile holds a
    // few thousand pairs of the kPairs; the table is cleared of them after).
    thread_local std::vector<std::int64_t> freq(kPairs, 0);
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        const auto b1 = static_cast<unsigned char>(data[i]);
        const auto b2 = static_cast<unsigned char>(data[i + 1]);
        // Runs of one white-space byte are skipped: "a", space, space, "b" yields only "a " and "
        // b". "\r\n" is kept, since its bytes differ.
        if (b1 == b2 && run_space(b1)) continue;
        const size_t idx = (size_t{b1} << 8) | b2;
        // A zero weight marks a pair not yet seen. That holds because the loop below zeroes every
        // entry it touched.
        if (freq[idx] == 0) index_.push_back(static_cast<std::uint32_t>(idx));
        // A pair's weight is its count times its idf: seen 3 times with idf 40, it weighs 120.
        freq[idx] += models.idf(idx);
    }
    // In the order of the pairs, to be walked beside a model's.
    std::sort(index_.begin(), index_.end());
    std::int64_t square = 0;
    for (std::uint32_t idx : index_) {
        weight_.push_back(freq[idx]);
        square += freq[idx] * freq[idx];
        // Clears only the entries this profile touched, so the cost follows the number of distinct
        // pairs rather than kPairs.
        freq[idx] = 0;
    }
    norm_ = std::sqrt(static_cast<double>(square));
}

BigramProfile BigramProfile::focused(std::string_view data, const std::array<bool, 256>& focus) {
    BigramProfile p;
    if (data.size() < 2) return p;
    const Models& models = Models::get();
    std::vector<std::pair<std::uint32_t, std::int64_t>> freq;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        const auto b1 = static_cast<unsigned char>(data[i]);
        const auto b2 = static_cast<unsigned char>(data[i + 1]);
        // Keeps a pair where either byte is in focus. With focus {0xE9}, "t\xE9" and "\xE9s" stay
        // and "ts" goes. Repeated white space is not skipped here.
        if (!focus[b1] && !focus[b2]) continue;
        const auto idx = static_cast<std::uint32_t>((b1 << 8) | b2);
        freq.emplace_back(idx, models.idf(idx));
    }
    // Sorting brings equal pairs together, so the loop below can sum each pair's weights in one
    // pass.
    std::sort(freq.begin(), freq.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::int64_t square = 0;
    for (size_t i = 0; i < freq.size();) {
        size_t j = i;
        std::int64_t w = 0;
        for (; j < freq.size() && freq[j].first == freq[i].first; ++j) w += freq[j].second;
        if (w != 0) {
            p.index_.push_back(freq[i].first);
            p.weight_.push_back(w);
            square += w * w;
        }
        i = j;
    }
    p.norm_ = std::sqrt(static_cast<double>(square));
    return p;
}

// A binary search within the first byte's row, which is valid because that row's second bytes
// ascend.
std::uint8_t Model::weight(std::uint32_t index) const {
    const auto first = second.begin() + row[index >> 8], last = second.begin() + row[(index >> 8) + 1];
    const auto it = std::lower_bound(first, last, static_cast<std::uint8_t>(index & 0xFF));
    return it != last && *it == (index & 0xFF) ? weights[static_cast<size_t>(it - second.begin())] : 0;
}

double BigramProfile::score(const Model& model) const {
    // A zero norm on either side returns 0 instead of dividing by zero.
    if (norm_ == 0 || model.norm == 0) return 0;
    // The profile's pairs and the model's, both in order, walked side by side a first byte at a time.
    std::int64_t dot = 0;
    // A merge of two sorted lists. `k` only moves forward within the row, so each model row is
    // scanned at most once per first byte of the profile.
    for (size_t i = 0; i < index_.size();) {
        const std::uint32_t first = index_[i] >> 8;
        size_t k = model.row[first];
        const size_t end = model.row[first + 1];
        for (; i < index_.size() && index_[i] >> 8 == first; ++i) {
            const auto second = static_cast<std::uint8_t>(index_[i] & 0xFF);
            while (k < end && model.second[k] < second) ++k;
            if (k < end && model.second[k] == second) dot += std::int64_t{model.weights[k]} * weight_[i];
        }
    }
    // The dot product divided by both norms. All weights are non-negative, so the cosine is at
    // least 0.
    return static_cast<double>(dot) / (model.norm * norm_);
}

std::pair<double, std::string> BigramProfile::best(std::string_view encoding,
                                                   const std::vector<std::string>* languages) const {
    // Starting at 0 with a strict `>` means a model scoring 0 never names a language, and on equal
    // scores the earlier model stays. A given but empty `languages` skips every model, giving 0
    // and "".
    double best = 0;
    std::string language;
    for (const Model* m : Models::get().of(encoding)) {
        if (languages && std::find(languages->begin(), languages->end(), m->language) == languages->end()) continue;
        const double s = score(*m);
        if (s > best) {
            best = s;
            language = m->language;
        }
    }
    return {best, language};
}

}  // namespace qavo::support::code_pages
