// The corrections of a code-page ranking that byte-pair scores leave close: a superset or a more
// common code page on a dead heat, a rare language's narrow win, close code pages told apart by
// the bytes they read differently, niche Latin code pages without their own bytes, KOI8-T's own
// letters, classic Mac line ends, and a winner that cannot decode the whole text.
#include "support/reading/detail/code_page_ranking.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/reading/code_page_models.hpp"
#include "support/reading/detail/code_page_decoding.hpp"
#include "support/text/text.hpp"

namespace qavo::support::code_pages::detail {

namespace {

using Languages = std::optional<std::vector<std::string>>;  // nullopt: every model

// ---- Reading the bytes two code pages read apart ----

int category_preference(std::array<char, 2> c) {
    switch (c[0]) {
        case 'L': return c[1] == 'm' || c[1] == 'o' ? 9 : 10;
        case 'N': return c[1] == 'd' ? 8 : 7;
        case 'P': return 6;
        case 'S': return c[1] == 'c' || c[1] == 'm' ? 5 : 4;
        case 'Z': return 3;
        case 'M': return 5;
        case 'C': return c[1] == 'f' ? 2 : (c[1] == 'c' || c[1] == 'o') ? 1 : 0;
        default: return 0;
    }
}

/// A letter reading that its neighbours make no word member of: below every punctuation.
constexpr int kImplausibleLetter = 2;
constexpr int kDecisiveVoteMargin = 8;
constexpr size_t kDecisiveMinEvents = 2;
constexpr size_t kMaxVoteOccurrences = 256;
/// Pairs that differ in this many bytes are code pages of different families.
constexpr size_t kCrossFamilyMinDiffs = 52;

constexpr double kConfusionBand = 0.005;
constexpr double kConfusionFloorRatio = 0.5;
constexpr double kStrictTierMaxConfidence = 0.2;
constexpr double kRareMargin = 0.02;
constexpr double kRareMaxConfidence = 0.15;
constexpr size_t kCrMacMinLines = 3;
const std::set<std::string> kRareLanguages = {"gd", "cy", "ga", "br"};
constexpr const char* kArtLanguage = "zxx";

/// The preference of reading a byte as a character of category `cat`, a letter lowered where
/// its neighbours make it no word member (no letter on either side, or a small letter before a
/// capital).
int context_preference(std::array<char, 2> cat, unsigned char left, unsigned char right, const ByteReadings& r) {
    const int pref = category_preference(cat);
    if (cat[0] != 'L') return pref;
    if (r.letter[left] == 0 && r.letter[right] == 0) return kImplausibleLetter;
    if (cat[1] == 'l' && r.letter[right] == 1) return kImplausibleLetter;
    return pref;
}

struct Vote {
    std::string winner;  // "" on a tie
    int margin = 0, demotion = 0;
    size_t events = 0;
};

/// Each occurrence of a byte the pair reads apart votes for the reading that makes more sense of
/// it where it stands (a letter inside a word before a symbol; a letter before punctuation
/// counts for nothing, since punctuation stands beside letters too).
Vote vote(std::string_view data, const std::string& a, const std::string& b, const std::vector<std::uint8_t>& diff,
          const std::array<std::array<char, 2>, 256>& cat_a, const std::array<std::array<char, 2>, 256>& cat_b) {
    const ByteReadings& ra = byte_readings(a);
    const ByteReadings& rb = byte_readings(b);
    int votes_a = 0, votes_b = 0, demotion_a = 0, demotion_b = 0;
    size_t events_a = 0, events_b = 0;
    for (std::uint8_t bv : diff) {
        size_t examined = 0;
        for (size_t pos = data.find(static_cast<char>(bv)); pos != std::string_view::npos && examined < kMaxVoteOccurrences;
             pos = data.find(static_cast<char>(bv), pos + 1), ++examined) {
            const auto left = pos > 0 ? static_cast<unsigned char>(data[pos - 1]) : 0;
            const auto right = pos + 1 < data.size() ? static_cast<unsigned char>(data[pos + 1]) : 0;
            const std::array<char, 2> ca = cat_a[bv], cb = cat_b[bv];
            const int pa = context_preference(ca, left, right, ra);
            const int pb = context_preference(cb, left, right, rb);
            if (pa > pb && !(ca[0] == 'L' && cb[0] == 'P')) {
                votes_a += pa - pb;
                if (cb[0] == 'L' && pb == kImplausibleLetter) demotion_a += pa - pb, ++events_a;
            } else if (pb > pa && !(cb[0] == 'L' && ca[0] == 'P')) {
                votes_b += pb - pa;
                if (ca[0] == 'L' && pa == kImplausibleLetter) demotion_b += pb - pa, ++events_b;
            }
        }
    }
    if (votes_a > votes_b) return {a, votes_a - votes_b, demotion_a, events_a};
    if (votes_b > votes_a) return {b, votes_b - votes_a, demotion_b, events_b};
    return {};
}

std::vector<std::string> modelled_languages(const std::string& enc) {
    std::vector<std::string> out;
    for (const Model* m : Models::get().of(enc))
        if (!m->language.empty()) out.push_back(m->language);
    return out;
}

bool holds(const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

/// The languages two code pages are compared in: those both model, where the languages the
/// ranking reports are among them; every model otherwise.
Languages comparable_languages(const std::string& a, const std::string& b, const std::vector<std::string>& languages) {
    if (languages.empty()) return std::nullopt;
    const std::vector<std::string> la = modelled_languages(a), lb = modelled_languages(b);
    std::vector<std::string> shared;
    for (const std::string& l : la)
        if (holds(lb, l) && !holds(shared, l)) shared.push_back(l);
    for (const std::string& l : languages)
        if (!holds(shared, l)) return std::nullopt;
    if (holds(la, kArtLanguage) || holds(lb, kArtLanguage))
        if (!holds(shared, kArtLanguage)) shared.push_back(kArtLanguage);
    return shared;
}

double best_variant(const BigramProfile& p, const std::string& enc, const Languages& languages) {
    return p.best(enc, languages ? &*languages : nullptr).first;
}

std::array<bool, 256> byte_set(const std::vector<std::uint8_t>& bytes) {
    std::array<bool, 256> set{};
    for (std::uint8_t b : bytes) set[b] = true;
    return set;
}

/// The pair rescored on the byte pairs that hold a byte they read apart only; "" on a tie or
/// where no such byte occurs.
std::string bigram_rescore(std::string_view data, const std::string& a, const std::string& b,
                           const std::vector<std::uint8_t>& diff, const std::vector<std::string>& languages) {
    const BigramProfile p = BigramProfile::focused(data, byte_set(diff));
    if (p.empty()) return "";
    const Languages comparable = comparable_languages(a, b, languages);
    const double sa = best_variant(p, a, comparable), sb = best_variant(p, b, comparable);
    if (sa > sb) return a;
    if (sb > sa) return b;
    return "";
}

/// The bytes beyond ASCII that two code pages read as different text.
std::vector<std::uint8_t> differing_high_bytes(const std::string& a, const std::string& b) {
    const ByteReadings& ra = byte_readings(a);
    const ByteReadings& rb = byte_readings(b);
    std::vector<std::uint8_t> out;
    for (size_t v = 0x80; v < 0x100; ++v)
        if (ra.decodes[v] != rb.decodes[v] || ra.text[v] != rb.text[v]) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

/// A pair decided on the bytes it reads apart: the models' rescore where they differ, else the
/// vote of where each byte stands.
std::string arbitrate(std::string_view data, const std::string& a, const std::string& b,
                      const std::vector<std::uint8_t>& diff, const Languages& la, const Languages& lb) {
    const BigramProfile p = BigramProfile::focused(data, byte_set(diff));
    if (!p.empty()) {
        const double sa = best_variant(p, a, la), sb = best_variant(p, b, lb);
        if (sa > sb) return a;
        if (sb > sa) return b;
    }
    const ByteReadings& ra = byte_readings(a);
    const ByteReadings& rb = byte_readings(b);
    return vote(data, a, b, diff, ra.category, rb.category).winner;
}

/// The winner of two code pages by their confusion table (the decisive vote, else the rescore,
/// else the vote; pairs of different families need the two to agree); "" where the pair has no
/// table or the bytes do not tell.
std::string pair_winner(std::string_view data, const std::string& x, const std::string& y,
                        const std::vector<std::string>& languages) {
    const ConfusionPair* pair = Models::get().confusion(x, y);
    if (pair == nullptr) return "";
    const Vote v = vote(data, pair->a, pair->b, pair->bytes, pair->category_a, pair->category_b);
    const bool cross = pair->bytes.size() >= kCrossFamilyMinDiffs;
    if (!v.winner.empty() && v.demotion >= kDecisiveVoteMargin && v.events >= kDecisiveMinEvents && !cross)
        return v.winner;
    const std::string bigram = bigram_rescore(data, pair->a, pair->b, pair->bytes, languages);
    if (cross) return !bigram.empty() && bigram == v.winner ? bigram : "";
    return !bigram.empty() ? bigram : v.winner;
}

std::vector<std::string> languages_of(const Ranked& x, const Ranked& y) {
    std::vector<std::string> out;
    for (const Ranked* r : {&x, &y})
        if (!r->language.empty() && !holds(out, r->language)) out.push_back(r->language);
    return out;
}

std::vector<Ranked> promote(std::vector<Ranked> results, size_t i) {
    Ranked r = results[i];
    r.confidence = results[0].confidence;
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(i));
    results.insert(results.begin(), std::move(r));
    return results;
}

// ---- The corrections ----

std::vector<Ranked> superset_on_dead_heat(std::string_view data, std::vector<Ranked> results) {
    if (results.size() < 2) return results;
    const std::string& top = results[0].encoding;
    const char* superset = top == "shift_jis" || top == "shift_jis_2004" ? "cp932" : top == "euc_kr" ? "cp949" : nullptr;
    if (superset == nullptr) return results;
    for (size_t i = 1; i < results.size(); ++i) {
        if (results[0].confidence - results[i].confidence > kDeadHeat) break;
        if (results[i].encoding == superset && decodes(data, superset)) return promote(std::move(results), i);
    }
    return results;
}

/// True when the winning model of `encoding` weights a byte pair of the data that holds a byte
/// beyond ASCII: where it weights none, its score came from ASCII pairs alone.
bool high_byte_evidence(std::string_view data, const std::string& encoding, const std::string& language) {
    const std::string_view window = data.substr(0, kScoredBytes);
    std::set<std::uint32_t> seen;
    for (size_t i = 1; i < window.size(); ++i) {
        const auto a = static_cast<unsigned char>(window[i - 1]), b = static_cast<unsigned char>(window[i]);
        if (a >= 0x80 || b >= 0x80) seen.insert((std::uint32_t{a} << 8) | b);
    }
    if (seen.empty()) return false;
    for (const Model* m : Models::get().of(encoding)) {
        if (!language.empty() && m->language != language) continue;
        for (std::uint32_t idx : seen)
            if (m->weight(idx) != 0) return true;
    }
    return false;
}

std::vector<Ranked> prevalent_on_dead_heat(std::string_view data, std::vector<Ranked> results) {
    if (results.size() < 2) return results;
    const Ranked& top = results[0];
    size_t best = 0;
    int best_rank = era_rank(top.encoding);
    for (size_t i = 1; i < results.size(); ++i) {
        if (top.confidence - results[i].confidence > kDeadHeat) break;
        if (const int rank = era_rank(results[i].encoding); rank < best_rank) best_rank = rank, best = i;
    }
    if (best == 0) return results;
    if (!high_byte_evidence(data, top.encoding, top.language)) return promote(std::move(results), best);
    const std::string rival = results[best].encoding;
    const Languages comparable = comparable_languages(top.encoding, rival, languages_of(top, results[best]));
    if (arbitrate(data, top.encoding, rival, differing_high_bytes(top.encoding, rival), comparable, comparable) == rival)
        return promote(std::move(results), best);
    return results;
}

std::vector<Ranked> rare_language(std::vector<Ranked> results) {
    if (results.size() < 2) return results;
    const Ranked& top = results[0];
    if (!kRareLanguages.count(top.language) || top.confidence >= kRareMaxConfidence) return results;
    for (size_t i = 1; i < results.size(); ++i) {
        if (top.confidence - results[i].confidence > kRareMargin) break;
        if (results[i].language.empty()) continue;
        if (!kRareLanguages.count(results[i].language)) return promote(std::move(results), i);
    }
    return results;
}

std::vector<Ranked> confusion_groups(std::string_view data, std::vector<Ranked> results) {
    if (results.size() < 2 || results[0].language == kArtLanguage) return results;
    const double top_conf = results[0].confidence;
    const double floor = top_conf * kConfusionFloorRatio;
    size_t champion = 0;
    for (size_t i = 1; i < results.size(); ++i) {
        const Ranked& candidate = results[i];
        const bool in_band = i == 1 || top_conf - candidate.confidence <= kConfusionBand;
        if (!in_band && (top_conf >= kStrictTierMaxConfidence || candidate.confidence < floor)) break;
        const ConfusionPair* pair = Models::get().confusion(results[champion].encoding, candidate.encoding);
        if (pair == nullptr) continue;
        const Vote v = vote(data, pair->a, pair->b, pair->bytes, pair->category_a, pair->category_b);
        const bool cross = pair->bytes.size() >= kCrossFamilyMinDiffs;
        std::string winner;
        if (!v.winner.empty() && v.demotion >= kDecisiveVoteMargin && v.events >= kDecisiveMinEvents && !cross) {
            winner = v.winner;
        } else {
            const std::string bigram =
                bigram_rescore(data, pair->a, pair->b, pair->bytes, languages_of(results[champion], candidate));
            if (in_band && !cross) winner = !bigram.empty() ? bigram : v.winner;
            else if (!bigram.empty() && bigram == v.winner) winner = bigram;
        }
        if (winner.empty() || winner != candidate.encoding) continue;
        if (in_band) return promote(std::move(results), i);
        champion = i;
    }
    if (champion == 0) return results;
    return promote(std::move(results), champion);
}

const std::set<std::string> kCommonLatin = {"iso8859-1", "iso8859-15", "cp1252"};

/// The bytes where a niche Latin code page differs from the common ones (ISO-8859-1; for
/// cp1254, cp1252 and only at its Turkish letters).
std::vector<std::uint8_t> niche_bytes(const std::string& enc) {
    if (enc == "cp1254") return {0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE};
    std::vector<std::uint8_t> out;
    const ByteReadings& r = byte_readings(enc);
    const ByteReadings& latin1 = byte_readings("iso8859-1");
    for (size_t b = 0x80; b < 0x100; ++b) {
        if (enc == "hp-roman8") {
            // Small letters where ISO-8859-1 has capitals.
            if (r.category[b] == std::array<char, 2>{'L', 'l'} && latin1.category[b] == std::array<char, 2>{'L', 'u'})
                out.push_back(static_cast<std::uint8_t>(b));
        } else if (r.text[b] != latin1.text[b] && b >= 0xA0) {
            out.push_back(static_cast<std::uint8_t>(b));
        }
    }
    return out;
}

bool niche_latin(const std::string& enc) {
    return enc == "iso8859-10" || enc == "iso8859-14" || enc == "cp1254" || enc == "hp-roman8";
}

std::vector<Ranked> demote_niche_latin(std::string_view data, std::vector<Ranked> results) {
    if (results.size() < 2 || !niche_latin(results[0].encoding)) return results;
    std::vector<size_t> candidates;
    for (size_t i = 1; i < results.size(); ++i)
        if (kCommonLatin.count(results[i].encoding)) candidates.push_back(i);
    if (candidates.empty()) return results;
    // The swap target: among the common Latin candidates within a dead heat of the best of them,
    // the most common era (the first of equals).
    double lead = 0;
    for (size_t i : candidates) lead = std::max(lead, results[i].confidence);
    size_t target = candidates.front();
    int target_rank = kUnknownEra;
    for (size_t i : candidates) {
        if (lead - results[i].confidence > kDeadHeat) continue;
        if (const int rank = era_rank(results[i].encoding); rank < target_rank) target_rank = rank, target = i;
    }
    const Ranked top = results[0];
    const std::vector<std::uint8_t> bytes = niche_bytes(top.encoding);
    const std::array<bool, 256> set = byte_set(bytes);
    const bool present = std::any_of(data.begin(), data.end(), [&](char c) { return set[static_cast<unsigned char>(c)]; });
    bool demote = !present;
    if (present && top.confidence - results[target].confidence <= kConfusionBand) {
        const Languages la = top.language.empty() ? Languages{} : Languages{{top.language}};
        const Languages lb = results[target].language.empty() ? Languages{} : Languages{{results[target].language}};
        demote = arbitrate(data, top.encoding, results[target].encoding, bytes, la, lb) != top.encoding;
    }
    if (!demote) return results;
    Ranked promoted = results[target];
    promoted.confidence = top.confidence;
    std::vector<Ranked> others, demoted;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].encoding == top.encoding) demoted.push_back(results[i]);
        else if (i != target) others.push_back(results[i]);
    }
    const double tail = others.empty() ? top.confidence : others.back().confidence;
    for (Ranked& d : demoted) d.confidence = std::min(d.confidence, tail);
    std::vector<Ranked> out{promoted};
    out.insert(out.end(), others.begin(), others.end());
    out.insert(out.end(), demoted.begin(), demoted.end());
    return out;
}

