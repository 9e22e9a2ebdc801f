// The regulations an amending regulation changes.
#include "qavo_vodoziv/parser/id_regulation/detail/amended_regulations.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/detail/citations.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_windows.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

std::vector<Span> find_amendment_item_body_spans(std::string_view full_text, bool is_amendment) {
    if (!is_amendment) return {};
    re::Text prepared(full_text);
    std::vector<re::Match> headers = voc::AMENDMENT_ROMAN_ARTICLE_BOUND_RE->finditer(prepared);
    // The start of the next header whose numeral is not "I", for every header, in one pass from
    // the end: a text of many "Pasal I" lines stays linear.
    std::vector<long long> next_other(headers.size() + 1, prepared.length());
    for (size_t i = headers.size(); i-- > 0;) {
        bool other = text::upper(headers[i].group_view(1)) != "I";
        next_other[i] = other ? headers[i].start() : next_other[i + 1];
    }
    std::vector<Span> spans;
    for (size_t i = 0; i < headers.size(); ++i)
        if (text::upper(headers[i].group_view(1)) == "I") spans.emplace_back(headers[i].start(), next_other[i + 1]);
    return spans;
}

std::vector<Span> find_amendment_quoted_payload_spans(std::string_view full_text, bool is_amendment) {
    std::vector<Span> out;
    re::Text prepared(full_text);
    // The spans start at line starts in ascending order: the first item at or after one span's
    // start is the first at or after the next one's, until the search has passed it.
    std::optional<re::Match> item;
    bool searched = false;
    for (const auto& [start, end] : find_amendment_item_body_spans(full_text, is_amendment)) {
        // The search is rerun only before the first span, or when the cached item starts before
        // this span. Otherwise it is still the first item at or after this start.
        if (!searched || (item && item->start() < start)) {
            item = voc::AMENDMENT_QUOTED_ITEM_RE->search(prepared, start);
            searched = true;
        }
        // The payload runs from the item to the span end. A span whose first item starts at or
        // past its end gets none.
        if (item && item->start() < end) out.emplace_back(item->start(), end);
        // With no item left, no later span can have one either.
        if (!item) break;
    }
    return out;
}

std::string strip_amendment_item_body(std::string_view full_text, bool is_amendment) {
    std::vector<Span> spans = find_amendment_item_body_spans(full_text, is_amendment);
    // Without spans, the text comes back whole.
    if (spans.empty()) return std::string(full_text);
    re::Text prepared(full_text);
    std::string out;
    long long cursor = 0;
    // Keeps only the text outside the spans, with the kept pieces joined directly.
    for (const auto& [start, end] : spans) {
        out.append(between(prepared, cursor, start));
        cursor = end;
    }
    out.append(between(prepared, cursor, prepared.length()));
    return out;
}

bool is_within(long long offset, const std::vector<Span>& spans) {
    // Linear scan over half-open spans: the start is inside, the end is not.
    return std::any_of(spans.begin(), spans.end(),
                       [&](const Span& s) { return s.first <= offset && offset < s.second; });
}

namespace {

// The union of spans as disjoint, ascending intervals, so that containment is a binary search.
std::vector<Span> merged(std::vector<Span> spans) {
    // Spans are sorted by start, and empty or inverted ones are dropped. A span that touches or
    // overlaps the last kept one extends it: (10,90), (50,90) and (90,95) become (10,95).
    std::sort(spans.begin(), spans.end());
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (s.first >= s.second) continue;
        if (!out.empty() && s.first <= out.back().second) out.back().second = std::max(out.back().second, s.second);
        else out.push_back(s);
    }
    return out;
}

bool is_within_merged(long long offset, const std::vector<Span>& merged_spans) {
    // upper_bound finds the first span starting after the offset. Only the span before it can hold
    // the offset, since merged spans are disjoint and ascending.
    auto it = std::upper_bound(merged_spans.begin(), merged_spans.end(), offset,
                               [](long long o, const Span& s) { return o < s.first; });
    return it != merged_spans.begin() && offset < std::prev(it)->second;
}

}  // namespace

std::optional<std::string> resolve_amended_id(std::string_view window) {
    auto m = voc::REGULATION_CITATION_RE->search(window);
    if (!m) return std::nullopt;
    return resolve_regulation_id_from_citation(*m);
}

std::vector<std::string> extract_amended_regulations(std::string_view s, bool is_amendment) {
    std::vector<Span> payload = merged(find_amendment_quoted_payload_spans(s, is_amendment));
    re::Text prepared(s);
    std::vector<std::string> ids;
    voc::AMENDMENT_DECLARATION_RE->for_each(prepared, [&](const re::Match& m) {
        // A declaration that has its verb group and starts inside a quoted payload is skipped. One
        // without the verb group is kept, even there.
        if (m.matched(m.re().group_number("verb")) && is_within_merged(m.start(), payload)) return true;
        // Only the first citation found within AMENDMENT_CITATION_WINDOW after the declaration's
        // end is resolved.
        if (auto id = resolve_amended_id(between(prepared, m.end(), m.end() + AMENDMENT_CITATION_WINDOW)))
            ids.push_back(std::move(*id));
        return true;
    });
    // Repeated ids are collapsed by unique_ids.
    return unique_ids(std::move(ids));
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
