// The statistics code pages are told apart by: per language and code page, how often each pair of
// bytes follows another in its text (chardet's trained models), how much each pair tells, and the
// bytes close code pages read apart. Loaded once, on first use, from the tables compiled in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::code_pages {

/// The eras a code page belongs to, one bit each: a lower bit is more common today.
inline constexpr int kWebEra = 1, kIsoEra = 2, kMacEra = 4, kRegionalEra = 8, kDosEra = 16, kMainframeEra = 32;

/// A code page the detector knows: its name (a Python codec), the eras it belongs to (bits of
/// the k...Era above), and whether it is an East Asian code page of multi-byte characters.
struct Encoding {
    const char* name;
    int era;
    bool multi_byte;
};

/// The East Asian code pages of double-byte characters, each in the form the detector names (the
/// widest of its family).
inline constexpr std::array<const char*, 6> kEastAsian = {"cp932", "euc_jis_2004", "gb18030", "cp949", "big5hkscs", "johab"};

/// Every code page the detector tells apart, in the order it weighs them.
const std::vector<Encoding>& encodings();
/// The entry of `name`, or nullptr.
const Encoding* find_encoding(std::string_view name);
/// True for an East Asian code page of multi-byte characters that the detector knows.
bool east_asian(std::string_view name);

/// How many pairs of bytes there are: the size of a model's table and of the pairs' weights.
inline constexpr size_t kPairs = 256 * 256;

/// One model: the byte pairs of one language's text in one code page, a weight (0-255) per pair.
/// Kept sparse: of the kPairs pairs a model weights a few thousand at most.
struct Model {
    std::string language;
    std::string encoding;
    double norm = 0;  // the length of the weights as a vector

    /// The weight of the pair at `index` ((first << 8) | second); 0 for a pair it has not seen.
    std::uint8_t weight(std::uint32_t index) const;

    std::array<std::uint32_t, 257> row{};  // where each first byte's pairs begin in `second`
    std::vector<std::uint8_t> second;      // the second bytes of the weighted pairs, by row, ascending
    std::vector<std::uint8_t> weights;     // their weights
};

/// The bytes two close code pages read as different characters, and the Unicode category
/// (its two letters, "Lu", "Po", ...) each reads each of them as.
struct ConfusionPair {
    std::string a, b;
    std::array<bool, 256> differs{};
    std::vector<std::uint8_t> bytes;
    std::array<std::array<char, 2>, 256> category_a{}, category_b{};
};

class Models {
public:
    /// The models, loaded on first use (thread-safe).
    static const Models& get();

    /// The models of `encoding`, in the order the tables hold them.
    const std::vector<const Model*>& of(std::string_view encoding) const;
    /// How much the pair at `index` tells: 1 for a pair every model holds, up to 255 for one
    /// that one model holds.
    std::uint8_t idf(size_t index) const { return idf_[index]; }
    /// The confusion table of two code pages, in either order, or nullptr.
    const ConfusionPair* confusion(std::string_view a, std::string_view b) const;

private:
    Models();
    std::vector<Model> models_;
    std::vector<std::pair<std::string, std::vector<const Model*>>> by_encoding_;
    std::vector<std::uint8_t> idf_;
    std::vector<ConfusionPair> confusions_;
};

/// The weighted byte pairs of a text: each pair weighted by how much it tells, repeated white
/// space passed over (as the models were trained).
class BigramProfile {
public:
    BigramProfile() = default;
    explicit BigramProfile(std::string_view data);
    /// The profile of the pairs that hold a byte of `focus` only; empty when none does.
    static BigramProfile focused(std::string_view data, const std::array<bool, 256>& focus);

    bool empty() const { return norm_ == 0; }
    /// How many different byte pairs the profile holds.
    size_t pairs() const { return index_.size(); }
    /// The cosine of this profile and `model`'s weights.
    double score(const Model& model) const;
    /// The best score among `encoding`'s models (of `languages` only, when given), and the
    /// language of that model; 0 and "" when it has none.
    std::pair<double, std::string> best(std::string_view encoding, const std::vector<std::string>* languages = nullptr) const;

private:
    std::vector<std::uint32_t> index_;  // the pairs present, ascending
    std::vector<std::int64_t> weight_;
    double norm_ = 0;
};

namespace data {
extern const unsigned char k_models[];
extern const size_t k_models_size;
extern const unsigned char k_idf[];
extern const size_t k_idf_size;
extern const unsigned char k_confusion[];
extern const size_t k_confusion_size;
}  // namespace data

}  // namespace qavo::support::code_pages