std::vector<Ranked> koi8t(std::string_view data, std::vector<Ranked> results) {
    if (results.empty() || results[0].encoding != "koi8-r") return results;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].encoding != "koi8-t") continue;
        constexpr std::string_view kTajik = "\x80\x81\x83\x8A\x8C\x8D\x8E\x90\xA1\xA2\xA5\xB5";
        if (data.find_first_of(kTajik) != std::string_view::npos) return promote(std::move(results), i);
        return results;
    }
    return results;
}

std::vector<Ranked> mac_on_cr_line_ends(std::string_view data, std::vector<Ranked> results) {
    if (results.size() < 2 || era_rank(results[0].encoding) == kMacEra || results[0].language == kArtLanguage)
        return results;
    if (data.find('\n') != std::string_view::npos ||
        static_cast<size_t>(std::count(data.begin(), data.end(), '\r')) < kCrMacMinLines)
        return results;
    for (size_t i = 1; i < results.size(); ++i) {
        if (results[0].confidence - results[i].confidence > kConfusionBand) break;
        if (era_rank(results[i].encoding) != kMacEra) continue;
        if (pair_winner(data, results[0].encoding, results[i].encoding, languages_of(results[0], results[i])) ==
            results[0].encoding)
            break;
        return promote(std::move(results), i);
    }
    return results;
}

