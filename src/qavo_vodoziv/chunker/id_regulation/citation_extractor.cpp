#include "qavo_vodoziv/chunker/id_regulation/citation_extractor.hpp"

#include <algorithm>
#include <set>

#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/pyre.hpp"

namespace qavo_vodoziv::chunker::id_regulation {

namespace {

namespace voc = utils::id_regulation;
using Spans = std::vector<std::pair<size_t, size_t>>;  // byte offsets, half-open
using Key = std::pair<OptStr, std::string>;

struct Segment {
    OptStr source_clause;
    std::string_view text;
    std::set<Key> seen;
    Spans consumed;
    std::vector<std::pair<size_t, CitationData>> hits;
};

bool overlaps_any(size_t start, size_t end, const Spans& spans) {
    for (const auto& [s, e] : spans)
        if (start < e && end > s) return true;
    return false;
}

bool is_tax_category_reference(std::string_view segment, size_t match_start) {
    return voc::CITATION_TAX_TERM_PREFIX_RE->search(segment.substr(0, match_start)).has_value();
}

CitationData citation(const Segment& seg, std::string raw, OptStr article, OptStr clause) {
    return {CitationType::INTRA, std::move(raw), std::move(article), std::move(clause), seg.source_clause};
}

void coordinated_run(Segment& seg, const qavo::support::pyre::Match& head) {
    std::string article = head.group(1);
    size_t scan = head.end_byte();
    for (const auto& m : voc::CITATION_COORDINATED_CLAUSE_RE->finditer(seg.text.substr(head.end_byte()))) {
        size_t start = head.end_byte() + m.start_byte(), end = head.end_byte() + m.end_byte();
        if (voc::ARTICLE_KEYWORD_RE->search(seg.text.substr(scan, start - scan))) return;
        Key key{seg.source_clause, m.group(0)};
        if (seg.seen.insert(key).second) {
            seg.consumed.emplace_back(start, end);
            seg.hits.emplace_back(start, citation(seg, m.group(0), article, m.group(1)));
        }
        scan = end;
    }
}

void scan_segment(Segment& seg) {
    for (const auto& m : voc::CITATION_ARTICLE_CLAUSE_RE->finditer(seg.text)) {
        size_t start = m.start_byte(), end = m.end_byte();
        if (is_tax_category_reference(seg.text, start)) {
            seg.consumed.emplace_back(start, end);
            continue;
        }
        if (!seg.seen.insert({seg.source_clause, m.group(0)}).second) continue;
        seg.consumed.emplace_back(start, end);
        seg.hits.emplace_back(start, citation(seg, m.group(0), m.group(1), m.group(2)));
        coordinated_run(seg, m);
    }
    for (const auto& m : voc::CITATION_ARTICLE_RE->finditer(seg.text)) {
        size_t start = m.start_byte(), end = m.end_byte();
        Key key{seg.source_clause, m.group(0)};
        if (seg.seen.count(key) || overlaps_any(start, end, seg.consumed)) continue;
        if (is_tax_category_reference(seg.text, start)) continue;
        seg.seen.insert(key);
        seg.consumed.emplace_back(start, end);
        seg.hits.emplace_back(start, citation(seg, m.group(0), m.group(1), std::nullopt));
    }
    for (const auto& m : voc::CITATION_CLAUSE_ONLY_RE->finditer(seg.text)) {
        size_t start = m.start_byte(), end = m.end_byte();
        Key key{seg.source_clause, m.group(0)};
        if (seg.seen.count(key) || overlaps_any(start, end, seg.consumed)) continue;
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
    segments.push_back({std::nullopt, preamble, {}, {}, {}});
    for (const auto& c : clauses) segments.push_back({c.clause_number, c.text, {}, {}, {}});
    std::vector<CitationData> out;
    for (auto& seg : segments) {
        scan_segment(seg);
        for (auto& [start, c] : seg.hits) out.push_back(std::move(c));
    }
    return out;
}

}  // namespace qavo_vodoziv::chunker::id_regulation
