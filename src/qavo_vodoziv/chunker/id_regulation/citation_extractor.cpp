// The references a regulation chunk makes to articles and clauses of its own regulation
// (see citation_extractor.hpp).
#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::id_regulation {

namespace {

namespace voc = utils::id_regulation;
using Key = std::pair<OptStr, std::string>;

/// The spans (byte offsets, half-open) that later passes may not use again. They never overlap
/// one another, so an overlap test is one ordered look-up.
class ConsumedSpans {
public:
    void add(size_t start, size_t end) { spans_.emplace(start, end); }
    bool overlaps(size_t start, size_t end) const {
        auto it = spans_.lower_bound(end);  // the first span that starts at or after `end`
        if (it == spans_.begin()) return false;
        return std::prev(it)->second > start;
    }

private:
    std::map<size_t, size_t> spans_;
};

struct Segment {
    OptStr source_clause;
    std::string_view text;
    std::set<Key> seen;
    ConsumedSpans consumed;
    std::vector<std::pair<size_t, CitationData>> hits;
    /// The coordinated clauses of the whole segment: they never overlap and take no word
    /// boundary, so a scan from any offset finds the same ones from there on.
    std::vector<qavo::support::pyre::Match> coordinated;
};

bool is_word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }
bool is_space_byte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

/// Whether the text right before `match_start` ends with a tax lead-in ("PPh ", "Pajak
/// Penghasilan "): the lead-in pattern is anchored at the end, so only the last two words and
/// the blanks around them are searched.
bool is_tax_category_reference(std::string_view segment, size_t match_start) {
    size_t i = match_start;
    auto skip_back = [&](auto pred) {
        while (i > 0 && pred(static_cast<unsigned char>(segment[i - 1]))) --i;
    };
    skip_back(is_space_byte);
    for (int word = 0; word < 2; ++word) {
        skip_back(is_word_byte);
        if (word == 0) skip_back(is_space_byte);
    }
    if (i > 0) --i;  // one character of context for the word boundary
    i = qavo::support::text::floor_char_boundary(segment, i);
    return voc::CITATION_TAX_TERM_PREFIX_RE->search(segment.substr(i, match_start - i)).has_value();
}

CitationData citation(const Segment& seg, std::string raw, OptStr article, OptStr clause) {
    return {CitationType::INTRA, std::move(raw), std::move(article), std::move(clause), seg.source_clause};
}

void coordinated_run(Segment& seg, const qavo::support::pyre::Match& head) {
    std::string article = head.group(1);
    size_t scan = head.end_byte();
    auto first = std::lower_bound(seg.coordinated.begin(), seg.coordinated.end(), scan,
                                  [](const qavo::support::pyre::Match& m, size_t at) { return m.start_byte() < at; });
    for (auto it = first; it != seg.coordinated.end(); ++it) {
        const auto& m = *it;
        size_t start = m.start_byte(), end = m.end_byte();
        if (voc::ARTICLE_KEYWORD_RE->search(seg.text.substr(scan, start - scan))) return;
        Key key{seg.source_clause, m.group(0)};
        if (seg.seen.insert(key).second) {
            seg.consumed.add(start, end);
            seg.hits.emplace_back(start, citation(seg, m.group(0), article, m.group(1)));
        }
        scan = end;
    }
}

void scan_segment(Segment& seg) {
    seg.coordinated = voc::CITATION_COORDINATED_CLAUSE_RE->finditer(seg.text);
    for (const auto& m : voc::CITATION_ARTICLE_CLAUSE_RE->finditer(seg.text)) {
        size_t start = m.start_byte(), end = m.end_byte();
        if (is_tax_category_reference(seg.text, start)) {
            seg.consumed.add(start, end);
            continue;
        }
        if (!seg.seen.insert({seg.source_clause, m.group(0)}).second) continue;
        seg.consumed.add(start, end);
        seg.hits.emplace_back(start, citation(seg, m.group(0), m.group(1), m.group(2)));
        coordinated_run(seg, m);
    }
    for (const auto& m : voc::CITATION_ARTICLE_RE->finditer(seg.text)) {
        size_t start = m.start_byte(), end = m.end_byte();
        Key key{seg.source_clause, m.group(0)};
        if (seg.seen.count(key) || seg.consumed.overlaps(start, end)) continue;
        if (is_tax_category_reference(seg.text, start)) continue;
        seg.seen.insert(key);
        seg.consumed.add(start, end);
        seg.hits.emplace_back(start, citation(seg, m.group(0), m.group(1), std::nullopt));
    }
    for (const auto& m : voc::CITATION_CLAUSE_ONLY_RE->finditer(seg.text)) {
        size_t start = m.start_byte(), end = m.end_byte();
        Key key{seg.source_clause, m.group(0)};
        if (seg.seen.count(key) || seg.consumed.overlaps(start, end)) continue;
        seg.seen.insert(key);
        seg.hits.emplace_back(start, citation(seg, m.group(0), std::nullopt, m.group(1)));
    }
    std::stable_sort(seg.hits.begin(), seg.hits.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

std::vector<CitationData> extract_citations(std::string_view text, const std::vector<ClauseData>& clauses) {
    std::string_view preamble = text;
    if (!clauses.empty()) {
        std::vector<grouper::ClauseMarker> markers = grouper::find_clause_markers(text);
        if (!markers.empty()) preamble = text.substr(0, markers.front().start);
    }
    std::vector<Segment> segments;
    segments.push_back({std::nullopt, preamble, {}, {}, {}, {}});
    for (const auto& c : clauses) segments.push_back({c.clause_number, c.text, {}, {}, {}, {}});
    std::vector<CitationData> out;
    for (auto& seg : segments) {
        scan_segment(seg);
        for (auto& [start, c] : seg.hits) out.push_back(std::move(c));
    }
    return out;
}

}  // namespace qavo_vodoziv::chunker::id_regulation