/// True when `data` decodes in `encoding` as ASCII text with an incomplete character at its end.
bool ascii_with_dangling_tail(std::string_view data, const std::string& encoding) {
    std::string text;
    try {
        IncrementalDecoder decoder(lookup_codec(encoding));
        decoder.decode(data, false, text);
        if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return false;
        std::string rest;
        decoder.decode("", true, rest);
    } catch (const Error&) {
        return true;
    }
    return false;
}

std::vector<Ranked> decodable_on_tie(std::string_view data, std::vector<Ranked> results, bool truncated) {
    if (truncated || results.size() < 2) return results;
    const std::string_view tail = data.substr(data.size() - std::min<size_t>(4, data.size()));
    if (qavo::support::text::is_ascii(tail)) return results;
    if (!ascii_with_dangling_tail(data, results[0].encoding)) return results;
    for (size_t i = 1; i < results.size(); ++i)
        if (decodes(data, results[i].encoding, true)) return promote(std::move(results), i);
    return results;
}

}  // namespace

std::vector<Ranked> postprocess(std::string_view data, std::vector<Ranked> results, bool truncated) {
    results = superset_on_dead_heat(data, std::move(results));
    results = prevalent_on_dead_heat(data, std::move(results));
    results = rare_language(std::move(results));
    results = confusion_groups(data, std::move(results));
    results = demote_niche_latin(data, std::move(results));
    results = koi8t(data, std::move(results));
    results = mac_on_cr_line_ends(data, std::move(results));
    return decodable_on_tie(data, std::move(results), truncated);
}

}  // namespace qavo::support::code_pages::detail
