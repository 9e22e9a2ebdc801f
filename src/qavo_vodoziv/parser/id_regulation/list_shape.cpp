// The flat lists of circulars, decisions and instructions: markers and the shape of a numbered list
// (the pre-split of a circular's inline sub-points is in presplit.cpp).
#include "qavo_vodoziv/parser/id_regulation/list_shape.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/list_shape.hpp"
#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace voc = utils::id_regulation;
using voc::enum_value;
using namespace detail;

std::optional<long long> read_point_marker(std::string_view t) {
    if (auto m = voc::OFFICIAL_MEMORANDUM_POINT_HEADER_RE->match(t)) return voc::parse_item_number(m->group(1));
    return std::nullopt;
}

// The decision-clause pattern is tried before the instruction pattern, so a text both would match
// gives the clause number. Either number is read from an ordinal word.
std::optional<long long> read_ordinal_marker(std::string_view t) {
    if (auto m = voc::match_ordinal_header_re(*voc::DECISION_CLAUSE_HEADER_RE, "clause_number", t))
        return voc::parse_indonesian_part_number(m->group("clause_number"));
    if (auto m = voc::match_ordinal_header_re(*voc::INSTRUCTION_HEADER_RE, "instruction_number", t))
        return voc::parse_indonesian_part_number(m->group("instruction_number"));
    return std::nullopt;
}

// Answers the kind of the first entry whose enum value equals the given type string, or nothing
// for a type the table does not list.
std::optional<std::string_view> detail::preferred_marker_kind(std::string_view legislation_type) {
    for (const auto& [type, kind] : PREFERRED_MARKER_KIND)
        if (legislation_type == enum_value(type)) return kind;
    return std::nullopt;
}

// Answers the index of the first text that opens the enactment tail, a memorandum closing or a
// distribution list. When there is none it answers the count, so an empty span gives 0.
int find_list_body_end(Texts texts) {
    for (size_t i = 0; i < texts.size(); ++i)
        if (is_enactment_tail_start(texts[i]) || voc::OFFICIAL_MEMORANDUM_CLOSING_RE->match(texts[i]) ||
            voc::DISTRIBUTION_LIST_RE->match(texts[i]))
            return static_cast<int>(i);
    return static_cast<int>(texts.size());
}

// Each preamble-list line counts only when point markers follow it directly. The end is the
// furthest index past such a run: a preamble at 2 with points at 3 and 4 gives 5.
int find_preamble_block_end(Texts texts) {
    size_t end = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!voc::PREAMBLE_LIST_RE->match(texts[i])) continue;
        size_t cursor = i + 1;
        while (cursor < texts.size() && read_point_marker(texts[cursor])) ++cursor;
        if (cursor > i + 1) end = std::max(end, cursor);
    }
    return static_cast<int>(end);
}

std::optional<int> find_longest_marker_run(Texts texts, const MarkerReader& read_marker) {
    int body_end = find_list_body_end(texts);
    int begin = find_preamble_block_end(texts.subspan(0, static_cast<size_t>(body_end)));
    std::optional<int> best_start, current_start;
    long long best_length = 0, current_length = 0, expected = 0;
    for (int index = begin; index < body_end; ++index) {
        auto position = read_marker(texts[static_cast<size_t>(index)]);
        if (!position) continue;
        // A "1" starts a new run unless the last marker was also "1", so a repeated "1" stays in
        // the current run.
        if (*position == 1 && expected != 1) {
            current_start = index;
            current_length = 1;
        } else if (current_start && expected <= *position && *position <= expected + voc::MAX_MARKER_GAP) {
            if (*position > expected) ++current_length;
        } else {
            current_start.reset();
            current_length = 0;
            expected = 0;
            continue;
        }
        expected = *position;
        // The comparison is strict, so of two equally long runs the earlier one is kept.
        if (current_length > best_length) {
            best_start = current_start;
            best_length = current_length;
        }
    }
    if (best_length >= voc::MIN_LIST_RUN) return best_start;
    return std::nullopt;
}


}  // namespace qavo_vodoziv::parser::id_regulation
